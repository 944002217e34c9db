#include "core/error.h"
#include "core/i18n.h"
#include "logbook/adif.h"
#include "logbook/log_files.h"
#include "logbook/logbook_support.h"
#include "support/qso_builder.h"
#include "support/error_of.h"
#include "support/test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QFileInfo>
#include <QLockFile>
#include <QMap>
#include <functional>
#include <gtest/gtest.h>

using namespace ravelk;
using ravelk::test::error_of;
using ravelk::test::read_file;
using ravelk::test::write_file;

namespace {

std::string S(const QByteArray &b) { return b.toStdString(); }

QDateTime utc(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
}

QSORecord qso(const QString &call, const QDateTime &when, std::optional<std::int64_t> hz = 7'045'000)
{
    return test::make_qso(call).at(when).freq(hz);
}

QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

class AdifLogTest : public ::testing::Test {
protected:
    void TearDown() override { log_files::set_fault_hook({}); }
    QString logdir() const { return root.path("logdata"); }
    QString file(const QString &name) const { return QDir(logdir()).filePath(name); }
    QStringList backups() const { return entries(file("backups")); }
    ravelk::test::ScratchRoot root;
    ADIFLog log{root.path("logdata")};
};

const QByteArray HEADER = "<ADIF_VER:5>3.1.7 <PROGRAMID:6>RAVELK <PROGRAMVERSION:4>1.29 <EOH>\r\n";

} // namespace

TEST_F(AdifLogTest, AppendGoesToTheUtcMonthFile)
{
    EXPECT_TRUE(QFileInfo(logdir()).isDir());
    const QString jan = log.append(qso("qx1abc", utc(2024, 1, 31, 23, 59, 59)));
    EXPECT_EQ(jan, file("202401.adi"));
    // 08:30 JST on 1 February is still January in UTC.
    EXPECT_EQ(log.append(qso("QX2DEF", QDateTime(QDate(2024, 2, 1), QTime(8, 30), QTimeZone(9 * 3600)))), jan);
    EXPECT_EQ(log.append(qso("QX3GHI", utc(2024, 2, 1, 0, 0, 0))), file("202402.adi"));
    EXPECT_EQ(S(read_file(jan)), S(HEADER +
                                  "<CALL:6>QX1ABC <QSO_DATE:8>20240131 <TIME_ON:6>235959 <MODE:4>RTTY <RST_SENT:3>599 "
                                  "<RST_RCVD:3>599 <BAND:3>40m <FREQ:5>7.045 <EOR>\r\n"
                                  "<CALL:6>QX2DEF <QSO_DATE:8>20240131 <TIME_ON:6>233000 <MODE:4>RTTY <RST_SENT:3>599 "
                                  "<RST_RCVD:3>599 <BAND:3>40m <FREQ:5>7.045 <EOR>\r\n"));
    // A record without time takes now_local; an empty file gets the header
    // first, a non-empty one never a second.
    write_file(file("202403.adi"), "");
    QSORecord untimed = qso("QX4JKL", utc(2024, 1, 1, 0, 0));
    untimed.when_utc.reset();
    EXPECT_EQ(log.append(untimed, utc(2024, 3, 5, 6, 7, 8)), file("202403.adi"));
    EXPECT_FALSE(untimed.when_utc.has_value());
    log.append(qso("QX5MNO", utc(2024, 3, 6, 0, 0)));
    const QByteArray march = read_file(file("202403.adi"));
    EXPECT_TRUE(march.startsWith(HEADER));
    EXPECT_EQ(march.count("<EOH>"), 1);
    EXPECT_TRUE(march.contains("<QSO_DATE:8>20240305 <TIME_ON:6>060708"));
    // ensure_file writes the header into a missing or empty file only.
    EXPECT_EQ(log.ensure_file(utc(2024, 4, 1, 0, 0)), file("202404.adi"));
    EXPECT_EQ(S(read_file(file("202404.adi"))), S(HEADER));
    log.ensure_file(utc(2024, 4, 1, 0, 0));
    EXPECT_EQ(S(read_file(file("202404.adi"))), S(HEADER));
}

TEST_F(AdifLogTest, AppendStartsOnANewLineAndUsesAMonthFileOfAnyCase)
{
    write_file(file("202405.ADI"), "<CALL:3>AB1 <EOR>");
    EXPECT_EQ(log.path_for(utc(2024, 5, 2, 0, 0)), file("202405.ADI"));
    EXPECT_EQ(log.append(qso("QX1ABC", utc(2024, 5, 2, 0, 0))), file("202405.ADI"));
    EXPECT_FALSE(QFileInfo::exists(file("202405.adi")));
    const QByteArray bytes = read_file(file("202405.ADI"));
    EXPECT_TRUE(bytes.startsWith("<CALL:3>AB1 <EOR>\r\n<CALL:6>QX1ABC "));
    EXPECT_EQ(log.load_recent({}, std::nullopt).size(), 2u);
}

TEST_F(AdifLogTest, AppendRefusesAFileWithATornEnd)
{
    struct Case {
        const char *tail;
        bool refused;
    } cases[] = {
        {"<CALL:6>QX1", true},                       // torn inside a value
        {"<CALL:6>QX1ABC <QSO_DA", true},            // torn inside a tag
        {"<CALL:6>QX1ABC <QSO_DATE:8>20240102", true}, // record without its end
        {"<COMMENT:20>note <EOR>", true},            // a value that runs past the end
        {"<COMMENT:5><EOR>", true},                  // "<EOR>" as a value, no record end
        {"<CALL:6>QX1ABC <EOR>", false},
        {"<call:6>QX1ABC <eor>  \r\n\r\n", false},
        {"", false},                                 // header only
        // Tags without a length and text after the last record are no record.
        {"<CALL:6>QX1ABC <EOR>\r\n<APP_LoTW_EOF>\r\n", false},
        {"<CALL:6>QX1ABC <EOR>\r\n<EOF>", false},
        {"<CALL:6>QX1ABC <EOR>\r\nend of export\r\n", false},
        {"<APP_LoTW_EOF> <CALL:6>QX1ABC", true},      // a field after the end tag
    };
    for (const Case &c : cases) {
        const QByteArray before = HEADER + "<CALL:6>QX9ZZZ <EOR>\r\n" + c.tail;
        write_file(file("202406.adi"), before);
        const QString error = error_of([&] { log.append(qso("QX1NEW", utc(2024, 6, 3, 0, 0))); });
        if (c.refused) {
            EXPECT_TRUE(error.contains("202406.adi")) << c.tail << " → " << error.toStdString();
            EXPECT_EQ(S(read_file(file("202406.adi"))), S(before)) << c.tail;
        } else {
            EXPECT_EQ(error, "(no error)") << c.tail;
            EXPECT_TRUE(read_file(file("202406.adi")).startsWith(before));
            log.load_recent(file("202406.adi"));
            EXPECT_TRUE(log.read_errors().isEmpty()) << c.tail;
        }
    }
    // A file with bad bytes elsewhere but a complete end still takes records
    // and keeps every byte it had.
    const QByteArray bad = HEADER + "<CALL:6>QX\xff\xfe" "AB <EOR>\r\n";
    write_file(file("202406.adi"), bad);
    log.append(qso("QX1NEW", utc(2024, 6, 3, 0, 0)));
    EXPECT_TRUE(read_file(file("202406.adi")).startsWith(bad));
}

