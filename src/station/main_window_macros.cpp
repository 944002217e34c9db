// The main window's macro buttons handlers.
#include "station/main_window.h"

namespace ravelk {

void MainWindow::_build_macro_buttons()
{
    // filled by the macro controller
}

void MainWindow::_refresh_macros()
{
    // filled by the macro controller
}

Json MainWindow::_macro_values() const
{
    // filled by the macro controller
    return Json::object();
}

void MainWindow::_macro_colors()
{
    // filled by the macro controller
}

} // namespace ravelk
