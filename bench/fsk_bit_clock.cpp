// Lateness of the real FSK bit clock: how late each element starts against
// its absolute deadline, over 200 characters, at 45.45 and 300 Bd, with the
// machine idle and with the other cores busy. A run that the clock stops
// with a timing overrun (an element more than one bit late) is reported as
// such: the refused element counts among the elements with its lateness,
// and the stops and that element's lateness are reported on their own.
#include "fsk_lateness.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int CHARACTERS = 200;

void bit_clock_lateness(benchmark::State &state)
{
    const double baud = static_cast<double>(state.range(0)) / 100.0;
    const bool loaded = state.range(1) != 0;
    std::atomic<bool> stop {false};
    std::vector<std::thread> burners;
    if (loaded) {
        const unsigned n = std::max(2u, std::thread::hardware_concurrency()) - 1;
        for (unsigned i = 0; i < n; ++i)
            burners.emplace_back([&stop] {
                volatile double x = 0;
                while (!stop.load(std::memory_order_relaxed))
                    x = x + 1.0;
            });
    }
    std::vector<double> lateness;
    int stops = 0;
    int characters = 0;
    double stop_late = 0.0;  // the latest refused element, seconds
    ravelk::fsk::RealtimeClock clock;
    for (auto _ : state) {
        const ravelk::bench::LatenessRun run = ravelk::bench::measure_lateness(baud, CHARACTERS, clock);
        lateness = run.lateness;
        characters = run.characters;
        if (run.stopped) {
            ++stops;
            stop_late = std::max(stop_late, run.lateness.back());
        }
    }
    stop = true;
    for (auto &t : burners)
        t.join();
    std::sort(lateness.begin(), lateness.end());
    state.counters["stops"] = stops;
    state.counters["characters"] = characters;
    state.counters["elements"] = static_cast<double>(lateness.size());
    state.counters["bit_us"] = 1e6 / baud;
    if (!lateness.empty()) {
        state.counters["median_us"] = lateness[lateness.size() / 2] * 1e6;
        state.counters["p99_us"] = lateness[lateness.size() * 99 / 100] * 1e6;
        state.counters["max_us"] = lateness.back() * 1e6;
    }
    if (stops) {
        state.counters["stop_late_us"] = stop_late * 1e6;
        state.SetLabel("stopped by a timing overrun after " + std::to_string(characters) + " characters, element " +
                       std::to_string(static_cast<long long>(stop_late * 1e6)) + " us late");
    }
}

}  // namespace

BENCHMARK(bit_clock_lateness)
    ->ArgsProduct({{4545, 30000}, {0, 1}})
    ->ArgNames({"baud_x100", "loaded"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