// The end check judges the end as the reader reads it, and from any record
// boundary of the file it gives the answer of the whole file.
TEST(AdifEndState, JudgedAsTheReaderReadsItFromAnyRecordBoundary)
{
    const QByteArray rec1 = "<CALL:6>QX1ABC <QSO_DATE:8>20240102 <STX_STRING:3>東京都 <EOR>";
    const QByteArray rec2 = "<call:6>QX2DEF <srx_string:6>北海道札幌市 <comment:3>é€😀 <eor>";
    const QByteArray rec3 = "<CALL:6>QX3GHI <NOTES:10>こんにちは、世界です <EOR>";
    const QByteArray body = rec1 + "\r\n" + rec2 + "\r\n" + rec3;
    struct Case {
        const char *name;
        QByteArray bytes;
        AdifEnd whole;
    } cases[] = {
        {"CRLF", HEADER + body + "\r\n", AdifEnd::Complete},
        {"LF", HEADER + rec1 + "\n" + rec2 + "\n" + rec3 + "\n", AdifEnd::Complete},
        {"no trailing newline", HEADER + body, AdifEnd::Complete},
        {"trailing blanks", HEADER + body + " \t\r\n\r\n  ", AdifEnd::Complete},
        {"byte-order mark", "\xEF\xBB\xBF" + HEADER + body + "\r\n", AdifEnd::Complete},
        {"header only", HEADER, AdifEnd::Complete},
        {"empty", "", AdifEnd::Complete},
        {"only blanks", " \r\n\r\n", AdifEnd::Complete},
        {"one line", HEADER.trimmed() + " " + rec1 + " " + rec2 + " " + rec3, AdifEnd::Complete},
        // After the last record the reader finds no record in tags without
        // a length, text or blanks.
        {"service end tag", HEADER + body + "\r\n<APP_LoTW_EOF>\r\n", AdifEnd::Complete},
        {"end tag without newline", HEADER + body + "\r\n<EOF>", AdifEnd::Complete},
        {"text after the last record", HEADER + body + "\r\nexported 2024-01-02, 3 records\r\n", AdifEnd::Complete},
        {"a stray < after the last record", HEADER + body + "\r\n1 < 2\r\n", AdifEnd::Complete},
        {"records only (no header), end tag", rec1 + "\n" + rec3 + "\n<EOF>\n", AdifEnd::Complete},
        {"partial last record", HEADER + rec1 + "\r\n" + rec2 + "\r\n<CALL:6>QX3G", AdifEnd::Incomplete},
        {"torn inside a tag", HEADER + rec1 + "\r\n" + rec2 + "\r\n<CALL:6>QX3GHI <NOTE", AdifEnd::Incomplete},
        {"cut inside a character", HEADER + rec1 + "\r\n" + rec2 + "\r\n" + rec3.left(30), AdifEnd::Incomplete},
        {"a value runs over the end", HEADER + rec1 + "\r\n" + rec2 + "\r\n<CALL:3>AB1 <NOTES:20>note <EOR>\r\n",
         AdifEnd::Incomplete},
        {"<EOR> as a value", HEADER + rec1 + "\r\n" + rec2 + "\r\n<CALL:3>AB1 <NOTES:5><EOR>", AdifEnd::Incomplete},
        {"a last record without <EOR>", HEADER + body + "\r\n<CALL:3>AB1 <RST_SENT:3>599 \r\n", AdifEnd::Incomplete},
        {"a field after an end tag", HEADER + body + "\r\n<EOF> <CALL:3>AB1\r\n", AdifEnd::Incomplete},
        // A typed tag left open would take the next record's first tag as
        // its type and swallow the record.
        {"an open typed tag", HEADER + body + "\r\n<APP_X_NOTE:1:", AdifEnd::Incomplete},
        // A value holding record-like lines, the record not ended.
        {"record-like lines in a torn value",
         HEADER + rec1 + "\r\n<CALL:3>AB1 <NOTES:200>\n<CALL:5>FAKE0 <EOR>\n<CALL:5>FAKE1 <EOR>\n",
         AdifEnd::Incomplete},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(adif_end_state(c.bytes), c.whole);
        // The counting walk finds what the full parse finds.
        std::u32string text;
        try {
            text = log_files::decode_file_text(c.bytes);
        } catch (const ValueError &) {
            continue;
        }
        try {
            qsizetype counted_after = -1, parsed_after = -2;
            EXPECT_EQ(count_records(text, &counted_after), qsizetype(record_spans(text, &parsed_after).size()));
            EXPECT_EQ(counted_after, parsed_after);
        } catch (const ValueError &) {
            EXPECT_THROW(count_records(text), ValueError);
            continue;
        }
        // From every real delimiter the rest of the file gives the same
        // answer, and a complete end names the same last boundary.
        const AdifEndCheck whole = adif_end_check(c.bytes);
        const qsizetype skip = log_files::has_bom(c.bytes) ? 3 : 0;
        for (const AdifSpan &span : record_spans(text)) {
            const qsizetype at = skip + log_files::encode_utf8(std::u32string_view(text).substr(0, size_t(span.end))).size();
            const AdifEndCheck part = adif_end_check(QByteArrayView(c.bytes).sliced(at), false);
            EXPECT_EQ(part.state, c.whole) << "from byte " << at;
            if (c.whole == AdifEnd::Complete) {
                EXPECT_EQ(at + part.boundary, whole.boundary) << "from byte " << at;
            }
        }
    }
}

