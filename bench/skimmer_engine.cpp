// The skimmer engine with all 12 channels busy decoding: seconds of IQ
// processed per second of one core ("realtime") at the sound-card rate
// (48,000 samples/s, engine rate 48,000) and at the RTL-SDR rate (240,000
// samples/s, engine rate 120,000), with the lines decoded and how many of
// them are exactly what the stations sent ("exact"). Goals: realtime of at
// least 100 at 48,000 and at least 30 at 240,000 samples/s.
//
// BM_SkimmerWorkerRealSpeed plays 60 s of 240,000 samples/s IQ through the
// worker at real speed, in the RTL-SDR's blocks of 8192 samples, and reports
// the blocks the worker had to drop (goal: 0).
#include "../tests/skimmer/iq_signals.h"
#include "skimmer/ry_skimmer.h"

#include <benchmark/benchmark.h>

#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <map>
#include <thread>

namespace {

using ravelk::ry_skimmer::Complex;

constexpr double CENTRE = 14080000.0;
constexpr int STATIONS = 12;
constexpr double SECONDS = 10.0; // of busy band, played again and again

QString station_call(int i)
{
    return QStringLiteral("JA%1A%2").arg(i % 10).arg(QChar(u'A' + i)) + QStringLiteral("B");
}

QString station_line(int i)
{
    return QStringLiteral("CQ TEST DE ") + station_call(i) + u' ' + station_call(i) + QStringLiteral(" K");
}

// Twelve RTTY stations keying for the whole time, 1600 Hz apart over the
// span, with different starts, and a little noise.
std::vector<Complex> busy_band(double rate, double seconds)
{
    std::vector<Complex> iq(static_cast<std::size_t>(rate * seconds));
    for (int i = 0; i < STATIONS; ++i) {
        QString text = QStringLiteral("\n");
        while (text.size() < seconds * 7)
            text += station_line(i) + u'\n';
        auto one = ravelk::test::rtty_iq(text, -8800.0 + 1600.0 * i, rate, 0.05, true, 0.03 * i);
        one.resize(iq.size());
        ravelk::test::mix_into(iq, one);
    }
    ravelk::test::add_noise(iq, 0.005, 5);
    return iq;
}

const std::vector<Complex> &band_for(double rate)
{
    static std::map<double, std::vector<Complex>> cache;
    auto it = cache.find(rate);
    if (it == cache.end())
        it = cache.emplace(rate, busy_band(rate, SECONDS)).first;
    return it->second;
}

void BM_SkimmerEngine(benchmark::State &state)
{
    const double rate = static_cast<double>(state.range(0));
    const std::size_t block = static_cast<std::size_t>(state.range(1));
    const double seconds = SECONDS;
    const auto &iq = band_for(rate);
    QStringList expected;
    for (int i = 0; i < STATIONS; ++i)
        expected << station_line(i);
    std::size_t channels = 0, lines = 0, exact = 0;
    for (auto _ : state) {
        lines = exact = 0;
        ravelk::ry_skimmer::EngineOptions options;
        options.on_text = [&](double, const QString &, const QString &line, const QString &) {
            ++lines;
            if (expected.contains(line))
                ++exact;
        };
        ravelk::ry_skimmer::SkimmerEngine engine(options);
        for (std::size_t at = 0; at < iq.size(); at += block)
            engine.feed(std::span<const Complex>(iq).subspan(at, std::min(block, iq.size() - at)),
                        static_cast<std::int64_t>(rate), CENTRE);
        channels = engine.channels.size();
    }
    state.counters["channels"] = double(channels);
    state.counters["lines"] = double(lines);
    state.counters["exact"] = double(exact);
    state.counters["realtime"] = benchmark::Counter(seconds * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SkimmerEngine)->Args({48000, 2048})->Args({240000, 8192})->Unit(benchmark::kMillisecond);

void BM_SkimmerWorkerRealSpeed(benchmark::State &state)
{
    const double rate = 240000.0;
    const double seconds = static_cast<double>(state.range(0));
    const std::size_t block = 8192;
    const auto &piece = band_for(rate);
    std::int64_t dropped = 0, fed = 0;
    int channels = 0;
    for (auto _ : state) {
        ravelk::ry_skimmer::SkimmerWorker worker({});
        worker.start();
        const auto begin = std::chrono::steady_clock::now();
        const std::size_t total = static_cast<std::size_t>(rate * seconds);
        std::size_t at = 0;
        for (std::size_t sent = 0; sent < total; sent += block) {
            const auto due = begin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                         std::chrono::duration<double>(double(sent) / rate));
            std::this_thread::sleep_until(due);
            if (at + block > piece.size())
                at = 0; // the recording again from its start
            worker.offer(std::span<const Complex>(piece).subspan(at, block), std::int64_t(rate), CENTRE);
            at += block;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (worker.samples() < std::int64_t(total / block * block) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        dropped = worker.dropped();
        fed = worker.samples();
        channels = worker.channel_count();
        worker.stop();
    }
    state.counters["dropped"] = double(dropped);
    state.counters["fed_seconds"] = double(fed) / rate;
    state.counters["channels"] = double(channels);
}
BENCHMARK(BM_SkimmerWorkerRealSpeed)->Arg(60)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
