// Lateness of the real FSK bit clock: how late each element starts against
// its absolute deadline, over 200 characters, at 45.45 and 300 Bd, with the
// machine idle and with the other cores busy.
#include "rig/fsk.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <thread>
#include <vector>

namespace {

void bit_clock_lateness(benchmark::State &state)
{
    const double baud = state.range(0) / 100.0;
    const bool loaded = state.range(1) != 0;
    std::atomic<bool> stop {false};
    std::vector<std::thread> burners;
    if (loaded) {
        const unsigned n = std::max(1u, std::thread::hardware_concurrency()) - 1;
        for (unsigned i = 0; i < n; ++i)
            burners.emplace_back([&stop] {
                volatile double x = 0;
                while (!stop.load(std::memory_order_relaxed))
                    x = x + 1.0;
            });
    }
    std::vector<double> lateness;
    for (auto _ : state) {
        ravelk::CancelEvent cancel;
        ravelk::fsk::BitClock clock([](bool) {}, cancel, baud);
        clock.record_lateness = true;
        ravelk::fsk::CodeEncoder encoder;
        const QString text = QStringLiteral("CQ CQ DE JA1ABC JA1ABC 599 001 TU ");
        int sent = 0;
        bool ok = clock.emit_element(true, 3);
        while (ok && sent < 200) {
            for (char32_t ch : ravelk::code_points(text)) {
                for (int code : encoder.char_codes(ch))
                    ok = ok && clock.code(code);
                if (++sent == 200)
                    break;
            }
        }
        lateness = clock.lateness;
    }
    stop = true;
    for (auto &t : burners)
        t.join();
    std::sort(lateness.begin(), lateness.end());
    if (!lateness.empty()) {
        state.counters["median_us"] = lateness[lateness.size() / 2] * 1e6;
        state.counters["p99_us"] = lateness[lateness.size() * 99 / 100] * 1e6;
        state.counters["max_us"] = lateness.back() * 1e6;
        state.counters["bit_us"] = 1e6 / baud;
    }
}

}  // namespace

BENCHMARK(bit_clock_lateness)
    ->ArgsProduct({{4545, 30000}, {0, 1}})
    ->ArgNames({"baud_x100", "loaded"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