// Month files larger than the part the append reads first: once a load
// found the file's last record boundary, the append writes after a
// complete end whatever byte the part starts on, refuses a torn end, and
// reads the whole file when the part does not reach that boundary.
TEST_F(AdifLogTest, AppendChecksOnlyTheEndOfALargeMonthFile)
{
    // Records of multi-byte text.
    const QByteArray body = "<CALL:6>QX9ZZZ <QSO_DATE:8>20240801 <TIME_ON:6>000000 <NOTES:9>日本語のメモです。 <EOR>";
    struct Case {
        const char *name;
        QByteArray separator; // between records
        QByteArray end;       // after the last record
        bool refused;
    } cases[] = {
        {"CRLF", "\r\n", "\r\n", false},
        {"LF, no trailing newline", "\n", "", false},
        {"one line", " ", " ", false},
        {"partial last record", "\r\n", "\r\n<CALL:6>QX1ABC <NOTES:10>日本", true},
        {"a value runs over the end", "\r\n", "\r\n<CALL:3>AB1 <NOTES:30>日本語 <EOR>\r\n", true},
    };
    std::vector<QByteArray> reads;
    log_files::set_fault_hook([&](std::string_view op, const QString &path) {
        if (op == "read")
            reads.push_back(QFileInfo(path).fileName().toUtf8());
    });
    for (const Case &c : cases) {
        QByteArray records = HEADER;
        while (records.size() < 3 * ADIFLog::TAIL_WINDOW)
            records += body + c.separator;
        records.chop(c.separator.size());
        const QByteArray last = body + c.end;
        // Blanks before the last record move the first look's start onto
        // the first, second and third byte of a character.
        const qsizetype start = records.size() + c.separator.size() + last.size() - ADIFLog::TAIL_WINDOW;
        const qsizetype character = records.indexOf("日", start);
        for (int into = 0; into < 3; ++into) {
            SCOPED_TRACE(std::string(c.name) + ", first look starts at byte " + std::to_string(into) +
                         " of a character");
            const QByteArray before = records + c.separator + QByteArray(character + into - start, ' ') + last;
            ASSERT_EQ(before.at(before.size() - ADIFLog::TAIL_WINDOW), "日"[into]);
            write_file(file("202408.adi"), before);
            // A load reads the whole file and finds where its last record
            // ends; the append then needs only the file's end.
            log.load_recent(file("202408.adi"), std::nullopt, true);
            reads.clear();
            const QString error = error_of([&] { log.append(qso("QX1NEW", utc(2024, 8, 3, 0, 0))); });
            const QByteArray after = read_file(file("202408.adi"));
            if (c.refused) {
                EXPECT_TRUE(error.contains("202408.adi")) << error.toStdString();
                EXPECT_EQ(after, before);
                continue;
            }
            EXPECT_EQ(error, "(no error)");
            EXPECT_EQ(reads.size(), 1u); // one look at the end settled it
            ASSERT_TRUE(after.startsWith(before));
            const QByteArray added = after.mid(before.size());
            EXPECT_TRUE(added.startsWith(before.endsWith('\n') ? "<CALL:6>QX1NEW " : "\r\n<CALL:6>QX1NEW "))
                << added.left(20).toStdString();
            const auto loaded = log.load_recent(file("202408.adi"), std::nullopt, true);
            EXPECT_TRUE(log.read_errors().isEmpty());
            ASSERT_FALSE(loaded.empty());
            EXPECT_EQ(loaded.back().call, "QX1NEW");
            EXPECT_EQ(loaded.size(), std::size_t(before.count("<EOR>")) + 1);
        }
    }
    // A last record longer than the first look (a long note with line
    // breaks) makes the check read further back, and it still appends.
    const QByteArray note = QByteArray("ノート\r\n").repeated(20'000);
    const QByteArray long_last = HEADER + body + "\r\n<CALL:3>AB1 <NOTES:" +
                                 QByteArray::number(QString::fromUtf8(note).size()) + ">" + note + " <EOR>\r\n";
    write_file(file("202408.adi"), long_last);
    reads.clear();
    EXPECT_EQ(error_of([&] { log.append(qso("QX2NEW", utc(2024, 8, 4, 0, 0))); }), "(no error)");
    EXPECT_GT(reads.size(), 1u);
    EXPECT_EQ(log.load_recent(file("202408.adi"), std::nullopt, true).size(), 3u);
}

// Whatever size the append's first read of the file's end has, it refuses
// exactly the ends the whole file refuses and writes after every other
// one: each end shape at every window size, on a file the log never read
// and on one it read before another program wrote the end.
TEST_F(AdifLogTest, AppendGivesTheWholeFileAnswerAtEveryWindowSize)
{
    const QByteArray good = "<CALL:6>QX9ZZZ <EOR>\r\n";
    // A value holding record-like lines, the record not ended: its last
    // bytes look like two whole records.
    const QByteArray fixture = "<CALL:2>A1 <N:70>\n<CALL:4>FAK0 <EOR>\n<CALL:4>FAK1 <EOR>\n";
    ASSERT_EQ(fixture.size(), 56);
    const QByteArray fake_lines = "\n<CALL:4>FAK0 <EOR>\n<CALL:4>FAK1 <EOR>\n";
    struct Case {
        const char *name;
        QByteArray start; // what the log may have read
        QByteArray end;   // written after it
    } cases[] = {
        {"56 bytes: record-like lines in a torn value", "", fixture},
        {"torn value after a header", HEADER + good, "<CALL:3>AB1 <NOTES:90>" + fake_lines},
        {"record-like value, record not ended", HEADER + good,
         "<CALL:3>AB1 <NOTES:" + QByteArray::number(fake_lines.size()) + ">" + fake_lines + " <RST_SENT:3>599\n"},
        {"partial last record", HEADER + good, "<CALL:6>QX1"},
        {"open typed tag", HEADER + good, good + "<APP_X:1:"},
        {"complete", HEADER + good, good},
        {"multi-byte value", HEADER + good, "<CALL:3>AB1 <NOTES:6>日本語のメモ <EOR>\r\n"},
        {"service end tag", HEADER + good, good + "<APP_LoTW_EOF>\r\n"},
        {"end tag, no newline", HEADER + good, good + "<EOF>"},
        {"text after the last record", HEADER + good, good + "end of log\r\n"},
    };
    for (const Case &c : cases) {
        const QByteArray before = c.start + c.end;
        const AdifEnd whole = adif_end_state(before);
        for (const bool learned : {false, true}) {
            for (qint64 window = 1; window <= before.size() + 1; ++window) {
                SCOPED_TRACE(std::string(c.name) + (learned ? ", end written by another program" : ", never read") +
                             ", window " + std::to_string(window));
                QFile::remove(file("202408.adi"));
                ADIFLog fresh(logdir());
                fresh.set_tail_window(window);
                if (learned) {
                    write_file(file("202408.adi"), c.start);
                    fresh.load_recent(file("202408.adi"));
                    QFile other(file("202408.adi"));
                    ASSERT_TRUE(other.open(QIODevice::Append));
                    other.write(c.end);
                    other.close();
                } else {
                    write_file(file("202408.adi"), before);
                }
                const QString error = error_of([&] { fresh.append(qso("QX1NEW", utc(2024, 8, 3, 0, 0))); });
                const QByteArray after = read_file(file("202408.adi"));
                if (whole == AdifEnd::Incomplete) {
                    ASSERT_TRUE(error.contains("202408.adi")) << error.toStdString();
                    ASSERT_EQ(S(after), S(before));
                    continue;
                }
                ASSERT_EQ(error, "(no error)");
                ASSERT_TRUE(after.startsWith(before));
                const auto loaded = fresh.load_recent(file("202408.adi"), std::nullopt, true);
                ASSERT_TRUE(fresh.read_errors().isEmpty());
                ASSERT_EQ(loaded.size(), std::size_t(before.count("<EOR>") + 1));
                ASSERT_EQ(loaded.back().call, "QX1NEW");
                ASSERT_EQ(loaded.back().rst_sent, "599");
            }
        }
    }
}

// Appends one after another read only the end of the file once the log
// knows where its last record ends; any write by another program sends the
// next check back to the whole file.
TEST_F(AdifLogTest, AppendReadsTheWholeFileOnlyWhenItCannotProveTheEnd)
{
    std::vector<std::pair<std::string, qint64>> reads; // (operation, bytes of the file then)
    log_files::set_fault_hook([&](std::string_view op, const QString &path) {
        if (op == "read" && path.endsWith("202408.adi"))
            reads.emplace_back(std::string(op), QFileInfo(path).size());
    });
    log.set_tail_window(256);
    QByteArray bulk = HEADER;
    for (int i = 0; i < 200; ++i)
        bulk += "<CALL:6>QX9ZZZ <NOTES:20>a note of some length <EOR>\r\n";
    write_file(file("202408.adi"), bulk);
    const auto append = [&](const char *call) {
        reads.clear();
        EXPECT_EQ(error_of([&] { log.append(qso(call, utc(2024, 8, 3, 0, 0))); }), "(no error)");
        return reads.size();
    };
    EXPECT_EQ(append("QX1AAA"), 2u) << "a file the log never read: the end, then the whole file";
    EXPECT_EQ(append("QX1BBB"), 1u);
    EXPECT_EQ(append("QX1CCC"), 1u);
    // Another program writes a torn record.
    QFile other(file("202408.adi"));
    ASSERT_TRUE(other.open(QIODevice::Append));
    other.write("<CALL:3>AB1 <NOTES:99>\n<CALL:4>FAK0 <EOR>\n");
    other.close();
    reads.clear();
    EXPECT_TRUE(error_of([&] { log.append(qso("QX1DDD", utc(2024, 8, 3, 0, 0))); }).contains("202408.adi"));
    EXPECT_EQ(reads.size(), 2u);
    EXPECT_EQ(log.load_recent(file("202408.adi"), std::nullopt).size(), 0u) << "the torn file stays unreadable";
}

// A whole read of a month file (a load of the log, or of the newest months
// at start-up) teaches the log where the file's last record ends: the next
// append reads only the file's end, whatever the file holds after that
// record, a byte-order mark or values longer in bytes than in characters.
TEST_F(AdifLogTest, AnAppendAfterALoadReadsOnlyTheFilesEnd)
{
    std::size_t reads = 0;
    log_files::set_fault_hook([&](std::string_view op, const QString &path) {
        if (op == "read" && path.endsWith("202408.adi"))
            ++reads;
    });
    QByteArray bulk = HEADER;
    for (int i = 0; i < 100; ++i)
        bulk += "<CALL:6>QX9ZZZ <NOTES:12>日本語のメモを書いた記録 <EOR>\r\n";
    const struct {
        const char *name;
        QByteArray bytes;
    } files[] = {
        {"plain", bulk},
        {"byte-order mark", "\xEF\xBB\xBF" + bulk},
        {"end tag after the last record", bulk + "<APP_LoTW_EOF>\r\n"},
        {"text after the last record", bulk + "end of log"},
    };
    for (const auto &f : files) {
        for (const bool head : {false, true}) {
            SCOPED_TRACE(std::string(f.name) + (head ? ", start-up" : ", load"));
            write_file(file("202408.adi"), f.bytes);
            ADIFLog fresh(logdir());
            fresh.set_tail_window(1024); // well short of the file
            ASSERT_GT(f.bytes.size(), 4 * 1024);
            const std::size_t records = head ? fresh.load_head(1).newest.size()
                                             : fresh.load_recent(file("202408.adi"), std::nullopt).size();
            ASSERT_EQ(records, 100u);
            reads = 0;
            ASSERT_EQ(error_of([&] { fresh.append(qso("QX1AAA", utc(2024, 8, 3, 0, 0))); }), "(no error)");
            EXPECT_EQ(reads, 1u) << "only the end, proven by the boundary the load found";
            const auto loaded = fresh.load_recent(file("202408.adi"), std::nullopt, true);
            ASSERT_EQ(loaded.size(), 101u);
            EXPECT_EQ(loaded.back().call, "QX1AAA");
        }
    }
}

// The operator reads why a month file takes no record, or cannot be read,
// and what to do, in the language of the program.
TEST_F(AdifLogTest, RefusalsNameTheFileAndTheRemedyInTheOperatorsLanguage)
{
    struct Restore {
        ~Restore() { i18n::configure(QStringLiteral("ja"), test::source_dir() + QStringLiteral("/language")); }
    } restore;
    // A preamble with one Latin-1 byte, as a logger exported it.
    const QByteArray latin1 = "Exported by a logger \xA9 2024\r\n" + HEADER +
                              "<CALL:6>QX1ABC <QSO_DATE:8>20240901 <TIME_ON:4>1200 <EOR>\r\n";
    const qsizetype bad_at = latin1.indexOf('\xA9');
    struct Language {
        const char *code;
        const char *torn;
        const char *not_utf8;
        const char *remedy;
    } languages[] = {
        {"en", "does not end with a complete record", "not UTF-8 text", "move it out of the log folder"},
        {"ja", "完全な記録で終わっていない", "UTF-8のテキストではありません", "ログフォルダ"},
    };
    for (const Language &l : languages) {
        SCOPED_TRACE(l.code);
        i18n::configure(QString::fromUtf8(l.code), test::source_dir() + QStringLiteral("/language"));
        write_file(file("202406.adi"), HEADER + "<CALL:6>QX1ABC <NOTES:20>torn");
        const QString torn = error_of([&] { log.append(qso("QX1NEW", utc(2024, 6, 3, 0, 0))); });
        EXPECT_TRUE(torn.contains(QString::fromUtf8(l.torn))) << torn.toStdString();
        EXPECT_TRUE(torn.contains(QDir::toNativeSeparators(file("202406.adi")))) << torn.toStdString();
        QFile::remove(file("202406.adi"));

        write_file(file("202409.adi"), latin1);
        log.load_recent({}, std::nullopt);
        ASSERT_EQ(log.read_errors().size(), 1);
        const QString error = log.read_errors().front();
        EXPECT_TRUE(error.startsWith("202409.adi: ")) << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromUtf8(l.not_utf8))) << error.toStdString();
        EXPECT_TRUE(error.contains("0xA9")) << error.toStdString();
        EXPECT_TRUE(error.contains(QString::number(bad_at))) << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromUtf8(l.remedy))) << error.toStdString();
        EXPECT_TRUE(error.contains(QDir::toNativeSeparators(logdir()))) << error.toStdString();
        QFile::remove(file("202409.adi"));
    }
    // The position counts from the file's first byte, a byte-order mark too.
    write_file(file("202409.adi"), "\xEF\xBB\xBF" + latin1);
    log.load_recent({}, std::nullopt);
    ASSERT_EQ(log.read_errors().size(), 1);
    EXPECT_TRUE(log.read_errors().front().contains(QString::number(bad_at + 3))) << log.read_errors().front().toStdString();
}

