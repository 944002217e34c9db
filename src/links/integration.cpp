/*
 * Hands each recorded QSO to three links in turn: a UDP ADIF send, the Z-Server queue and a HAMLOG
 * transfer. UDP and HAMLOG work runs as background jobs whose callbacks update counters and
 * status, while a timer polls the Z-Server link and publishes its state. Settings are read from
 * the host's store for each QSO, so a change takes effect with the next one. A busy flag admits
 * one HAMLOG job at a time, and close stops the timer and the Z-Server link.
 */
#include "links/integration.h"

#include "core/config.h"
#include "core/diagnostics.h"
#include "core/error_text.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/station_settings.h"
#include "core/ui/background.h"
#include "links/link_settings.h"
#include "links/udp_adif.h"

#include <QDir>
#include <QTimer>

namespace ravelk::integration {
IntegrationController::IntegrationController(IntegrationHost &host_, const QString &var_dir, QObject *parent,
                                             hamlog_link::TransportFactory hamlog_transport,
                                             zserver_link::ZServerLink::Timing zserver_timing)
    : QObject(parent), host(host_), hamlog_available_(hamlog_transport || hamlog_link::platform_has_channel())
{
    const QDir var(var_dir);
    // This moves the factory away; hamlog_available_ could test it only because the initialiser
    // list runs before this body.
    link = std::make_shared<hamlog_link::HamlogLink>(var.filePath(QStringLiteral("hamlog-transfer.jsonl")),
                                                     std::move(hamlog_transport));
    zlink = std::make_unique<zserver_link::ZServerLink>(var.filePath(QStringLiteral("zserver-outbox.json")),
                                                        zserver_timing);
    busy = false;
    udp_pending = 0;
    udp_status_ = ravelk::tr(UdpAdifSettings::of(settings_store().data).enabled ? "udp.idle" : "udp.disabled");
    z_timer = new QTimer(this);
    z_timer->setInterval(500);
    z_timer->setTimerType(Qt::PreciseTimer);
    connect(z_timer, &QTimer::timeout, this, [this] {
        // An exception must not leave a slot and enter Qt's event loop, so it is reported here and
        // the timer keeps running.
        try {
            poll_zlog();
        } catch (...) {
            diagnostics::report_unhandled(std::current_exception());
        }
    });
    z_timer->start();
    configure_zlink(stored_section(settings_store(), ZServerLinkSettings::SECTION).value_or(Json::object()));
}

IntegrationController::~IntegrationController()
{
    close();
}

ConfigStore &IntegrationController::settings_store()
{
    return host.settings_store();
}

void IntegrationController::set_udp_status(const QString &text)
{
    udp_status_ = text;
    emit udp_status_changed();
}

// Does not pass on a refused configuration but keeps its text in zlink_config_error_, where
// enqueue_zserver finds it for each later QSO. A successful call clears it.
void IntegrationController::configure_zlink(const Json &section)
{
    try {
        zlink->configure(section);
        zlink_config_error_.reset();
    } catch (const zserver_link::LinkError &e) {
        zlink_config_error_ = e.key();
        zlink->report(QStringLiteral("zlink.error"), QString::fromUtf8(e.what()));
    } catch (const std::exception &e) {
        zlink_config_error_ = QString::fromUtf8(e.what());
        zlink->report(QStringLiteral("zlink.error"), QString::fromUtf8(e.what()));
    }
}

// ---- per-QSO dispatch ----------------------------------------------------------

void IntegrationController::record(const QSORecord &qso)
{
    pending_.push_back(qso);
    if (dispatching_)
        return;  // the running dispatch takes it in turn
    dispatching_ = true;
    // Resets the flag however the function is left; if it stayed set, later QSOs would only be
    // queued and never dispatched.
    struct Clear {
        bool &flag;
        ~Clear() { flag = false; }
    } clear{dispatching_};
    while (!pending_.empty()) {
        // Copied before pop_front destroys the element, and taken off before the dispatch, so a
        // QSO that fails is not tried again in this loop.
        const QSORecord next = pending_.front();
        pending_.pop_front();
        try {
            dispatch(next);
        } catch (...) {
            diagnostics::report_unhandled(std::current_exception());
        }
    }
}

// An exception that escapes one step skips the later ones for this QSO, so the steps report their
// expected failures themselves.
void IntegrationController::dispatch(const QSORecord &qso)
{
    send_udp(qso);
    enqueue_zserver(qso);
    transfer_hamlog(qso);
}

void IntegrationController::send_udp(const QSORecord &qso)
{
    const Json stored = UdpAdifSettings::stored(settings_store().data);
    if (!UdpAdifSettings::from_json(stored).enabled)
        return;
    Json checked;
    // Bad options are reported before the counter is raised, so this early return has nothing to
    // undo.
    try {
        checked = udp_adif::options_checked(stored);
    } catch (const udp_adif::UdpError &e) {
        set_udp_status(format(ravelk::tr("udp.failed"), arg("call", qso.call), arg("error", error_text(e))));
        host.show_status(udp_status_, 10000);
        return;
    }
    const QString call = qso.call;
    // Matched by the decrement in udp_done, which runs from the job's callback or, when the job
    // cannot be started, from the catch below.
    ++udp_pending;
    try {
        start_background_job(
            this, QStringLiteral("UDP ADIF send"),
            [copy = qso, checked]() -> QString { return udp_adif::send_qso(copy, checked).value_or(QString()); },
            [this, call](std::optional<QString> target, std::exception_ptr error) { udp_done(call, target, error); });
    } catch (...) {
        udp_done(call, std::nullopt, std::current_exception());
    }
}

void IntegrationController::udp_done(const QString &call, const std::optional<QString> &target,
                                     std::exception_ptr error)
{
    --udp_pending;
    if (error) {
        set_udp_status(format(ravelk::tr("udp.failed"), arg("call", call), arg("error", error_text(error))));
    } else {
        set_udp_status(format(ravelk::tr("udp.sent"), arg("call", call), arg("target", target.value_or(QString()))));
    }
    // The stored status is updated even during shutdown; only the host's display is left alone.
    if (!host.closing())
        host.show_status(udp_status_, 10000);
}

void IntegrationController::enqueue_zserver(const QSORecord &qso)
{
    if (zlink_config_error_ && ZServerLinkSettings::of(settings_store().data).enabled) {
        // The stored settings were refused: the link is off, so say so
        // rather than let the QSO pass by unseen.
        const QString text = format(ravelk::tr("zlink.record_error"), arg("error", ravelk::tr(*zlink_config_error_)));
        diagnostics::event("integration",
                           QStringLiteral("Z-Server link not configured; QSO not queued: ") + *zlink_config_error_);
        host.show_status(QString(text).replace(u'\n', u' '), 10000);
        return;
    }
    // A failure to queue becomes a warning here, so the HAMLOG transfer that follows still gets
    // its turn.
    try {
        zlink->enqueue(qso);
    } catch (...) {
        const QString text = format(ravelk::tr("zlink.record_error"), arg("error", error_text(std::current_exception())));
        host.warn(ravelk::tr("ui.17cea206eaeefd06"), text);
    }
}

void IntegrationController::transfer_hamlog(const QSORecord &qso)
{
    // A link stored as on where HAMLOG cannot run (settings brought over
    // from another station) stays quiet: each QSO would end in an error box.
    if (!hamlog_available_ || !HamlogSettings::of(settings_store().data).enabled)
        return;
    auto done = [this](std::optional<QString> result, std::exception_ptr error) {
        if (error) {
            host.warn(ravelk::tr("ui.0ac34687acceae77"), format(ravelk::tr("ui.562b84afbfde6dc7"), arg("error", error_text(error))));
            return;
        }
        host.show_status(result.value_or(QString()), 10000);
    };
    // Tested here as well as in run, because run would only show its general warning and never
    // call done. This way the QSO is reported as a failed transfer.
    if (busy) {
        done(std::nullopt, std::make_exception_ptr(hamlog_link::LinkError(ravelk::tr("ui.8782c571d070c4b3"))));
        return;
    }
    const bool auto_save = HamlogSettings::of(settings_store().data).auto_save;
    // The job holds its own shared pointer to the link, which keeps the link alive even if the
    // controller goes away during the transfer.
    run([link = link, copy = qso, auto_save] { return link->transfer(copy, auto_save); }, done);
}

// False means the work was refused and done will not be called. True also covers a job that could
// not be started, in which case done has already received the error.
bool IntegrationController::run(HamlogWork work, HamlogDone done)
{
    if (busy) {
        host.warn(ravelk::tr("ui.0ac34687acceae77"), ravelk::tr("ui.fdea9eee6b1d0a95"));
        return false;
    }
    busy = true;
    try {
        start_background_job(this, QStringLiteral("HAMLOG"), std::move(work),
                             [this, done](std::optional<QString> result, std::exception_ptr error) {
                                 // Cleared before done is called, so that done may start the next
                                 // job.
                                 busy = false;
                                 done(result, error);
                             });
    } catch (...) {
        busy = false;
        done(std::nullopt, std::current_exception());
    }
    return true;
}

// ---- Z-Server status -------------------------------------------------------------

QString IntegrationController::zstatus_text() const
{
    const zserver_link::ZServerLink::Snapshot s = zlink->snapshot();
    QString text = ravelk::tr(s.state) + QStringLiteral(" — ") + format(ravelk::tr("zlink.pending"), arg("count", s.entries));
    if (!s.detail.isEmpty())
        text += QChar(u'\n') + s.detail;
    return text;
}

void IntegrationController::poll_zlog()
{
    const zserver_link::ZServerLink::Snapshot snapshot = zlink->snapshot();
    const QString text = zstatus_text();
    emit zlog_status(text);
    // The first poll has nothing to compare with and counts as a change. After that the host's
    // status line is used only when the snapshot differs, while the signal above goes out on every
    // tick.
    if ((!last_snapshot_ || *last_snapshot_ != snapshot) && ZServerLinkSettings::of(settings_store().data).enabled)
        host.show_status(text, 8000);
    // Remembered even while the link is disabled, so enabling it does not by itself announce an
    // unchanged state.
    last_snapshot_ = snapshot;
}

// May be called more than once, as the destructor calls it too; the closed signal still goes out a
// single time.
void IntegrationController::close()
{
    if (z_timer)
        z_timer->stop();
    if (zlink)
        zlink->close();
    if (!closed_) {
        // Set before the signal, so a slot that calls close again does not emit it a second time.
        closed_ = true;
        emit closed();
    }
}

// ---- settings ----------------------------------------------------------------------

void IntegrationController::apply_zlog_settings(const Json &values)
{
    // Checked before saving: if this throws, the stored section and the running link stay as they
    // were.
    const Json checked = zlink->check_options(values);
    save_section(settings_store(), ZServerLinkSettings::SECTION, checked);
    configure_zlink(checked);
    zlink->wake();
    poll_zlog();
}

void IntegrationController::save_hamlog_settings(bool enabled, bool auto_save)
{
    // Only switching on is refused, so a link stored as on can still be turned off where HAMLOG is
    // not available.
    if (enabled && !hamlog_available_)
        throw hamlog_link::LinkError(ravelk::tr("ui.c4452bd5d152c4d4"));
    ConfigStore &store = settings_store();
    const std::optional<Json> previous = stored_section(store, HamlogSettings::SECTION);
    // to_json writes into the stored object when there is one; a missing section or one that is no
    // object starts empty.
    Json section = previous && previous->is_object() ? *previous : Json::object();
    HamlogSettings {enabled, auto_save}.to_json(section);
    save_section(store, HamlogSettings::SECTION, std::move(section));
}

} // namespace ravelk::integration
