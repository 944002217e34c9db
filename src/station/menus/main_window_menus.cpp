// The menu actions of the Edit, View and Help menus that open the macro
// editor, the colour presets, the help windows and the update flow, and the
// time-zone switch.
#include "core/error_text.h"
#include "core/station_settings.h"
#include "station/window/main_window.h"

#include "core/app_identity.h"
#include "core/config.h"
#include "core/settings_value.h"
#include "core/diagnostics.h"
#include "core/error.h"
#include "core/i18n.h"
#include "logbook/ui/qso_datetime.h"
#include "settings/fsk_help.h"
#include "core/ui/window_state.h"
#include "core/window_place_settings.h"
#include "station/menus/help_pages.h"
#include "station/tools/ui/direct_tx_window.h"
#include "station/menus/ui/help_windows.h"
#include "station/send/ui/macro_colors_dialog.h"
#include "station/send/ui/macro_dialog.h"
#include "station/menus/update_flow.h"
#include "updater/preparation.h"
#include "updater/ui/update_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QFileDialog>
#include <QTimer>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QStatusBar>

namespace ravelk {

// Stops transmission before the modal editor opens. Unless the dialog is accepted, the fields and
// macro buttons stay as they are; on acceptance the sent report and its fixed flag are read back
// from the store, which the dialog was given to work on.
void MainWindow::_edit_macros()
{
    _stop_tx();
    MacroDialog dialog(*store, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The fields first, so that the buttons' preview shows the new SENT.
    {
        // Without the blocker setText would emit textChanged, and whatever is connected to the
        // field would treat a value that just came from the store as typed input.
        const QSignalBlocker block_sent(sent);
        sent->setText(QsoOptions::of(store->data).sent);
    }
    {
        const QSignalBlocker block_fixed(sent_fixed);
        sent_fixed->setChecked(QsoOptions::of(store->data).sent_fixed);
    }
    _refresh_macros();
}

void MainWindow::_macro_colors()
{
    MacroColorsDialog dialog(*store, this);
    if (dialog.exec() == QDialog::Accepted)
        _refresh_macros();
}

// Falls back to JST while there is no store, so this may be called before the settings are loaded.
QString MainWindow::time_zone_setting() const
{
    return store ? UiPreferences::of(store->data).time_zone : UiPreferences::JST;
}

// Changes the zone in the date field first, then in the settings, then on disk. Each step that can
// throw undoes the ones before it, so the field and the stored name agree again after a failure.
// Choosing the zone already in effect returns at once and writes nothing.
void MainWindow::_set_time_zone(const QString &name)
{
    const QString previous = UiPreferences::of(store->data).time_zone;
    if (name == previous)
        return;
    try {
        // Doubles as the check of the name: a ValueError leaves here before the settings are
        // touched, so nothing has to be rolled back.
        q_datetime->set_zone(name);
    } catch (const ValueError &) {
        statusBar()->showMessage(ravelk::tr("ui.cad1d7485e5a04da"), 8000);
        _sync_view_checks();
        return;
    }
    // Keeps the earlier entry in the form restore_time_zone needs to put it back if the save
    // fails.
    const std::optional<Json> before = UiPreferences::store_time_zone(store->data, name);
    try {
        store->save();
    } catch (const std::exception &error) {
        // The change is still in memory after a failed save; left there, a later save for another
        // reason would write a zone the user was told had failed.
        UiPreferences::restore_time_zone(store->data, before);
        q_datetime->set_zone(previous);
        statusBar()->showMessage(ravelk::tr("ui.ae3f75d4c4aa2850") + QChar(u' ') +
                                     error_text(error),
                                 8000);
        _sync_view_checks();
        return;
    }
    // Restamps the receive cards already on screen. A missing layout ends the loop at once;
    // spacers give a null widget, which the cast passes on as null, and cards without a time or a
    // stamp label are skipped.
    for (int i = 0; cards_layout && i < cards_layout->count(); ++i) {
        auto *card = qobject_cast<ReceiveCard *>(cards_layout->itemAt(i)->widget());
        if (card && card->when_utc && card->stamp_label)
            card->stamp_label->setText(card_stamp(*card->when_utc, name));
    }
    _refresh_latest_qsos();
    _sync_view_checks();
}

// ---- help windows ---------------------------------------------------------------

namespace {

// show() alone would leave a minimized window minimized, hence the separate branch. Raising and
// activating matter when the window is already open behind another one.
void show_normal(QWidget *window)
{
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
}

// A window without a parent goes with the main window.
void owned_by(QWidget *window, QObject *owner)
{
    // Passing the window as context drops the connection when the window is deleted first, so it
    // cannot be deleted twice.
    QObject::connect(owner, &QObject::destroyed, window, [window] { delete window; });
}

} // namespace

// The slot is keyed by the translated title, so after a change of language the lookup finds no
// window and builds one with freshly assembled pages.
void MainWindow::_guide_initial()
{
    const QString key = ravelk::tr("ui.61a34b5ad6c83323");
    // A reference into the map: operator[] makes an empty entry on first use, and the assignment
    // below fills it. The QPointer turns null if the window is deleted, which leads to a rebuild.
    QPointer<QWidget> &window = help_windows[key];
    if (!window)
        window = new GuideWindow(this, settings::icom_guide_html() + settings::kenwood_guide_html() +
                                           settings::yaesu_guide_html());
    show_normal(window);
}

void MainWindow::_guide_frequencies()
{
    // A fixed key, unlike the setup guide's, so the same window comes back whatever the language.
    QPointer<QWidget> &window = help_windows[QStringLiteral("rtty_frequency_guide")];
    if (!window)
        window = new FrequencyGuide(this);
    show_normal(window);
}

void MainWindow::_guide_flags()
{
    _show_help(ravelk::tr("ui.2c9d39577a049dc5"), help::flags_text(ravelk::tr(help::FLAGS_TEXT_KEY)));
}

// Keeps one window per title. When the title is already known the existing window comes forward
// and `text` is not used, so texts that differ need different titles.
void MainWindow::_show_help(const QString &title, const QString &text)
{
    QPointer<QWidget> &window = help_windows[title];
    if (!window) {
        window = new PlainHelpWindow(title, text);
        // PlainHelpWindow has no parent widget, so nothing else would delete it along with the
        // main window.
        owned_by(window, this);
    }
    show_normal(window);
}

// The guide is built once but placed anew from the stored geometry at each opening.
void MainWindow::_guide_shortcuts()
{
    if (!shortcut_window) {
        // Runs from the guide's closeEvent and changes only the settings in memory; writing them
        // to disk is left to a later save.
        auto *guide = new ShortcutGuide(this, [this](const Json &geometry) {
            store_place(store->data, WindowPlace::Shortcuts, geometry);
        });
        owned_by(guide, this);
        shortcut_window = guide;
    }
    const Json *saved = stored_place(store->data, WindowPlace::Shortcuts);
    window_state::place_tool_window(shortcut_window, this, QSize(700, 480), QSize(340, 240), saved ? *saved : Json());
    show_normal(shortcut_window);
}

void MainWindow::_history()
{
    HistoryDialog dialog(this);
    dialog.exec();
}

void MainWindow::_about()
{
    AboutDialog dialog(paths.root, this);
    dialog.exec();
}

// ---- update from a release ZIP ----------------------------------------------------

class MainWindow::UpdateHost : public UpdateFlowHost {
public:
    // Lets UpdateFlow act on the main window through an interface. It holds only a reference, so
    // it must not be used after the window is gone.
    explicit UpdateHost(MainWindow &w) : w(w) {}
    QWidget *dialog_parent() override { return &w; }
    bool explain() override
    {
        updater::UpdateDialog dialog(&w);
        return dialog.exec() == QDialog::Accepted;
    }
    QString choose_zip() override { return update_zip_chooser()(&w); }
    void set_update_enabled(bool enabled) override
    {
        if (w.update_action)
            w.update_action->setEnabled(enabled);
    }
    void set_window_enabled(bool enabled) override { w.setEnabled(enabled); }
    void hand_over() override
    {
        // Closing the shortcut guide makes it record its geometry in the store. The flow calls
        // this before save_settings(), so that place is still written to disk. Windows not opened
        // so far are null and skipped.
        w.disconnect_radio();
        for (QWidget *window : std::initializer_list<QWidget *> {w.direct_window.data(), w.shortcut_window.data(),
                                                                 w.settings_window.data()})
            if (window)
                window->close();
    }
    void save_settings() override { w.store->save(); }
    void launch(const QString &stage, const QString &root) override { updater::launch_updater(stage, root); }
    // Closes from the event loop, after the flow's own function has returned. With the window as
    // context the timer does nothing if the window is destroyed first.
    void close_window() override { QTimer::singleShot(0, &w, [this] { w.close(); }); }

private:
    MainWindow &w;
};

// Returns the function by reference so that a caller can replace the file dialog. A replacement
// must return an empty string for a cancelled choice, as getOpenFileName does, because the flow
// stops on that.
std::function<QString(QWidget *)> &MainWindow::update_zip_chooser()
{
    static std::function<QString(QWidget *)> chooser = [](QWidget *parent) {
        return QFileDialog::getOpenFileName(parent, ravelk::tr("ui.308c5a271a5abe2d"), QString(),
                                            QStringLiteral("ZIP (*.zip)"));
    };
    return chooser;
}

UpdateFlow &MainWindow::_update_flow()
{
    if (!update_flow) {
        // The host comes first because the flow keeps a reference to it; update_host holds it for
        // as long as the flow may call it.
        update_host = std::make_shared<UpdateHost>(*this);
        update_flow = new UpdateFlow(*update_host, paths.root, QString::fromLatin1(VERSION),
                                     paths::is_packaged_release(), this);
    }
    return *update_flow;
}

void MainWindow::_upgrade_zip()
{
    _update_flow().start();
}

} // namespace ravelk
