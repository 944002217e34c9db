// The main window's tool windows: the radio control panel with its antenna
// tuner, the RIT service and window, the direct-transmit window and the
// sub-decoder window. The window builds each once, keeps it, and gives each
// controller its narrow view of the window (ToolHosts).
#include "core/station_settings.h"
#include "station/window/main_window.h"

#include "core/config.h"
#include "core/diagnostics.h"
#include "core/i18n.h"
#include "core/settings_value.h"
#include "core/ui/prompts.h"
#include "core/ui/window_state.h"
#include "core/window_place_settings.h"
#include "modem/audio_engine.h"
#include "modem/ui/spectrum.h"
#include "rig/radio.h"
#include "station/tools/control_panel.h"
#include "station/tools/direct_tx.h"
#include "station/window/guarded.h"
#include "station/tools/rit_service.h"
#include "station/tools/sub_decoder.h"
#include "station/tools/ui/control_window.h"
#include "station/tools/ui/direct_tx_window.h"
#include "station/tools/ui/rit_window.h"
#include "station/tools/ui/sub_decode_window.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QStatusBar>
#include <mutex>

namespace ravelk {

namespace {

// Where the sub-decoder worker's characters go. The worker holds it by
// shared ownership; the window lets go of the bridge before the bridge goes.
struct SubCharSink {
    // Held while the pointer is changed and for the whole of an emit, so clearing the pointer
    // waits for a character that is just being delivered.
    std::mutex lock;
    AudioBridge *bridge = nullptr;
};

}  // namespace

// One object answers all four interfaces, and a function declared alike in several of them has a
// single override here. Answers are read from the window at each call and not cached, so tools may
// be built in any order; a tool or widget that does not exist yet gives a neutral answer such as
// false or a default value.
struct MainWindow::ToolHosts final : RitServiceHost, ControlHost, DirectTxHost, SubDecodeHost {
    explicit ToolHosts(MainWindow &window) : w(window), sink(std::make_shared<SubCharSink>()) {}
    // A callback handed out by char_sink() can outlive this object through its share of the sink.
    // After this it finds a null bridge and drops its characters.
    ~ToolHosts() override
    {
        std::lock_guard guard(sink->lock);
        sink->bridge = nullptr;
    }
    MainWindow &w;
    std::shared_ptr<SubCharSink> sink;

    // ---- shared by the hosts ----
    std::shared_ptr<CIVController> controller() const override { return w.state.radio(); }
    bool polling() const override { return w.state.polling(); }
    bool rit_busy() const override { return w.rit_service && w.rit_service->busy(); }

    // ---- RitServiceHost ----
    bool send_queued() const override { return w._manual_queued(); }
    // Wider than polling() above: a running meter read also keeps the RIT service off the radio.
    bool polls_running() const override { return w.state.polling() || w._meters().alc_busy(); }
    // The panel is built on first use, so a missing one counts as having nothing waiting.
    bool control_has_requests() const override { return w.control_panel && w.control_panel->has_requests(); }
    bool control_busy() const override { return w.control_panel && w.control_panel->busy(); }
    void control_refresh() override
    {
        if (w.control_panel)
            w.control_panel->refresh_enabled();
    }
    bool rit_window_shown() const override { return w.rit_window && w.rit_window->isVisible(); }
    bool rit_slider_held() const override { return w.rit_window && w.rit_window->slider_held(); }

    // ---- ControlHost ----
    RadioSettings radio_settings() const override { return RadioSettings::of(w.store->data); }
    std::optional<std::int64_t> current_freq_hz() const override { return w.state.current_freq_hz(); }
    bool rit_has_state() const override { return w.rit_service && w.rit_service->state().has_value(); }
    void set_radio_controls() override { w._set_radio_controls(); }
    void radio_observed(std::optional<std::int64_t> hz, std::exception_ptr error) override
    {
        w._radio_observed(hz, error);
    }

