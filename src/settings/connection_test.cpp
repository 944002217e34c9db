/*
 * Gives the settings dialog a connected radio controller to test with, either borrowed from the
 * operating window or opened for the test alone. start() borrows through adopt() while a main
 * connection exists or is being made, else it connects a new controller in a background job;
 * done() takes the outcome and a timer runs deadline(). expire() can later close an own
 * controller, and release() drops whichever one is held. The controller pointer identifies the
 * running test and generation the running expiry timer, so late callbacks recognise that they are
 * outdated.
 */
#include "settings/connection_test.h"

#include "core/error_text.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/ui/background.h"
#include "rig/radio_factory.h"

#include <QTimer>

namespace ravelk::settings {

ConnectionTest::ConnectionTest(Host host, QObject *parent) : QObject(parent), host_(std::move(host))
{
    // Both defaults can be replaced through the setters. connect_ runs on the job's thread, so it
    // works from its arguments alone.
    factory_ = [](const Json &record) { return create_controller(RadioSettings::from_json(record)); };
    connect_ = [](CIVController &c, const Json &record, const Json &advanced, const std::optional<Json> &fsk,
                  const std::optional<ExternalControlSettings> &external) {
        const std::optional<FskSettings> keying =
            fsk ? std::optional<FskSettings>(FskSettings::from_json(*fsk)) : std::nullopt;
        return connect_configured(c, RadioSettings::from_json(record), ToneSettings::from_json(advanced), keying,
                                  external);
    };
}

ConnectionTest::~ConnectionTest()
{
    // The host may be gone already: an own controller is closed directly.
    current_flag->store(false);
    // An adopted controller belongs to the operating window and stays open.
    if (controller && !uses_main) {
        controller->cancel.set();
        controller->disconnect();
    }
}

void ConnectionTest::set_controller(std::shared_ptr<CIVController> c)
{
    // Each controller gets a flag of its own: callbacks of the earlier one hold the old flag,
    // which stays false even after a new controller is set.
    current_flag->store(false);
    current_flag = std::make_shared<std::atomic<bool>>(c != nullptr);
    controller = std::move(c);
}

void ConnectionTest::start(const Json &record, const QString &advanced_mode, const std::optional<Json> &fsk,
                           const Json &external)
{
    if (host_.main_connected() || host_.main_connecting()) {
        if (!adopt(record))
            emit status(ravelk::tr("ui.4102ec0494913a11"));
        return;
    }
    if (host_.tx_testing())
        return;
    // Drops the previous test and raises the generation, so its job result and timers no longer
    // match.
    release();
    std::shared_ptr<CIVController> own;
    try {
        own = factory_(record);
    } catch (const std::exception &e) {
        emit warning(ravelk::tr("ui.3ee76ae7045f1ff8"), error_text(e));
        return;
    }
    set_controller(own);
    uses_main = false;
    pending = true;
    timed_out = false;
    verified.reset();
    emit alc_reset();
    emit test_tx_enabled(false);
    emit radio_connect_enabled(false);
    emit status(ravelk::tr("ui.c1083127083f08e6"));
    emit running(true);

    Json advanced = Json::object();
    ToneSettings::store_data_mode(advanced, advanced_mode);
    // The job gets copies of its inputs and shares ownership of the controller, so it connects
    // without touching this object and the controller outlives a release() in the meantime.
    Connect connect = connect_;
    const std::optional<ExternalControlSettings> external_copy = ExternalControlSettings::from_json(external);
    start_background_job(
        this, QStringLiteral("settings connection test"),
        [own, record, advanced, fsk, external_copy, connect]() { return connect(*own, record, advanced, fsk, external_copy); },
        [this, own, record](std::optional<CIVStatus> result, std::exception_ptr error) {
            if (controller == own)
                done(own, std::move(result), error, record);
        });
    QTimer::singleShot(deadline_ms, this, [this, own] { deadline(own); });
}

void ConnectionTest::deadline(std::shared_ptr<CIVController> tested)
{
    if (controller != tested || !pending)
        return;
    // This only asks the job to stop: pending stays true and done() cleans up when the job
    // returns. The mark makes done() count a connection that succeeded at the last moment as
    // failed too.
    timed_out = true;
    tested->cancel.set();
    emit status(ravelk::tr("ui.d4e6b390bdb33e67"));
    if (host_.visible())
        emit warning(ravelk::tr("ui.3ee76ae7045f1ff8"), ravelk::tr("ui.86d2eac7a8dea68a"));
}

void ConnectionTest::done(std::shared_ptr<CIVController> tested, std::optional<CIVStatus> result,
                          std::exception_ptr error, const Json &record)
{
    pending = false;
    const bool failed = timed_out || error || !result || !result->connected;
    const bool was_timed_out = timed_out;
    if (failed) {
        release();
    } else {
        verified = record;
        emit test_tx_enabled(true);
    }
    const QString model = RadioSettings::from_json(record).model;
    emit radio_connect_enabled(!model.isEmpty());
    emit status(failed ? ravelk::tr("ui.c65cb3ae8835c7ef") : ravelk::tr("ui.65af76f90e2a2ada"));
    emit running(false);
    // A timeout was already handled by deadline(), so no second message follows.
    if (!host_.visible() || was_timed_out)
        return;
    if (failed) {
        QString text;
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception &e) {
                text = error_text(e);
            } catch (...) {
            }
        }
        // An exception's text comes first, then the status message, then a general phrase.
        if (text.isEmpty() && result && !result->message.isEmpty())
            text = ravelk::tr(result->message);
        if (text.isEmpty())
            text = ravelk::tr("ui.382bfcb90044d03c");
        emit warning(ravelk::tr("ui.3ee76ae7045f1ff8"), text);
        return;
    }
    if (tested->manual) {
        emit information(ravelk::tr("ui.3ee76ae7045f1ff8"), ravelk::tr("v117.manual_note"));
    } else {
        QString text;
        try {
            text = format(ravelk::tr("ui.0a9d893efceea360"), arg(QStringLiteral("port"), result->port),
                          arg(QStringLiteral("baud"), result->baud),
                          arg(QStringLiteral("frequency"), static_cast<qint64>(result->frequency_hz.value_or(0))));
        } catch (const std::exception &) {
            text = ravelk::tr("ui.65af76f90e2a2ada");
        }
        emit information(ravelk::tr("ui.3ee76ae7045f1ff8"), text);
    }
    // Slots run by the signals above may have released or replaced the controller, so it is
    // checked again. If generation goes from 4 to 5 here, the timer holds 5; a later release()
    // makes it 6 and the expiry does nothing.
    if (controller == tested && !uses_main) {
        const int gen = ++generation;
        QTimer::singleShot(expiry_ms, this, [this, gen] { expire(gen); });
    }
}

