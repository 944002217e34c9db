// Time to build a whole AFSK message of 100, 1,000 and 10,000 characters at
// 48 kHz, and a typical 120-character macro. The time per character must not
// grow with the length of the message.
#include "modem/rtty_codec.h"

#include <benchmark/benchmark.h>

#include <QString>

namespace {

QString message(std::int64_t chars)
{
    const QString pattern = QStringLiteral("CQ TEST DE JA1ZZZ 599 001 ");
    QString text;
    while (text.size() < chars)
        text += pattern;
    text.truncate(static_cast<int>(chars));
    return text;
}

void BM_EncodeTextAudio(benchmark::State &state)
{
    const QString text = message(state.range(0));
    std::size_t samples = 0;
    for (auto _ : state) {
        auto audio = ravelk::encode_text_audio(text, 48000, 45.45, 2125, 2295, false, 1.0);
        samples = audio.size();
        benchmark::DoNotOptimize(audio.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["samples"] = static_cast<double>(samples);
    state.SetLabel("items = characters");
}
BENCHMARK(BM_EncodeTextAudio)->Arg(100)->Arg(120)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
