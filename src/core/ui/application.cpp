#include "core/ui/application.h"

#include <clocale>

#include "core/diagnostics.h"

namespace ravelk {

GuiApplication::GuiApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    // QApplication took the whole locale from the environment. The numeric
    // part goes back to "C" here, on the main thread and before any other
    // thread runs: Hamlib switches LC_NUMERIC to "C" around rig_open on the
    // connect worker and restores a name that the switch itself freed, which
    // is harmless only when nothing changes. Qt does not use the C library's
    // numeric locale.
    std::setlocale(LC_NUMERIC, "C");
}

bool GuiApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        diagnostics::report_unhandled(std::current_exception());
        return false;
    }
}

} // namespace ravelk
