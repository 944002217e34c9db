// The main window's side of the settings dialog: opening it, the radio
// disconnect before its save, what follows its end, and the reconnect a
// save-and-connect asks for.
#include "core/station_settings.h"
#include "station/window/main_window.h"

#include "core/config.h"
#include "core/diagnostics.h"
#include "core/i18n.h"
#include "core/ui/prompts.h"
#include "logbook/parser.h"
#include "modem/audio_engine.h"
#include "settings/settings_host.h"
#include "settings/ui/settings_dialog.h"
#include "station/window/guarded.h"

#include <QAction>
#include <QLineEdit>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>

namespace ravelk {

// What the dialog reads of the window.
class MainWindow::SettingsLink final : public SettingsHost {
public:
    explicit SettingsLink(MainWindow &window) : w(window) {}
    MainWindow &w;

    ConfigStore &store() override { return *w.store; }
    std::shared_ptr<AudioEngine> engine() override { return w.audio; }
    std::shared_ptr<CIVController> controller() override { return w.state.radio(); }
    bool connected() const override { return w._connected(); }
    bool connecting() const override { return w.state.connecting(); }
    bool antenna_tuning() const override { return w.state.antenna_tuning(); }
    bool auto_cq_active() const override { return w.state.auto_cq_active(); }
    // Either sign is enough: a transmission id held in the state, or the engine's atomic tx_active
    // flag. Without an engine the id alone decides.
    bool transmitting() const override { return w.state.active_tx_id().has_value() || (w.audio && w.audio->tx_active.load()); }
    int rx_level_value() const override { return w.level ? w.level->value() : 0; }
    double level_display_percent() const override { return w.rx_display.percent; }
    std::optional<int> level_display_band() const override { return w.rx_display.band; }
    // An empty optional means that the call field does not exist; an existing but blank field
    // gives an empty string instead.
    std::optional<QString> callsign_text() const override
    {
        if (!w.my_call)
            return std::nullopt;
        return w.my_call->text();
    }
    void restart_audio_input() override { w._restart_audio_input(); }
};

// SettingsLink is defined only in this source file, so the delete has to stand here, where the
// type is complete.
void MainWindow::SettingsLinkDeleter::operator()(SettingsLink *link) const
{
    delete link;
}

// Keeps one dialog at a time. A visible one is brought to the front; a hidden earlier one is
// scheduled for deletion and replaced, so each opening builds its fields anew.
void MainWindow::_settings()
{
    if (settings_window && settings_window->isVisible()) {
        settings_window->raise();
        settings_window->activateWindow();
        return;
    }
    // The call typed in the window goes into the in-memory store before the dialog is built on
    // that store. Nothing is written to disk here.
    if (my_call)
        StationIdentity::store_callsign(store->data, normalize_call(my_call->text()));
    // Snapshot of mark, space and shift, compared in _settings_finished to tell whether the dialog
    // changed them.
    const ToneSettings stored_tones = ToneSettings::of(store->data);
    settings_tones = {stored_tones.mark_hz, stored_tones.space_hz, stored_tones.shift_hz};
    if (!settings_link)
        settings_link.reset(new SettingsLink(*this));
    if (settings_window)
        settings_window->deleteLater();
    auto *dialog = new settings::SettingsDialog(*settings_link, this);
    settings_window = dialog;
    settings_disconnected_on_save = false;
    connect(dialog, &settings::SettingsDialog::before_save, this, guarded([this] { _settings_before_save(); }));
    connect(dialog, &QDialog::finished, this, guarded([this, dialog](int result) { _settings_finished(dialog, result); }));
    // The window stays usable beside the dialog, so connecting and redetecting are switched off
    // here and back on in _settings_finished.
    dialog->setModal(false);
    if (connect_action)
        connect_action->setEnabled(false);
    if (redetect_action)
        redetect_action->setEnabled(false);
    dialog->show();
}

void MainWindow::_settings_before_save()
{
    // Read before disconnect_radio(), since afterwards the state would no longer tell whether
    // there was a connection to report.
    settings_disconnected_on_save = _connected();
    disconnect_radio();
}

void MainWindow::_settings_finished(settings::SettingsDialog *dialog, int result)
{
    if (result == QDialog::Accepted) {
        const ToneSettings stored_tones = ToneSettings::of(store->data);
        const std::array<double, 3> tones = {stored_tones.mark_hz, stored_tones.space_hz,
                                             stored_tones.shift_hz};
        // Exact comparison fits, as both sides are read from the store: a shift going from 170 to
        // 200 differs, an untouched one does not. With equal tones drop_rx_tones is not even
        // called, and the save follows only when it returns true.
        if (tones != settings_tones && UiPreferences::drop_rx_tones(store->data)) {
            // A failed save is logged and the new settings are still applied below.
            try {
                store->save();
            } catch (const std::exception &error) {
                diagnostics::event("settings", QStringLiteral("Saving after the receive tones were dropped failed"), error);
            }
        }
        _refresh_profile_buttons();
        _apply_audio_config();
        _load_config_to_ui();
        _restart_audio_input();
        statusBar()->showMessage(ravelk::tr("ui.6984c84f4da3cfbb"), 4000);
        if (settings_disconnected_on_save)
            prompts().information(this, ravelk::tr("ui.0d8619aae051ae34"), ravelk::tr("ui.c1b650be472c26ef"));
        // The zero timer lets this handler return to the event loop before the connection starts.
        if (dialog && dialog->connect_requested)
            QTimer::singleShot(0, this, guarded([this] { _connect_after_settings(); }));
    }
    // Reached after a cancel as well as a save; otherwise a cancelled dialog would leave both
    // entries disabled.
    if (connect_action)
        connect_action->setEnabled(true);
    if (redetect_action)
        redetect_action->setEnabled(true);
    _set_radio_controls();
}

// Polls every 100 ms while the radio clean-up runs, then connects. A window that has begun to
// close ends the chain.
void MainWindow::_connect_after_settings()
{
    if (state.closing())
        return;
    if (_radio_cleanup_running()) {
        QTimer::singleShot(100, this, guarded([this] { _connect_after_settings(); }));
        return;
    }
    connect_radio();
}

} // namespace ravelk
