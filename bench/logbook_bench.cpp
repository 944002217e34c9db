// Logbook speed: loading a large log, one append, one edit, a snapshot with
// large transcripts, and entity-name look-ups.
#include "core/diagnostics.h"
#include "logbook/adif.h"
#include "logbook/backup.h"
#include "logbook/card_entity.h"
#include "logbook/jarl_score.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace ravelk;

namespace {

QSORecord make_qso(int i, int month)
{
    QSORecord q;
    q.call = QStringLiteral("QX%1ABC").arg(i % 10);
    q.when_utc = QDateTime(QDate(2023 + month / 12, 1 + month % 12, 1 + i % 28), QTime(i % 24, i % 60, i % 60),
                           QTimeZone::utc());
    q.freq_hz = 14'080'000 + i % 1000;
    q.sent = QString::number(i);
    q.rcvd = QStringLiteral("%1").arg(i % 500, 3, 10, QChar('0'));
    q.station_callsign = QStringLiteral("JX1OWN");
    return q;
}

// A log folder with total QSOs spread over months files.
void fill(const QString &dir, int months, int total)
{
    QDir().mkpath(dir);
    for (int m = 0; m < months; ++m) {
        QByteArray bytes = adif_header().toUtf8();
        for (int i = 0; i < total / months; ++i)
            bytes += adif_record(make_qso(i, m)).toUtf8();
        QFile f(QDir(dir).filePath(QStringLiteral("%1%2.adi").arg(2023 + m / 12).arg(1 + m % 12, 2, 10, QChar('0'))));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }
}

struct Scratch {
    QTemporaryDir dir;
    Scratch() { diagnostics::configure(dir.filePath("diagnostics")); }
    QString logdir() const { return dir.filePath("logdata"); }
};

void BM_Load100kQsosIn24Months(benchmark::State &state)
{
    Scratch s;
    fill(s.logdir(), 24, 100'000);
    ADIFLog log(s.logdir());
    for (auto _ : state) {
        auto records = log.load_recent({}, std::nullopt, true);
        benchmark::DoNotOptimize(records.data());
        state.counters["records"] = double(records.size());
    }
}
BENCHMARK(BM_Load100kQsosIn24Months)->Unit(benchmark::kMillisecond);

void BM_AppendToAMonthOf4000(benchmark::State &state)
{
    Scratch s;
    fill(s.logdir(), 1, 4000);
    ADIFLog log(s.logdir());
    int i = 0;
    for (auto _ : state)
        log.append(make_qso(++i, 0));
}
BENCHMARK(BM_AppendToAMonthOf4000)->Unit(benchmark::kMillisecond);

// One append (the end check, one write, the fsync) to a month file that
// already holds range(0) records: the cost must not grow with the month.
void BM_AppendToAMonthOf(benchmark::State &state)
{
    Scratch s;
    fill(s.logdir(), 1, int(state.range(0)));
    ADIFLog log(s.logdir());
    int i = 0;
    for (auto _ : state)
        log.append(make_qso(++i, 0));
    state.counters["file_bytes"] = double(QFileInfo(QDir(s.logdir()).filePath("202301.adi")).size());
}
BENCHMARK(BM_AppendToAMonthOf)->Arg(1'000)->Arg(5'000)->Arg(20'000)->Unit(benchmark::kMillisecond);

void BM_EditInAMonthOf4000(benchmark::State &state)
{
    Scratch s;
    fill(s.logdir(), 1, 4000);
    ADIFLog log(s.logdir());
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto records = log.load_recent({}, std::nullopt, true);
        QSORecord edited = records[2000];
        edited.rcvd = QString::number(++i);
        state.ResumeTiming();
        log.modify(records[2000], edited);
    }
}
BENCHMARK(BM_EditInAMonthOf4000)->Unit(benchmark::kMillisecond);

// A QSO of a busy month: many stations, serial numbers both ways.
QSORecord make_busy_qso(int i)
{
    QSORecord q;
    const int station = (i * 7919) % 40'000;
    q.call = QStringLiteral("Q%1%2X%3").arg(QChar('A' + station % 26)).arg(station % 10).arg(station / 10);
    q.when_utc = QDateTime(QDate(2023, 1, 1 + i % 31), QTime(i % 24, i % 60, (i / 60) % 60), QTimeZone::utc());
    q.freq_hz = (i % 3 == 0 ? 7'045'000 : i % 3 == 1 ? 14'080'000 : 21'080'000) + i % 1000;
    q.rst_rcvd = i % 4 ? QStringLiteral("599") : QStringLiteral("579");
    q.sent = QStringLiteral("%1").arg(i + 1, 3, 10, QChar('0'));
    q.rcvd = QStringLiteral("%1").arg((i * 37) % 2000 + 1, 3, 10, QChar('0'));
    q.station_callsign = QStringLiteral("JX1OWN");
    return q;
}

// One month file (202301.adi) of `total` busy QSOs.
QString fill_one_month(const QString &dir, int total)
{
    QDir().mkpath(dir);
    QByteArray bytes = adif_header().toUtf8();
    bytes.reserve(qsizetype(total) * 220);
    for (int i = 0; i < total; ++i)
        bytes += adif_record(make_busy_qso(i)).toUtf8();
    const QString path = QDir(dir).filePath(QStringLiteral("202301.adi"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

// A DXpedition's month: 100,000 QSOs (about 20 MB) in one file, read whole
// (as the log window reads it) and as the start-up reads it (the newest
// records, the older months only counted). The file is copied to
// RAVELK_BENCH_MONTH_COPY when that is set, for the comparison with another
// reader (bench/month_load_vs_python.sh).
void BM_LoadOneMonthOf100kQsos(benchmark::State &state)
{
    Scratch s;
    const QString path = fill_one_month(s.logdir(), 100'000);
    if (const QByteArray copy = qgetenv("RAVELK_BENCH_MONTH_COPY"); !copy.isEmpty()) {
        QFile::remove(QString::fromLocal8Bit(copy));
        QFile::copy(path, QString::fromLocal8Bit(copy));
    }
    ADIFLog log(s.logdir());
    std::size_t n = 0;
    for (auto _ : state) {
        auto records = state.range(0) ? log.load_head(4).newest : log.load_recent({}, std::nullopt, true);
        n = records.size();
        benchmark::DoNotOptimize(records.data());
    }
    state.counters["records"] = double(n);
    state.counters["file_MB"] = double(QFileInfo(path).size()) / 1e6;
    state.counters["per_record"] =
        benchmark::Counter(double(n) * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LoadOneMonthOf100kQsos)->ArgName("start_up")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// An edit, a delete and a move to another month of one record in the middle
// of a month of range(0) QSOs: each reads the month, checks what it will
// write reads back as meant, keeps the edit copy and replaces the file.
enum class Change { Edit, Delete, Move };

void change_in_a_month(benchmark::State &state, Change change)
{
    Scratch s;
    fill_one_month(s.logdir(), int(state.range(0)));
    ADIFLog log(s.logdir());
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto records = log.load_recent(QDir(s.logdir()).filePath("202301.adi"), std::nullopt, true);
        const QSORecord &original = records[records.size() / 2];
        std::optional<QSORecord> replacement = original;
        if (change == Change::Edit)
            replacement->rcvd = QString::number(++i);
        else if (change == Change::Move)
            replacement->when_utc = QDateTime(QDate(2023, 2, 1 + i++ % 28), QTime(12, 0), QTimeZone::utc());
        else
            replacement.reset();
        state.ResumeTiming();
        log.modify(original, replacement);
    }
}

void BM_EditInAMonthOf(benchmark::State &state) { change_in_a_month(state, Change::Edit); }
void BM_DeleteInAMonthOf(benchmark::State &state) { change_in_a_month(state, Change::Delete); }
void BM_MonthMoveFromAMonthOf(benchmark::State &state) { change_in_a_month(state, Change::Move); }
BENCHMARK(BM_EditInAMonthOf)->Arg(4'000)->Arg(20'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeleteInAMonthOf)->Arg(20'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MonthMoveFromAMonthOf)->Arg(20'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SnapshotWith100MBOfTranscripts(benchmark::State &state)
{
    Scratch s;
    fill(s.logdir(), 12, 20'000);
    QByteArray line = "2024-01-01 00:00:00 | CQ TEST DE QX1ABC QX1ABC K RYRYRYRY 599 001 TU\r\n";
    QByteArray day;
    while (day.size() < 10'000'000)
        day += line;
    for (int d = 1; d <= 10; ++d) {
        QFile f(QDir(s.logdir()).filePath(QStringLiteral("202401%1_all.txt").arg(d, 2, 10, QChar('0'))));
        f.open(QIODevice::WriteOnly);
        f.write(day);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(create_log_backup(s.logdir()));
}
BENCHMARK(BM_SnapshotWith100MBOfTranscripts)->Unit(benchmark::kMillisecond)->Iterations(3);

const char *const CALLS[] = {"JA1ABC", "K1ABC", "DL1XYZ", "VK2ABC/P", "G4ABC", "UA9ABC",
                             "JH3XYZ/3", "KH6ABC", "VE3XYZ", "ZL1ABC", "PY2ABC", "CQ"};

void BM_EntityNameLookups(benchmark::State &state)
{
    entity_name("JA1ABC", "ja"); // tables loaded
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(entity_name(CALLS[i++ % std::size(CALLS)], "ja"));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EntityNameLookups);

void BM_EntityNameFirstUse(benchmark::State &state)
{
    for (auto _ : state) {
        jarl_score::use_prefix_table({});
        card_entity::use_entity_name_table({});
        benchmark::DoNotOptimize(entity_name("JA1ABC", "ja"));
    }
}
BENCHMARK(BM_EntityNameFirstUse)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
