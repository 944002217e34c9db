// The ADIF export: whole files against hand-written expected files, the
// fields each zLog profile adds, the refusals, and a failed write that
// leaves the destination as it was. The files are read back by the log's
// own reader and by adif-parser-ts under node.
#include "core/json.h"
#include "logbook/adif.h"
#include "logbook/export_support.h"
#include "logbook/log_files.h"
#include "logbook/logbook_support.h"
#include "logbook/zlog_export.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace ravelk;
using namespace ravelk::test;

namespace
{

// Converts to a standard string so that a failed comparison prints the text itself.
std::string S(const QByteArray &b)
{
    return b.toStdString();
}

// The two QSOs of the expected files: one written by this program, one
// entered at UTC+09:00 on a band outside the log's table whose file said 4m.
std::vector<QSORecord> two_qsos()
{
    // 08:30 on 1 February at UTC+09:00 is 23:30 on 31 January in UTC, so this QSO crosses both a
    // day and a month when it is written. Its sent report is empty, which must survive as empty
    // and not turn into the default 599.
    return {written_qso(), make_qso("QX2DEF/P")
                               .at(QDateTime(QDate(2024, 2, 1), QTime(8, 30), QTimeZone(9 * 3600)))
                               .freq(std::nullopt)
                               .rst(QString(), "579")
                               .sent("45")
                               .rcvd("05")
                               .station("jx1own")
                               .stored_band("4m")};
}

// Each test gets its own scratch folder, so the folder listings below can be compared in full. The
// fault hook is shared state outside the fixture and is cleared after each test, or a failing hook
// would carry over into the next one.
class AdifExportTest : public ::testing::Test
{
protected:
    void TearDown() override { log_files::set_fault_hook({}); }
    QString out(const QString &name) const { return root.path(name); }
    ScratchRoot root;
};

} // namespace

TEST_F(AdifExportTest, ProfilesWriteTheExpectedFiles)
{
    struct Case {
        const char *profile;
        const char *expected;
    } cases[] = {{"standard", "standard.adi"}, {"zlog_jarl", "zlog_jarl.adi"}};
    for (const Case &c : cases) {
        const QString path = out(QStringLiteral("export-%1.adi").arg(c.profile));
        // The third argument lists the source logs that must not be overwritten; it is empty here
        // because the QSOs come from memory.
        export_adif(path, two_qsos(), {}, c.profile);
        EXPECT_EQ(S(read_file(path)), S(expected_file(c.expected))) << c.profile;
    }
    // The full listing also shows that no temporary file is left behind; "var" belongs to the
    // scratch folder itself.
    EXPECT_EQ(folder_entries(root.path()),
              QStringList({"export-standard.adi", "export-zlog_jarl.adi", "var"}));
}

