// Spot radar soak: three loopback clusters send RTTY spots at a high rate
// for a bounded time (RAVELK_SOAK_SECONDS, default 600) while the radar
// window drains them every 500 ms, as it does on screen. Reported: the
// window's resident memory at the start and the end, the longest and the
// 99th-percentile tick, the spots the feeds' queue dropped (it holds 2048
// events; each tick takes at most 300) and the cache size at the end.
#include "../tests/skimmer/loopback_servers.cpp"
#include "core/config.h"
#include "skimmer/ui/radar_window.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>

using namespace ravelk;

namespace {

double rss_mb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

struct Host : ry::RadarHost {
    QTemporaryDir dir;
    ConfigStore config{dir.filePath("config/ravelk.json"), dir.filePath("config/macros.json")};
    QWidget main;
    QWidget *main_widget() override { return &main; }
    ConfigStore &store() override { return config; }
    void ry_tune(std::int64_t) override {}
    void show_status(const QString &, int) override {}
    std::vector<ry::RYWindow *> ry_windows() override { return {}; }
    QString station_call() override { return QStringLiteral("JA1ABC"); }
    bool radio_connected() override { return true; }
    std::optional<std::int64_t> radio_frequency() override { return 14080000; }
};

// Spots per second from each cluster: with a "receiving" status after each
// spot, three clusters give 600 events a second, what the 300-per-tick drain
// takes.
constexpr int RATE = 100;
const std::int64_t KHZ[] = {3580, 7045, 14080, 21080, 28080};

void BM_RadarSoak(benchmark::State &state)
{
    const double seconds = qEnvironmentVariableIsSet("RAVELK_SOAK_SECONDS")
                               ? qEnvironmentVariable("RAVELK_SOAK_SECONDS").toDouble()
                               : 600.0;
    std::atomic<bool> done{false};
    auto script = [&done](test::TelnetPeer &peer, int index) {
        peer.send("login: ");
        peer.receive(2, "\r\n");
        int n = index * 100000;
        while (!done.load()) {
            QByteArray burst;
            const QString hhmm = QDateTime::currentDateTimeUtc().toString("HHmm");
            for (int i = 0; i < RATE / 10; ++i, ++n) {
                const int station = n % 4000;
                burst += QStringLiteral("DX de JA9XYZ-#: %1.%2 JA%3%4%5%6 RTTY 20 dB 45 BPS CQ %7Z\r\n")
                             .arg(KHZ[n % 5])
                             .arg(n % 10)
                             .arg(station % 10)
                             .arg(QChar('A' + station / 10 % 26))
                             .arg(QChar('A' + station / 260 % 26))
                             .arg(QChar('A' + n % 3))
                             .arg(hhmm)
                             .toLatin1();
            }
            peer.send(burst);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    };
    test::TelnetServer a(script), b(script), c(script);
    for (auto _ : state) {
        Host host;
        QDir().mkpath(host.dir.filePath("config"));
        QFile sources(host.dir.filePath("config/ry_radar_sources.json"));
        sources.open(QIODevice::WriteOnly);
        sources.write(QStringLiteral(R"({"schema": 1, "rbn": [], "clusters": [
                           {"name": "A", "host": "127.0.0.1", "port": %1},
                           {"name": "B", "host": "127.0.0.1", "port": %2},
                           {"name": "C", "host": "127.0.0.1", "port": %3}]})")
                             .arg(a.port())
                             .arg(b.port())
                             .arg(c.port())
                             .toUtf8());
        sources.close();
        ry::RadarWindow window(host);
        window.set_sources_path(host.dir.filePath("config/ry_radar_sources.json"));
        window.show();
        window.start_feeds();
        std::vector<double> ticks;
        QElapsedTimer total;
        total.start();
        const double rss_start = rss_mb();
        QTimer::singleShot(int(seconds * 1000), [] { QCoreApplication::quit(); });
        // The window's tick, driven and timed here.
        window.timer()->stop();
        QTimer tick;
        tick.setInterval(500);
        tick.start();
        QObject::connect(&tick, &QTimer::timeout, &window, [&] {
            QElapsedTimer t;
            t.start();
            window.refresh();
            ticks.push_back(double(t.nsecsElapsed()) / 1e6);
        });
        QCoreApplication::exec();
        std::sort(ticks.begin(), ticks.end());
        state.counters["rss_start_mb"] = rss_start;
        state.counters["rss_end_mb"] = rss_mb();
        state.counters["ticks"] = double(ticks.size());
        state.counters["tick_max_ms"] = ticks.empty() ? 0 : ticks.back();
        state.counters["tick_p99_ms"] = ticks.empty() ? 0 : ticks[std::size_t(double(ticks.size() - 1) * 0.99)];
        state.counters["cache_rows"] = double(window.model().cache.size());
        state.counters["queue_dropped"] = double(window.dropped());
        window.stop_feeds();
    }
    done = true;
}
BENCHMARK(BM_RadarSoak)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