void ConnectionTest::expire(int gen)
{
    if (gen != generation || !controller || uses_main)
        return;
    // A running test transmission postpones the closing by retry_ms, under the same generation.
    if (host_.tx_testing()) {
        QTimer::singleShot(retry_ms, this, [this, gen] { expire(gen); });
        return;
    }
    release();
    emit test_tx_enabled(false);
    emit status(ravelk::tr("ui.6b3c79a9a83a317f"));
    emit expired();
}

void ConnectionTest::release()
{
    ++generation;
    pending = false;
    std::shared_ptr<CIVController> old = controller;
    const bool was_main = uses_main;
    // Lowers the flag before the ports are closed, so keying callbacks can see the change first.
    set_controller(nullptr);
    uses_main = false;
    verified.reset();
    if (!old || was_main)
        return;
    old->cancel.set();
    if (!host_.engine_transmitting || !host_.engine_transmitting()) {
        old->disconnect();
        return;
    }
    // The engine still transmits on this controller: close its ports as
    // soon as the transmission has ended, whatever becomes of the dialog.
    std::function<void()> wait = host_.engine_waiter ? host_.engine_waiter() : std::function<void()>();
    // The job has no owner object and holds the controller itself, so it still completes after
    // this object is destroyed. The waiter is fetched here but blocks only the job's thread.
    start_background_job(nullptr, QStringLiteral("settings test controller release"),
                         [old, wait] {
                             if (wait)
                                 wait();
                             old->disconnect();
                         },
                         [](std::exception_ptr) {});
}

bool ConnectionTest::adopt(const Json &record)
{
    if (!host_.main_connected())
        return false;
    const Json stored = host_.stored_radio();
    if (record != stored)
        return false;
    std::shared_ptr<CIVController> main = host_.main_controller();
    if (!main)
        return false;
    // Already adopted for the same record: the signals are not repeated.
    if (uses_main && controller == main && verified && *verified == record)
        return true;
    // An own controller has to be closed before its pointer is overwritten below.
    if (controller && !uses_main)
        release();
    set_controller(main);
    uses_main = true;
    verified = record;
    emit test_tx_enabled(true);
    emit status(ravelk::tr("ui.fe6aa465e8d7f98f"));
    return true;
}

bool ConnectionTest::ready_for(const Json &record) const
{
    if (!controller || !controller->status().connected || !verified || *verified != record)
        return false;
    if (uses_main)
        return host_.main_connected() && host_.main_controller() == controller;
    // An own test connection counts only while the operating window has none.
    return !host_.main_connected();
}

} // namespace ravelk::settings