TEST_F(AdifExportTest, StandardExportIsWhatTheLogStoreAppends)
{
    ADIFLog log(root.path("logdata"));
    std::vector<QSORecord> qsos = two_qsos();
    // The same instant as before, now stated in UTC, so a record read back from the log can be
    // compared with it directly.
    qsos[1].when_utc = utc_at(2024, 1, 31, 23, 30);
    for (const QSORecord &q : qsos)
        log.append(q);
    // A field the program does not know stays in the log but is not exported.
    QFile month(root.path("logdata/202401.adi"));
    ASSERT_TRUE(month.open(QIODevice::Append));
    month.write("<CALL:6>QX3GHI <QSO_DATE:8>20240101 <TIME_ON:4>0000 <NOTES:3>abc <EOR>\r\n");
    month.close();
    // The last argument keeps file order. Sorted by time, the QSO of 1 January added by hand would
    // not stay last, and the indexes used below would point to other records.
    std::vector<QSORecord> loaded = log.load_recent({}, std::nullopt, true);
    ASSERT_EQ(loaded.size(), 3u);
    const QByteArray appended = read_file(root.path("logdata/202401.adi"));

    const QString path = out("mine.ADIF"); // capital extension is accepted
    export_adif(path, {loaded[0], loaded[1]});
    EXPECT_EQ(S(read_file(path)), S(expected_file("standard.adi")));
    // Only the beginning can match, because the log file also holds the record with the unknown
    // field, which was added after the two exported ones.
    EXPECT_TRUE(appended.startsWith(read_file(path))) << S(appended);

    export_adif(path, {loaded[2]});
    EXPECT_FALSE(read_file(path).contains("NOTES"));
    // The four-digit time is written with six digits, and the mode and both reports, which the
    // record lacked, appear with their defaults.
    EXPECT_TRUE(read_file(path).endsWith("<CALL:6>QX3GHI <QSO_DATE:8>20240101 <TIME_ON:6>000000 <MODE:4>RTTY "
                                         "<RST_SENT:3>599 <RST_RCVD:3>599 <EOR>\r\n"));

    // Read back by the log's reader: the same contacts, in the same order.
    ADIFLog reader(root.path("logdata"));
    export_adif(out("again.adi"), {loaded[0], loaded[1]});
    const std::vector<QSORecord> back = reader.load_recent(out("again.adi"), std::nullopt, true);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_TRUE(reader.read_errors().isEmpty());
    // The export writes callsigns in capitals, so the expected record needs the same change before
    // the comparison.
    QSORecord first = loaded[0];
    first.call = first.call.toUpper();
    EXPECT_EQ(back[0], first);
    EXPECT_EQ(back[1].band(), "4m");
    // An empty report that was written out is read back as empty; only a report missing from the
    // record becomes 599.
    EXPECT_EQ(back[1].rst_sent, "");
}

