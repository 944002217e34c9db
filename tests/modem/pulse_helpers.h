#pragma once
// The virtual audio cable of the tests: a private PulseAudio server with
// null sinks rx, tx and sec, reached by PortAudio as rig_in, rig_out and
// rig_sec (tools/test-audio.sh).
#include "modem/audio_devices.h"
#include "tools/wav.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdlib>
#include <cstring>

namespace ravelk::test {

inline bool have_pulse()
{
    return std::getenv("PULSE_SERVER") != nullptr;
}

#define REQUIRE_PULSE()                                                                                                \
    do {                                                                                                               \
        if (!::ravelk::test::have_pulse())                                                                             \
            GTEST_SKIP() << "no virtual audio cable (PULSE_SERVER unset; tools/test-audio.sh starts one)";             \
    } while (0)

// The stored record of a listed device with this name.
inline Json device_named(const QString &name, const QString &kind)
{
    for (const auto &row : audio_devices::enumerate_devices(kind))
        if (row.name == name)
            return row.choice;
    return Json();
}

// Records a sink's monitor as raw 32-bit floats (into a file, so nothing
// waits for the event loop) until stop().
class Recorder {
public:
    explicit Recorder(const QString &source)
    {
        path_ = dir_.filePath(QStringLiteral("rec.raw"));
        proc_.setStandardOutputFile(path_);
        proc_.start(QStringLiteral("parec"), {QStringLiteral("-d"), source, QStringLiteral("--format=float32le"),
                                              QStringLiteral("--rate=48000"), QStringLiteral("--channels=1"),
                                              QStringLiteral("--raw"), QStringLiteral("--latency-msec=20")});
        proc_.waitForStarted(3000);
        // Recording has begun once the monitor's silence arrives.
        for (int i = 0; i < 300 && QFileInfo(path_).size() < 9600; ++i)
            QThread::msleep(10);
    }
    ~Recorder()
    {
        if (proc_.state() != QProcess::NotRunning) {
            proc_.kill();
            proc_.waitForFinished(3000);
        }
    }
    // Samples that have arrived so far.
    std::size_t samples_so_far() const { return static_cast<std::size_t>(QFileInfo(path_).size()) / 4; }
    std::vector<float> stop()
    {
        proc_.terminate();
        proc_.waitForFinished(3000);
        QFile f(path_);
        f.open(QIODevice::ReadOnly);
        const QByteArray bytes = f.readAll();
        std::vector<float> out(static_cast<std::size_t>(bytes.size()) / 4);
        std::memcpy(out.data(), bytes.constData(), out.size() * 4);
        return out;
    }

private:
    QTemporaryDir dir_;
    QString path_;
    QProcess proc_;
};

// minimodem's decoding of the samples (48 kHz, 2125 / 2295 Hz, 45.45 Bd).
inline QString minimodem_decode(const std::vector<float> &samples)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rx.wav"));
    write_wav(path.toStdString(), samples, 48000);
    QProcess p;
    p.start(QStringLiteral("minimodem"), {QStringLiteral("--rx"), QStringLiteral("-q"), QStringLiteral("-R"),
                                          QStringLiteral("48000"), QStringLiteral("-M"), QStringLiteral("2125"),
                                          QStringLiteral("-S"), QStringLiteral("2295"), QStringLiteral("-f"), path,
                                          QStringLiteral("rtty")});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// minimodem's RTTY audio for a text, as samples.
inline std::vector<float> minimodem_encode(const QString &text)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tx.wav"));
    QProcess p;
    p.start(QStringLiteral("minimodem"), {QStringLiteral("--tx"), QStringLiteral("-R"), QStringLiteral("48000"),
                                          QStringLiteral("-M"), QStringLiteral("2125"), QStringLiteral("-S"),
                                          QStringLiteral("2295"), QStringLiteral("-f"), path, QStringLiteral("rtty")});
    p.waitForStarted(3000);
    p.write(text.toUtf8());
    p.closeWriteChannel();
    p.waitForFinished(30000);
    return read_wav(path.toStdString()).samples;
}

// Plays samples into a sink and waits until they have been played.
inline void play_into(const QString &sink, const std::vector<float> &samples)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("play.wav"));
    write_wav(path.toStdString(), samples, 48000);
    QProcess::execute(QStringLiteral("paplay"), {QStringLiteral("-d"), sink, path});
}

} // namespace ravelk::test
