// The main window's sending and Auto CQ: the window's side of the send road
// and of Auto CQ, wired to their controllers.
#include "core/station_settings.h"
#include "station/window/main_window.h"

#include "core/config.h"
#include "core/diagnostics.h"
#include "core/logging_store.h"
#include "core/macros.h"
#include "core/monotonic.h"
#include "core/ui/number_edit.h"
#include "links/printer.h"
#include "modem/audio_engine.h"
#include "rig/fsk.h"
#include "rig/radio.h"
#include "station/send/auto_cq.h"
#include "station/tools/control_panel.h"
#include "station/tools/direct_tx.h"
#include "station/tools/rit_service.h"
#include "station/send/sending.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <exception>
#include <mutex>

namespace ravelk {

namespace {

// Where the transmit workers' reports go. The workers hold it by shared
// ownership; the window lets go of the bridge before the bridge goes.
struct ReportSink {
    // Guards `bridge` and stays held while a report is emitted, so the bridge cannot be detached
    // halfway through an emit.
    std::mutex lock;
    // Null until the link sets it and again once the link is destroyed. A report that finds it
    // null is dropped.
    AudioBridge *bridge = nullptr;
};

// Strings are taken as they are; other values become their JSON text, so the number 599 gives
// "599" and true gives "true".
std::map<QString, QString> values_of(const Json &values)
{
    std::map<QString, QString> out;
    // Anything but an object, null included, gives an empty map instead of an error.
    if (!values.is_object())
        return out;
    for (const auto &[key, value] : values.items())
        out[QString::fromStdString(key)] =
            value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString::fromStdString(value.dump());
    return out;
}

}  // namespace

// One object is the host of both controllers, which lets sending and Auto CQ reach each other
// through it without knowing each other. Calls that concern the window go to its widgets and
// services, and widgets that may be absent are tested before use. It keeps a reference to the
// window, so it must not outlive it.
class MainWindow::SendLink : public SendHost, public AutoCqHost {
public:
    explicit SendLink(MainWindow &w)
        : w_(w),
          sink_(std::make_shared<ReportSink>()),
          transmitter(w.audio),
          send(*this, w.state, w),
          cq(*this, w.state, w, [] { return monotonic_now(); })
    {
        // The worker callbacks read the bridge from the sink, so it has to be in place before a
        // transmission can start.
        sink_->bridge = w.bridge;
    }
    ~SendLink() override
    {
        // Waits for a report that is being emitted right now. The destructor body runs before the
        // members are destroyed, so the bridge is already detached when the transmitter goes down.
        std::lock_guard guard(sink_->lock);
        sink_->bridge = nullptr;
    }

private:
    static void run(const std::function<void()> &hook)
    {
        // Calling an empty std::function throws, so a hook that was not set is skipped.
        if (hook)
            hook();
    }

    MainWindow &w_;
    // The finish and progress callbacks copy this pointer, which keeps the lock alive for a worker
    // that reports after the link is gone.
    std::shared_ptr<ReportSink> sink_;

public:
    // Members are initialised in the order they are declared, not in the order of the initialiser
    // list. The references and the sink therefore come first, then the transmitter, then the two
    // controllers.
    StationTransmitter transmitter;
    SendController send;
    AutoCqController cq;

