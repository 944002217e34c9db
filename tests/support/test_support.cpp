/*
 * Reads and writes whole files for the tests and waits for conditions in two ways: wait_until runs
 * pending Qt events between checks, poll_until only sleeps. Both try the condition before they
 * look at the deadline, so a condition that already holds succeeds even with a timeout of 0.
 */
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <cstdlib>
#include <thread>

namespace ravelk::test {

QString source_dir()
{
    const char *dir = std::getenv("RAVELK_TEST_SOURCE_DIR");
    return dir ? QString::fromUtf8(dir) : QStringLiteral(".");
}

QByteArray read_file(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void write_file(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    f.write(bytes);
}

bool wait_until(const std::function<bool()> &pred, int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents returns as soon as no event is pending, well before its 10 ms are up, so
        // this sleep keeps the loop from using a whole core while it waits.
        QThread::msleep(2);
    }
    return true;
}

bool poll_until(const std::function<bool()> &pred, int timeout_ms, int step_ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(step_ms));
    }
    return true;
}

} // namespace ravelk::test
