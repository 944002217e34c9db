#pragma once
// Hamlib's rigctld with its dummy rig on a free loopback port, read back and
// driven by rigctl over NET rigctl.
#include <QHostAddress>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <chrono>
#include <thread>

namespace ravelk::test {

class Rigctld {
public:
    // The daemon is ready once it answers a frequency read on its port. A
    // port taken by another program between the probe and the daemon's bind
    // (the daemon then ends, or someone else answers), or a start slowed by
    // a busy machine, is met by waiting longer and then by another port.
    Rigctld()
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            port = probe.serverPort();
            probe.close();
            process.start(QStringLiteral("rigctld"), {"-m", "1", "-T", "127.0.0.1", "-t", QString::number(port),
                                                      "--set-conf=ptt_type=RIG"});
            process.waitForStarted(5000);
            if (wait_ready())
                return;
            kill();
        }
    }
    ~Rigctld() { kill(); }
    Rigctld(const Rigctld &) = delete;
    Rigctld &operator=(const Rigctld &) = delete;

    void kill()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
    bool running() const { return process.state() == QProcess::Running; }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port); }
    // One rigctl command with its arguments ("F 7041000"); its answer.
    QString rigctl(const QString &command)
    {
        QProcess p;
        p.start(QStringLiteral("rigctl"),
                QStringList {"-m", "2", "-r", address()} + command.split(QLatin1Char(' '), Qt::SkipEmptyParts));
        p.waitForFinished(5000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    quint16 port = 0;
    QProcess process;

private:
    // Up to 15 s for the daemon to listen and read its dummy rig's frequency.
    bool wait_ready()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!running())
                return false;
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, port);
            if (s.waitForConnected(100)) {
                s.abort();
                bool number = false;
                rigctl(QStringLiteral("f")).toLongLong(&number);
                return number && running();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

}  // namespace ravelk::test
