// The skimmer self-test: its checks, its report and the report's atomic
// replacement.
#include "core/error.h"
#include "core/json.h"
#include "logbook/log_files.h"
#include "skimmer/ry_ja.h"
#include "skimmer/skimmer_selftest.h"
#include "support/test_support.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ravelk {
namespace {

// These tests run the skimmer's self-test in temporary folders and judge it by exit code, report
// and the files left behind: 0 for success, 1 for a failed check, 3 for a report that cannot be
// written. A function passed as second argument replaces the real checks, so failures can be
// produced without decoding. Folder listings include hidden files so that a leftover temporary
// file is noticed. The last test is separate and checks which frequencies and tone pairs the JA
// filter accepts.
QStringList files_in(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden);
}

// Parses the report again, so a report that is cut short or is not valid JSON throws and fails the
// test.
Json read_report(const QString &path)
{
    return Json::parse(test::read_file(path).toStdString());
}

TEST(SkimmerSelfTest, ReportOnThisMachineSaysOkWithBothChecksAndTheCallsSorted)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.json"));
    // A report already exists, so the run has to replace a file and not just create one; its old
    // key must not be merged into the new report.
    test::write_file(path, "{\"old\": true}");
    ASSERT_EQ(skimmer_selftest::main(path), 0);
    const QByteArray bytes = test::read_file(path);
    const Json report = Json::parse(bytes.toStdString());
    EXPECT_EQ(report["version"], "1.29");
    EXPECT_EQ(report["frozen"], false);
    EXPECT_EQ(report["ok"], true);
    EXPECT_EQ(report["calls"], Json::array({"JA1RTY", "JG3SKM"}));
    EXPECT_EQ(report["checks"], Json::array({"streaming_fir", "two_signal_iq_decode"}));
    EXPECT_TRUE(report["fft_library"].get<std::string>().starts_with("fftw-")) << report.dump();
    EXPECT_FALSE(report.contains("error"));
    EXPECT_FALSE(report.contains("old")) << "the older report was replaced";
    // The bytes are compared as well, because the parsed object does not show the order of keys or
    // the two-space indent.
    EXPECT_TRUE(bytes.startsWith("{\n  \"version\": \"1.29\",\n  \"frozen\": false,\n  \"ok\": true,")) << bytes.left(80).toStdString();
    EXPECT_EQ(files_in(dir.path()), QStringList{QStringLiteral("report.json")}) << "no temporary file remains";
}

TEST(SkimmerSelfTest, AFailingCheckGivesOkFalseTheErrorAndExitOne)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.json"));
    // The replacement throws before it returns any results, so the report has just the failure to
    // tell.
    const int code = skimmer_selftest::main(path, []() -> Json { throw Error("Skimmer streaming FIR check failed"); });
    EXPECT_EQ(code, 1);
    const Json report = read_report(path);
    EXPECT_EQ(report["ok"], false);
    const std::string error = report["error"].get<std::string>();
    EXPECT_NE(error.find("Skimmer streaming FIR check failed"), std::string::npos) << error;
    // The error field holds more than the message, which is why the message is searched for and
    // not compared as a whole.
    EXPECT_NE(error.find('\n'), std::string::npos) << "several lines";
    // Results must be absent on failure, not empty, so that a reader cannot take them for those of
    // a finished run.
    for (const char *key : {"calls", "checks", "fft_library", "dsp_library"})
        EXPECT_FALSE(report.contains(key)) << key;
    EXPECT_EQ(files_in(dir.path()), QStringList{QStringLiteral("report.json")});
}

TEST(SkimmerSelfTest, DecodeCheckFindsBothStationsWithTheirExchange)
{
    const auto lines = skimmer_selftest::decode_two_signals(QStringLiteral("JH1AAA"), QStringLiteral("K9ZZZZ"));
    QStringList calls;
    // One station may give several lines, so each line is checked for the exchange but each call
    // is collected once.
    for (const auto &[call, line] : lines) {
        EXPECT_TRUE(line.contains(QStringLiteral("599 001"))) << line.toStdString();
        if (!calls.contains(call))
            calls << call;
    }
    calls.sort();
    EXPECT_EQ(calls, (QStringList{QStringLiteral("JH1AAA"), QStringLiteral("K9ZZZZ")}));
}

TEST(SkimmerSelfTest, AReportThatCannotBeWrittenLeavesNoTemporaryFile)
{
    QTemporaryDir dir;
    // The target folder is a file.
    test::write_file(dir.filePath(QStringLiteral("blocked")), "file");
    // Nothing can be created below an ordinary file, so writing fails from the start. The checks
    // themselves pass, which separates code 3 from code 1.
    EXPECT_EQ(skimmer_selftest::main(dir.filePath(QStringLiteral("blocked/report.json")), [] { return Json::object(); }), 3);

    // The replacement fails after the temporary file was written.
    const QString path = dir.filePath(QStringLiteral("report.json"));
    test::write_file(path, "older");
    // The hook throws for the rename alone and lets other operations through, so the temporary
    // file exists when the replacement fails.
    log_files::set_fault_hook([](std::string_view op, const QString &) {
        if (op == "rename")
            throw IoError(QStringLiteral("no room"));
    });
    const int code = skimmer_selftest::main(path, [] { return Json::object(); });
    // The hook outlives the test unless it is cleared, and would then make later renames fail.
    log_files::set_fault_hook({});
    EXPECT_EQ(code, 3);
    // The older report must survive a failed replacement unchanged; blocked in the listing below
    // comes from the first half of this test.
    EXPECT_EQ(test::read_file(path), QByteArray("older"));
    EXPECT_EQ(files_in(dir.path()), (QStringList{QStringLiteral("blocked"), QStringLiteral("report.json")}));
}

TEST(JaFilterTest, SectionsBeaconsAndPairs)
{
    struct Case {
        double hz;
        bool rtty;
    };
    // The upper edge of a section is outside it: 14349999 passes and 14350000 does not. 14100000
    // is refused although it lies between accepted frequencies.
    for (const Case c : {Case{14100000, false}, Case{14070000, true}, Case{14350000, false}, Case{14349999, true},
                         Case{7029999, false}, Case{1293000000, true}, Case{5357000, false}})
        EXPECT_EQ(ry_ja::ja_rtty(c.hz), c.rtty) << c.hz;
    EXPECT_FALSE(ry_ja::ja_rtty(std::nullopt));
    struct Pair {
        double mark;
        bool high;
        bool ok;
    };
    // A pair is judged by both tones, 170 Hz apart; with high set, the other tone lies below the
    // mark. So 7030170 high reaches down to 7030000 and passes, 7030100 high reaches 7029930 and
    // fails, and 14099900 low reaches 14100070, across the refused 14100000.
    for (const Pair p : {Pair{14100100, true, false}, Pair{7030170, true, true}, Pair{7030100, true, false},
                         Pair{7030000, false, true}, Pair{14099900, false, false}, Pair{7199999, false, false}})
        EXPECT_EQ(ry_ja::ja_pair(p.mark, p.high), p.ok) << p.mark << (p.high ? " high" : " low");
}

} // namespace
} // namespace ravelk