    // ---- SendHost ----
    bool manual_tx_allowed() override { return w_._manual_tx_allowed(); }
    bool engine_tx_active() override { return transmitter.busy(); }
    bool rit_busy() override { return w_.rit_service && w_.rit_service->busy(); }
    void control_drop_requests(bool all) override
    {
        if (w_.control_panel)
            w_.control_panel->drop_requests(all);
    }
    bool control_busy() override { return w_.control_panel && w_.control_panel->busy(); }
    void control_cancel_tuner() override
    {
        if (w_.control_panel)
            w_.control_panel->cancel_tuner();
    }
    void start_resume_timer() override
    {
        // The window is the timer's context object, so the shot is dropped if the window is
        // destroyed within the 50 ms. A resume that still finds the radio busy asks for another
        // shot, which turns this into a poll.
        QTimer::singleShot(50, Qt::PreciseTimer, &w_, [w = &w_] {
            try {
                w->_resume_manual();
            } catch (...) {
                diagnostics::report_unhandled(std::current_exception());
            }
        });
    }
    QString tx_method() override { return RadioSettings::of(w_.store->data).tx_method; }
    bool fsk_enabled() override { return fsk::enabled(RadioSettings::of(w_.store->data)); }
    QString time_zone() override { return UiPreferences::of(w_.store->data).time_zone; }
    // Goes through the window's JSON form and back, so both forms give the same values.
    std::map<QString, QString> macro_values() override { return values_of(w_._macro_values()); }
    long long qso_revision() override { return w_.qso_revision; }
    std::optional<std::int64_t> current_freq_hz() override { return w_.state.current_freq_hz(); }
    QString macro_text(int index) override
    {
        return MacroRecord::at(w_.store->macros, index).text;
    }
    QString manual_text() override { return w_.manual_tx ? w_.manual_tx->text() : QString(); }
    void clear_manual_text() override
    {
        if (w_.manual_tx)
            w_.manual_tx->clear();
    }
    bool auto_log_enabled() override { return w_.auto_log && w_.auto_log->isChecked(); }
    QString call_text() override { return w_.q_call ? w_.q_call->text() : QString(); }
    void add_qso() override { w_._add_qso(); }
    TxKeying prepare_keying(bool offline) override
    {
        // The transmitter keeps its own closing flag. It is copied from the window state before
        // keying is prepared and again before a stop, so both act on the current state.
        transmitter.set_closing(w_.state.closing());
        TxKeying keying = transmitter.prepare_keying(w_.store->data, w_.state.radio(), offline);
        // The close releases this line if the transmission outlives it.
        w_.tx_sequencer = keying.sequencer;
        return keying;
    }
    Result start_transmitter(TxKind kind, const QString &text, const std::shared_ptr<LiveText> &session,
                             const TxKeying &keying, FinishedCallback finished, ProgressCallback progress,
                             bool offline) override
    {
        // Ticking the box has no effect while the radio is connected: `offline` is then false, and
        // so is this flag.
        const bool secondary_only = offline && w_.offline_tx && w_.offline_tx->isChecked();
        return transmitter.start(kind, w_.store->data, w_.state.radio(), text, session, keying, std::move(finished),
                                 std::move(progress), offline, secondary_only);
    }
    void engine_stop_tx() override
    {
        transmitter.set_closing(w_.state.closing());
        transmitter.stop();
    }
    FinishedCallback finish_callback(int token) override
    {
        // Captures the sink and the token but not `this`, because the worker may call it after the
        // link has been destroyed. The token lets tx_finished tell this transmission's end from
        // that of a later one.
        return [sink = sink_, token](bool ok, const QString &message) {
            std::lock_guard guard(sink->lock);
            if (sink->bridge)
                emit sink->bridge->tx_finished(token, ok, message);
        };
    }
    ProgressCallback progress_callback(int token) override
    {
        return [sink = sink_, token](long long epoch, std::size_t count, const QString &character) {
            std::lock_guard guard(sink->lock);
            // The signal carries ints, so the wider epoch and count are narrowed here and widened
            // again when SendController::direct_progress receives them.
            if (sink->bridge)
                emit sink->bridge->direct_progress(token, static_cast<int>(epoch), static_cast<int>(count),
                                                   character);
        };
    }
    void reset_meters_for_tx() override
    {
        // Runs after the token is set and before the transmitter starts, so the readings of the
        // previous transmission are cleared first.
        w_._meters().allow_poll();
        run(w_.send_hooks.tx_meters_started);
        w_.rx_level_hint.reset();
        w_._refresh_rx_level_notice();
    }
    void finalize_rx_card() override { w_._finalize_rx_card(false); }
    void set_decode_from_box() override
    {
        // A missing check box counts as ticked, so decoding is then switched on. tx_finished calls
        // this to bring reception back to what the user chose.
        if (w_.audio)
            w_.audio->set_decode_enabled(!w_.decode_enabled || w_.decode_enabled->isChecked());
    }
    void discard_rx_preview() override { w_._discard_rx_preview(); }
    void hold_tx_meters() override { run(w_.send_hooks.hold_tx_meters); }
    void reset_levels_after_tx() override
    {
        // The stored readings are cleared before the paint hook runs, so the repaint does not show
        // the old ALC value again. The receive level below follows the same order.
        w_._meters().forget_alc();
        run(w_.send_hooks.paint_radio_meters);
        w_.rx_level_hint.reset();
        w_.rx_display.reset();
        if (w_.level)
            w_.level->setValue(0);
        run(w_.send_hooks.paint_rx_level);
    }
    void set_radio_controls() override { w_._set_radio_controls(); }
    void diagnostic(const QString &line) override { diagnostics::event("tx", line); }
    void transcript(const QString &line) override { w_.transcript->append(line); }
    void add_tx_card(const QString &text) override
    {
        if (w_.send_hooks.add_tx_card)
            w_.send_hooks.add_tx_card(text);
    }
    bool printer_enabled() override { return w_.printer && w_.printer->snapshot().enabled; }
    // Zero stands for no printer. tx_finished compares this number with the one noted at the start
    // and skips printing when they differ.
    long long printer_generation() override { return w_.printer ? w_.printer->generation() : 0; }
    void print_tx(const QString &text, const QDateTime &when, const QString &zone) override
    {
        w_._print_tx(text, when, zone);
    }
    QDateTime now_utc() override { return QDateTime::currentDateTimeUtc(); }
    // Stays inside the link: the send controller cancels Auto CQ through its sibling `cq`, without
    // a detour through the window.
    void cancel_auto_cq() override { cq.cancel(); }
    void auto_cq_tx_finished(int token, bool ok) override { cq.tx_finished(token, ok); }
    void refresh_auto_cq_button() override { cq.refresh_button(); }
    void direct_suppress() override
    {
        if (w_.direct_tx) {
            w_.direct_tx->suppress_auto_start();
        }
    }
    void direct_finished(bool ok) override
    {
        if (w_.direct_tx)
            w_.direct_tx->finished(ok);
    }
    void direct_progress(long long epoch, long long count, const QString &character) override
    {
        if (w_.direct_tx)
            w_.direct_tx->progress(epoch, count, character);
    }