// The start-up's quick look at a long log: the newest files read, the
// older ones only counted. Whatever the files hold, the count is what
// reading them gives, and the two parts make up the whole log.
TEST_F(AdifLogTest, LogHeadCountsWhatReadingGivesAndMakesUpTheWholeLog)
{
    const QByteArray rec = "<CALL:6>QX1ABC <QSO_DATE:8>20240102 <TIME_ON:4>1200 <EOR>\r\n";
    const struct {
        const char *name;
        QByteArray bytes;
    } files[] = {
        {"202301.adi", HEADER + rec + rec},
        {"202302.adi", "\xEF\xBB\xBF" + HEADER + rec},                                    // byte-order mark
        {"202303.adi", "<call:6:S>qx2abc <eor>\n<CALL:0> <EOR>\n<NOTE:1>x <EOR>\n"},      // type, empty, no CALL
        {"202304.adi", "<CALL:3>AB1 <CALL:0> <EOR> <CALL:0> <CALL:3>AB2 <EOR> <CALL:3>AB3"}, // last CALL wins; no end
        {"202305.adi", "<CALL:3>AB1 <EOH> <CALL:3>AB2 <EOR>"},                             // a header resets
        {"202306.adi", "<NOTES:4>😀é€日<CALL:3>AB1 <EOR> <CALL:2>日本<EOR>"},              // lengths in code points
        {"202307.adi", "<CALL:3>AB1 <NOTES:9>x<EOR>"},                                     // runs past the end
        {"202308.adi", "<CALL:3>AB1 <EOR>\r\n<CALL:3>A\xC0\xAF <EOR>"},                   // overlong UTF-8
        {"202309.adi", "<CALL:3>AB1 <EOR>\r\n<CALL:3>AB\xED\xA0\x80 <EOR>"},               // a surrogate
        {"202310.adi", "<CALL:3>AB1 <EOR>\r\n<NOTES:2>\xE6\x97"},                          // cut inside a character
        {"202311.adi", ""},
        {"202312.adi", HEADER},
        {"EXPORT.ADI", rec}, // any .adi of the folder, sorted after the months
    };
    for (const auto &f : files) {
        write_file(file(f.name), f.bytes);
        SCOPED_TRACE(f.name);
        const LogFiles read = read_log_files({file(f.name)});
        qsizetype counted = -1;
        try {
            counted = count_qsos_in_file(f.bytes);
        } catch (const ValueError &) {
        }
        if (read.errors.isEmpty()) {
            EXPECT_EQ(counted, qsizetype(read.records.size()));
            EXPECT_EQ(count_qsos(log_files::decode_file_text(f.bytes)), counted);
        } else {
            EXPECT_EQ(counted, -1) << "a file that cannot be read is not counted";
        }
    }
    const auto whole = log.load_recent({}, std::nullopt, true);
    const QStringList whole_errors = log.read_errors();
    ASSERT_EQ(whole_errors.size(), 4);
    for (const qsizetype latest : {0, 1, 2, 4, 5, 1000}) {
        SCOPED_TRACE("latest " + std::to_string(latest));
        LogHead head = log.load_head(latest);
        EXPECT_TRUE(head.newest.size() >= std::min<std::size_t>(std::size_t(latest), whole.size()));
        const LogFiles older = read_log_files(head.older);
        EXPECT_EQ(head.older_records, older.records.size());
        std::vector<QSORecord> joined = older.records;
        joined.insert(joined.end(), head.newest.begin(), head.newest.end());
        ASSERT_EQ(joined.size(), whole.size());
        for (std::size_t i = 0; i < whole.size(); ++i) {
            EXPECT_EQ(joined[i], whole[i]) << i;
            EXPECT_EQ(joined[i].source_path, whole[i].source_path) << i;
            EXPECT_EQ(joined[i].source_index, whole[i].source_index) << i;
        }
        EXPECT_EQ(older.errors + head.newest_errors, whole_errors);
        EXPECT_EQ(log.read_errors(), head.newest_errors);
    }
}

TEST_F(AdifLogTest, AppendFailureLeavesTheFileAsItWas)
{
    log.append(qso("QX1ABC", utc(2024, 7, 1, 0, 0)));
    const QByteArray before = read_file(file("202407.adi"));
    log_files::set_fault_hook([](std::string_view op, const QString &) {
        if (op == "fsync")
            throw IoError(QStringLiteral("No space left on device"));
    });
    EXPECT_EQ(error_of([&] { log.append(qso("QX2DEF", utc(2024, 7, 2, 0, 0))); }), "No space left on device");
    log_files::set_fault_hook({});
    EXPECT_EQ(S(read_file(file("202407.adi"))), S(before));
}

