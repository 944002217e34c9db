// Cost of one diagnostics record: open, append, close and the pruning scan
// that follows every record, from one thread and from several at once, and
// the cost of a rotation.
#include "core/diagnostics.h"

#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

using namespace ravelk;

struct Folder {
    Folder() { diagnostics::configure(dir.path()); }
    ~Folder() { diagnostics::configure(QString()); }
    QTemporaryDir dir;
};

void BM_EventRecord(benchmark::State &state)
{
    static Folder *folder = nullptr;
    if (state.thread_index() == 0)
        folder = new Folder;
    const QString message = QStringLiteral("CI-V connect port=/dev/ttyUSB0 baud=19200 address=0x94");
    for (auto _ : state)
        diagnostics::event("radio", message);
    if (state.thread_index() == 0) {
        delete folder;
        folder = nullptr;
    }
}
BENCHMARK(BM_EventRecord)->Threads(1)->Threads(4)->UseRealTime();

void BM_TracedOperation(benchmark::State &state)
{
    Folder folder;
    for (auto _ : state)
        benchmark::DoNotOptimize(diagnostics::trace("settings", QStringLiteral("ravelk.config.ConfigStore.save"),
                                                    [] { return std::pair<bool, QString>(true, QString()); }));
}
BENCHMARK(BM_TracedOperation);

void BM_RecordWithRotation(benchmark::State &state)
{
    // Records of 10,000 characters rotate the file every 50 records.
    Folder folder;
    const QString message(10000, QChar(u'x'));
    for (auto _ : state)
        diagnostics::event("audio", message);
}
BENCHMARK(BM_RecordWithRotation);

} // namespace

BENCHMARK_MAIN();
