/*
 * Keys the radio through the engine with a fixed text and ends it by a deadline, by stop() or when
 * the engine finishes first. start() builds the keying calls, hands them to the engine and arms a
 * timer; tick() then updates the countdown and, outside FSK, starts one ALC read at a time, whose
 * value goes to alc_result(). Stopping only asks the engine to end: the state is cleared in
 * finished(), which the engine's end report reaches through a queued signal. The callbacks are
 * optional, and unset ones are skipped.
 */
#include "settings/test_transmission.h"

#include "core/error_text.h"
#include "core/i18n.h"
#include "core/monotonic.h"
#include "core/station_settings.h"
#include "core/ui/background.h"
#include "modem/audio_engine.h"
#include "rig/external_ptt.h"
#include "rig/fsk.h"
#include "rig/radio.h"
#include "rig/tx_keying.h"
#include "settings/radio_rules.h"

#include <QTimer>
#include <cmath>
#include <mutex>

namespace ravelk::settings {

// The worker's way back: cleared when the object goes, so a late report of
// a transmission finds nothing to call.
struct TestTransmission::Link {
    std::mutex mutex;
    TestTransmission *self = nullptr;
};

QString TestTransmission::test_text()
{
    // This gives 210 characters. At 45.45 baud with 7.5 bits per character that is about 35
    // seconds, so the deadline cuts it off; at 300 baud it is about 5 seconds and the text ends by
    // itself.
    return QStringLiteral("RY ").repeated(70);
}

TestTransmission::TestTransmission(QObject *parent)
    : QObject(parent), link_(std::make_shared<Link>()), countdown_(new QTimer(this))
{
    link_->self = this;
    clock = [] { return monotonic_now(); };
    read_alc = [](CIVController &c) { return c.read_alc(); };
    countdown_->setInterval(200);
    connect(countdown_, &QTimer::timeout, this, [this] { tick(); });
    // Queued because the signal comes from the transmitter's thread. finished() therefore runs
    // from this object's event loop, and a report that arrives while start() is still running is
    // handled after start() has set its state.
    connect(this, &TestTransmission::tx_test_finished, this, &TestTransmission::finished, Qt::QueuedConnection);
}

TestTransmission::~TestTransmission()
{
    // Waits for an end report that is being emitted under the same lock; later reports find self
    // null and do nothing.
    std::lock_guard guard(link_->mutex);
    link_->self = nullptr;
}

QString TestTransmission::start(const Start &request)
{
    const QString ptt = RadioSettings::from_json(request.record).stored_ptt(QString());
    if (ptt != QLatin1String("CI-V") && ptt != QLatin1String("CAT") && ptt != QLatin1String("RTS")
        && ptt != QLatin1String("DTR") && ptt != EXTERNAL_PTT)
        return ravelk::tr("ui.3013aa78f5fcae4d");
    if (!request.engine || !request.controller)
        return ravelk::tr("ui.15cf5f8c1e1471fc");
    std::shared_ptr<CIVController> controller = request.controller;
    std::shared_ptr<AudioEngine> engine = request.engine;
    const ExternalControlSettings external = ExternalControlSettings::from_json(request.external);
    std::shared_ptr<ExternalPTT> sequencer;
    std::pair<PttCallback, PttCallback> keying;
    try {
        sequencer = std::make_shared<ExternalPTT>(external, controller->status().port, &engine->tx_cancel);
        // Without a flag from the caller the controller counts as current, which leaves
        // status().connected as the only condition for keying.
        auto current = request.still_current ? request.still_current : std::make_shared<std::atomic<bool>>(true);
        keying = keying_callbacks(*controller, ptt, *sequencer,
                                  [controller, current] { return current->load() && controller->status().connected; });
    } catch (const std::exception &e) {
        return error_text(e);
    }
    // keying_callbacks is given plain references, so both calls hold shared copies of the
    // controller and the sequencer to keep them alive as long as the engine may key.
    PttCall on = [f = keying.first, controller, sequencer]() -> std::optional<bool> { return f(); };
    PttCall off = [f = keying.second, controller, sequencer]() -> std::optional<bool> { return f(); };
    std::shared_ptr<Link> link = link_;
    FinishedCallback done = [link, controller, sequencer](bool ok, const QString &message) {
        std::lock_guard guard(link->mutex);
        if (link->self)
            emit link->self->tx_test_finished(ok, message);
    };
    Result result;
    if (request.fsk) {
        result = fsk::start_fsk(*engine, *controller, RadioSettings::from_json(request.record),
                                FskSettings::from_json(request.fsk_values),
                                ToneSettings::from_json(request.advanced), on, off, done, test_text(),
                                nullptr, nullptr, external, sequencer);
    } else {
        const ToneSettings tones = ToneSettings::from_json(request.advanced);
        result = engine->send_text(test_text(), request.output_device, tones.rtty_baud, tones.mark_hz, tones.space_hz,
                                   tones.invert, request.gain, on, off, done);
    }
    if (!result.ok)
        return ravelk::tr(result.message.isEmpty() ? QStringLiteral("ui.15cf5f8c1e1471fc") : result.message);
    // State changes only after the engine has accepted the transmission, so a refused start leaves
    // testing false and the timer stopped.
    engine_ = engine;
    controller_ = controller;
    fsk = request.fsk;
    testing = true;
    deadline = clock() + LIMIT_SECONDS;
    if (on_count)
        on_count(ravelk::tr("ui.59c8551120be3c6c"));
    countdown_->start();
    return {};
}

void TestTransmission::tick()
{
    const double remaining = std::max(0.0, deadline - clock());
    if (on_count) {
        // Rounds up to whole seconds: 9.8 left shows 10 and 0.2 left shows 1, so 0 is not shown
        // while time remains.
        if (remaining > 0)
            on_count(ravelk::tr("ui.f79606416528fb2b") + QString::number(static_cast<long long>(remaining + 0.999))
                     + ravelk::tr("ui.9dcdc2b289b9d233"));
        else
            on_count(ravelk::tr("ui.02099d7931da52b4"));
    }
    if (remaining <= 0) {
        stop();
        return;
    }
    if (fsk || alc_busy || !controller_)
        return;
    alc_busy = true;
    std::shared_ptr<CIVController> controller = controller_;
    auto read = read_alc;
    start_background_job(
        this, QStringLiteral("settings ALC read"), [controller, read] { return read(*controller); },
        [this, controller](std::optional<std::optional<double>> value, std::exception_ptr error) {
            // Cleared before the checks, since a dropped reading must also let the next tick read.
            // A value is dropped when the test has ended or another controller has taken over.
            alc_busy = false;
            if (controller != controller_ || !testing)
                return;
            alc_result(error || !value ? std::nullopt : *value);
        });
}

void TestTransmission::alc_result(std::optional<double> value)
{
    // The onset is taken once, at exactly 2 or on a rise from a known value below 2. Readings 0
    // then 5 record the present gain; a first reading of 5 does not, because the level at which
    // ALC began is unknown. A failed read in between clears alc_value and so breaks the rise as
    // well.
    if (value && std::isfinite(*value) && *value >= 2 && !alc_onset
        && (*value == 2 || (alc_value && *alc_value < 2))) {
        alc_onset = gain_percent ? gain_percent() : 0.0;
        Json calibration = Json::object();
        calibration[AudioSettings::ALC_ONSET] = *alc_onset;
        Json signature = Json::array();
        if (current_signature)
            for (const QString &part : current_signature())
                signature.push_back(part.toStdString());
        calibration[AudioSettings::ALC_SIGNATURE] = signature;
        if (on_calibration)
            on_calibration(calibration);
    }
    alc_value = value;
    if (on_alc)
        on_alc(value);
}

void TestTransmission::stop()
{
    // testing stays true until finished() runs, so the engine and controller are still held while
    // the transmission winds down.
    if (!testing)
        return;
    countdown_->stop();
    if (on_count)
        on_count(ravelk::tr("ui.02099d7931da52b4"));
    if (engine_)
        engine_->stop_tx();
}

void TestTransmission::finished(bool ok, const QString &message)
{
    testing = false;
    countdown_->stop();
    engine_.reset();
    controller_.reset();
    // The stop message counts as a normal end although ok is false. Both sides go through tr, so
    // translated texts are compared.
    const bool normal = ok || ravelk::tr(message) == ravelk::tr("ui.63e1879b6cfd6a0e");
    if (on_end)
        on_end(normal, normal ? ravelk::tr("ui.087d32aadb80dca2") : ravelk::tr(message));
}

} // namespace ravelk::settings
