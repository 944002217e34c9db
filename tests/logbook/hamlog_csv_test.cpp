// HAMLOG CSV: the row of a QSO in Japan Standard Time, the CP932 file
// against a hand-written expected file (encoded by iconv), every refusal
// naming the QSO and field, and a failed write that leaves nothing behind.
#include "core/cp932.h"
#include "logbook/export_support.h"
#include "logbook/hamlog_csv.h"
#include "logbook/log_files.h"
#include "logbook/logbook_support.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace ravelk;
using namespace ravelk::test;

namespace
{

// The conversion keeps the length, so zero bytes take part in the comparison too, and gtest prints
// a mismatch as text.
std::string S(const QByteArray &b)
{
    return b.toStdString();
}

// The two QSOs behind exports/hamlog.csv: a change here needs the same change in that file. The
// second one carries what a CSV writer can get wrong, a quote that has to be doubled and kanji
// that take two bytes each in CP932.
std::vector<QSORecord> file_qsos()
{
    return {written_qso(), make_qso("QX3GHI")
                               .at(utc_at(2024, 3, 10, 12, 0, 59))
                               .freq(14'000'000)
                               .rst("599", "5NN")
                               .sent("A\"B")
                               .rcvd(QString::fromUtf8("東京都"))};
}

class HamlogTest : public ::testing::Test
{
protected:
    // The hook belongs to the process, not to the fixture. It is cleared here as well as in the
    // test body, because a throwing or aborted test would otherwise leave later writes failing.
    void TearDown() override { log_files::set_fault_hook({}); }
    ScratchRoot root;
};

} // namespace

