/*
 * Writes diagnostics records into real files of a temporary folder and reads them back to check
 * format, rotation, pruning, tracing and the exception hooks. A record goes through event or trace
 * into its category's .log file, which moves on to .1 and then .2 when the next record would not
 * fit; a bound on the whole folder then deletes rotated files. Tests on the shared fixture each
 * get a fresh folder, chosen through the process-wide configure call before the body runs. The
 * terminate test stands apart, since its process has to die: it configures its own folder in a
 * child process and the parent reads the log.
 */
#include "core/diagnostics.h"
#include "support/test_support.h"

#include "platform/thread_name.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <gtest/gtest.h>

using namespace ravelk;

namespace {

class DiagnosticsTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so dir is new as well and no test
    // finds log files left by another.
    void SetUp() override { diagnostics::configure(dir.path()); }
    // Runs while dir still exists: the member is destroyed only after TearDown, and its folder is
    // removed with it.
    void TearDown() override { diagnostics::configure(QString()); }
    QString file(const QString &name) const { return QDir(dir.path()).filePath(name); }
    QTemporaryDir dir;
};

TEST_F(DiagnosticsTest, RecordFormat)
{
    diagnostics::event("app", QStringLiteral("hello"));
    diagnostics::event("radio", QStringLiteral("failed"), QStringLiteral("timeout"));
    const QString app = QString::fromUtf8(test::read_file(file("app.log")));
    // The pattern begins at the first character of the file, so nothing may stand before the
    // record. The offset is pinned to +00:00: a local time would fail here.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\+00:00 INFO hello\\n$"))
                    .match(app).hasMatch())
        << app.toStdString();
    const QString radio = QString::fromUtf8(test::read_file(file("radio.log")));
    // A third argument turns the record into an ERROR and follows the message after a colon:
    // "failed" and "timeout" give "failed: timeout".
    EXPECT_TRUE(radio.endsWith(QStringLiteral(" ERROR failed: timeout\n"))) << radio.toStdString();
}

TEST_F(DiagnosticsTest, UnknownCategoryIsRefused)
{
    EXPECT_THROW(diagnostics::event("nope", QStringLiteral("x")), std::invalid_argument);
    // The refusal has to come before any file is opened, or a mistyped category would leave a
    // stray log behind.
    EXPECT_FALSE(QFile::exists(file("nope.log")));
}

TEST_F(DiagnosticsTest, NulBecomesQuestionMarkAndTextIsCut)
{
    // The text has 20,002 characters: the letter a, a NUL and 20,000 times x. It is built in steps
    // so that the NUL is a real character inside the string.
    QString text = QStringLiteral("a");
    text += QChar(0);
    text += QString(20000, QChar(u'x'));
    diagnostics::event("tx", text);
    const QString got = QString::fromUtf8(test::read_file(file("tx.log")));
    EXPECT_TRUE(got.contains(QStringLiteral("INFO a?x")));
    // The cut applies to the text, not to the whole record, so the count starts behind the
    // timestamp and the five characters of "INFO ". The 1 taken off below is the closing line
    // feed.
    const int start = got.indexOf(QStringLiteral("INFO ")) + 5;
    EXPECT_EQ(got.size() - start - 1, diagnostics::MAX_TEXT);
}

TEST_F(DiagnosticsTest, RotatesBeforeExceedingMaxBytes)
{
    // Ten bytes of room are too few for any record, since the timestamp alone takes 25. The old .1
    // must move to .2 before the live file becomes .1, or "one" would be overwritten.
    test::write_file(file("audio.log"), QByteArray(diagnostics::MAX_BYTES - 10, 'a'));
    test::write_file(file("audio.log.1"), QByteArray("one"));
    diagnostics::event("audio", QStringLiteral("new record"));
    EXPECT_EQ(test::read_file(file("audio.log.2")), QByteArray("one"));
    EXPECT_EQ(test::read_file(file("audio.log.1")).size(), diagnostics::MAX_BYTES - 10);
    EXPECT_TRUE(test::read_file(file("audio.log")).endsWith("INFO new record\n"));
}

} // namespace

