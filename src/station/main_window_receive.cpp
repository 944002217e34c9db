// The main window's receive road handlers.
#include "station/main_window.h"

namespace ravelk {

void MainWindow::_rx_char(const ravelk::CharEvent &)
{
    // filled by the receive controller
}

void MainWindow::_check_rx_idle()
{
    // filled by the receive controller
}

void MainWindow::_finalize_rx_card(bool)
{
    // filled by the receive controller
}

void MainWindow::_discard_rx_preview()
{
    // filled by the receive controller
}

void MainWindow::_set_decode_sq(int)
{
    // filled by the receive controller
}

void MainWindow::_set_decode_enabled(bool)
{
    // filled by the receive controller
}

void MainWindow::_set_decode_display(int)
{
    // filled by the receive controller
}

void MainWindow::_set_decode_ignore(int)
{
    // filled by the receive controller
}

void MainWindow::_his_call_edited(const QString &)
{
    // filled by the receive controller
}

void MainWindow::_call_changed(const QString &)
{
    // filled by the receive controller
}

void MainWindow::_set_my_call()
{
    // filled by the receive controller
}

void MainWindow::_remember_qso_options()
{
    // filled by the receive controller
}

void MainWindow::_remember_cq_options()
{
    // filled by the receive controller
}

void MainWindow::_refresh_worked()
{
    // filled by the receive controller
}

} // namespace ravelk
