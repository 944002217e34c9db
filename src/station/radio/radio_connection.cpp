/*
 * Takes a radio from connection attempt through frequency polling to disconnect, with the slow
 * radio calls in background jobs and the shared state changed in their callbacks. Each attempt
 * remembers the connection generation and its own number, and each poll the generation;
 * disconnect_radio advances the generation, so results still on their way are dropped. A new
 * attempt is refused until the previous clean-up job has closed its port. Successful attempts,
 * polls and disconnects all end in update_freq_label, which also decides when a contact is
 * cleared.
 */
#include "station/radio/radio_connection.h"

#include "core/diagnostics.h"
#include "core/error.h"
#include "core/error_text.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/station_settings.h"
#include "core/timebase.h"
#include "core/ui/formatting.h"
#include "rig/radio_factory.h"

#include <QTimer>
#include <cstdlib>

namespace ravelk {
namespace {

const QString CONNECTED_STYLE = QStringLiteral("background: #a9def5; color: #075aa6;");
const QString DISCONNECTED_STYLE = QStringLiteral("background: #e1e9ee; color: #a34e00;");

// A catalogue template filled in; the template itself when it does not fit.
template <class... Args>
QString filled(const QString &tmpl, Args &&...args)
{
    try {
        return format(tmpl, std::forward<Args>(args)...);
    } catch (const std::exception &) {
        return tmpl;
    }
}

}  // namespace

// Pure mapping from state to appearance. Connecting wins over connected for the text, while the
// style follows connected alone. Disconnect stays enabled during an attempt so that it can be
// abandoned; the rig button does not, matching toggle_connection, which ignores clicks then.
RadioControls radio_controls(const RadioControlsInput &in)
{
    RadioControls out;
    out.tx_button_text = in.transmitting ? QStringLiteral("STOP") : QStringLiteral("1TX");
    if (in.connecting)
        out.rig_text = tr("ui.f2bca118f7b0e3ac");
    else if (in.connected)
        out.rig_text = tr("ui.d528fb88a6930dfb");
    else
        out.rig_text = tr("ui.2303507cc0a35e6e");
    out.rig_enabled = !in.connecting;
    out.rig_style = in.connected ? CONNECTED_STYLE : DISCONNECTED_STYLE;
    out.macros_enabled = in.tx_allowed;
    out.auto_cq_start_enabled = in.tx_allowed && !in.auto_cq_active && !in.transmitting;
    out.connect_enabled = !in.connected && !in.connecting;
    out.disconnect_enabled = in.connected || in.connecting;
    out.rescan_enabled = !in.connecting;
    return out;
}

// Tuning, closing and connecting each veto transmission whatever the other inputs say. With no
// radio, offline_tx set and a method other than FSK gives true; the same with FSK gives false.
bool manual_tx_allowed(const TxGateInput &in)
{
    if (in.antenna_tuning || in.closing || in.connecting)
        return false;
    // Transmitting without a radio is AFSK only.
    return in.connected || (in.offline_tx && in.tx_method != RadioSettings::FSK);
}

bool moved_off_call_frequency(std::int64_t hz, std::int64_t call_hz)
{
    // The distance counts in both directions and the limit is inclusive: from 7030000, 7030019 has
    // not moved off, but 7030020 and 7029980 have.
    return std::llabs(hz - call_hz) >= 20;
}

RadioConnection::RadioConnection(StationState &state, RadioHost &host, StatusSink &status)
    : state_(state), host_(host), status_(status),
      factory_([](const RadioSettings &radio) { return create_controller(radio); }),
      now_utc_([] { return QDateTime::currentDateTimeUtc(); })
{
}

// Pending callbacks own a share of this flag, so they can still read it after the object is gone
// and then leave its members alone.
RadioConnection::~RadioConnection() { *alive_ = false; }

void RadioConnection::set_clock(std::function<QDateTime()> now_utc) { now_utc_ = std::move(now_utc); }

bool RadioConnection::connected() const
{
    // The connecting test keeps this false until attempt_done has accepted the outcome, even if
    // the controller reports a connection earlier from the job.
    return state_.radio() && state_.radio()->status().connected && !state_.connecting();
}

bool RadioConnection::cleanup_running() const { return cleanup_job_ && cleanup_job_->running(); }

Result RadioConnection::connect_radio()
{
    if (state_.closing() || state_.connecting() || connected() || host_.settings_dialog_visible())
        return {};
    // The old controller's port is closed in the last step of the clean-up, so a new attempt could
    // find it still in use.
    if (cleanup_running()) {
        const QString refusal = tr("ui.ef6e97323850476d");
        status_.show_status(refusal, 3000);
        return {false, refusal};
    }
    if (state_.transmitting()) {
        const QString refusal = tr("ui.a242f5692c7f4423");
        status_.show_status(refusal, 3000);
        return {false, refusal};
    }
    // Copies: later edits of the settings do not reach the running attempt.
    const Json &tree = host_.settings();
    RadioSettings radio = RadioSettings::of(tree);
    const ToneSettings advanced = ToneSettings::of(tree);
    const FskSettings fsk = FskSettings::of(tree);
    const ExternalControlSettings external = ExternalControlSettings::of(tree);
    // In FSK operation the mode comes from the fsk section and replaces the one in the radio
    // section.
    if (radio.fsk())
        radio.fsk_mode = fsk.mode;

    // Shared between the station state, the job and its callback, so a disconnect can drop the
    // state's reference while the job is still using the controller.
    std::shared_ptr<CIVController> controller;
    try {
        controller = factory_(radio);
    } catch (...) {
        const QString text = error_text(std::current_exception());
        // Nothing in the station state has changed yet, so there is nothing to undo. A waiting
        // profile switch shows the failure itself, in place of the warning.
        if (host_.profile_switch_pending())
            host_.profile_connect_failed(text);
        else
            status_.warn(tr("ui.45bf10f170732eed"), text);
        return {false, text};
    }

    // Published before the job starts so that disconnect_radio can find the controller and cancel
    // a running attempt.
    state_.set_radio(controller);
    state_.set_connecting(true);
    const int generation = state_.connection_generation();
    // The generation alone is not enough, because a failed attempt does not advance it. If attempt
    // 1 fails after 2 s and attempt 2 starts at 3 s, the first deadline timer still fires at 10 s
    // and is ignored because 1 is not 2.
    const int attempt = ++attempt_;
    host_.set_radio_controls();

    auto alive = alive_;
    connection_job_ = start_background_job(
        host_.job_parent(), QStringLiteral("connect_radio"),
        [controller, radio, advanced, fsk, external] {
            return connect_configured(*controller, radio, advanced, fsk, external);
        },
        [this, alive, generation, attempt, controller](std::optional<CIVStatus> status, std::exception_ptr error) {
            if (*alive)
                attempt_done(generation, attempt, controller, std::move(status), error);
        });
    // The timer is not stopped when the attempt ends; deadline() recognises that case and returns.
    QTimer::singleShot(deadline_ms_, Qt::PreciseTimer, host_.job_parent(), [this, alive, generation, attempt] {
        if (*alive)
            deadline(generation, attempt);
    });
    return {true, {}};
}

void RadioConnection::attempt_done(int generation, int attempt, std::shared_ptr<CIVController> controller,
                                   std::optional<CIVStatus> status, std::exception_ptr error)
{
    // A disconnect came in between: the result belongs to nobody.
    if (generation != state_.connection_generation() || attempt != attempt_)
        return;
    state_.set_connecting(false);
    // Three outcomes count as failure: an exception, no status at all, and a status that says not
    // connected.
    if (error || !status || !status->connected) {
        const QString text = error ? error_text(error) : tr(status ? status->message : QString());
        status_.show_status(text, 10000);
        if (host_.profile_switch_pending()) {
            auto alive = alive_;
            // Deferred to the event loop because the profile switch answers a failure with a
            // disconnect, which should not happen in the middle of this method.
            QTimer::singleShot(0, host_.job_parent(), [this, alive, text] {
                if (*alive)
                    host_.profile_connect_failed(text);
            });
        }
        // radio keeps the unconnected controller.
    } else {
        // poll_radio skips manual controllers, so a frequency kept from an earlier radio would not
        // be corrected by a reading.
        if (controller->manual)
            state_.set_last_known_freq_hz(std::nullopt);
        host_.rit_invalidate();
        state_.set_current_freq_hz(status->frequency_hz);
        if (state_.current_freq_hz())
            state_.set_last_known_freq_hz(state_.current_freq_hz());
        poll_failures_ = 0;
        if (controller->manual)
            host_.set_rig_tooltip(tr("v117.manual_note"));
        else
            host_.set_rig_tooltip(filled(tr("ui.ab36bddc3b1b6600"), controller->model, status->port));
        update_freq_label();
        host_.start_poll_timer();
        status_.show_status(tr("ui.76c639ce9adf41b3"), 5000);
        if (host_.profile_switch_pending())
            host_.profile_connect_succeeded();
    }
    host_.set_radio_controls();
}

void RadioConnection::deadline(int generation, int attempt)
{
    // The connecting test covers an attempt that finished in time, whose generation and number
    // still match.
    if (generation != state_.connection_generation() || attempt != attempt_ || !state_.connecting())
        return;
    // Advances the generation, so a late result of this attempt is discarded. The profile switch
    // may disconnect again below; that call finds no controller and leaves the running clean-up
    // job in place.
    disconnect_radio();
    status_.show_status(tr("ui.86d2eac7a8dea68a"), 8000);
    if (host_.profile_switch_pending())
        host_.profile_connect_failed(tr("ui.95fad7453f332cae"));
}

void RadioConnection::disconnect_radio()
{
    // Read before the flag is cleared, since the clean-up job needs it to decide whether to stop
    // the tuner.
    const bool tuner_was_running = state_.antenna_tuning();
    state_.set_antenna_tuning(false);
    // From here on, callbacks of earlier attempts and polls see a different generation and drop
    // their results.
    state_.next_connection_generation();
    host_.rit_invalidate();
    host_.stop_poll_timer();
    poll_failures_ = 0;
    host_.stop_tx();
    std::shared_ptr<CIVController> controller = state_.radio();
    state_.set_radio(nullptr);
    state_.set_connecting(false);
    if (controller) {
        controller->cancel.set();
        // Read now and copied into the job: a profile switch activates other settings right after
        // this call, but PTT must be released the way the old profile keyed it.
        const QString ptt = RadioSettings::of(host_.settings()).stored_ptt(QString());
        std::function<void()> wait = host_.transmit_waiter();
        cleanup_job_ = start_background_job(
            host_.job_parent(), QStringLiteral("radio_cleanup"),
            [controller, ptt, tuner_was_running, wait] {
                // Each step on its own: the port is closed whatever failed.
                const auto step = [](const char *what, const std::function<void()> &fn) {
                    try {
                        fn();
                    } catch (const std::exception &e) {
                        diagnostics::event("radio", QStringLiteral("Disconnect clean-up: %1 failed").arg(QLatin1String(what)), e);
                    }
                };
                // The order matters: the transmission ends before PTT is released, and the port
                // closes last because the earlier steps still need it.
                if (wait)
                    step("waiting for the transmission", wait);
                if (tuner_was_running)
                    step("tuner stop", [&] { controller->stop_tuner(); });
                // Without a connection there is no line to release. PTT methods other than those
                // listed need no step here.
                if (controller->status().connected) {
                    step("PTT release", [&] {
                        if (ptt == RadioSettings::CIV_PTT || ptt == RadioSettings::CAT_PTT)
                            controller->set_ptt(false);
                        else if (ptt == QLatin1String("RTS"))
                            controller->set_rts(false);
                        else if (ptt == QLatin1String("DTR"))
                            controller->set_dtr(false);
                    });
                }
                // Runs even when not connected, so an attempt cancelled halfway also gives up its
                // port.
                step("port close", [&] { controller->disconnect(); });
            },
            [](std::exception_ptr) {});
    }
    // Saved before the current frequency is cleared below, so that the label can go on showing it
    // as retained.
    if (state_.current_freq_hz())
        state_.set_last_known_freq_hz(state_.current_freq_hz());
    host_.set_rig_tooltip(tr("ui.9eb451d9e1c1408d"));
    state_.set_current_freq_hz(std::nullopt);
    update_freq_label();
    host_.set_radio_controls();
}

void RadioConnection::toggle_connection()
{
    if (state_.connecting())
        return;
    if (connected())
        disconnect_radio();
    else
        connect_radio();
}

void RadioConnection::redetect()
{
    // The clean-up this starts makes connect_radio refuse, so the new attempt waits in
    // rescan_step, which looks again every 100 ms.
    disconnect_radio();
    auto alive = alive_;
    QTimer::singleShot(RESCAN_RETRY_MS, host_.job_parent(), [this, alive] {
        if (*alive)
            rescan_step();
    });
}

void RadioConnection::rescan_step()
{
    if (state_.closing())
        return;
    if (cleanup_running()) {
        auto alive = alive_;
        QTimer::singleShot(RESCAN_RETRY_MS, host_.job_parent(), [this, alive] {
            if (*alive)
                rescan_step();
        });
        return;
    }
    connect_radio();
}

void RadioConnection::poll_radio()
{
    const std::shared_ptr<CIVController> controller = state_.radio();
    // A skipped tick is not a missed read; the failure count changes only when a read was made.
    // The polling flag keeps a read slower than the timer from overlapping the next.
    if (!controller || controller->manual || !connected() || state_.polling() || host_.rit_busy() ||
        host_.engine_transmitting() || host_.control_busy())
        return;
    const int generation = state_.connection_generation();
    state_.set_polling(true);
    auto alive = alive_;
    poll_job_ = start_background_job(
        host_.job_parent(), QStringLiteral("poll_radio"), [controller] { return controller->read_frequency(); },
        [this, alive, generation](std::optional<std::optional<std::int64_t>> hz, std::exception_ptr error) {
            if (!*alive)
                return;
            // Cleared before the generation test: a disconnect during the read would otherwise
            // leave the flag set and block later polls.
            state_.set_polling(false);
            if (generation != state_.connection_generation())
                return;
            // The outer optional is empty when the job failed, the inner one when the radio gave
            // no frequency; both arrive as no value.
            radio_observed(hz ? *hz : std::nullopt, error);
        });
}

void RadioConnection::radio_observed(std::optional<std::int64_t> hz, std::exception_ptr error)
{
    // A frequency of 0 counts as a missed read. Misses 1 and 2 only show the count, the third
    // disconnects, and a good read in between starts again from 0.
    if (error || !hz || *hz == 0) {
        ++poll_failures_;
        const QString line = QStringLiteral("Frequency read failed count=%1").arg(poll_failures_);
        if (error)
            diagnostics::event("radio", line, error);
        else
            diagnostics::event("radio", line, QStringLiteral("No frequency reply"));
        if (poll_failures_ < MISSED_READS) {
            status_.show_status(filled(tr("ui.f8f5d84186bd2947"), arg(QStringLiteral("count"), poll_failures_)), 0);
            return;
        }
        const QString stamp = now_utc_().toTimeZone(timebase::JST).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        const QString reason = filled(tr("ui.764ca14814a9f0d3"), arg(QStringLiteral("stamp"), stamp));
        // Comes before the reason is shown, because the disconnect sets a tool tip of its own that
        // would replace it.
        disconnect_radio();
        host_.set_rig_tooltip(reason);
        status_.show_status(reason, 0);
        host_.transcript(reason);
        return;
    }
    if (poll_failures_ > 0) {
        diagnostics::event("radio", QStringLiteral("Frequency read recovered"));
        status_.show_status(tr("ui.8c165df3bc47365b"), 4000);
    }
    poll_failures_ = 0;
    state_.set_current_freq_hz(hz);
    state_.set_last_known_freq_hz(hz);
    update_freq_label();
}

void RadioConnection::forget_last_frequency()
{
    state_.set_last_known_freq_hz(std::nullopt);
    update_freq_label();
}

void RadioConnection::update_freq_label()
{
    const std::optional<std::int64_t> current = state_.current_freq_hz();
    if (current && !host_.call_text().trimmed().isEmpty()) {
        // The first update with a CALL present fixes the reference frequency. For a CALL entered
        // at 7030000, a reading of 7030015 keeps the contact; 7030020 clears it if the option is
        // on, and the reset lets the next CALL take a new reference.
        if (!call_frequency_)
            call_frequency_ = current;
        else if (host_.clear_on_frequency() && moved_off_call_frequency(*current, *call_frequency_)) {
            host_.clear_contact();
            call_frequency_.reset();
        }
    }
    host_.refresh_worked();
    // The last known frequency is shown only while disconnected and without a current one. The
    // control panel below is given the current value alone, so it does not take a retained
    // frequency for a live one.
    const bool retained = !connected() && !state_.current_freq_hz() && state_.last_known_freq_hz().has_value();
    host_.show_frequency(frequency_text(retained ? state_.last_known_freq_hz() : state_.current_freq_hz()), retained);
    host_.control_observe_frequency(state_.current_freq_hz());
}

}  // namespace ravelk