    // ---- AutoCqHost ----
    bool tx_active() override { return w_.state.active_tx_id().has_value() || transmitter.busy(); }
    std::optional<int> active_tx_id() override { return w_.state.active_tx_id(); }
    // Index 0 is F1. The template is expanded at the time of the call, so a changed field shows up
    // in the next expansion.
    QString expand_f1() override { return expand_macro(macro_text(0), macro_values()); }
    int normalize_and_store_fields() override
    {
        // Both fields are normalised before they are remembered and read, so the stored options
        // and the returned count are the corrected values.
        w_.cq_count->normalize();
        w_.cq_interval->normalize();
        w_._remember_cq_options();
        return w_.cq_count->value();
    }
    // Without the field the interval is 7 seconds.
    int interval_seconds() override { return w_.cq_interval ? w_.cq_interval->value() : 7; }
    void set_fields_enabled(bool enabled) override
    {
        if (w_.cq_count)
            w_.cq_count->setEnabled(enabled);
        if (w_.cq_interval)
            w_.cq_interval->setEnabled(enabled);
    }
    // True while either the RIT service or the control panel is busy, the same two conditions that
    // make manual_request wait.
    bool radio_busy() override { return rit_busy() || control_busy(); }
    void start_retry_timer() override
    {
        // Calls cq.send again after 50 ms, the same delay a waiting manual request uses. A failure
        // is reported here so that it does not reach Qt's event dispatch.
        QTimer::singleShot(50, Qt::PreciseTimer, &w_, [this] {
            try {
                cq.send();
            } catch (...) {
                diagnostics::report_unhandled(std::current_exception());
            }
        });
    }
    // Passes through the window into SendController::send_text, so an Auto CQ call meets the same
    // refusals and gets a token like a manual send.
    bool send_text(const QString &text) override { return w_._send_text(text); }
    void start_tick_timer() override { w_.auto_cq_timer->start(); }
    void stop_tick_timer() override { w_.auto_cq_timer->stop(); }
    // The button calls below use the pointer without a test of their own, so this has to be asked
    // first.
    bool button_exists() override { return w_.auto_cq_button != nullptr; }
    void set_button(const QString &text, const QString &tooltip) override
    {
        w_.auto_cq_button->setText(text);
        w_.auto_cq_button->setToolTip(tooltip);
    }
    QString elide_preview(const QString &text) override
    {
        // Leaves 20 pixels for the button's margins but does not go below 60. A 200 pixel button
        // gives the text 180; a 70 pixel button would give 50, so 60 is used.
        const int width = std::max(60, w_.auto_cq_button->width() - 20);
        return QFontMetrics(w_.auto_cq_button->font()).elidedText(text, Qt::ElideRight, width);
    }
};

// Defined here because SendLink is a complete type in this file alone, and deleting an incomplete
// type would skip its destructor.
void MainWindow::SendLinkDeleter::operator()(SendLink *link) const
{
    delete link;
}

// Built on first use, once the engine and the bridge exist.
MainWindow::SendLink &MainWindow::_send_link()
{
    // Hooks that were set before the first use are kept; the window's own methods fill just the
    // empty ones. Later calls return the existing link and leave the hooks alone.
    if (!send_link) {
        // The send road's steps that belong to the cards and the meters.
        if (!send_hooks.add_tx_card)
            send_hooks.add_tx_card = [this](const QString &text) { _add_card(text, QStringLiteral("TX")); };
        if (!send_hooks.tx_meters_started)
            send_hooks.tx_meters_started = [this] { _reset_tx_meters(); };
        if (!send_hooks.hold_tx_meters)
            send_hooks.hold_tx_meters = [this] { _hold_tx_meters(); };
        if (!send_hooks.paint_radio_meters)
            send_hooks.paint_radio_meters = [this] { _paint_radio_meters(); };
        if (!send_hooks.paint_rx_level)
            send_hooks.paint_rx_level = [this] { _paint_rx_level(); };
        send_link.reset(new SendLink(*this));
    }
    return *send_link;
}

// The gate in front of manual sends, asked again by send_text and before a queued request is run.
bool MainWindow::_manual_tx_allowed() const
{
    // These states refuse a send even with a connected radio or with offline sending ticked, so
    // they are tested first.
    if (state.antenna_tuning() || state.closing() || state.connecting())
        return false;
    if (_connected())
        return true;
    // Without a radio, sending needs the offline box ticked and FSK off. With FSK enabled the
    // answer is false whatever the box says.
    return offline_tx && offline_tx->isChecked() && !fsk::enabled(RadioSettings::of(store->data));
}

// The token comes last here but first in the bridge's signal, so a connection between them has to
// reorder the arguments.
void MainWindow::_tx_finished(bool ok, const QString &message, int token)
{
    _send_link().send.tx_finished(ok, message, token);
}

void MainWindow::_direct_progress(int token, int epoch, int count, const QString &character)
{
    _send_link().send.direct_progress(token, epoch, count, character);
}

bool MainWindow::_send_text(const QString &text, std::shared_ptr<LiveText> session)
{
    return _send_link().send.send_text(text, session);
}

void MainWindow::_send_macro(int index)
{
    _send_link().send.send_macro(index);
}

void MainWindow::_send_manual()
{
    _send_link().send.send_manual();
}

void MainWindow::_manual_request(const QString &text, bool macro)
{
    _send_link().send.manual_request(text, macro);
}

void MainWindow::_resume_manual()
{
    _send_link().send.resume_manual();
}

void MainWindow::_stop_tx()
{
    _send_link().send.stop_tx();
}

void MainWindow::_auto_log_notice(const QString &reason)
{
    _send_link().send.auto_log_notice(reason);
}

void MainWindow::_clear_manual()
{
    _send_link().send.clear_manual();
}

void MainWindow::_manual_button()
{
    _send_link().send.manual_button();
}

void MainWindow::_start_auto_cq()
{
    _send_link().cq.start();
}

void MainWindow::_auto_cq_send()
{
    _send_link().cq.send();
}

void MainWindow::_auto_cq_tick()
{
    _send_link().cq.tick();
}

void MainWindow::_cancel_auto_cq()
{
    _send_link().cq.cancel();
}

void MainWindow::_refresh_auto_cq_button()
{
    _send_link().cq.refresh_button();
}

// Asking builds the link when there is none yet, unlike the const queries below.
bool MainWindow::_transmitter_busy()
{
    return _send_link().transmitter.busy();
}

// Null until something has been sent or asked through the link. A const query must not build it,
// so callers have to test the result.
const SendController *MainWindow::_sending() const
{
    return send_link ? &send_link->send : nullptr;
}

// Without a link no request can be waiting, so the answer is false.
bool MainWindow::_manual_queued() const
{
    return send_link && send_link->send.pending_manual().has_value();
}

void MainWindow::_forget_pending_auto_log()
{
    // An armed log entry lives in the link's send controller, so without a link there is nothing
    // to forget.
    if (send_link)
        send_link->send.forget_auto_log();
}

}  // namespace ravelk
