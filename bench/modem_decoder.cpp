// Decoder throughput at the engine's and the skimmer's rates, and the time
// of one whole input-callback block (level, decoding, ring, spectrum every
// 0.1 s) paced like a real device: p50, p99 and max in microseconds.
#include "modem/audio_engine.h"
#include "modem/decoder.h"
#include "modem/rtty_codec.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

namespace {

// Repeats one message until it covers the requested time, adds noise from a fixed seed and cuts
// the result to exactly rate * seconds samples, so repeated runs process the same input.
std::vector<float> test_signal(double rate, double seconds)
{
    std::vector<float> audio;
    while (audio.size() < static_cast<std::size_t>(rate * seconds)) {
        auto part = ravelk::encode_text_audio("CQ CQ DE JA1ZZZ JA1ZZZ PSE K 599 001", rate, 45.45, 2125, 2295, false, 0.3);
        audio.insert(audio.end(), part.begin(), part.end());
    }
    std::mt19937 gen(1);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (float &v : audio)
        v += noise(gen);
    audio.resize(static_cast<std::size_t>(rate * seconds));
    return audio;
}

void BM_DecoderThroughput(benchmark::State &state)
{
    const double rate = static_cast<double>(state.range(0));
    const auto audio = test_signal(rate, 10.0);
    // Blocks of 20 ms: 960 samples at 48000, 882 at 44100 and 120 at 6000.
    const std::size_t block = static_cast<std::size_t>(rate * 0.02);
    std::size_t chars = 0;
    // Built outside the timed loop, so construction is not measured and the decoder's state runs
    // on from one iteration to the next.
    ravelk::RTTYDecoder decoder(rate, 45.45, 2125, 2295, false, [&chars](char) { ++chars; });
    for (auto _ : state) {
        for (std::size_t i = 0; i < audio.size(); i += block)
            decoder.feed(audio.data() + i, std::min(block, audio.size() - i));
    }
    benchmark::DoNotOptimize(chars);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * audio.size()));
    state.SetLabel("items = samples");
}
BENCHMARK(BM_DecoderThroughput)->Arg(48000)->Arg(44100)->Arg(6000)->Unit(benchmark::kMillisecond);

void BM_InputCallbackBlock(benchmark::State &state)
{
    const auto audio = test_signal(48000, 4.0);
    // The callbacks do nothing, so the times hold the engine's own work and not a consumer's.
    ravelk::AudioEngine engine(48000, [](char) {}, [](float) {}, [](const std::vector<float> &, const std::vector<float> &) {});
    engine.scope_enabled = true;
    std::vector<double> micros;
    for (auto _ : state) {
        micros.clear();
        auto next = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i + 960 <= audio.size(); i += 960) {
            // The deadlines advance from a fixed start, so a slow block does not shift later ones;
            // once a deadline has passed, the sleep returns at once.
            std::this_thread::sleep_until(next); // one block every 20 ms, as a device delivers them
            next += std::chrono::milliseconds(20);
            // Read after the sleep, so a late wake-up is not charged to the block.
            const auto t0 = std::chrono::steady_clock::now();
            engine.input_block(audio.data() + i, 960);
            micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        }
    }
    std::sort(micros.begin(), micros.end());
    // Needs the sorted times. The index rounds down: with 200 blocks, p50 reads index 99 and p99
    // index 197.
    auto pct = [&micros](double p) { return micros[static_cast<std::size_t>(p * static_cast<double>(micros.size() - 1))]; };
    state.counters["p50_us"] = pct(0.5);
    state.counters["p99_us"] = pct(0.99);
    state.counters["max_us"] = micros.back();
}
// One pass already takes about 4 s of real time, nearly all of it sleep. Left to choose by CPU
// time, the library would repeat it many times, and micros keeps only the last pass.
BENCHMARK(BM_InputCallbackBlock)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