TEST_F(AdifLogTest, LoadReadsFieldsProvenanceAndErrors)
{
    const QByteArray jan = "\xEF\xBB\xBF" "free text <EOH>\r\n"
                           "<NOTE:1>x <EOR>\r\n"                                           // 0: no CALL
                           "<call:6>qx1abc <qso_date:8>20240105 <time_on:4>1234 <FREQ:9>7.0450009 "
                           "<BAND:3>40M <RST_SENT:0> <STX:3>007 <SRX_STRING:0> <SRX:2>12 <EOR>\r\n" // 1
                           "<CALL:0> <EOR>\r\n"                                            // 2: empty CALL
                           "<CALL:6>QX2DEF <CALL:6>QX3GHI <QSO_DATE:8>20240104 <TIME_ON:6>000000 "
                           "<FREQ:5>7,045 <STATION_CALLSIGN:6>JX1OWN <EOR>\r\n"              // 3
                           "<CALL:6>QX4JKL <QSO_DATE:8>20240230 <TIME_ON:6>000000 <EOR>\r\n" // 4: no valid date
                           "<CALL:6>QX5MNO <EOR>";                                         // 5
    write_file(file("202401.adi"), jan);
    write_file(file("202402.adi"), "<CALL:20>QX1ABC <EOR>\r\n");         // truncated
    write_file(file("202403.adi"), "<CALL:6>QX\xC0\xAF" "BC <EOR>\r\n"); // overlong UTF-8
    write_file(file("export.ADI"), "<CALL:6>QX6PQR <QSO_DATE:8>20230101 <TIME_ON:6>000000 <EOR>");
    write_file(file("notes.txt"), "<CALL:6>QX7STU <EOR>");
    const QByteArray bad_before = read_file(file("202403.adi"));

    const auto all = log.load_recent({}, std::nullopt, true);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(log.read_errors().size(), 2);
    EXPECT_TRUE(log.read_errors().at(0).startsWith("202402.adi: "));
    EXPECT_EQ(log.read_errors().at(0), "202402.adi: " + tr("ADIFフィールドが途中で切れています。"));
    EXPECT_TRUE(log.read_errors().at(1).startsWith("202403.adi: "));
    EXPECT_EQ(S(read_file(file("202403.adi"))), S(bad_before));

    const QSORecord &a = all[0];
    EXPECT_EQ(a.call, "qx1abc");
    EXPECT_EQ(a.source_index, 1);
    EXPECT_EQ(a.when_utc, utc(2024, 1, 5, 12, 34, 0));
    EXPECT_EQ(a.freq_hz, 7'045'000);
    EXPECT_EQ(a.stored_band, "40m");
    EXPECT_EQ(a.rst_sent, "");
    EXPECT_EQ(a.rst_rcvd, "599");
    EXPECT_EQ(a.sent, "007");
    EXPECT_EQ(a.rcvd, "");
    EXPECT_EQ(a.source_path, QFileInfo(file("202401.adi")).canonicalFilePath());
    EXPECT_EQ(a.source_hash, log_files::sha256_hex(jan));
    const QSORecord &b = all[1];
    EXPECT_EQ(b.call, "QX3GHI"); // a later duplicate overrides
    EXPECT_EQ(b.source_index, 3);
    EXPECT_FALSE(b.freq_hz.has_value());
    EXPECT_EQ(b.station_callsign, "JX1OWN");
    EXPECT_FALSE(all[2].when_utc.has_value());
    EXPECT_EQ(all[3].source_index, 5);
    EXPECT_EQ(all[4].call, "QX6PQR"); // export.ADI sorts after the months

    // Sorted by time, untimed first; the limit keeps the newest.
    const auto sorted = log.load_recent({}, std::nullopt);
    QStringList calls;
    for (const auto &q : sorted)
        calls << q.call;
    EXPECT_EQ(calls, (QStringList{"QX4JKL", "QX5MNO", "QX6PQR", "QX3GHI", "qx1abc"}));
    const auto last2 = log.load_recent({}, 2);
    ASSERT_EQ(last2.size(), 2u);
    EXPECT_EQ(last2[1].call, "qx1abc");
    EXPECT_EQ(log.load_recent({}).size(), 5u);
    EXPECT_TRUE(log.load_recent(file("209912.adi")).empty());
    EXPECT_TRUE(log.read_errors().isEmpty());
}

// A hand-made ADI file from another program: a byte-order mark, free text
// before a lower-case header, lower-case tags, type indicators, unknown and
// duplicate fields, a tag without length, tabs and line breaks inside a
// record. The fields an edit writes are already in this program's form in
// the first record, so that editing one value changes that value alone.
const QByteArray FOREIGN =
    "\xEF\xBB\xBF" "Exported by hand\r\n<adif_ver:5>3.1.4\r\n<eoh>\r\n"
    "<CALL:6>QX1ABC\t<QSO_DATE:8>20240105  <TIME_ON:6>123400 <RST_SENT:3>599 <rst_rcvd:3>579\r\n"
    "  <freq:5:n>7.045 <band:3>40M <my_note:9:s>東京 <QTH> <my_note:1>x <SRX_STRING:2>12 <SRX:2>12 <app_x_y:1>Z <EOR>\r\n"
    "<call:6:s>QX2DEF <qso_date:8:d>20240106 <time_on:4>0102 <CALL:6>QX9DUP <FREQ:6>14.080 <eor>\r\n"
    "<CALL:6>QX3GHI <QSO_DATE:8>20240107 <TIME_ON:6>020304 <EOR>\r\n";

TEST_F(AdifLogTest, EditChangesOnlyTheEditedValue)
{
    write_file(file("202401.adi"), FOREIGN);
    auto records = log.load_recent({}, std::nullopt, true);
    ASSERT_EQ(records.size(), 3u);
    QSORecord edited = records[0];
    edited.rst_rcvd = "559";
    const QString bak = log.modify(records[0], edited);

    QByteArray expected = FOREIGN;
    expected.replace("<rst_rcvd:3>579", "<RST_RCVD:3>559");
    ASSERT_NE(expected, FOREIGN);
    EXPECT_EQ(S(read_file(file("202401.adi"))), S(expected));
    // The edit copy holds the old bytes under the specified name.
    EXPECT_EQ(S(read_file(bak)), S(FOREIGN));
    EXPECT_EQ(QFileInfo(bak).absolutePath(), file("backups"));
    EXPECT_TRUE(QRegularExpression("^202401\\.adi\\.[0-9]{8}_[0-9]{6}_[0-9a-f]{8}\\.bak$")
                    .match(QFileInfo(bak).fileName())
                    .hasMatch())
        << QFileInfo(bak).fileName().toStdString();
    EXPECT_FALSE(QFileInfo::exists(file("202401.adi.lock")));
    for (const QString &name : entries(logdir()))
        EXPECT_FALSE(name.endsWith(".tmp")) << name.toStdString();
}