TEST(HamlogRow, Fields)
{
    // In the first case 15:30:59 UTC plus nine hours is 00:30:59 on 1 February, so the row holds
    // "24/02/01" and "00:30J": the seconds are cut off, not rounded. The last case is 01:02 at
    // UTC-5, which is 06:02 UTC and 15:02 JST. Frequencies lose their trailing zeros, so
    // 14'000'000 Hz becomes "14", and the call is upper-cased while the station callsign stays as
    // typed.
    struct Case {
        const char *what;
        QSORecord qso;
        bool include_station;
        QStringList row;
    } cases[] = {
        {"JST crosses the day and month",
         make_qso("qx1abc")
             .at(utc_at(2024, 1, 31, 15, 30, 59))
             .freq(7'045'000)
             .sent("001")
             .rcvd("123")
             .station("JX1OWN"),
         true,
         {"QX1ABC", "24/02/01", "00:30J", "599", "599", "7.045", "RTTY", "", "", "", "", "",
          "SENT:001 RCVD:123", "MYCALL:JX1OWN", ""}},
        {"whole megahertz, no sent exchange, station left out",
         make_qso("QX2DEF").at(utc_at(2023, 12, 31, 14, 59)).freq(14'000'000).rcvd("123").station("JX1OWN"),
         false,
         {"QX2DEF", "23/12/31", "23:59J", "599", "599", "14", "RTTY", "", "", "", "", "", "RCVD:123", "",
          ""}},
        {"no exchanges, no station callsign, a time without zone counts as UTC",
         make_qso("QX3GHI").at(QDateTime(QDate(2099, 6, 1), QTime(0, 0))).freq(10'368'100'000),
         true,
         {"QX3GHI", "99/06/01", "09:00J", "599", "599", "10368.1", "RTTY", "", "", "", "", "", "", "", ""}},
        {"a time in another zone",
         make_qso("QX4JKL")
             .at(QDateTime(QDate(2024, 5, 5), QTime(1, 2), QTimeZone(-5 * 3600)))
             .freq(1'800'001)
             .station("jx1own/1"),
         true,
         {"QX4JKL", "24/05/05", "15:02J", "599", "599", "1.800001", "RTTY", "", "", "", "", "", "",
          "MYCALL:jx1own/1", ""}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hamlog_csv::hamlog_row(c.qso, c.include_station), c.row) << c.what;
    // The column names and the rows have to agree on 15 columns, since the row is compared as a
    // plain list without names.
    EXPECT_EQ(hamlog_csv::FIELDS.size(), 15u);
}

TEST(HamlogRow, RefusalsNameTheQsoAndField)
{
    const QString sixty(60, u'1');
    // Twenty kanji are 40 bytes in CP932 but 60 in UTF-8. With "RCVD:" in front that makes 45 or
    // 65, so the accepted case below shows that the limit of 56 is counted in CP932 bytes.
    const QString kanji20 = QString::fromUtf8("東京都千代田区丸の内一丁目九番地一号二十三").left(20);
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    // The byte limit covers the labels as well. With 44 nines sent and "1" received, "SENT:" 5 +
    // 44 + a space + "RCVD:" 5 + 1 is exactly 56 and passes; one more nine is refused. In the same
    // way "MYCALL:" takes 7 bytes and leaves 49 for the station callsign. Where two rules are
    // broken, the line break is reported before the length.
    struct Case {
        const char *what;
        QString call;
        std::optional<std::int64_t> hz;
        bool timed;
        QString sent;
        QString rcvd;
        QString station;
        const char *message; // empty: the row is accepted
    } cases[] = {
        {"no frequency", "QX1ABC", std::nullopt, true, "", "", "",
         "HAMLOG出力にはCALL・日時・周波数が必要です。"},
        {"zero frequency", "QX1ABC", 0, true, "", "", "", "HAMLOG出力にはCALL・日時・周波数が必要です。"},
        {"no time", "QX1ABC", 7'045'000, false, "", "", "", "HAMLOG出力にはCALL・日時・周波数が必要です。"},
        {"blank call", "  ", 7'045'000, true, "", "", "", "HAMLOG出力にはCALL・日時・周波数が必要です。"},
        {"line break in the call", "QX1\nABC", 7'045'000, true, "", "", "",
         "QX1\nABC: Callに改行があります。"},
        {"emoji in the exchange", "qx1abc", 7'045'000, true, "", emoji, "",
         "qx1abc: Remarks1にHAMLOGで扱えない文字があります。"},
        {"character outside CP932 in the call", QString::fromUtf8("QX1éBC"), 7'045'000, true, "", "", "",
         "QX1éBC: CallにHAMLOGで扱えない文字があります。"},
        {"60 ASCII characters", "qx1abc", 7'045'000, true, "", sixty, "",
         "qx1abc: Remarks1が56バイトを超えています。元ログで内容を確認してください。"},
        {"line break before the byte count", "qx1abc", 7'045'000, true, "1\r", sixty, "",
         "qx1abc: Remarks1に改行があります。"},
        {"20 kanji in 40 bytes", "qx1abc", 7'045'000, true, "", kanji20, "", ""},
        {"56 bytes", "qx1abc", 7'045'000, true, QString(44, u'9'), "1", "", ""},
        {"57 bytes", "qx1abc", 7'045'000, true, QString(45, u'9'), "1", "",
         "qx1abc: Remarks1が56バイトを超えています。元ログで内容を確認してください。"},
        {"station callsign too long", "qx1abc", 7'045'000, true, "", "", QString(50, u'J'),
         "qx1abc: Remarks2が56バイトを超えています。元ログで内容を確認してください。"},
        {"station callsign of 49 characters", "qx1abc", 7'045'000, true, "", "", QString(49, u'J'), ""},
    };
    for (const Case &c : cases) {
        QSORecord q = make_qso(c.call)
                          .at(utc_at(2024, 1, 1, 0, 0))
                          .freq(c.hz)
                          .sent(c.sent)
                          .rcvd(c.rcvd)
                          .station(c.station);
        // The time is taken away after building, so the untimed case differs from the others in
        // nothing else.
        if (!c.timed)
            q.when_utc.reset();
        // An empty message stands for an accepted row. The refusals quote the call as the record
        // holds it, "qx1abc", although the row itself would show it in upper case.
        EXPECT_EQ(error_of([&] { hamlog_csv::hamlog_row(q); }),
                  *c.message ? QString::fromUtf8(c.message) : "(no error)")
            << c.what;
    }
    // The station callsign does not count when it is not wanted.
    QSORecord q =
        make_qso("qx1abc").at(utc_at(2024, 1, 1, 0, 0)).freq(7'045'000).station(QString(80, u'J') + emoji);
    // This callsign is both too long and outside CP932, so an empty column 13 without an error
    // means it was left out before either check.
    EXPECT_EQ(hamlog_csv::hamlog_row(q, false)[13], "");
}

TEST_F(HamlogTest, WritesTheExpectedFile)
{
    // The upper-case extension must pass the .csv check too.
    const QString path = root.path("out.CSV");
    hamlog_csv::export_hamlog(path, file_qsos(), {}, true);
    const QByteArray bytes = read_file(path);
    EXPECT_EQ(S(bytes), S(expected_file("hamlog.csv")));
    // Read back: 15 quoted fields per row, the kanji intact.
    const std::optional<QString> text = cp932::decode_strict(bytes);
    // An assertion rather than an expectation, because the text is dereferenced right after it.
    ASSERT_TRUE(text);
    const QStringList rows = text->split(QStringLiteral("\r\n"));
    // Both rows end in CR LF, so splitting two rows gives three parts, the last one empty. There
    // is no heading row.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[2], "");
    EXPECT_TRUE(rows[1].contains(QString::fromUtf8("\"SENT:A\"\"B RCVD:東京都\"")));
    // The listing includes hidden entries and would show a temporary file left beside the result.
    EXPECT_EQ(folder_entries(root.path()), QStringList({"out.CSV", "var"}));
}

TEST_F(HamlogTest, RefusalsAndFailedWritesLeaveNoFile)
{
    ADIFLog log(root.path("logdata"));
    // append returns the path of the month file it wrote, which is then passed on as a protected
    // path.
    const QString month = log.append(make_qso("QX1ABC").at(utc_at(2024, 1, 5, 0, 0)).freq(7'045'000));
    const QString target = root.path("keep.csv");
    write_file(target, "old contents");
    write_file(root.path("logdata/old.csv"), "a log kept as CSV");
    std::vector<QSORecord> bad = file_qsos();
    // The first record stays valid and the second loses its frequency, so the refusal has to come
    // before the target is replaced, not halfway through the rows.
    bad[1].freq_hz.reset();
    // The protected case spells the path with "./" while the protected list holds it without, so
    // comparing the two as plain text would let the overwrite through.
    struct Case {
        const char *what;
        QString path;
        std::vector<QSORecord> records;
        const char *message;
    } cases[] = {
        {"not csv", root.path("out.adi"), file_qsos(), "CSVファイル（.csv）を選んでください。"},
        {"protected", root.path("logdata/./old.csv"), file_qsos(), "元のログには上書きできません。"},
        {"no records", target, {}, "交信を1件以上選択してください。"},
        {"second QSO refused", target, bad, "HAMLOG出力にはCALL・日時・周波数が必要です。"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(error_of([&] {
                      hamlog_csv::export_hamlog(c.path, c.records, {month, root.path("logdata/old.csv")});
                  }),
                  c.message)
            << c.what;
        EXPECT_EQ(read_file(target), "old contents") << c.what;
        EXPECT_EQ(read_file(root.path("logdata/old.csv")), "a log kept as CSV") << c.what;
        EXPECT_EQ(folder_entries(root.path()), QStringList({"keep.csv", "logdata", "var"})) << c.what;
    }
    // A failure at any of these four steps must leave the old target in place and no temporary
    // file behind. Even a failed rename, when the new bytes are already written, changes nothing
    // the user can see.
    for (const char *step : {"open", "write", "fsync", "rename"}) {
        log_files::set_fault_hook([step](std::string_view op, const QString &) {
            if (op == step)
                throw IoError(QStringLiteral("Input/output error"));
        });
        EXPECT_EQ(error_of([&] { hamlog_csv::export_hamlog(target, file_qsos()); }), "Input/output error")
            << step;
        log_files::set_fault_hook({});
        EXPECT_EQ(read_file(target), "old contents") << step;
        EXPECT_EQ(folder_entries(root.path()), QStringList({"keep.csv", "logdata", "var"})) << step;
    }
    // The same target is written successfully once the hook is gone. This also shows that the
    // defaults of the last two arguments give the same bytes as no protected paths with the
    // station included.
    hamlog_csv::export_hamlog(target, file_qsos());
    EXPECT_EQ(S(read_file(target)), S(expected_file("hamlog.csv")));
}
