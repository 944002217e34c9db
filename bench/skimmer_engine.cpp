// The skimmer engine with all 12 channels busy: seconds of IQ processed per
// second of CPU at the sound-card rate (48,000 samples/s, engine rate 48,000)
// and at the RTL-SDR rate (240,000 samples/s, engine rate 120,000). The
// engine keeps up when the "realtime" counter stays above 1 (on one core,
// with the IQ reader and the window still to run beside it).
#include "skimmer/ry_skimmer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>

namespace {

using ravelk::ry_skimmer::Complex;

// Twelve steady carrier pairs 170 Hz apart, spread over the span, and noise.
std::vector<Complex> busy_band(double rate, double seconds)
{
    std::vector<Complex> iq(static_cast<std::size_t>(rate * seconds));
    std::mt19937 gen(5);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    for (Complex &v : iq)
        v = Complex(noise(gen), noise(gen));
    for (int i = 0; i < 12; ++i) {
        const double middle = -8800.0 + 1600.0 * i;
        for (double hz : {middle - 85.0, middle + 85.0}) {
            const double step = 2.0 * std::numbers::pi * hz / rate;
            for (std::size_t n = 0; n < iq.size(); ++n)
                iq[n] += std::polar(0.05f, static_cast<float>(std::fmod(step * double(n), 2.0 * std::numbers::pi)));
        }
    }
    return iq;
}

void BM_SkimmerEngine(benchmark::State &state)
{
    const double rate = static_cast<double>(state.range(0));
    const std::size_t block = static_cast<std::size_t>(state.range(1));
    const double seconds = 5.0;
    const auto iq = busy_band(rate, seconds);
    std::size_t channels = 0;
    for (auto _ : state) {
        ravelk::ry_skimmer::SkimmerEngine engine;
        for (std::size_t at = 0; at < iq.size(); at += block)
            engine.feed(std::span<const Complex>(iq).subspan(at, std::min(block, iq.size() - at)),
                        static_cast<std::int64_t>(rate), 14080000.0);
        channels = engine.channels.size();
    }
    state.counters["channels"] = double(channels);
    state.counters["realtime"] =
        benchmark::Counter(seconds * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SkimmerEngine)->Args({48000, 2048})->Args({240000, 8192})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
