// Start-up to the first shown operating window with a large log: 100,000
// QSOs in 120 monthly files. Each run builds the window the way the program
// starts (settings checks, language, window) over a fresh installation root
// holding the log, shows it and waits until it is on screen.
#include "core/diagnostics.h"
#include "core/paths.h"
#include "logbook/adif.h"
#include "station/app.h"
#include "station/main_window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QDeadlineTimer>
#include <QWindow>
#include <benchmark/benchmark.h>

using namespace ravelk;

namespace {

constexpr int MONTHS = 120;
constexpr int TOTAL = 100'000;

QSORecord make_qso(int i, int month)
{
    QSORecord q;
    const int station = (i * 7 + month * 13) % 30'000;
    q.call = QStringLiteral("Q%1%2X%3").arg(QChar('A' + station % 26)).arg(station % 10).arg(station / 10);
    q.when_utc = QDateTime(QDate(2015 + month / 12, 1 + month % 12, 1 + i % 28), QTime(i % 24, i % 60, i % 60),
                           QTimeZone::utc());
    q.freq_hz = (i % 3 == 0 ? 7'045'000 : i % 3 == 1 ? 14'080'000 : 21'080'000) + i % 1000;
    q.sent = QStringLiteral("%1").arg(i % 1000, 3, 10, QChar('0'));
    q.rcvd = QStringLiteral("%1").arg((i * 3) % 1000, 3, 10, QChar('0'));
    q.station_callsign = QStringLiteral("JX1OWN");
    return q;
}

// The installation root with the log, written once for all runs.
const QString &log_root()
{
    static QTemporaryDir dir;
    static const bool filled = [] {
        const QString logdata = dir.filePath(QStringLiteral("logdata"));
        QDir().mkpath(logdata);
        for (int m = 0; m < MONTHS; ++m) {
            QByteArray bytes = adif_header().toUtf8();
            for (int i = 0; i < TOTAL / MONTHS + (m < TOTAL % MONTHS ? 1 : 0); ++i)
                bytes += adif_record(make_qso(i, m)).toUtf8();
            QFile f(QDir(logdata).filePath(
                QStringLiteral("%1%2.adi").arg(2015 + m / 12).arg(1 + m % 12, 2, 10, QChar('0'))));
            if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
                return false;
        }
        QFile::link(QStringLiteral(RAVELK_SOURCE_DIR "/language"), dir.filePath(QStringLiteral("language")));
        return true;
    }();
    static const QString path = filled ? dir.path() : QString();
    return path;
}

void BM_StartupToShownWindow100kQsos(benchmark::State &state)
{
    const QString root = log_root();
    if (root.isEmpty()) {
        state.SkipWithError("the log could not be written");
        return;
    }
    paths::override_root(root, true);
    diagnostics::configure(QDir(root).filePath(QStringLiteral("var/diagnostics")));
    const StartupServices services = default_startup_services();
    for (auto _ : state) {
        if (services.install_settings_checks)
            services.install_settings_checks();
        const QString language = services.read_language ? services.read_language() : QStringLiteral("ja");
        if (services.apply_language)
            services.apply_language(language);
        std::unique_ptr<MainWindow> window = services.make_main_window(false);
        window->show();
        QDeadlineTimer deadline(10000);
        while (!(window->windowHandle() && window->windowHandle()->isExposed()) && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (deadline.hasExpired()) {
            state.SkipWithError("the window was not shown");
            break;
        }
        state.PauseTiming();
        window->hide();
        window.reset();
        QCoreApplication::processEvents();
        QFile::remove(QDir(root).filePath(QStringLiteral("config/ravelk.json")));
        state.ResumeTiming();
    }
    paths::override_root(QString());
}
BENCHMARK(BM_StartupToShownWindow100kQsos)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
