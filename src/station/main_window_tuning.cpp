// The main window's tuning aids handlers.
#include "station/main_window.h"

namespace ravelk {

void MainWindow::_spectrum_data(const QVector<float> &, const QVector<float> &)
{
    // filled by the tuning controller
}

void MainWindow::_spectrum_click(double)
{
    // filled by the tuning controller
}

void MainWindow::_set_tones(double, double)
{
    // filled by the tuning controller
}

void MainWindow::_tones_committed()
{
    // filled by the tuning controller
}

void MainWindow::_shift_changed()
{
    // filled by the tuning controller
}

void MainWindow::_auto_tune()
{
    // filled by the tuning controller
}

void MainWindow::_reset_170()
{
    // filled by the tuning controller
}

void MainWindow::_reset_position()
{
    // filled by the tuning controller
}

void MainWindow::_spectrum_gain_changed(int)
{
    // filled by the tuning controller
}

void MainWindow::_auto_track_tick()
{
    // filled by the tuning controller
}

void MainWindow::_refresh_center_tuning()
{
    // filled by the tuning controller
}

void MainWindow::_update_tone_ui()
{
    // filled by the tuning controller
}

} // namespace ravelk
