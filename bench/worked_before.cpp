// Worked-before line over a large log: building the index when the log
// loads, one refresh (a look-up while CALL is typed or the radio moves) and
// one append.
#include "station/receive/worked_before.h"

#include <QDateTime>
#include <benchmark/benchmark.h>

using namespace ravelk;

namespace {

constexpr std::int64_t FREQS[] = {3'580'000, 7'045'000, 14'080'000, 21'080'000, 28'080'000, 50'300'000};

// 100,000 QSOs with 25,000 distinct callsigns, each worked on several bands.
std::vector<QSORecord> big_log()
{
    std::vector<QSORecord> qsos;
    qsos.reserve(100'000);
    for (int i = 0; i < 100'000; ++i) {
        QSORecord q;
        const int station = i % 25'000;
        q.call = QStringLiteral("Q%1%2X%3").arg(QChar('A' + station % 26)).arg(station % 10).arg(station / 10);
        // Each pass over the 25,000 stations moves every station one band on, so its four QSOs
        // fall on four different bands. Station 12,345 starts at index 3 and gets 21, 28, 50 and
        // then 3.5 MHz.
        q.freq_hz = FREQS[(i / 25'000 + station) % 6];
        q.when_utc = QDateTime(QDate(2024, 1 + i % 12, 1 + i % 28), QTime(i % 24, i % 60), QTimeZone::utc());
        qsos.push_back(std::move(q));
    }
    return qsos;
}

const std::vector<QSORecord> &log_100k()
{
    // Built once and shared; the benchmarks call this before their timed loops, so making the log
    // is not measured.
    static const std::vector<QSORecord> qsos = big_log();
    return qsos;
}

void BM_WorkedBeforeBuild100k(benchmark::State &state)
{
    const auto &qsos = log_100k();
    for (auto _ : state) {
        WorkedBefore worked;
        worked.rebuild(qsos);
        benchmark::DoNotOptimize(worked.size());
    }
    state.counters["qsos"] = double(qsos.size());
}
BENCHMARK(BM_WorkedBeforeBuild100k)->Unit(benchmark::kMillisecond);

void BM_WorkedBeforeRefresh100k(benchmark::State &state)
{
    WorkedBefore worked;
    worked.rebuild(log_100k());
    // Two calls are in the log, one from its first pass and one from its end. The third has lower
    // case and a space and matches no logged call, since those all begin with Q.
    const QString calls[] = {log_100k()[12'345].call, QStringLiteral("jx1 xxx"), log_100k()[99'999].call};
    int n = 0;
    for (auto _ : state) {
        const WorkedLine line = worked.line(calls[n++ % 3], 14'075'000);
        benchmark::DoNotOptimize(line.text.size());
    }
}
BENCHMARK(BM_WorkedBeforeRefresh100k)->Unit(benchmark::kMicrosecond);

void BM_WorkedBeforeAppend100k(benchmark::State &state)
{
    WorkedBefore worked;
    worked.rebuild(log_100k());
    // A copy of a logged QSO moved to 18.1 MHz, which is not in FREQS: a known call on a new band.
    // The index is not rebuilt between iterations.
    QSORecord q = log_100k()[4'242];
    q.freq_hz = 18'100'000;
    for (auto _ : state)
        worked.add(q);
}
BENCHMARK(BM_WorkedBeforeAppend100k)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