    // ---- DirectTxHost ----
    DirectTxSettings direct_settings() const override { return DirectTxSettings::of(w.store->data); }
    void store_auto_tx(bool on) override { DirectTxSettings::store_auto_tx(w.store->data, on); }
    void store_idle_seconds(int seconds) override { DirectTxSettings::store_idle_seconds(w.store->data, seconds); }
    bool send_text(const QString &text, std::shared_ptr<LiveText> session) override
    {
        return w._send_text(text, std::move(session));
    }
    void stop_tx() override { w._stop_tx(); }
    bool tx_active() const override { return w.state.active_tx_id().has_value(); }

    // ---- SubDecodeHost ----
    ToneSettings tones() const override { return ToneSettings::of(w.store->data); }
    bool cqww() const override { return MacroSettings::of(w.store->data).cqww(); }
    double sample_rate() const override { return w.audio ? w.audio->sample_rate : 48000.0; }
    SubDecodeWorker::CharCallback char_sink() override
    {
        {
            std::lock_guard guard(sink->lock);
            // Set again at each request for a callback. The sink is shared, so callbacks given out
            // earlier follow the new bridge too.
            sink->bridge = w.bridge;
        }
        // Captures a copy of the shared pointer and not `this`, so the callback never touches the
        // hosts or the window. The mutex is not recursive: a slot run directly by this emit must
        // not come back to char_sink().
        return [sink = sink](int index, char ch) {
            std::lock_guard guard(sink->lock);
            if (sink->bridge)
                emit sink->bridge->sub_char(index, QString(QLatin1Char(ch)));
        };
    }
    void attach(const std::shared_ptr<SubDecodeWorker> &worker) override
    {
        if (w.audio)
            w.audio->set_sub_worker(worker);
    }
    void detach(const std::shared_ptr<SubDecodeWorker> &worker) override
    {
        // Only the worker being detached is taken out. If worker B was attached after worker A, a
        // late detach of A leaves B running.
        if (w.audio && w.audio->sub_worker() == worker)
            w.audio->set_sub_worker(nullptr);
    }
    double main_mark() const override { return w.spectrum ? w.spectrum->mark_hz : tones::DEFAULT_MARK_HZ; }
    double main_space() const override { return w.spectrum ? w.spectrum->space_hz : tones::DEFAULT_SPACE_HZ; }
    double view_width() const override { return w.spectrum ? w.spectrum->width_hz : 1000.0; }
    std::optional<std::pair<QVector<float>, QVector<float>>> last_spectrum() const override
    {
        return w.last_spectrum;
    }
    // 4 stands in only while the selector does not exist; an entry whose data is no number gives 0
    // through toInt().
    int squelch() const override { return w.decode_sq ? w.decode_sq->currentData().toInt() : 4; }
    QString own_call() const override { return w.my_call ? w.my_call->text() : QString(); }
    void take_call(const QString &callsign) override
    {
        if (w.q_call)
            w.q_call->setText(callsign);
        // Set even when the call field is missing, and after the text, so slots that setText()
        // runs directly still see the earlier flag. The macros are refreshed last, when both are
        // in place.
        w.call_locked = true;
        w._refresh_macros();
    }
};

// Built on first use, then the same object for every controller. The controllers take it by
// reference, so it has to outlive them.
MainWindow::ToolHosts &MainWindow::tool_hosts_()
{
    if (!tool_hosts)
        tool_hosts = std::make_shared<ToolHosts>(*this);
    return *tool_hosts;
}

// Must have run before _show_rit(), which dereferences the service unchecked.
void MainWindow::_build_rit_service()
{
    rit_service = std::make_shared<RITService>(static_cast<RitServiceHost &>(tool_hosts_()), state);
}

// Safe to run whichever tools were opened: deleting a null window and resetting an empty pointer
// do nothing.
void MainWindow::_destroy_tools()
{
    // Windows first (they show their controllers), then the controllers
    // (the sub decoder stops its worker), then what they reach the window by.
    delete control_window.data();
    delete rit_window.data();
    delete direct_window.data();
    delete sub_window.data();
    sub_decoder.reset();
    direct_tx.reset();
    control_panel.reset();
    rit_service.reset();
    // Last, because a controller may still call its host while it is being destroyed; the sub
    // decoder, for one, detaches its worker through it. The hosts' destructor then cuts the
    // character sink off from the bridge.
    tool_hosts.reset();
}

// ---- launches ---------------------------------------------------------------------

ControlPanel &MainWindow::control_panel_()
{
    // Apart from the window, so that a caller such as _ry_tune() can use the panel without ever
    // showing it.
    if (!control_panel)
        control_panel = std::make_shared<ControlPanel>(static_cast<ControlHost &>(tool_hosts_()), state, *this);
    return *control_panel;
}

void MainWindow::_show_control()
{
    if (!control_window) {
        // The callback lets the control window open the RIT window without knowing the main
        // window's members.
        control_window = new ControlWindow(control_panel_(), *store, this, [this] { _show_rit(); });
    }
    control_window->reveal();
}

void MainWindow::_show_rit()
{
    // The radio is passed as a lookup and not as a pointer, so after a reconnect the kept window
    // gets the new controller.
    if (!rit_window)
        rit_window = new RITWindow(
            *rit_service, *store, [this] { return state.radio(); }, this);
    rit_window->reveal();
}

void MainWindow::_show_sub()
{
    // A window already on screen is only brought forward; the question below is asked again each
    // time it is opened from hidden.
    if (sub_window && sub_window->isVisible()) {
        sub_window->raise();
        sub_window->activateWindow();
        return;
    }
    if (!prompts().confirm(this, ravelk::tr("ui.6bc15a99870596ba"), ravelk::tr("ui.9c11f04298fc1e08"),
                           ravelk::tr("ui.bca84ea5c65fee0e")))
        return;
    // Decoder and window are made together, after the operator has agreed, so a refusal builds
    // nothing. Later openings reuse both.
    if (!sub_window) {
        sub_decoder = std::make_shared<SubDecoder>(static_cast<SubDecodeHost &>(tool_hosts_()));
        sub_window = new SubDecodeWindow(*sub_decoder, *store, this);
    }
    // The place is looked up at each opening, not just the first. Without a stored one an empty
    // Json goes in, leaving the two sizes as the guide.
    const Json *saved = stored_place(store->data, WindowPlace::SubDecode);
    window_state::place_tool_window(sub_window, this, QSize(480, 400), QSize(400, 300), saved ? *saved : Json());
    sub_window->show();
    sub_window->raise();
    sub_window->activateWindow();
}

void MainWindow::_open_direct()
{
    // The controller comes first because the window takes it by reference. Both are made here, so
    // an existing window implies an existing direct_tx, which _direct_key() relies on.
    if (!direct_window) {
        direct_tx = std::make_shared<DirectTx>(static_cast<DirectTxHost &>(tool_hosts_()), state);
        direct_window = new DirectTxWindow(*direct_tx, *store, this);
    }
    const Json *saved = stored_place(store->data, WindowPlace::Direct);
    window_state::place_tool_window(direct_window, this, QSize(720, 220), QSize(340, 180), saved ? *saved : Json());
    direct_window->focus_input();
}

void MainWindow::_toggle_direct()
{
    if (direct_window && direct_window->isVisible())
        direct_window->close();
    else
        _open_direct();
}

// Acts only while the direct window is visible. From the main window a key merely moves the focus
// there, so the first press never starts or stops a transmission; the key numbers count only once
// the direct window is active.
void MainWindow::_direct_key(int key)
{
    if (!direct_window || !direct_window->isVisible())
        return;
    QWidget *active = QApplication::activeWindow();
    if (active == this) {
        direct_window->focus_input();
        return;
    }
    // Another window of the program, such as a dialog, or none at all is active: the key is
    // ignored.
    if (active != direct_window.data())
        return;
    if (key == 11)
        direct_tx->toggle();
    else if (key == 12)
        direct_tx->replay();
}

}  // namespace ravelk