TEST(ZlogFields, ByProfile)
{
    // The stated lengths cover the value only: "RAVELK SENT=001 RCVD=05 ma MYCALL=" is 34
    // characters, and the space after it separates fields. The age and zone lose their leading
    // zero and the state is put in capitals, while the comment keeps the exchange as typed, outer
    // blanks included. Full-width digits are refused, and profile names must match in case. "05
    // M<" gets the markup message, so that check comes before the one on the zone.
    struct Case {
        const char *profile;
        const char *rcvd;
        const char *fields; // or the message with {call}
        bool refused;
    } cases[] = {
        {"standard", "anything <x>", "", false},
        {"zlog", "05 ma", "<COMMENT:34>RAVELK SENT=001 RCVD=05 ma MYCALL= ", false},
        {"zlog_jarl", "45",
         "<AGE:2>45 <CONTEST_ID:12>JARL-WW-RTTY <COMMENT:31>RAVELK SENT=001 RCVD=45 MYCALL= ", false},
        {"zlog_jarl", "05",
         "<AGE:1>5 <CONTEST_ID:12>JARL-WW-RTTY <COMMENT:31>RAVELK SENT=001 RCVD=05 MYCALL= ", false},
        {"zlog_jarl", "00",
         "<AGE:1>0 <CONTEST_ID:12>JARL-WW-RTTY <COMMENT:31>RAVELK SENT=001 RCVD=00 MYCALL= ", false},
        {"zlog_jarl", "045", "qx1abc: JARL WW RTTYの受信番号は年齢の1～2桁で指定してください。", true},
        {"zlog_jarl", "4 5", "qx1abc: JARL WW RTTYの受信番号は年齢の1～2桁で指定してください。", true},
        {"zlog_jarl", "", "qx1abc: JARL WW RTTYの受信番号は年齢の1～2桁で指定してください。", true},
        {"zlog_jarl", "４５", "qx1abc: JARL WW RTTYの受信番号は年齢の1～2桁で指定してください。", true},
        {"zlog_cqww", " 05 ma ",
         "<CQZ:1>5 <STATE:2>MA <CONTEST_ID:10>CQ-WW-RTTY <COMMENT:36>RAVELK SENT=001 RCVD= 05 ma  MYCALL= ",
         false},
        {"zlog_cqww", "5",
         "<CQZ:1>5 <CONTEST_ID:10>CQ-WW-RTTY <COMMENT:30>RAVELK SENT=001 RCVD=5 MYCALL= ", false},
        {"zlog_cqww", "40\tON",
         "<CQZ:2>40 <STATE:2>ON <CONTEST_ID:10>CQ-WW-RTTY <COMMENT:34>RAVELK SENT=001 RCVD=40\tON MYCALL= ",
         false},
        {"zlog_cqww", "41", "qx1abc: CQ WW RTTYの受信番号は01～40、または「05 MA」のように指定してください。",
         true},
        {"zlog_cqww", "0", "qx1abc: CQ WW RTTYの受信番号は01～40、または「05 MA」のように指定してください。",
         true},
        {"zlog_cqww", "05 NWT",
         "qx1abc: CQ WW RTTYの受信番号は01～40、または「05 MA」のように指定してください。", true},
        {"zlog_cqww", "05MA",
         "qx1abc: CQ WW RTTYの受信番号は01～40、または「05 MA」のように指定してください。", true},
        {"zlog_cqww", "MA", "qx1abc: CQ WW RTTYの受信番号は01～40、または「05 MA」のように指定してください。",
         true},
        {"zlog_cqww", "05 M<", "zLog出力のCALL・交換番号に改行や < > は使用できません。", true},
        {"zlog", "12\n3", "zLog出力のCALL・交換番号に改行や < > は使用できません。", true},
        {"ZLOG", "45", "ADIF出力形式が不正です。", true},
        {"", "45", "ADIF出力形式が不正です。", true},
    };
    for (const Case &c : cases) {
        QSORecord q = make_qso("qx1abc")
                          .at(utc_at(2024, 1, 1, 0, 0))
                          .freq(7'045'000)
                          .sent("001")
                          .rcvd(QString::fromUtf8(c.rcvd));
        const QString what = QStringLiteral("%1 [%2]").arg(c.profile, c.rcvd);
        if (c.refused)
            EXPECT_EQ(error_of([&] { zlog_export::extra_fields(q, c.profile); }), QString::fromUtf8(c.fields))
                << qPrintable(what);
        else
            EXPECT_EQ(zlog_export::extra_fields(q, c.profile), QString::fromUtf8(c.fields))
                << qPrintable(what);
    }
    // Line breaks and markup are refused in each of the four texts the comment carries.
    for (QString QSORecord::*field : {&QSORecord::call, &QSORecord::sent, &QSORecord::station_callsign}) {
        // A new QSO for each field, with all four texts filled and valid, so the one character
        // added below is the only reason for a refusal.
        QSORecord q = make_qso("QX1ABC")
                          .at(utc_at(2024, 1, 1, 0, 0))
                          .freq(7'045'000)
                          .sent("001")
                          .rcvd("45")
                          .station("JX1OWN");
        q.*field += QStringLiteral(">");
        EXPECT_EQ(error_of([&] { zlog_export::extra_fields(q, "zlog_jarl"); }),
                  "zLog出力のCALL・交換番号に改行や < > は使用できません。");
        // The bracket is taken off again before the carriage return goes on; otherwise the first
        // fault alone would explain the second refusal.
        q.*field = (q.*field).chopped(1) + QStringLiteral("\r");
        EXPECT_EQ(error_of([&] { zlog_export::extra_fields(q, "zlog"); }),
                  "zLog出力のCALL・交換番号に改行や < > は使用できません。");
    }
}

