// The main window's logger links and printer: the printer spool and the
// integration controller it owns, the "RTTY printer" submenu and its status
// label, the Integration menu's dialogs, and the texts handed to the spool.
#include "core/station_settings.h"
#include "station/window/main_window.h"
#include "station/window/guarded.h"

#include "core/config.h"
#include "links/integration.h"
#include "links/printer.h"
#include "links/printer_control.h"
#include "links/ui/integration_dialog.h"
#include "links/ui/printer_dialog.h"
#include "rig/radio.h"

#include <QAction>
#include <QActionGroup>
#include <QLabel>
#include <QMenu>

namespace ravelk {

// The window as the integration controller sees it.
struct MainWindow::LinksHost final : integration::IntegrationHost {
    explicit LinksHost(MainWindow &window) : w(window) {}
    // Held by reference, so the window must outlive this host.
    MainWindow &w;
    ConfigStore &settings_store() override { return *w.store; }
    bool closing() const override { return w.state.closing(); }
    void show_status(const QString &text, int milliseconds) override { w.show_status(text, milliseconds); }
    void warn(const QString &title, const QString &text) override { w.warn(title, text); }
};

void MainWindow::_build_links()
{
    // The spool starts from the stored settings, so the store must be loaded before this runs.
    printer = std::make_shared<printer::PrinterSpool>(printer::PrinterSettings::of(store->data));
    links_host = std::make_shared<LinksHost>(*this);
    // The order matters: the controller is given a reference to the host, and the dialogs one to
    // the controller, so each must exist before the next is built.
    integration = std::make_shared<integration::IntegrationController>(*links_host, paths.var);
    integration_dialogs = std::make_shared<integration::IntegrationDialogs>(*integration, this, [this] { _export_adif(); });
}

// ---- Integration menu -------------------------------------------------------------

void MainWindow::_integration_settings()
{
    integration_dialogs->settings();
}

void MainWindow::_zlog_settings()
{
    integration_dialogs->zlog_settings();
}

void MainWindow::_udp_settings()
{
    integration_dialogs->udp_settings();
}

// ---- printer ----------------------------------------------------------------------

void MainWindow::_build_printer_menu(QMenu *file_menu_)
{
    printer_items = printer::build_printer_menu(file_menu_);
    printer_menu = printer_items.menu;
    connect(printer_items.enable, &QAction::triggered, this, guarded([this](bool checked) { _printer_enable(checked); }));
    // Each target entry carries its code in the action's data. The code is copied into the handler
    // here, so data changed later would not be noticed.
    for (QAction *entry : printer_items.target_group->actions())
        connect(entry, &QAction::triggered, this,
                guarded([this, code = entry->data().toString()] { _printer_target(code); }));
    connect(printer_items.settings, &QAction::triggered, this, guarded([this] { _printer_settings(); }));
    connect(printer_items.test, &QAction::triggered, this, guarded([this] { _printer_test(); }));
    connect(printer_items.clear, &QAction::triggered, this, guarded([this] { _printer_clear(); }));
}

std::optional<QString> MainWindow::_radio_port() const
{
    // None means that no radio is connected. The port is asked for at each use rather than stored,
    // so the printer checks follow a radio that is connected or dropped later.
    const std::shared_ptr<CIVController> &radio = state.radio();
    if (!radio)
        return std::nullopt;
    return radio->status().port;
}

void MainWindow::_printer_enable(bool checked)
{
    // The station's ports and the radio's port go along so that the printer code can compare them
    // with its own. The refresh afterwards shows the state the spool really ended in, whatever the
    // tick asked for.
    printer::enable_output(*printer, StationPorts::of(store->data), _radio_port(), checked);
    _refresh_printer_status();
}

void MainWindow::_printer_target(const QString &code)
{
    printer::choose_target(*printer, *store, code);
    _refresh_printer_status();
}

QString MainWindow::_apply_printer_settings(const printer::PrinterSettings &values)
{
    // The reason goes back to the dialog that called. The status is refreshed before returning,
    // whether or not the settings were taken.
    const QString reason =
        printer::apply_settings(*printer, *store, values, _radio_port());
    _refresh_printer_status();
    return reason;
}

void MainWindow::_printer_settings()
{
    // An open dialog is reused, so a second menu click brings it forward instead of opening
    // another with its own unsaved entries.
    if (!printer_window) {
        // The dialog gets callbacks rather than a copy: it reads the stored settings when it asks
        // for them, and its changes pass through _apply_printer_settings, which also updates the
        // status.
        auto *dialog = new printer::PrinterDialog(
            [this] { return printer::PrinterSettings::of(store->data); },
            [this](const printer::PrinterSettings &values) { return _apply_printer_settings(values); }, this);
        // Deletion waits for the event loop because the dialog is still emitting finished at this
        // point.
        connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
        printer_window = dialog;
    }
    printer_window->show();
    printer_window->raise();
    printer_window->activateWindow();
}

void MainWindow::_printer_test()
{
    printer::test_print(*printer, StationPorts::of(store->data), _radio_port(),
                        UiPreferences::of(store->data).time_zone);
    _refresh_printer_status();
}

void MainWindow::_printer_clear()
{
    printer->clear();
    _refresh_printer_status();
}

void MainWindow::_refresh_printer_status()
{
    // Callable before the spool or the status label exists; it then does nothing.
    if (!printer || !printer_status)
        return;
    const printer::Snapshot snapshot =
        printer::checked_snapshot(*printer, StationPorts::of(store->data), _radio_port());
    // The target comes from the stored settings, not from the snapshot, so the store must be up to
    // date before a refresh.
    const QString target = printer::PrinterSettings::of(store->data).target;
    const printer::StatusView view = printer::status_view(snapshot, target);
    // The label can exist without the submenu, so the menu is updated only once built, while the
    // label is updated either way. Both are given the same view and cannot disagree.
    if (printer_items.menu)
        printer_items.show(view);
    printer::show_status(printer_status, view);
}

void MainWindow::_print_rx(const QString &text)
{
    // Received text carries no start time, and its time zone is the one set at the moment of the
    // call.
    if (printer)
        printer->submit(QStringLiteral("RX"), text, std::nullopt, UiPreferences::of(store->data).time_zone);
}

void MainWindow::_print_tx(const QString &text, const QDateTime &start_utc, const QString &zone)
{
    // Here the caller supplies both the start time and the zone, so a zone changed during a
    // transmission does not alter its printed time unless the caller passes the new one.
    if (printer)
        printer->submit(QStringLiteral("TX"), text, start_utc, zone);
}

} // namespace ravelk