TEST_F(AdifLogTest, EditTable)
{
    const QByteArray base = HEADER + "<CALL:6>QX1ABC <QSO_DATE:8>20240105 <TIME_ON:6>123400 <MODE:4>RTTY "
                                     "<RST_SENT:3>599 <RST_RCVD:3>599 <BAND:3>40m <FREQ:5>7.045 <EOR>\r\n";
    struct Case {
        const char *what;
        QByteArray start;
        std::function<void(QSORecord &)> edit;
        QByteArray expected;
    } cases[] = {
        {"adds exchange fields before <EOR>", base, [](QSORecord &q) { q.rcvd = "123"; },
         HEADER + "<CALL:6>QX1ABC <QSO_DATE:8>20240105 <TIME_ON:6>123400 <MODE:4>RTTY <RST_SENT:3>599 "
                  "<RST_RCVD:3>599 <BAND:3>40m <FREQ:5>7.045  <SRX_STRING:3>123 <SRX:3>123<EOR>\r\n"},
        {"clears the received exchange",
         HEADER + "<CALL:6>QX1ABC <QSO_DATE:8>20240105 <TIME_ON:6>123400 <SRX_STRING:3>012 <SRX:2>12 <EOR>\r\n",
         [](QSORecord &q) { q.rcvd = ""; },
         HEADER + "<CALL:6>QX1ABC <QSO_DATE:8>20240105 <TIME_ON:6>123400    <RST_SENT:3>599 <RST_RCVD:3>599<EOR>\r\n"},
        {"new frequency rewrites FREQ and BAND", base, [](QSORecord &q) { q.freq_hz = 14'080'000; },
         HEADER + "<CALL:6>QX1ABC <QSO_DATE:8>20240105 <TIME_ON:6>123400 <MODE:4>RTTY <RST_SENT:3>599 "
                  "<RST_RCVD:3>599 <BAND:3>20m <FREQ:5>14.08 <EOR>\r\n"},
        {"frequency outside the table keeps the stored band", base, [](QSORecord &q) { q.freq_hz = 70'200'000; },
         HEADER + "<CALL:6>QX1ABC <QSO_DATE:8>20240105 <TIME_ON:6>123400 <MODE:4>RTTY <RST_SENT:3>599 "
                  "<RST_RCVD:3>599 <BAND:3>40m <FREQ:4>70.2 <EOR>\r\n"},
        {"two CALL fields keep the first, rewritten",
         HEADER + "<CALL:6>QX1ABC <QSO_DATE:8>20240105 <TIME_ON:6>123400 <CALL:6>QX9DUP <EOR>\r\n",
         [](QSORecord &q) { q.call = " qx7new "; },
         HEADER + "<CALL:6>QX7NEW <QSO_DATE:8>20240105 <TIME_ON:6>123400   <RST_SENT:3>599 <RST_RCVD:3>599<EOR>\r\n"},
        {"kanji value, length in code points", base, [](QSORecord &q) { q.rcvd = QString::fromUtf8("東京都😀"); },
         HEADER + "<CALL:6>QX1ABC <QSO_DATE:8>20240105 <TIME_ON:6>123400 <MODE:4>RTTY <RST_SENT:3>599 "
                  "<RST_RCVD:3>599 <BAND:3>40m <FREQ:5>7.045  <SRX_STRING:4>東京都😀<EOR>\r\n"},
        {"time within the month", base, [](QSORecord &q) { q.when_utc = utc(2024, 1, 31, 23, 59, 59); },
         HEADER + "<CALL:6>QX1ABC <QSO_DATE:8>20240131 <TIME_ON:6>235959 <MODE:4>RTTY <RST_SENT:3>599 "
                  "<RST_RCVD:3>599 <BAND:3>40m <FREQ:5>7.045 <EOR>\r\n"},
        {"cleared reports stay in place, empty", base,
         [](QSORecord &q) {
             q.rst_sent = "";
             q.rst_rcvd = "";
         },
         HEADER + "<CALL:6>QX1ABC <QSO_DATE:8>20240105 <TIME_ON:6>123400 <MODE:4>RTTY <RST_SENT:0> "
                  "<RST_RCVD:0> <BAND:3>40m <FREQ:5>7.045 <EOR>\r\n"},
        {"a cleared report the record lacked is added, empty",
         HEADER + "<CALL:6>QX1ABC <QSO_DATE:8>20240105 <TIME_ON:6>123400 <RST_RCVD:3>559 <EOR>\r\n",
         [](QSORecord &q) { q.rst_sent = ""; },
         HEADER + "<CALL:6>QX1ABC <QSO_DATE:8>20240105 <TIME_ON:6>123400 <RST_RCVD:3>559  <RST_SENT:0><EOR>\r\n"},
        {"delete the only record keeps the header and its line end", base, nullptr, HEADER},
    };
    for (const Case &c : cases) {
        write_file(file("202401.adi"), c.start);
        const auto records = log.load_recent({}, std::nullopt, true);
        ASSERT_EQ(records.size(), 1u) << c.what;
        std::optional<QSORecord> replacement;
        if (c.edit) {
            replacement = records[0];
            c.edit(*replacement);
        }
        const QString bak = log.modify(records[0], replacement);
        EXPECT_EQ(S(read_file(file("202401.adi"))), S(c.expected)) << c.what;
        EXPECT_EQ(S(read_file(bak)), S(c.start)) << c.what;
    }
}

TEST_F(AdifLogTest, DeleteAndEditFindTheRightRecordPastRecordsWithoutCall)
{
    const QByteArray text = HEADER + "<CALL:3>QX1 <EOR>\r\n<NOTE:1>x <EOR>\r\n<CALL:3>QX2 <EOR>\r\n<CALL:3>QX3 <EOR>\r\n";
    write_file(file("202401.adi"), text);
    auto records = log.load_recent(file("202401.adi"), std::nullopt, true);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].source_index, 2);
    log.modify(records[1], std::nullopt);
    EXPECT_EQ(S(read_file(file("202401.adi"))), S(HEADER + "<CALL:3>QX1 <EOR>\r\n<NOTE:1>x <EOR>\r\n<CALL:3>QX3 <EOR>\r\n"));
}

TEST_F(AdifLogTest, EveryRefusalLeavesTheLogByteIdentical)
{
    write_file(file("202401.adi"), FOREIGN);
    const auto records = log.load_recent({}, std::nullopt, true);
    const QSORecord original = records[1];
    QSORecord edited = original;
    edited.rcvd = "9";
    write_file(root.path("elsewhere/202401.adi"), FOREIGN);

    struct Case {
        const char *what;
        std::function<void()> prepare;
        std::function<void()> act;
        const char *message;
        bool bak_left = false;
    } cases[] = {
        {"file outside the log folder", nullptr,
         [&] {
             QSORecord o = original;
             o.source_path = root.path("elsewhere/202401.adi");
             log.modify(o, edited);
         },
         "ログの保存先を確認できません。一覧を開き直してください。"},
        {"not an .adi file", [&] { write_file(file("202401.txt"), FOREIGN); },
         [&] {
             QSORecord o = original;
             o.source_path = file("202401.txt");
             log.modify(o, edited);
         },
         "ログの保存先を確認できません。一覧を開き直してください。"},
        {"stale hash", nullptr,
         [&] {
             QSORecord o = original;
             o.source_hash = QString(64, u'0');
             log.modify(o, edited);
         },
         "ログが変更されています。一覧を更新してから再操作してください。"},
        {"record number outside the file", nullptr,
         [&] {
             QSORecord o = original;
             o.source_index = 3;
             log.modify(o, edited);
         },
         "対象QSOが見つかりません。"},
        {"replacement without call", nullptr,
         [&] {
             QSORecord r = edited;
             r.call = "  ";
             log.modify(original, r);
         },
         "CALLと日時を入力してください。"},
        {"replacement without time", nullptr,
         [&] {
             QSORecord r = edited;
             r.when_utc.reset();
             log.modify(original, r);
         },
         "CALLと日時を入力してください。"},
        {"lock held in this process", nullptr,
         [&] {
             QLockFile held(file("202401.adi.lock"));
             ASSERT_TRUE(held.tryLock(0));
             log.modify(original, edited);
         },
         "ログを使用中です。しばらくして再試行してください。"},
        {"edit copy cannot be written",
         [&] {
             log_files::set_fault_hook([](std::string_view op, const QString &path) {
                 if (op == "open" && path.endsWith(".bak"))
                     throw IoError(QStringLiteral("No space left on device"));
             });
         },
         [&] { log.modify(original, edited); }, "No space left on device"},
        {"temporary file cannot be written",
         [&] {
             log_files::set_fault_hook([](std::string_view op, const QString &path) {
                 if (op == "fsync" && path.endsWith(".tmp"))
                     throw IoError(QStringLiteral("Input/output error"));
             });
         },
         [&] { log.modify(original, edited); }, "Input/output error", true},
        {"file changed just before the replace",
         [&] {
             log_files::set_fault_hook([this](std::string_view op, const QString &path) {
                 if (op == "open" && path.endsWith(".tmp")) {
                     log_files::set_fault_hook({});
                     write_file(file("202401.adi"), FOREIGN + "<CALL:3>NEW <EOR>\r\n");
                 }
             });
         },
         [&] { log.modify(original, edited); }, "保存直前にログが変更されました。一覧を更新してください。", true},
        {"rename fails",
         [&] {
             log_files::set_fault_hook([](std::string_view op, const QString &) {
                 if (op == "rename")
                     throw IoError(QStringLiteral("Read-only file system"));
             });
         },
         [&] { log.modify(original, edited); }, "Read-only file system", true},
    };
    for (const Case &c : cases) {
        write_file(file("202401.adi"), FOREIGN);
        QDir(file("backups")).removeRecursively();
        if (c.prepare)
            c.prepare();
        const QByteArray expected_after = QString::fromUtf8(c.what).startsWith("file changed")
                                              ? FOREIGN + "<CALL:3>NEW <EOR>\r\n"
                                              : FOREIGN;
        EXPECT_EQ(error_of(c.act), QString::fromUtf8(c.message)) << c.what;
        log_files::set_fault_hook({});
        EXPECT_EQ(S(read_file(file("202401.adi"))), S(expected_after)) << c.what;
        EXPECT_EQ(backups().size(), c.bak_left ? 1 : 0) << c.what;
        for (const QString &name : entries(logdir()))
            EXPECT_FALSE(name.endsWith(".tmp") || name.endsWith(".lock")) << c.what << ": " << name.toStdString();
    }
}