TEST_F(AdifExportTest, RefusalsWriteNothing)
{
    ADIFLog log(root.path("logdata"));
    // Append returns the path of the month file it wrote, which then serves as the protected
    // source in each row.
    const QString month = log.append(make_qso("QX1ABC").at(utc_at(2024, 1, 5, 0, 0)).freq(7'045'000));
    const QString other = out("keep.adi");
    write_file(other, "old contents");
    QFile::link(month, out("link-to-month.adi"));
    const std::vector<QSORecord> good = two_qsos();
    std::vector<QSORecord> timeless = good;
    timeless[1].when_utc.reset();
    std::vector<QSORecord> bad_age = good;
    // Three digits are too many for an age. Only the second record is spoiled, so the message has
    // to name QX2DEF/P, and nothing may be written although the first record is valid.
    bad_age[1].rcvd = "045";

    // The three monthly log rows reach one file by its own path, by a detour through the parent
    // folder and by a link, so comparing path texts would catch only the first. The rows aimed at
    // keep.adi have an acceptable path and fail on the records or the profile, which shows that
    // those are checked before the old contents are touched.
    struct Case {
        const char *what;
        QString path;
        std::vector<QSORecord> records;
        const char *profile;
        const char *message;
    } cases[] = {
        {"text file", out("out.txt"), good, "standard", "ADIFファイル（.adiまたは.adif）を選んでください。"},
        {"no extension", out("out"), good, "standard", "ADIFファイル（.adiまたは.adif）を選んでください。"},
        {"monthly log", month, good, "standard",
         "元のADIFログには上書きできません。別の保存先を選んでください。"},
        {"monthly log by another way", root.path("logdata/../logdata/202401.adi"), good, "standard",
         "元のADIFログには上書きできません。別の保存先を選んでください。"},
        {"link to the monthly log", out("link-to-month.adi"), good, "standard",
         "元のADIFログには上書きできません。別の保存先を選んでください。"},
        {"no records", other, {}, "standard", "出力するQSOを1件以上選択してください。"},
        {"record without time", other, timeless, "standard", "日時のないQSOはADIF出力できません。"},
        {"record the profile cannot carry", other, bad_age, "zlog_jarl",
         "QX2DEF/P: JARL WW RTTYの受信番号は年齢の1～2桁で指定してください。"},
        {"unknown profile", other, good, "hamlog", "ADIF出力形式が不正です。"},
    };
    // Read once before the loop, so damage done by any row shows up in that row and in those after
    // it.
    const QByteArray month_bytes = read_file(month);
    for (const Case &c : cases) {
        EXPECT_EQ(error_of([&] { export_adif(c.path, c.records, {month}, c.profile); }), c.message) << c.what;
        EXPECT_EQ(read_file(month), month_bytes) << c.what;
        EXPECT_EQ(read_file(other), "old contents") << c.what;
        EXPECT_EQ(folder_entries(root.path()),
                  QStringList({"keep.adi", "link-to-month.adi", "logdata", "var"}))
            << c.what;
        // The log folder is checked separately, as a lock or temporary file next to the month file
        // would not show in the listing above.
        EXPECT_EQ(folder_entries(root.path("logdata")), QStringList({"202401.adi"})) << c.what;
    }
}

