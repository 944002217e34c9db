// The main window's radio connection and profile switch: the window's side
// of the two controllers (radio_connection.h, profile_switch.h).
#include "core/error_text.h"
#include "station/window/main_window.h"

#include "core/config.h"
#include "core/diagnostics.h"
#include "core/i18n.h"
#include "core/logging_store.h"
#include "core/ui/widget_updates.h"
#include "modem/audio_engine.h"
#include "rig/radio.h"
#include "station/tools/control_panel.h"
#include "station/radio/profile_switch.h"
#include "station/tools/rit_service.h"
#include "station/radio/radio_connection.h"

#include <QAction>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>

namespace ravelk {

// What the two controllers need of the window.
struct MainWindow::RadioHosts final : RadioHost, ProfileSwitchHost {
    // One object serves both controllers, each through its own base class. They work together
    // through it: RadioConnection reports how a connection attempt ended, which is passed on to
    // ProfileSwitch, and ProfileSwitch asks for connecting and disconnecting, which is passed on
    // to RadioConnection.
    explicit RadioHosts(MainWindow &window) : w(window) {}
    MainWindow &w;

    bool dialog_visible() const { return w.settings_window && w.settings_window->isVisible(); }

    // ---- RadioHost ----
    QObject *job_parent() override { return &w; }
    bool settings_dialog_visible() const override { return dialog_visible(); }
    bool engine_transmitting() const override { return w.audio && w.audio->tx_active.load(); }
    std::function<void()> transmit_waiter() override
    {
        // The returned function shares ownership of the engine and holds nothing of the window, so
        // it still has a valid engine if the window replaces its own before the wait runs. Without
        // an engine it returns at once.
        std::shared_ptr<AudioEngine> engine = w.audio;
        return [engine] {
            if (engine)
                engine->wait_tx(2.0);
        };
    }
    void stop_tx() override { w._stop_tx(); }
    const Json &settings() const override { return w.store->data; }
    bool rit_busy() const override { return w.rit_service && w.rit_service->busy(); }
    void rit_invalidate() override
    {
        if (w.rit_service)
            w.rit_service->invalidate();
    }
    bool control_busy() const override { return w.control_panel && w.control_panel->busy(); }
    void control_observe_frequency(std::optional<std::int64_t> hz) override
    {
        if (w.control_panel)
            w.control_panel->observe_frequency(hz);
    }
    void transcript(const QString &line) override
    {
        // A failed write must not break off the radio operation that reports the line. The error
        // goes to the diagnostics, and the line itself is shown in the status bar together with
        // the error text, so the operator still sees it.
        try {
            w.transcript->append(line);
        } catch (const std::exception &error) {
            diagnostics::event("radio", QStringLiteral("Transcript write failed"), error);
            w.statusBar()->showMessage(line + QStringLiteral(" / ") + error_text(error));
        }
    }
    void set_rig_tooltip(const QString &text) override
    {
        if (w.rig_status)
            w.rig_status->setToolTip(text);
    }
    void show_frequency(const QString &text, bool retained) override
    {
        if (!w.freq_label)
            return;
        // A retained frequency is grey and has a tool tip. Otherwise the empty style sheet and
        // tool tip are set on purpose: they remove what an earlier retained display left on the
        // label.
        ui::set_text(w.freq_label, text);
        ui::set_style_sheet(w.freq_label, retained ? QStringLiteral("color: #888888;") : QString());
        ui::set_tool_tip(w.freq_label, retained ? ravelk::tr("ui.90459205e660de21") : QString());
    }
    void set_radio_controls() override { w._set_radio_controls(); }
    void start_poll_timer() override
    {
        if (w.poll_timer)
            w.poll_timer->start();
    }
    void stop_poll_timer() override
    {
        if (w.poll_timer)
            w.poll_timer->stop();
    }
    QString call_text() const override { return w.q_call ? w.q_call->text() : QString(); }
    bool clear_on_frequency() const override { return w.clear_on_frequency && w.clear_on_frequency->isChecked(); }
    void clear_contact() override
    {
        if (w.q_call)
            w.q_call->clear();
        if (w.rcvd)
            w.rcvd->clear();
        // The received report goes back to its usual 599 and not to an empty text, unlike the two
        // fields above.
        if (w.rst_r)
            w.rst_r->setText(QStringLiteral("599"));
        // Released even when some of the input fields do not exist.
        w.call_locked = false;
    }
    void refresh_worked() override { w._refresh_worked(); }
    bool profile_switch_pending() const override { return w._profile_switch_pending(); }
    void profile_connect_failed(const QString &reason) override { w._profile_connect_failed(reason); }
    // Goes through the accessor, which builds the controller if needed, while
    // profile_switch_pending above only looks and builds nothing.
    void profile_connect_succeeded() override { w.profile_switch_controller().connect_succeeded(); }

