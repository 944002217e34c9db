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
    Rigctld()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
        probe.close();
        process.start(QStringLiteral("rigctld"), {"-m", "1", "-T", "127.0.0.1", "-t", QString::number(port),
                                                  "--set-conf=ptt_type=RIG"});
        process.waitForStarted(5000);
        for (int i = 0; i < 50; ++i) {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, port);
            if (s.waitForConnected(100))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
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
};

}  // namespace ravelk::test
