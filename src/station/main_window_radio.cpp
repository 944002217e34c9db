// The main window's radio connection and profile switch handlers.
#include "station/main_window.h"

namespace ravelk {

bool MainWindow::_connected() const
{
    // filled by the radio controller
    return false;
}

void MainWindow::_toggle_connection()
{
    // filled by the radio controller
}

void MainWindow::connect_radio()
{
    // filled by the radio controller
}

void MainWindow::disconnect_radio()
{
    // filled by the radio controller
}

void MainWindow::_redetect()
{
    // filled by the radio controller
}

void MainWindow::_set_radio_controls()
{
    // filled by the radio controller
}

void MainWindow::_poll_radio()
{
    // filled by the radio controller
}

void MainWindow::_offline_tx_changed(bool)
{
    // filled by the radio controller
}

void MainWindow::_switch_profile(int)
{
    // filled by the radio controller
}

void MainWindow::_profile_connect_failed(const QString &)
{
    // filled by the radio controller
}

} // namespace ravelk
