// The operating window's log dialogs and exports: the QSO log list, the
// backup settings and the ADIF, HAMLOG CSV and Cabrillo wizards.
#include "station/main_window.h"

#include "core/config.h"
#include "logbook/ui/adif_export_dialog.h"
#include "logbook/ui/backup_dialog.h"
#include "logbook/ui/cabrillo_dialog.h"
#include "logbook/ui/qso_log_dialog.h"
#include "station/guarded.h"

namespace ravelk {

// JST is the answer both without a store and as the default passed to the store.
QString MainWindow::time_zone_setting() const
{
    return store ? store->text({"ui", "time_zone"}, QStringLiteral("JST")) : QStringLiteral("JST");
}

void MainWindow::_show_qso_log()
{
    QSOLogDialog dialog(*adif, this);
    // exec() runs its own event loop, so a change made in the dialog reloads the list while the
    // dialog is still open.
    connect(&dialog, &QSOLogDialog::changed, this, guarded([this] { _reload_qsos(); }));
    dialog.exec();
}

void MainWindow::_reload_qsos()
{
    // The list is replaced before the two calls below, so whatever they read from qsos is already
    // the new content.
    qsos = adif->load_recent(QString(), std::nullopt, true);
    _worked_qsos_reloaded();
    _refresh_latest_qsos();
}

void MainWindow::_backup_settings()
{
    BackupDialog dialog(*store, [this] { _backup_logs(true); }, this);
    dialog.exec();
}

void MainWindow::_export_adif()
{
    ADIFExportDialog dialog(*adif, *store, this);
    dialog.exec();
}

void MainWindow::_export_hamlog()
{
    HamlogExportDialog dialog(*adif, *store, this);
    dialog.exec();
}

void MainWindow::_cabrillo_notice()
{
    // Set before the dialog is built, so the property is already on its parent window when the
    // dialog's constructor runs.
    setProperty("ravelk_var_dir", paths.var);
    CabrilloDialog dialog(*adif, *store, this);
    dialog.exec();
}

} // namespace ravelk
