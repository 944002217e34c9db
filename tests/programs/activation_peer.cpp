// A stand-in for the program's start-up in activation tests: takes the
// installation lock of the folder given as its argument, or else asks the
// running instance to come forward (exit 0 when it answers, 1 otherwise).
// While it runs it prints "READY" once listening and one "ACTIVATED" line
// each time its window is brought forward; "quit" on standard input ends it.
#include "core/single_instance.h"

#include <QApplication>
#include <QDir>
#include <QLocalServer>
#include <QLockFile>
#include <QMainWindow>
#include <QSocketNotifier>
#include <QStatusBar>
#include <cstdio>
#include <unistd.h>

using namespace ravelk::single_instance;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2)
        return 2;
    const QString root = args.at(1);
    QDir().mkpath(QDir(root).filePath(QStringLiteral("var")));
    QLockFile lock(QDir(root).filePath(QStringLiteral("var/ravelk.lock")));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0)) {
        const bool answered = request_activation(root);
        std::printf("%s\n", answered ? "ANSWERED" : "REFUSED");
        return answered ? 0 : 1;
    }

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("peer"));
    window.statusBar();
    auto *server = new ActivationServer(root, &window);
    QObject::connect(server, &ActivationServer::activated, [&window] {
        const char *state = window.isMinimized() ? "minimized" : window.isMaximized() ? "maximized" : "normal";
        std::printf("ACTIVATED %s %s\n", state, window.statusBar()->currentMessage().toUtf8().constData());
        std::fflush(stdout);
    });
    if (args.contains(QStringLiteral("--minimized")))
        window.showMinimized();
    else
        window.show();

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0 || QByteArray(buffer, int(n)).contains("quit"))
            app.quit();
    });
    std::printf("%s\n", server->listening() ? "READY" : "NOT-LISTENING");
    std::fflush(stdout);
    const int result = app.exec();
    server->server()->close();
    return result;
}
