// Process entry: picks the mode from the command line and runs it.
#include "core/diagnostics.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char **argv)
{
    ravelk::diagnostics::configure();
    ravelk::diagnostics::event("app", QStringLiteral("RAVELK 1.29 starting"));
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Ravelk"));
    window.show();
    const int result = app.exec();
    ravelk::diagnostics::event("app", QStringLiteral("RAVELK exiting result=%1").arg(result));
    return result;
}