namespace {

using namespace std::chrono_literals;

TEST_F(DiagnosticsTest, ErrorRecordsCarryTheErrorAfterTheMessage)
{
    // Passing an exception object instead of a text puts the error on a line of its own, as class
    // name and message, where a text would follow the colon.
    diagnostics::event("update", QStringLiteral("copy failed"), ValueError("bad stage"));
    const QString got = QString::fromUtf8(test::read_file(file("update.log")));
    // The description ends with its own line feed; the record adds one more.
    EXPECT_TRUE(got.endsWith(QStringLiteral(" ERROR copy failed\nravelk::ValueError: bad stage\n\n")))
        << got.toStdString();
}

TEST_F(DiagnosticsTest, RotationDropsTheOldestRotatedFile)
{
    // All three places are taken, so one step of the rotation has to lose a file: "newer" replaces
    // "older" in .2, the full live file becomes .1, and the new record starts a fresh live file.
    test::write_file(file("radio.log"), QByteArray(diagnostics::MAX_BYTES - 20, 'a'));
    test::write_file(file("radio.log.1"), QByteArray("newer"));
    test::write_file(file("radio.log.2"), QByteArray("older"));
    diagnostics::event("radio", QStringLiteral("this record does not fit"));
    EXPECT_EQ(test::read_file(file("radio.log.2")), QByteArray("newer"));
    EXPECT_EQ(test::read_file(file("radio.log.1")), QByteArray(diagnostics::MAX_BYTES - 20, 'a'));
    EXPECT_TRUE(test::read_file(file("radio.log")).endsWith(" INFO this record does not fit\n"));

    // A record that still fits is appended without rotation.
    test::write_file(file("tx.log"), QByteArray(1000, 'b'));
    diagnostics::event("tx", QStringLiteral("fits"));
    EXPECT_FALSE(QFile::exists(file("tx.log.1")));
}

// A file to create before pruning. Only its name, size and age matter, so the content stays
// unwritten.
struct Seed {
    const char *name;
    qint64 size;
    int age_s; // how long ago the file was last modified
};

// A folder and the names that pruning must delete from it. Each seeded file not listed in removed
// must still exist afterwards.
struct PruneCase {
    const char *what;
    std::vector<Seed> files;
    std::vector<const char *> removed;
};

// Takes the folder handling from DiagnosticsTest and adds the parameter, so each case runs as a
// test of its own in an empty folder.
class DiagnosticsPruneTest : public DiagnosticsTest, public ::testing::WithParamInterface<PruneCase> {};

TEST_P(DiagnosticsPruneTest, DeletesOldestRotatedFilesFirst)
{
    const auto now = std::filesystem::file_time_type::clock::now();
    for (const Seed &seed : GetParam().files) {
        QFile f(file(QString::fromLatin1(seed.name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(seed.size)); // sparse: the size counts, not the blocks
        f.close();
        // The time is set after the file is closed, so that creating and resizing it cannot
        // replace the age. All ages count from the one now above, which keeps their order exact.
        std::filesystem::last_write_time(f.fileName().toStdString(), now - std::chrono::seconds(seed.age_s));
    }
    diagnostics::prune();
    for (const Seed &seed : GetParam().files) {
        // Both directions are checked: a listed file must be gone and an unlisted one must remain,
        // so deleting too much fails as well as deleting too little.
        const bool removed = std::any_of(GetParam().removed.begin(), GetParam().removed.end(),
                                         [&](const char *name) { return std::strcmp(name, seed.name) == 0; });
        EXPECT_EQ(QFile::exists(file(QString::fromLatin1(seed.name))), !removed) << seed.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Seeded, DiagnosticsPruneTest,
    ::testing::Values(
        // 14,000,000 bytes: the oldest rotated file that is not its category's
        // only file goes; exactly 12,000,000 left is within the limit.
        PruneCase{"fourteen_million",
                  {{"tx.log.2", 3000000, 1000},
                   {"app.log", 500000, 1},
                   {"app.log.1", 2000000, 10},
                   {"app.log.2", 2000000, 100},
                   {"radio.log", 500000, 1},
                   {"radio.log.1", 2000000, 50},
                   {"radio.log.2", 2000000, 90},
                   {"audio.log", 2000000, 1}},
                  {"app.log.2"}},
        // Several go, oldest first, until the total is within the limit.
        PruneCase{"several",
                  {{"app.log", 6000000, 1},
                   {"app.log.1", 3000000, 30},
                   {"app.log.2", 3000000, 60},
                   {"decode.log", 10, 1},
                   {"decode.log.1", 3000000, 40}},
                  {"app.log.2", "decode.log.1"}},
        // Live files are never deleted: the folder may stay over the limit.
        PruneCase{"live_files_stay",
                  {{"audio.log", 13000000, 1}, {"audio.log.1", 100, 5}, {"printer.log.2", 200, 500}},
                  {"audio.log.1"}},
        // At or below the limit nothing goes.
        PruneCase{"within_limit", {{"app.log", 400000, 1}, {"app.log.1", 500000, 9}, {"app.log.2", 500000, 99}}, {}}),
    [](const auto &info) { return std::string(info.param.what); });

// Records keep a running total of the folder's size from the last scan:
// the folder is scanned again (and pruned) only once the records may have
// crossed the bound, not for every record.
TEST_F(DiagnosticsTest, RecordsPruneOnlyWhenTheRunningTotalCrossesTheBound)
{
    const auto seed = [&](const char *name, qint64 size, int age_s) {
        QFile f(file(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(size));
        f.close();
        std::filesystem::last_write_time(f.fileName().toStdString(),
                                         std::filesystem::file_time_type::clock::now() - std::chrono::seconds(age_s));
    };
    // 200 bytes under the bound when the folder is chosen.
    seed("app.log", 100, 1);
    seed("app.log.1", 5000000, 10);
    // The three sizes add up to the bound minus 200: 100 and 5,000,000 are taken off here, then
    // the 200 bytes of room.
    seed("app.log.2", diagnostics::MAX_TOTAL_BYTES - 5000100 - 200, 100);
    // A second configure is needed: the one in SetUp saw an empty folder, so its total would miss
    // the files seeded since.
    diagnostics::configure(dir.path());
    ASSERT_TRUE(QFile::exists(file("app.log.2")));

    // A file that appears behind the records' back is not looked at while
    // their own total stays within the bound...
    seed("tx.log.2", 3000000, 1000);
    // With a live file beside it, tx.log.2 is no longer the only file of its category and may be
    // pruned later.
    seed("tx.log", 10, 1);
    // This record takes 37 bytes: 25 of timestamp, " INFO ", the word and a line feed. That fits
    // in the 200 bytes of room, so no scan happens.
    diagnostics::event("radio", QStringLiteral("small"));
    EXPECT_TRUE(QFile::exists(file("tx.log.2")));

    // ...and once the records cross it, a scan prunes the oldest first
    // until the folder is within the bound again.
    diagnostics::event("radio", QString(300, QChar(u'x')));
    // The second record takes 332 bytes, 369 with the first, which crosses the bound. The scan now
    // also counts both tx files. Without tx.log.2 the folder is still 179 bytes over (369 + 10 -
    // 200), so app.log.2 has to go as the next oldest, and app.log.1 can stay.
    EXPECT_FALSE(QFile::exists(file("tx.log.2")));
    EXPECT_FALSE(QFile::exists(file("app.log.2")));
    EXPECT_TRUE(QFile::exists(file("app.log.1")));
    EXPECT_TRUE(QFile::exists(file("app.log")));
}

TEST_F(DiagnosticsTest, ManyThreadsNeverBreakARecord)
{
    // Large records force rotations while eight threads write to two files.
    constexpr int THREADS = 8, RECORDS = 120;
    // The threads hold this by reference, so it must outlive them; the joins below see to that.
    // Odd thread numbers write to audio and even ones to decode, four threads for each file.
    const QString filler(3000, QChar(u'x'));
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([t, &filler] {
            for (int i = 0; i < RECORDS; ++i)
                diagnostics::event(t % 2 ? "audio" : "decode", QStringLiteral("thread %1 record %2 %3").arg(t).arg(i).arg(filler));
        });
    // The files may only be read once every writer has ended, or the last line could still be
    // growing.
    for (auto &thread : threads)
        thread.join();

    // The count of exactly 3000 x up to the line's end catches records that were cut, merged or
    // interleaved.
    const QRegularExpression record(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\+00:00 INFO thread \\d+ record \\d+ x{3000}$"));
    int lines = 0;
    for (const char *category : {"audio", "decode"}) {
        for (const char *suffix : {"", ".1", ".2"}) {
            const QString path = file(QStringLiteral("%1.log%2").arg(QLatin1String(category), QLatin1String(suffix)));
            // Both rotated files must exist for both categories, which proves that the load did
            // force at least two rotations each.
            ASSERT_TRUE(QFile::exists(path)) << path.toStdString();
            const QByteArray bytes = test::read_file(path);
            EXPECT_LE(bytes.size(), diagnostics::MAX_BYTES);
            ASSERT_TRUE(bytes.endsWith('\n'));
            // The closing line feed is taken off first; otherwise split would give an empty last
            // piece that matches no record.
            for (const QByteArray &line : bytes.chopped(1).split('\n')) {
                ++lines;
                ASSERT_TRUE(record.match(QString::fromUtf8(line)).hasMatch()) << line.left(120).toStdString();
            }
        }
    }
    // The threads write 960 records, but rotation may drop the oldest, so only a lower bound can
    // be checked.
    EXPECT_GT(lines, 6 * 100); // each file is close to full
}

// ---- trace ----

TEST_F(DiagnosticsTest, TraceEndLineShowsTheResult)
{
    const QString name = QStringLiteral("ravelk.config.ConfigStore.save");
    // The traced callables return different types, so each call is wrapped in a function without a
    // result and the rows can share one table.
    struct Case {
        std::function<void()> call;
        const char *end;
    };
    // A bool, alone or as the first part of a pair, tuple or Result, is shown as True or False; a
    // text in second place follows it, and further parts are left out. A number or no result at
    // all gives a bare "end".
    const std::vector<Case> cases = {
        {[&] { diagnostics::trace("settings", name, [] { return true; }); }, "INFO ravelk.config.ConfigStore.save end result=True"},
        {[&] { diagnostics::trace("settings", name, [] { return false; }); }, "INFO ravelk.config.ConfigStore.save end result=False"},
        {[&] { diagnostics::trace("settings", name, [] { return std::pair<bool, QString>(true, QString()); }); },
         "INFO ravelk.config.ConfigStore.save end result=True "},
        {[&] { diagnostics::trace("settings", name, [] { return Result{false, QStringLiteral("port busy")}; }); },
         "INFO ravelk.config.ConfigStore.save end result=False port busy"},
        {[&] { diagnostics::trace("settings", name, [] { return std::tuple<bool, std::string, int>(true, "ok", 3); }); },
         "INFO ravelk.config.ConfigStore.save end result=True ok"},
        {[&] { diagnostics::trace("settings", name, [] { return std::tuple<bool>(false); }); },
         "INFO ravelk.config.ConfigStore.save end result=False"},
        {[&] { diagnostics::trace("settings", name, [] { return 42; }); }, "INFO ravelk.config.ConfigStore.save end"},
        {[&] { diagnostics::trace("settings", name, [] {}); }, "INFO ravelk.config.ConfigStore.save end"},
    };
    for (const Case &c : cases) {
        c.call();
        const QStringList lines =
            QString::fromUtf8(test::read_file(file("settings.log"))).split(QChar(u'\n'), Qt::SkipEmptyParts);
        // The cases share one log file that keeps growing, so the lines of the current call are
        // the last two. The assertion guards the index size - 2 below.
        ASSERT_GE(lines.size(), 2);
        EXPECT_EQ(lines.at(lines.size() - 2).section(QChar(u' '), 1), QStringLiteral("INFO ravelk.config.ConfigStore.save begin"));
        // The end line keeps a trailing blank when the message is empty.
        const QString raw = QString::fromUtf8(test::read_file(file("settings.log")));
        // Without chopped the part after the final line feed, an empty one, would count as the
        // last line. The second section call drops the timestamp, which has no blank inside.
        const QString end = raw.chopped(1).section(QChar(u'\n'), -1).section(QChar(u' '), 1);
        EXPECT_EQ(end, QString::fromUtf8(c.end));
    }
}

TEST_F(DiagnosticsTest, TraceReturnsTheResultAndRaisesFailuresUnchanged)
{
    EXPECT_EQ(diagnostics::trace("radio", QStringLiteral("ravelk.civ.CIVController.set_frequency"),
                                 [] { return std::string("14080000"); }),
              "14080000");
    try {
        // The lambda never returns, so its result type must be written out for trace to see a
        // callable that gives a bool.
        diagnostics::trace("radio", QStringLiteral("ravelk.civ.CIVController.connect"),
                           []() -> bool { throw IoError(QStringLiteral("no port"), QStringLiteral("/dev/ttyX")); });
        FAIL() << "no error raised";
    } catch (const IoError &error) {
        // Catching IoError with its path intact shows that trace passes the original error on,
        // neither wrapped nor reduced to its base class.
        EXPECT_EQ(error.path(), QStringLiteral("/dev/ttyX"));
    }
    const QString log = QString::fromUtf8(test::read_file(file("radio.log")));
    EXPECT_TRUE(log.contains(QStringLiteral(" INFO ravelk.civ.CIVController.connect begin\n")));
    EXPECT_TRUE(log.endsWith(QStringLiteral(" ERROR ravelk.civ.CIVController.connect failed\nravelk::IoError: no port\n\n")))
        << log.toStdString();
    // Trace holds to the same list of categories as event: "debug" is not one, although the
    // callable itself would succeed.
    EXPECT_THROW(diagnostics::trace("debug", QStringLiteral("x"), [] { return true; }), std::invalid_argument);
}

// ---- exception hooks ----

TEST_F(DiagnosticsTest, ThreadWrapperNamesTheThreadAndLogsWhatEscapes)
{
    std::string seen_name;
    // An exception that leaves a plain std::thread ends the process. The wrapper has to catch it
    // inside the new thread, log it under the thread's name and let the thread finish, so that
    // join returns normally.
    std::thread thread = diagnostics::start_thread(QStringLiteral("RAVELK-Test"), [&] {
        seen_name = platform::current_thread_name();
        throw IoError(QStringLiteral("disk gone"));
    });
    thread.join();
    // Read only after join, which makes the value written by the other thread visible here.
    EXPECT_EQ(seen_name, "RAVELK-Test");
    const QString log = QString::fromUtf8(test::read_file(file("app.log")));
    EXPECT_TRUE(log.endsWith(QStringLiteral(" ERROR unhandled thread RAVELK-Test\nravelk::IoError: disk gone\n\n")))
        << log.toStdString();
}

TEST_F(DiagnosticsTest, EventHandlerErrorsAreLoggedAndTheLoopGoesOn)
{
    bool later = false;
    QObject context;
    // The throwing timer fires first. The later one can set its flag only if the event loop
    // survived the exception, so waiting for it also ensures that the error was already handled
    // when the log is read.
    QTimer::singleShot(0, &context, [] { throw ValueError("from a slot"); });
    QTimer::singleShot(5, &context, [&] { later = true; });
    ASSERT_TRUE(test::wait_until([&] { return later; }));
    const QString log = QString::fromUtf8(test::read_file(file("app.log")));
    EXPECT_TRUE(log.contains(QStringLiteral(" ERROR unhandled GUI/main exception\nravelk::ValueError: from a slot\n")))
        << log.toStdString();
}

TEST(DiagnosticsDeathTest, TerminateHookLogsBeforeTheProcessEnds)
{
    // The child process re-runs this test: it must find the same folder.
    if (!qEnvironmentVariableIsSet("RAVELK_TERMINATE_DIR"))
        qputenv("RAVELK_TERMINATE_DIR", QDir::temp().filePath(QStringLiteral("ravelk-terminate-%1").arg(QCoreApplication::applicationPid())).toUtf8());
    const QString dir = qEnvironmentVariable("RAVELK_TERMINATE_DIR");
    // In this style the child starts the program anew and runs the test body from the top. It
    // inherits the environment variable set by the parent, so it skips making a name from its own
    // process id and both use one folder.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The hook is installed inside the statement, so only the child gets it. An exception leaving
    // a bare thread goes to std::terminate, where the hook must write the record before the
    // process is gone.
    EXPECT_DEATH(
        {
            diagnostics::configure(dir);
            diagnostics::install_exception_hooks();
            std::thread([] { throw ValueError("escaped a bare thread"); }).join();
        },
        "");
    const QString log = QString::fromUtf8(test::read_file(QDir(dir).filePath(QStringLiteral("app.log"))));
    // Removed before the check, so the folder goes away even when the expectation fails; the text
    // was already read into log.
    QDir(dir).removeRecursively();
    EXPECT_TRUE(log.contains(QStringLiteral(" ERROR unhandled GUI/main exception\nravelk::ValueError: escaped a bare thread\n")))
        << log.toStdString();
}

} // namespace
