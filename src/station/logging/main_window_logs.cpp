// The operating window's log dialogs and exports: the QSO log list, the
// backup settings and the ADIF, HAMLOG CSV and Cabrillo wizards.
#include "station/window/main_window.h"

#include "core/config.h"
#include "logbook/ui/adif_export_dialog.h"
#include "logbook/ui/backup_dialog.h"
#include "logbook/ui/cabrillo_dialog.h"
#include "logbook/ui/qso_log_dialog.h"
#include "station/window/guarded.h"

namespace ravelk {

void MainWindow::_show_qso_log()
{
    // Also ends the reading thread, so it is not going through the month files while the dialog
    // works on the log.
    _take_preloaded_qsos();
    QSOLogDialog dialog(*adif, this);
    // Runs on each reported change while the dialog is still open, not once after it closes.
    connect(&dialog, &QSOLogDialog::changed, this, guarded([this] { _reload_qsos(); }));
    dialog.exec();
}

void MainWindow::_reload_qsos()
{
    // Must come before the reload: a preload taken later would put its older records in front of a
    // list that already has them.
    _take_preloaded_qsos();
    qsos = adif->load_recent(QString(), std::nullopt, true);
    _worked_qsos_reloaded();
    _refresh_latest_qsos();
}

void MainWindow::_backup_settings()
{
    // Started by hand, so the outcome appears in a box.
    BackupDialog dialog(*store, [this] { _backup_logs(true); }, this);
    dialog.exec();
}

void MainWindow::_export_adif()
{
    // As for the log list, the background reading is over before the export dialog opens.
    _take_preloaded_qsos();
    ADIFExportDialog dialog(*adif, *store, this);
    dialog.exec();
}

void MainWindow::_export_hamlog()
{
    _take_preloaded_qsos();
    HamlogExportDialog dialog(*adif, *store, this);
    dialog.exec();
}

void MainWindow::_cabrillo_notice()
{
    // The reading thread is finished here too before the wizard gets the log.
    _take_preloaded_qsos();
    CabrilloDialog dialog(*adif, *store, this, paths.var);
    dialog.exec();
}

} // namespace ravelk
