// Start-up to the first shown operating window with a large log: 100,000
// QSOs in 120 monthly files, or all in one month (a DXpedition), beside an
// empty log for the difference. Each run builds the window the way the
// program starts (settings checks, language, window) over a fresh
// installation root holding the log, shows it and waits until it is on
// screen.
#include "core/diagnostics.h"
#include "core/paths.h"
#include "logbook/adif.h"
#include "station/window/app.h"
#include "station/window/main_window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QDeadlineTimer>
#include <QWindow>
#include <benchmark/benchmark.h>
#include <map>
#include <memory>
#include <vector>

using namespace ravelk;

namespace {

constexpr int TOTAL = 100'000;

QSORecord make_qso(int i, int month)
{
    QSORecord q;
    // Stations run from 0 to 29,999. Number 12,345 becomes QV5X1234: letter 12345 % 26 = 21, digit
    // 5, then 1234.
    const int station = (i * 7 + month * 13) % 30'000;
    q.call = QStringLiteral("Q%1%2X%3").arg(QChar('A' + station % 26)).arg(station % 10).arg(station / 10);
    // Month 0 is January 2015 and month 119 is December 2024. Days stop at 28, so the date is
    // valid in every month.
    q.when_utc = QDateTime(QDate(2015 + month / 12, 1 + month % 12, 1 + i % 28), QTime(i % 24, i % 60, i % 60),
                           QTimeZone::utc());
    q.freq_hz = (i % 3 == 0 ? 7'045'000 : i % 3 == 1 ? 14'080'000 : 21'080'000) + i % 1000;
    q.sent = QStringLiteral("%1").arg(i % 1000, 3, 10, QChar('0'));
    q.rcvd = QStringLiteral("%1").arg((i * 3) % 1000, 3, 10, QChar('0'));
    q.station_callsign = QStringLiteral("JX1OWN");
    return q;
}

// An installation root with the log in `months` files (none: an empty
// log), written once for all runs.
QString make_log_root(int months)
{
    // A QTemporaryDir deletes its folder when destroyed. Holding them in a static list keeps the
    // returned paths usable for later benchmark runs.
    static std::vector<std::unique_ptr<QTemporaryDir>> dirs;
    auto &dir = *dirs.emplace_back(std::make_unique<QTemporaryDir>());
    const QString logdata = dir.filePath(QStringLiteral("logdata"));
    QDir().mkpath(logdata);
    for (int m = 0; m < months; ++m) {
        QByteArray bytes = adif_header().toUtf8();
        // The remainder goes to the first months. With 120 files, 40 of them get 834 records and
        // 80 get 833, which makes 100,000. With zero months the outer loop does not run, so
        // nothing is divided by zero.
        for (int i = 0; i < TOTAL / months + (m < TOTAL % months ? 1 : 0); ++i)
            bytes += adif_record(make_qso(i, m)).toUtf8();
        QFile f(QDir(logdata).filePath(
            QStringLiteral("%1%2.adi").arg(2015 + m / 12).arg(1 + m % 12, 2, 10, QChar('0'))));
        // The empty path tells the benchmark to skip itself with an error.
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return {};
    }
    QFile::link(QStringLiteral(RAVELK_SOURCE_DIR "/language"), dir.filePath(QStringLiteral("language")));
    return dir.path();
}

// The root is built on the first request for a month count and reused afterwards, so writing the
// log stays outside the timed loop. References into a std::map survive later insertions, which
// lets the caller hold the result.
const QString &log_root(int months)
{
    static std::map<int, QString> roots;
    const auto it = roots.find(months);
    return it != roots.end() ? it->second : roots.emplace(months, make_log_root(months)).first->second;
}

void BM_StartupToShownWindow100kQsos(benchmark::State &state)
{
    const QString root = log_root(int(state.range(0)));
    if (root.isEmpty()) {
        state.SkipWithError("the log could not be written");
        return;
    }
    paths::override_root(root, true);
    diagnostics::configure(QDir(root).filePath(QStringLiteral("var/diagnostics")));
    const StartupServices services = default_startup_services();
    for (auto _ : state) {
        // The first three services may be empty functions and are tested before the call; without
        // a language reader, Japanese is used.
        if (services.install_settings_checks)
            services.install_settings_checks();
        const QString language = services.read_language ? services.read_language() : QStringLiteral("ja");
        if (services.apply_language)
            services.apply_language(language);
        std::unique_ptr<MainWindow> window = services.make_main_window(false);
        window->show();
        // windowHandle() is null until the native window exists, so it is tested before
        // isExposed(). Events are handled in slices of up to 5 ms, and the wait gives up after 10
        // s.
        QDeadlineTimer deadline(10000);
        while (!(window->windowHandle() && window->windowHandle()->isExposed()) && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (deadline.hasExpired()) {
            state.SkipWithError("the window was not shown");
            break;
        }
        // Teardown is not part of start-up and stays untimed. The settings file is removed after
        // the window is gone, so that the next iteration begins without one, like the first.
        state.PauseTiming();
        window->hide();
        window.reset();
        QCoreApplication::processEvents();
        QFile::remove(QDir(root).filePath(QStringLiteral("config/ravelk.json")));
        state.ResumeTiming();
    }
    paths::override_root(QString());
}
// The argument is the number of monthly files, with 0 for the empty log. Real time is measured
// because waiting for the window uses little processor time.
BENCHMARK(BM_StartupToShownWindow100kQsos)
    ->ArgName("months")
    ->Arg(120)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // This has to come before QApplication, which reads the variable when it loads its platform
    // plugin.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