TEST_F(AdifLogTest, MonthMoveAcrossTheBoundary)
{
    const QByteArray march = "\xEF\xBB\xBF" + HEADER + "<CALL:6>QX1ABC <QSO_DATE:8>20240301 <TIME_ON:6>001000 <EOR>\r\n"
                                                       "<CALL:6>QX2DEF <QSO_DATE:8>20240302 <TIME_ON:6>000000 <EOR>\r\n";
    write_file(file("202403.adi"), march);
    auto records = log.load_recent({}, std::nullopt, true);
    QSORecord moved = records[0];
    moved.when_utc = utc(2024, 2, 28, 23, 50);
    const QString folder = log.modify(records[0], moved);

    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith("month_move_"));
    EXPECT_EQ(QFileInfo(folder).fileName().size(), 11 + 32);
    // The old file, and the journal that lets a move cut short be finished.
    const QStringList journal = {"move.done", "move.names", "move.source.new", "move.target.new"};
    EXPECT_EQ(entries(folder), QStringList{"202403.adi"} + journal);
    EXPECT_EQ(S(read_file(QDir(folder).filePath("202403.adi"))), S(march));
    EXPECT_EQ(S(read_file(file("202403.adi"))),
              S("\xEF\xBB\xBF" + HEADER + "<CALL:6>QX2DEF <QSO_DATE:8>20240302 <TIME_ON:6>000000 <EOR>\r\n"));
    EXPECT_EQ(S(read_file(file("202402.adi"))),
              S("<ADIF_VER:5>3.1.7 <EOH>\r\n\r\n\r\n<CALL:6>QX1ABC <QSO_DATE:8>20240228 <TIME_ON:6>235000  "
                "<RST_SENT:3>599 <RST_RCVD:3>599<EOR>\r\n"));
    auto after = log.load_recent({}, std::nullopt);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].when_utc, utc(2024, 2, 28, 23, 50));
    EXPECT_TRUE(log.read_errors().isEmpty());

    // Back into an existing February file: both files are kept as they were.
    const QByteArray feb_before = read_file(file("202402.adi"));
    const QByteArray mar_before = read_file(file("202403.adi"));
    records = log.load_recent(file("202403.adi"), std::nullopt, true);
    moved = records[0];
    moved.when_utc = utc(2024, 2, 1, 0, 0);
    const QString folder2 = log.modify(records[0], moved);
    EXPECT_EQ(entries(folder2), (QStringList{"202402.adi", "202403.adi"} + journal));
    EXPECT_EQ(S(read_file(QDir(folder2).filePath("202402.adi"))), S(feb_before));
    EXPECT_EQ(S(read_file(QDir(folder2).filePath("202403.adi"))), S(mar_before));
    EXPECT_EQ(log.load_recent(file("202402.adi"), std::nullopt).size(), 2u);
    EXPECT_EQ(log.load_recent(file("202403.adi"), std::nullopt).size(), 0u);
}

TEST_F(AdifLogTest, MonthMoveRefusalsAndRollback)
{
    const QByteArray march = HEADER + "<CALL:6>QX1ABC <QSO_DATE:8>20240301 <TIME_ON:6>001000 <EOR>\r\n";
    const QByteArray feb = HEADER + "<CALL:6>QX9ZZZ <QSO_DATE:8>20240201 <TIME_ON:6>000000 <EOR>\r\n";
    struct Case {
        const char *what;
        std::function<void()> prepare;
        const char *message;
    } cases[] = {
        {"target lock held",
         [&] {
             static QLockFile *held = nullptr;
             delete held;
             held = new QLockFile(file("202402.adi.lock"));
             ASSERT_TRUE(held->tryLock(0));
         },
         "移動先ログを使用中です。再試行してください。"},
        {"target changed before the writes",
         [&] {
             log_files::set_fault_hook([this, feb](std::string_view op, const QString &path) {
                 if (op == "open" && path.contains("month_move_") && path.endsWith("202403.adi"))
                     write_file(file("202402.adi"), feb + "<CALL:3>NEW <EOR>\r\n");
             });
         },
         "ログが変更されています。一覧を更新してください。"},
        {"source cannot be written after the target",
         [&] {
             log_files::set_fault_hook([this](std::string_view op, const QString &path) {
                 if (op == "rename" && path == file("202403.adi"))
                     throw IoError(QStringLiteral("Input/output error"));
             });
         },
         "Input/output error"},
        {"target has a torn end",
         [&] { write_file(file("202402.adi"), feb + "<CALL:6>QX"); },
         nullptr},
    };
    for (const Case &c : cases) {
        QDir(logdir()).removeRecursively();
        write_file(file("202403.adi"), march);
        write_file(file("202402.adi"), feb);
        c.prepare();
        const QByteArray feb_expected = read_file(file("202402.adi"));
        const auto records = log.load_recent(file("202403.adi"), std::nullopt, true);
        QSORecord moved = records.at(0);
        moved.when_utc = utc(2024, 2, 28, 23, 50);
        const QString error = error_of([&] { log.modify(records[0], moved); });
        log_files::set_fault_hook({});
        if (c.message)
            EXPECT_EQ(error, QString::fromUtf8(c.message)) << c.what;
        else
            EXPECT_TRUE(error.contains("202402.adi")) << c.what << ": " << error.toStdString();
        EXPECT_EQ(S(read_file(file("202403.adi"))), S(march)) << c.what;
        const QByteArray feb_now = read_file(file("202402.adi"));
        EXPECT_TRUE(feb_now == feb_expected || feb_now == feb + "<CALL:3>NEW <EOR>\r\n") << c.what;
    }
}

// A month move cut short between its two writes, after which another
// program wrote to the months: the next load ends the move when the files
// still say where every QSO is, and otherwise leaves the move pending and
// names the QSO that is in two months until the operator has dealt with it.
TEST_F(AdifLogTest, AMonthMoveCutShortIsEndedOnlyAsFarAsTheFilesAllow)
{
    const QByteArray march = HEADER + "<CALL:6>QX1ABC <QSO_DATE:8>20240301 <TIME_ON:6>001000 <EOR>\r\n"
                                      "<CALL:6>QX2DEF <QSO_DATE:8>20240302 <TIME_ON:6>000000 <EOR>\r\n";
    const QByteArray feb = HEADER + "<CALL:6>QX9ZZZ <QSO_DATE:8>20240201 <TIME_ON:6>000000 <EOR>\r\n";
    const auto other_program_appends = [&](const char *call, int month) {
        ADIFLog other(logdir());
        other.append(qso(call, utc(2024, month, 10, 0, 0)));
    };
    const auto rewrite = [&](const char *name, const QByteArray &from, const QByteArray &to) {
        QByteArray bytes = read_file(file(name));
        ASSERT_TRUE(bytes.contains(from));
        write_file(file(name), bytes.replace(from, to));
    };
    struct Case {
        const char *what;
        std::function<void()> meanwhile;
        bool ended; // else: pending, the QSO named
    } cases[] = {
        {"nothing else", [] {}, true},
        {"the source took a QSO", [&] { other_program_appends("QX5SRC", 3); }, true},
        {"the target took a QSO", [&] { other_program_appends("QX6TGT", 2); }, true},
        {"both took QSOs",
         [&] {
             other_program_appends("QX5SRC", 3);
             other_program_appends("QX6TGT", 2);
         },
         true},
        {"another record of the source was edited", [&] { rewrite("202403.adi", "QX2DEF", "QX2XYZ"); }, false},
        {"the source was edited and took a QSO",
         [&] {
             rewrite("202403.adi", "QX2DEF", "QX2XYZ");
             other_program_appends("QX5SRC", 3);
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(logdir()).removeRecursively();
        QDir().mkpath(logdir());
        write_file(file("202403.adi"), march);
        write_file(file("202402.adi"), feb);
        // The move, then the state a kill between its two writes leaves:
        // the target written, the source as it was, no end mark.
        auto records = log.load_recent(file("202403.adi"), std::nullopt, true);
        QSORecord moved = records[0];
        moved.when_utc = utc(2024, 2, 28, 23, 50);
        const QString folder = log.modify(records[0], moved);
        write_file(file("202403.adi"), march);
        ASSERT_TRUE(QFile::remove(QDir(folder).filePath("move.done")));
        c.meanwhile();

        ADIFLog next(logdir());
        const auto loaded = next.load_recent({}, std::nullopt, true);
        EXPECT_TRUE(next.read_errors().isEmpty()) << next.read_errors().join("; ").toStdString();
        QMap<QString, int> copies;
        for (const QSORecord &q : loaded)
            ++copies[q.call];
        if (c.ended) {
            EXPECT_TRUE(next.move_notices().isEmpty()) << next.move_notices().join("; ").toStdString();
            EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath("move.done")));
            for (auto it = copies.cbegin(); it != copies.cend(); ++it)
                EXPECT_EQ(it.value(), 1) << it.key().toStdString();
            EXPECT_EQ(copies.value("QX1ABC"), 1);
            continue;
        }
        // Left for the operator: the move stays pending, the notice names
        // the QSO and both months.
        EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath("move.done")));
        ASSERT_EQ(next.move_notices().size(), 1);
        const QString notice = next.move_notices().front();
        for (const QString &part : {QStringLiteral("QX1ABC"), QStringLiteral("2024-02-28 23:50"),
                                    QStringLiteral("202402.adi"), QStringLiteral("202403.adi")})
            EXPECT_TRUE(notice.contains(part)) << notice.toStdString();
        EXPECT_EQ(copies.value("QX1ABC"), 2);
        for (const char *call : {"QX2XYZ", "QX9ZZZ"})
            EXPECT_EQ(copies.value(call), 1) << call;
        // The operator deletes the copy left in March; the next load finds
        // the QSO in one month and ends the move.
        QSORecord stale;
        for (const QSORecord &q : loaded)
            if (q.call == "QX1ABC" && q.source_path.endsWith("202403.adi"))
                stale = q;
        ASSERT_FALSE(stale.call.isEmpty());
        next.modify(stale, std::nullopt);
        const auto fixed = next.load_recent({}, std::nullopt, true);
        EXPECT_TRUE(next.move_notices().isEmpty());
        EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath("move.done")));
        EXPECT_EQ(std::count_if(fixed.begin(), fixed.end(), [](const QSORecord &q) { return q.call == "QX1ABC"; }), 1);
    }
}

