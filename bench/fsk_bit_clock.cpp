// Lateness of the real FSK bit clock: how late each element starts against
// its absolute deadline, over 200 characters, at 45.45 and 300 Bd, with the
// machine idle and with the other cores busy. A run that the clock stops
// with a timing overrun (an element more than one bit late) is reported as
// such, with the lateness of the elements sent up to then.
#include "core/error.h"
#include "modem/monotonic.h"
#include "rig/fsk.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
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
    int overruns = 0;
    int characters = 0;
    for (auto _ : state) {
        lateness.clear();
        characters = 0;
        ravelk::CancelEvent cancel;
        ravelk::fsk::BitClock *running = nullptr;
        // The line is set at the start of each element, while `deadline`
        // still holds that element's scheduled start.
        ravelk::fsk::BitClock clock(
            [&](bool) { lateness.push_back(ravelk::monotonic_now() - running->deadline); }, cancel, baud);
        running = &clock;
        ravelk::fsk::CodeEncoder encoder;
        const auto text = ravelk::code_points(QStringLiteral("CQ CQ DE JA1ABC JA1ABC 599 001 TU "));
        try {
            bool ok = clock.emit_element(true, 3);
            while (ok && characters < CHARACTERS) {
                for (int code : encoder.char_codes(text[static_cast<std::size_t>(characters) % text.size()]))
                    ok = ok && clock.code(code);
                ++characters;
            }
        } catch (const ravelk::Error &) {
            ++overruns;  // the clock stopped: an element would start more than a bit late
        }
    }
    stop = true;
    for (auto &t : burners)
        t.join();
    std::sort(lateness.begin(), lateness.end());
    state.counters["overrun"] = overruns;
    state.counters["characters"] = characters;
    state.counters["elements"] = static_cast<double>(lateness.size());
    state.counters["bit_us"] = 1e6 / baud;
    if (!lateness.empty()) {
        state.counters["median_us"] = lateness[lateness.size() / 2] * 1e6;
        state.counters["p99_us"] = lateness[lateness.size() * 99 / 100] * 1e6;
        state.counters["max_us"] = lateness.back() * 1e6;
    }
    if (overruns)
        state.SetLabel("timing overrun after " + std::to_string(characters) + " characters");
}

}  // namespace

BENCHMARK(bit_clock_lateness)
    ->ArgsProduct({{4545, 30000}, {0, 1}})
    ->ArgNames({"baud_x100", "loaded"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
