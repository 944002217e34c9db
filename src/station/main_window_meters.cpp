// The main window's receive level and meters handlers.
#include "station/main_window.h"

namespace ravelk {

void MainWindow::_rx_level(float)
{
    // filled by the meters controller
}

void MainWindow::_refresh_rx_level_notice()
{
    // filled by the meters controller
}

} // namespace ravelk
