// The main window's sending and Auto CQ handlers.
#include "station/main_window.h"

namespace ravelk {

void MainWindow::_tx_finished(bool, const QString &, int)
{
    // filled by the sending controller
}

void MainWindow::_direct_progress(int, int, int, const QString &)
{
    // filled by the sending controller
}

bool MainWindow::_manual_tx_allowed() const
{
    // filled by the sending controller
    return false;
}

void MainWindow::_send_text(const QString &, std::shared_ptr<LiveText>)
{
    // filled by the sending controller
}

void MainWindow::_send_macro(int)
{
    // filled by the sending controller
}

void MainWindow::_stop_tx()
{
    // filled by the sending controller
}

void MainWindow::_toggle_direct()
{
    // filled by the sending controller
}

void MainWindow::_direct_key(int)
{
    // filled by the sending controller
}

void MainWindow::_open_direct()
{
    // filled by the sending controller
}

void MainWindow::_clear_manual()
{
    // filled by the sending controller
}

void MainWindow::_manual_button()
{
    // filled by the sending controller
}

void MainWindow::_start_auto_cq()
{
    // filled by the sending controller
}

void MainWindow::_auto_cq_tick()
{
    // filled by the sending controller
}

} // namespace ravelk
