// The main window's QSO entry and logging handlers.
#include "station/main_window.h"

namespace ravelk {

void MainWindow::_add_qso()
{
    // filled by the logging controller
}

void MainWindow::_backup_logs(bool)
{
    // filled by the logging controller
}

void MainWindow::_qso_edited()
{
    // filled by the logging controller
}

void MainWindow::_refresh_latest_qsos()
{
    // filled by the logging controller
}

} // namespace ravelk
