// Cost of tr on texts that walk the template table: a filled template
// (hit) and a text that matches no template (miss), 200 and 10,000
// characters long. The walk must stay linear in the text's length.
#include "core/i18n.h"

#include <benchmark/benchmark.h>

namespace {

QString filled(int length)
{
    // "メインから{offset:+.0f} Hz" filled with a long capture.
    const QString head = QStringLiteral("メインから");
    const QString tail = QStringLiteral(" Hz");
    return head + QString(length - head.size() - tail.size(), u'7') + tail;
}

QString unmatched(int length)
{
    // Many near-misses: pieces of template literals that never complete.
    QString s;
    const QString piece = QStringLiteral("メインから: 秒{");
    while (s.size() < length)
        s += piece;
    s.truncate(length);
    return s;
}

void BM_TrTemplateHit(benchmark::State &state)
{
    ravelk::i18n::configure(QStringLiteral("en"), QStringLiteral(RAVELK_SOURCE_DIR "/language"));
    const QString text = filled(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ravelk::tr(text));
    state.SetComplexityN(state.range(0));
}

void BM_TrTemplateMiss(benchmark::State &state)
{
    ravelk::i18n::configure(QStringLiteral("en"), QStringLiteral(RAVELK_SOURCE_DIR "/language"));
    const QString text = unmatched(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ravelk::tr(text));
    state.SetComplexityN(state.range(0));
}

void BM_TrSourceText(benchmark::State &state)
{
    ravelk::i18n::configure(QStringLiteral("en"), QStringLiteral(RAVELK_SOURCE_DIR "/language"));
    const QString text = QStringLiteral("日時手動");
    for (auto _ : state)
        benchmark::DoNotOptimize(ravelk::tr(text));
}

} // namespace

BENCHMARK(BM_TrTemplateHit)->Arg(200)->Arg(10000)->Complexity();
BENCHMARK(BM_TrTemplateMiss)->Arg(200)->Arg(10000)->Complexity();
BENCHMARK(BM_TrSourceText);
BENCHMARK_MAIN();