    // ---- ProfileSwitchHost ----
    QObject *timer_parent() override { return &w; }
    QString station_callsign_text() const override { return w.my_call ? w.my_call->text() : QString(); }
    ConfigStore &store() override { return *w.store; }
    void disconnect_radio() override { w.disconnect_radio(); }
    void forget_last_frequency() override { w.radio_connection_controller().forget_last_frequency(); }
    void apply_audio_config() override { w._apply_audio_config(); }
    void load_config_to_ui() override { w._load_config_to_ui(); }
    void restart_audio_input() override { w._restart_audio_input(); }
    void refresh_profile_buttons() override { w._refresh_profile_buttons(); }
    bool cleanup_running() const override { return w._radio_cleanup_running(); }
    // Asks the controller itself, because MainWindow::connect_radio drops the Result that the
    // profile switch gets here.
    Result connect_radio() override { return w.radio_connection_controller().connect_radio(); }
};

MainWindow::RadioHosts &MainWindow::radio_hosts_()
{
    // Built on first use and then kept, so both controllers are given the same host object.
    if (!radio_hosts)
        radio_hosts = std::make_shared<RadioHosts>(*this);
    return *radio_hosts;
}

RadioConnection &MainWindow::radio_connection_controller()
{
    // The host is fetched while the arguments are formed and so exists before the controller that
    // refers to it. The cast picks the RadioHost side of the object.
    if (!radio_connection)
        radio_connection =
            std::make_shared<RadioConnection>(state, static_cast<RadioHost &>(radio_hosts_()), *this);
    return *radio_connection;
}

bool MainWindow::_profile_switch_pending() const
{
    // A controller that was never built has no switch pending, so the question is answered without
    // creating one.
    return profile_switch && profile_switch->pending();
}

ProfileSwitch &MainWindow::profile_switch_controller()
{
    if (!profile_switch)
        profile_switch = std::make_shared<ProfileSwitch>(static_cast<ProfileSwitchHost &>(radio_hosts_()), state, *this);
    return *profile_switch;
}

bool MainWindow::_connected() const
{
    const std::shared_ptr<CIVController> &radio = state.radio();
    // A connection attempt in progress counts as not connected, even when the controller's status
    // already says connected; the controls follow this until connecting() ends.
    return radio && radio->status().connected && !state.connecting();
}

bool MainWindow::_radio_cleanup_running() const
{
    // As with the pending profile switch, asking does not create the controller: without one no
    // cleanup can be running.
    return radio_connection && radio_connection->cleanup_running();
}

// The one-line methods from here on only forward. They go through the accessor, so whichever runs
// first builds the controller, be it a disconnect or a poll. Results that the controller returns
// are dropped.
void MainWindow::_toggle_connection() { radio_connection_controller().toggle_connection(); }

void MainWindow::connect_radio() { radio_connection_controller().connect_radio(); }

void MainWindow::disconnect_radio() { radio_connection_controller().disconnect_radio(); }

void MainWindow::_redetect() { radio_connection_controller().redetect(); }

void MainWindow::_poll_radio() { radio_connection_controller().poll_radio(); }

void MainWindow::_radio_observed(std::optional<std::int64_t> hz, std::exception_ptr error)
{
    radio_connection_controller().radio_observed(hz, error);
}

void MainWindow::_update_freq_label() { radio_connection_controller().update_freq_label(); }

void MainWindow::_set_radio_controls()
{
    // All texts, styles and enabled flags are worked out in one place from these five values; the
    // rest of the method only applies them. It must run again whenever one of the values changes.
    // Each widget is checked first, so the method may run while parts of the window do not exist.
    const RadioControls c = radio_controls({state.connecting(), _connected(), state.active_tx_id().has_value(),
                                            _manual_tx_allowed(), state.auto_cq_active()});
    if (send_button)
        send_button->setText(c.tx_button_text);
    if (rig_status) {
        rig_status->setText(c.rig_text);
        rig_status->setEnabled(c.rig_enabled);
        ui::set_style_sheet(rig_status, c.rig_style);
    }
    if (macro_layout)
        for (int i = 0; i < macro_layout->count(); ++i)
            if (auto *button = qobject_cast<QPushButton *>(macro_layout->itemAt(i)->widget()))
                button->setEnabled(c.macros_enabled);
    // The send button has no flag of its own and follows the macros.
    if (send_button)
        send_button->setEnabled(c.macros_enabled);
    // Only the first nine shortcuts follow the macro buttons; with twelve in the list, those at
    // index 9 to 11 keep their state.
    for (std::size_t i = 0; i < shortcuts.size() && i < 9; ++i)
        if (shortcuts[i])
            shortcuts[i]->setEnabled(c.macros_enabled);
    if (auto_cq_button)
        auto_cq_button->setEnabled(c.auto_cq_start_enabled);
    if (connect_action)
        connect_action->setEnabled(c.connect_enabled);
    if (disconnect_action)
        disconnect_action->setEnabled(c.disconnect_enabled);
    if (redetect_action)
        redetect_action->setEnabled(c.rescan_enabled);
    // The panel works out its own state, so it is only told to look again.
    if (control_panel)
        control_panel->refresh_enabled();
}

void MainWindow::_offline_tx_changed(bool checked)
{
    // Taking the tick away ends a transmission only when no radio is connected; with a radio it
    // goes on. The controls are refreshed in both cases, because _manual_tx_allowed is one of
    // their inputs.
    if (!checked && !_connected())
        _stop_tx();
    _set_radio_controls();
}

void MainWindow::_switch_profile(int index) { profile_switch_controller().switch_profile(index); }

void MainWindow::_profile_connect_failed(const QString &reason) { profile_switch_controller().connect_failed(reason); }

} // namespace ravelk