// A second process holding the lock file: the edit fails at once.
TEST(AdifLogChild, HoldLock)
{
    const QByteArray role = qgetenv("RAVELK_LOGBOOK_CHILD");
    if (!role.startsWith("lock:"))
        GTEST_SKIP() << "runs only as the lock-holding child process";
    QLockFile lock(QString::fromUtf8(role.mid(5)));
    ASSERT_TRUE(lock.tryLock(0));
    std::fputs("locked\n", stdout);
    std::fflush(stdout);
    char line[16];
    (void)std::fgets(line, sizeof line, stdin); // until the parent closes the pipe
}

TEST_F(AdifLogTest, LockHeldBySecondProcessIsRefusedAtOnce)
{
    log.append(qso("QX1ABC", utc(2024, 1, 2, 0, 0)));
    const auto records = log.load_recent({}, std::nullopt, true);
    auto child = ravelk::test::start_child("AdifLogChild.HoldLock", "lock:" + file("202401.adi.lock"));
    ASSERT_TRUE(child->waitForReadyRead(20000));
    ASSERT_EQ(child->readLine().trimmed(), "locked");
    const QByteArray before = read_file(file("202401.adi"));
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(error_of([&] { log.modify(records[0], std::nullopt); }),
              "ログを使用中です。しばらくして再試行してください。");
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_EQ(S(read_file(file("202401.adi"))), S(before));
    child->closeWriteChannel();
    ASSERT_TRUE(child->waitForFinished(20000));
    // Once the other program is gone the edit goes through.
    EXPECT_NO_THROW(log.modify(records[0], std::nullopt));
}

// A month file from a program that counts lengths in bytes: the value is
// read by its byte count, the field after it is kept, the diagnostics say
// so once per file content, and an edit of another value changes that value
// alone.
TEST_F(AdifLogTest, LengthsCountedInBytesLoadAndEditCleanly)
{
    const QByteArray record = "<CALL:6>QX1ABC <QSO_DATE:8>20240105 <TIME_ON:6>123400 <RST_SENT:3>599 "
                              "<qth:18>41900 Petäjävesi <rst_rcvd:2>55 <EOR>\r\n";
    const QByteArray text = HEADER + record + "<CALL:6>QX2DEF <QSO_DATE:8>20240106 <TIME_ON:6>000000 <EOR>\r\n";
    write_file(file("202401.adi"), text);
    const auto noted = [&] {
        return root.diagnostics("app").filter(QRegularExpression("202401\\.adi: .*counted in bytes")).size();
    };

    auto records = log.load_recent({}, std::nullopt, true);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].rst_rcvd, "55");
    EXPECT_EQ(noted(), 1);
    log.load_recent({}, std::nullopt, true);
    EXPECT_EQ(noted(), 1);

    QSORecord edited = records[0];
    edited.rst_sent = "579";
    log.modify(records[0], edited);
    // The fields an edit writes are rewritten in this program's letter case.
    QByteArray expected = text;
    expected.replace("<RST_SENT:3>599", "<RST_SENT:3>579").replace("<rst_rcvd:2>55", "<RST_RCVD:2>55");
    EXPECT_EQ(S(read_file(file("202401.adi"))), S(expected));
    records = log.load_recent({}, std::nullopt, true);
    EXPECT_EQ(records[0].rst_sent, "579");
    EXPECT_EQ(records[0].rst_rcvd, "55");
}

// A field the reader does not see but the record holds in its text (inside
// another value) is never written a second time: an edit of something else
// leaves it as it is, and an edit of its own value is refused.
TEST_F(AdifLogTest, AnEditNeverWritesAFieldTheRecordHoldsInItsText)
{
    const QByteArray text = HEADER + "<CALL:6>QX1ABC <QSO_DATE:8>20240105 <TIME_ON:6>123400 <RST_SENT:3>599 "
                                     "<NOTES:21>see <RST_RCVD:2>55 ok <EOR>\r\n";
    write_file(file("202401.adi"), text);
    auto records = log.load_recent({}, std::nullopt, true);
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].rst_rcvd, "599");

    QSORecord own = records[0];
    own.rst_rcvd = "57";
    EXPECT_EQ(error_of([&] { log.modify(records[0], own); }),
              QString::fromUtf8("この記録の別の値の中に同じ項目が書かれているため、保存しませんでした。"
                                "ファイルを確認してください。"));
    EXPECT_EQ(S(read_file(file("202401.adi"))), S(text));
    EXPECT_TRUE(backups().isEmpty());

    QSORecord other = records[0];
    other.rst_sent = "579";
    log.modify(records[0], other);
    QByteArray expected = text;
    expected.replace("<RST_SENT:3>599", "<RST_SENT:3>579");
    EXPECT_EQ(S(read_file(file("202401.adi"))), S(expected));
}

// Every value of a large month comes back as written: values that repeat
// from record to record and values that never do, in ASCII and beyond.
TEST_F(AdifLogTest, ALargeMonthLoadsEveryValueAsWritten)
{
    std::vector<QSORecord> written;
    QByteArray bytes = adif_header().toUtf8();
    for (int i = 0; i < 20'000; ++i) {
        QSORecord q = qso(QStringLiteral("QX%1A%2").arg(i % 7).arg(i % 613),
                          utc(2024, 1, 1 + i % 31, i % 24, i % 60, (i * 7) % 60), 7'000'000 + (i % 3000) * 100);
        q.rst_sent = i % 5 ? "599" : "579";
        q.rst_rcvd = QString::number(500 + i % 100);
        q.sent = QString::number(i);
        q.rcvd = i % 3 ? QString::fromUtf8("東京%1😀").arg(i % 97) : QString();
        q.station_callsign = i % 2 ? "JX1OWN" : "";
        bytes += adif_record(q).toUtf8();
        written.push_back(q);
    }
    write_file(file("202401.adi"), bytes);
    const auto loaded = log.load_recent({}, std::nullopt, true);
    ASSERT_EQ(loaded.size(), written.size());
    const QString hash = log_files::sha256_hex(bytes);
    for (size_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(loaded[i] == written[i]) << loaded[i].call.toStdString() << " " << loaded[i].rcvd.toStdString();
        EXPECT_EQ(loaded[i].stored_band, "40m");
        EXPECT_EQ(loaded[i].source_index, std::int64_t(i + 0));
        EXPECT_EQ(loaded[i].source_hash, hash);
    }
}