TEST_F(AdifExportTest, FailedWriteLeavesTheDestinationAsItWas)
{
    const QString target = out("keep.adi");
    write_file(target, "old contents");
    // The steps follow the order of a write. Failing at each in turn covers the time before the
    // new file exists, while it is filled, and just before it takes the old one's place.
    for (const char *step : {"open", "write", "fsync", "rename"}) {
        // The step is captured by value, and the hook throws only for the matching operation, so
        // the steps before it run for real.
        log_files::set_fault_hook([step](std::string_view op, const QString &) {
            if (op == step)
                throw IoError(QStringLiteral("No space left on device"));
        });
        EXPECT_EQ(error_of([&] { export_adif(target, two_qsos()); }), "No space left on device") << step;
        log_files::set_fault_hook({});
        EXPECT_EQ(read_file(target), "old contents") << step;
        // Whatever the export had created before the failure must be gone again, not only the old
        // contents kept.
        EXPECT_EQ(folder_entries(root.path()), QStringList({"keep.adi", "var"})) << step;
    }
    // A folder that does not exist: the platform's error, nothing created.
    const QString error = error_of([&] { export_adif(out("missing/x.adi"), two_qsos()); });
    EXPECT_TRUE(error.contains("missing")) << qPrintable(error);
    EXPECT_EQ(folder_entries(root.path()), QStringList({"keep.adi", "var"}));
    // A destination that is a folder is not replaced.
    QDir(root.path()).mkdir("folder.adi");
    // The helper returns this text when nothing was thrown, so the check asks for some error
    // without fixing its wording, which comes from the platform.
    EXPECT_NE(error_of([&] { export_adif(out("folder.adi"), two_qsos()); }), "(no error)");
    EXPECT_TRUE(QFileInfo(out("folder.adi")).isDir());
    EXPECT_EQ(folder_entries(root.path()), QStringList({"folder.adi", "keep.adi", "var"}));
}

TEST_F(AdifExportTest, ALinkToAnotherFileIsWrittenThrough)
{
    const QString real = out("real.adi");
    write_file(real, "old contents");
    ASSERT_TRUE(QFile::link(real, out("link.adi")));
    export_adif(out("link.adi"), two_qsos());
    EXPECT_EQ(S(read_file(real)), S(expected_file("standard.adi")));
    // If the finished file were renamed onto the link's own name, the link would turn into a
    // regular file and real.adi would keep its old contents. Together the two checks exclude that.
    EXPECT_TRUE(QFileInfo(out("link.adi")).isSymLink());
}

TEST_F(AdifExportTest, OutsideReaderReadsTheZlogFields)
{
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    // An empty path means node was not found; the test is then skipped, because the outside reader
    // cannot run without it.
    if (node.isEmpty())
        GTEST_SKIP() << "node is not installed";
    std::vector<QSORecord> qsos = two_qsos();
    // This profile needs a zone from 1 to 40, optionally followed by a state. One QSO has both and
    // the other only a zone, so the state field is tested as present and as absent.
    qsos[0].rcvd = "05 ma";
    qsos[1].rcvd = "25";
    const QString path = out("cqww.adi");
    export_adif(path, qsos, {}, "zlog_cqww");

    QProcess p;
    p.start(node, {source_dir() + "/tests/logbook/outside_reader/read_adif.js", path});
    // Waits at most 30 seconds, so a hanging script fails the test instead of blocking the whole
    // run.
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const Json outside = Json::parse(p.readAllStandardOutput().toStdString());
    const auto spans = record_spans(QString::fromUtf8(read_file(path)));
    ASSERT_EQ(outside.size(), 2u);
    ASSERT_EQ(spans.size(), 2u);
    for (size_t i = 0; i < spans.size(); ++i) {
        // Rebuilds each record as an object with lower-case field names, the form the script
        // prints, so the two readers can be compared field by field.
        Json ours = Json::object();
        for (const AdifToken &t : spans[i].tokens)
            ours[t.name.toLower().toStdString()] = t.value.toStdString();
        // An empty difference means that neither side has a field the other lacks, and that the
        // values are equal.
        EXPECT_EQ(Json::diff(ours, outside[i]), Json::array()) << ours.dump() << " vs " << outside[i].dump();
    }
    EXPECT_EQ(outside[0]["cqz"], "5");
    EXPECT_EQ(outside[0]["state"], "MA");
    EXPECT_EQ(outside[0]["contest_id"], "CQ-WW-RTTY");
    // The comment still carries the exchange as entered, "05 ma", although the zone and state
    // fields hold 5 and MA.
    EXPECT_EQ(outside[0]["comment"], "RAVELK SENT=001 RCVD=05 ma MYCALL=JX1OWN");
    EXPECT_EQ(outside[1]["cqz"], "25");
    EXPECT_FALSE(outside[1].contains("state"));
}
