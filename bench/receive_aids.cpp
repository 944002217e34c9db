// GUI-thread cost of the receive aids that run on 3-10 Hz timers: one
// centre-tuning estimate, one set of cross-scope points and traces, and one
// spectrum update with its repaint.
#include "modem/tuning.h"
#include "modem/ui/cross_scope.h"
#include "modem/ui/spectrum.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace {

constexpr double RATE = 48000.0;

// The phase runs on from sample to sample instead of being computed from i, so a change of tone
// causes no jump in the waveform. The offset moves both tones by the same amount.
std::vector<float> rtty(std::size_t n, double offset)
{
    static const int bits[] = {1, 0, 0, 1, 1, 0, 1, 0, 0, 0, 1, 1, 1, 0, 1, 1, 0, 0, 1, 0};
    std::vector<float> out(n);
    double phase = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        // One bit lasts 48000 / 45.45, about 1056 samples. A run of 4096 samples therefore reaches
        // bit 3 and one of 8192 reaches bit 7; the pattern would repeat only after some 21,100
        // samples.
        const int bit = bits[static_cast<std::size_t>(i / (RATE / 45.45)) % 20];
        phase += 2 * std::numbers::pi * ((bit ? 2125.0 : 2295.0) + offset) / RATE;
        out[i] = static_cast<float>(0.5 * std::sin(phase));
    }
    return out;
}

void BM_estimate_center(benchmark::State &state)
{
    // The tones lie at 2130 and 2300 Hz while the call below names 2125 and 2295, so the estimate
    // has a real 5 Hz error to find.
    const auto samples = rtty(8192, 5.0);
    for (auto _ : state)
        benchmark::DoNotOptimize(ravelk::estimate_center(samples, RATE, 2125, 2295));
}
BENCHMARK(BM_estimate_center)->Unit(benchmark::kMillisecond);

void BM_scope_points(benchmark::State &state)
{
    const auto samples = rtty(4096, 0.0);
    for (auto _ : state)
        benchmark::DoNotOptimize(ravelk::scope_points(samples, RATE, 2125, 2295, 45.45));
}
BENCHMARK(BM_scope_points)->Unit(benchmark::kMillisecond);

void BM_stable_traces(benchmark::State &state)
{
    const auto samples = rtty(4096, 0.0);
    for (auto _ : state)
        benchmark::DoNotOptimize(ravelk::stable_traces(samples, RATE, 2125, 2295, 45.45));
}
BENCHMARK(BM_stable_traces)->Unit(benchmark::kMillisecond);

void BM_spectrum_update(benchmark::State &state)
{
    ravelk::SpectrumWidget widget;
    widget.resize(900, 130);
    std::vector<float> freqs, power;
    // Bins are 48000 / 4096 = 11.72 Hz apart, so the last, k = 341, lies at about 3996 Hz. The
    // power swings between -100 and -40.
    for (int k = 0; k < 342; ++k) {
        freqs.push_back(static_cast<float>(k * RATE / 4096));
        power.push_back(-70.0f + 30.0f * static_cast<float>(std::sin(k * 0.3)));
    }
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        widget.set_data(freqs, power);
        widget.render(&image);
    }
}
BENCHMARK(BM_spectrum_update)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform plugin while QApplication is constructed, so the variable must be set
    // before that. A value from the environment is kept.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
