#include "core/ui/application.h"

#include "core/diagnostics.h"

namespace ravelk {

GuiApplication::GuiApplication(int &argc, char **argv) : QApplication(argc, argv) {}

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
