// The HAMLOG link against a HAMLOG stand-in: the wire parts as pure
// functions, the transfer's order of requests, the journal that keeps a QSO
// from ever being transferred twice, and every refusal.
#include "links/hamlog_link.h"

#include "core/cp932.h"
#include "core/diagnostics.h"
#include "core/i18n.h"
#include "fake_hamlog.h"
#include "logbook/adif.h"
#include "support/qso_builder.h"
#include "support/test_support.h"
#include "support/ui_text.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using ravelk::test::ui_text;
using ravelk::test::ui_text_beginning;

namespace ravelk {
namespace {

using namespace hamlog_link;

// The default frequency has digits below 1 kHz and the time has milliseconds on purpose. The row
// sent to HAMLOG drops both (21.079, 10:02J in Japan time), while the transfer key keeps both.
QSORecord sample(std::int64_t hz = 21'079'820)
{
    return test::make_qso("ja1abc").sent("001").rcvd("1234M").station("JA9XYZ").freq(hz).at(
        test::utc_at(2026, 10, 23, 1, 2, 3, 456));
}

TEST(HamlogWire, CommandWordsAndPayloads)
{
    // The low bits carry the command number: 115 is 0x73 and 18 is 0x12. A command that wants a
    // reply adds 0x100000, any other here adds 0x200000. Option bits pass through, so 1 with
    // THW_ENTER gives 0x200000 + 0x10000 + 1.
    EXPECT_EQ(wire_command(115, true), 0x100073u);
    EXPECT_EQ(wire_command(1 + THW_ENTER, false), 0x210001u);
    EXPECT_EQ(wire_command(7, false), 0x200007u);
    EXPECT_EQ(wire_command(18 + THW_SAVEBOX_OFF, false), 0x280012u);
    EXPECT_EQ(wire_command(101, true), 0x100065u);

    // No value gives no bytes at all, not even the closing NUL.
    EXPECT_TRUE(payload(std::nullopt).isEmpty());
    EXPECT_EQ(payload(QStringLiteral("JA1ABC")), QByteArray("JA1ABC\0", 7));
    // CP932 bytes, then the NUL.
    EXPECT_EQ(payload(QStringLiteral("東京")), *cp932::encode(QStringLiteral("東京")) + QByteArray(1, '\0'));
    // The emoji has no CP932 form. The call throws instead of sending a replacement character that
    // would end up in the log.
    EXPECT_THROW(payload(QStringLiteral("😀")), ValueError);
}

TEST(HamlogWire, ReplyWindowTakesOnlyHamlogsAwaitedReplies)
{
    // The explicit length 5 is needed: the literal starts with a NUL, so a constructor that
    // measures the string would drop the tail.
    const QByteArray text = *cp932::encode(QStringLiteral("ＯＫ")) + QByteArray("\0tail", 5);
    // handled and answer are separate results. handled false means the message is not the link's
    // to deal with; handled true with answer 0 means it was the link's but was rejected. Only the
    // cases with answer 1 carry a reply, and that reply may be an empty string.
    struct Case {
        const char *name;
        bool awaiting, from_target, record;
        std::uint64_t dw;
        std::optional<QByteArray> data;
        bool handled;
        long answer;
        std::optional<QString> reply;
    } cases[] = {
        {"taken up to the NUL", true, true, true, 0, text, true, 1, QStringLiteral("ＯＫ")},
        {"dwData 1 with data", true, true, true, 1, QByteArray("x"), true, 1, QStringLiteral("x")},
        {"not awaited", false, true, true, 0, text, false, 0, std::nullopt},
        {"other sender", true, false, true, 0, text, false, 0, std::nullopt},
        {"no record", true, true, false, 0, text, false, 0, std::nullopt},
        {"other dwData", true, true, true, 2, text, true, 0, std::nullopt},
        {"too large", true, true, true, 0, QByteArray(MAX_REPLY_BYTES + 1, 'a'), true, 0, std::nullopt},
        {"bad CP932", true, true, true, 0, QByteArray("\x81", 1), true, 0, std::nullopt},
        {"no data, dwData 0", true, true, true, 0, std::nullopt, true, 1, QString()},
        {"no data, dwData 1", true, true, true, 1, std::nullopt, true, 0, std::nullopt},
    };
    for (const Case &c : cases) {
        const ReplyDecision d = accept_reply(c.awaiting, c.from_target, c.record, c.dw, c.data);
        EXPECT_EQ(d.handled, c.handled) << c.name;
        EXPECT_EQ(d.answer, c.answer) << c.name;
        EXPECT_EQ(d.reply, c.reply) << c.name;
    }
}

TEST(HamlogWire, InputFieldsRowAndComparison)
{
    // The spaces around each value show that input_fields trims, since the checks below expect
    // bare "f0" and "f13".
    QStringList lines;
    for (int i = 0; i < 14; ++i)
        lines << QStringLiteral(" f%1 ").arg(i);
    EXPECT_EQ(input_fields(QStringLiteral("\r\n") + lines.join(QStringLiteral("\r\n")))->value(13), QStringLiteral("f13"));
    EXPECT_EQ(input_fields(lines.join(u'\n'))->value(0), QStringLiteral("f0"));
    // A leading line break plus 13 fields also splits into 14 pieces. It must be refused: counting
    // the empty piece as the first field would accept a short reply as a whole one.
    EXPECT_FALSE(input_fields(QStringLiteral("\n") + lines.mid(1).join(u'\n')).has_value());

    // Digits past the third are cut, not rounded: 1296.9999 becomes 1296.999, not 1297.000.
    // Shorter values are padded with zeros.
    for (const auto &[in, out] : std::vector<std::pair<QString, QString>>{
             {"21.07982", "21.079"}, {"14", "14.000"}, {"7.1", "7.100"}, {"1296.9999", "1296.999"}})
        EXPECT_EQ(three_decimals(in), out) << in.toStdString();
    const QStringList row = transfer_row(sample());
    EXPECT_EQ(row[5], QStringLiteral("21.079"));
    EXPECT_EQ(row[0], QStringLiteral("JA1ABC"));
    EXPECT_EQ(row[1], QStringLiteral("26/10/23"));
    EXPECT_EQ(row[13], QStringLiteral("MYCALL:JA9XYZ"));

    // Only the transferred positions are copied, those of commands 1 to 7, 13 and 14. The other
    // five stay empty, and the comparison must still find no mismatch.
    QStringList back(14, QString());
    for (int i : {0, 1, 2, 3, 4, 5, 6, 12, 13})
        back[i] = row[i];
    EXPECT_TRUE(transfer_mismatches(row, back).empty());
    back[0] = QStringLiteral("ja1abc");              // case ignored
    back[1] = QStringLiteral("2026/10/23");          // four-digit year
    back[5] = QStringLiteral("21.0790");             // same value
    back[6] = QStringLiteral("rtty");
    back[8] = QStringLiteral("anything");            // not compared
    EXPECT_TRUE(transfer_mismatches(row, back).empty());
    // The lower-case call and mode and the text in position 8 are still in place from above, so
    // exactly three differences also shows that those remain accepted. "21.07.9" is not a number
    // and so cannot count as the same value.
    back[1] = QStringLiteral("2025/10/23");
    back[5] = QStringLiteral("21.07.9");
    back[12] = row[12].toLower();                    // remarks compared as text
    const auto diffs = transfer_mismatches(row, back);
    // ASSERT rather than EXPECT, because the lines below index into diffs and a shorter list must
    // end the test here.
    ASSERT_EQ(diffs.size(), 3u);
    EXPECT_EQ(diffs[0].field, QStringLiteral("DATE"));
    EXPECT_EQ(diffs[1].field, QStringLiteral("FREQ"));
    EXPECT_EQ(diffs[2].field, QStringLiteral("Remarks1"));
}

TEST(HamlogWire, TransferKeyIsTheDigestOfTheRowAndTime)
{
    // The key hashes this exact text, down to the space after each comma and the six digits of the
    // second's fraction. Changing the format would change each key, and QSOs already in a user's
    // journal would no longer be recognised. The frequency is the full 21.07982, not the 21.079
    // that HAMLOG gets.
    const QString json = QStringLiteral(
        "[[\"JA1ABC\", \"26/10/23\", \"10:02J\", \"599\", \"599\", \"21.07982\", \"RTTY\", \"\", \"\", \"\", \"\", "
        "\"\", \"SENT:001 RCVD:1234M\", \"MYCALL:JA9XYZ\", \"\"], \"2026-10-23T01:02:03.456000+00:00\"]");
    const QString expected =
        QString::fromLatin1(QCryptographicHash::hash(json.toUtf8(), QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(transfer_key(sample()), expected);
    // Only the milliseconds differ, so the row, which holds hours and minutes, is the same. The
    // time beside it in the hashed text keeps two such QSOs apart.
    QSORecord whole = sample();
    whole.when_utc = QDateTime(QDate(2026, 10, 23), QTime(1, 2, 3), QTimeZone::utc());
    EXPECT_NE(transfer_key(whole), expected);
}

// Each test has its own folder and its own fake HAMLOG. The factory captures the address of
// hamlog, so links must not outlive the fixture; assigning a fresh FakeHamlog to the member keeps
// that address valid.
class HamlogLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        diagnostics::configure(dir.filePath(QStringLiteral("diag")));
        // Lets the fake HAMLOG read the journal file at the moment of the first changing request.
        hamlog.journal = journal();
    }
    void TearDown() override { diagnostics::configure(QString()); }
    QString journal() const { return dir.filePath(QStringLiteral("var/hamlog-transfer.jsonl")); }
    QString journal_text() const { return QString::fromUtf8(test::read_file(journal())); }
    // Each call builds a new link on the same journal file, which is how the tests play a later
    // run of the program: whatever it knows of earlier transfers comes from disk.
    HamlogLink link() { return HamlogLink(journal(), hamlog.factory()); }
    // The message of the error the call throws.
    template <class F>
    static QString error_of(F call)
    {
        try {
            call();
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
        // A call that wrongly succeeds yields this marker, so it fails the comparison with the
        // expected message.
        return QStringLiteral("(no error)");
    }

    QTemporaryDir dir;
    test::FakeHamlog hamlog;
};

TEST_F(HamlogLinkTest, TransferFillsHamlogInOrderAndJournalsIt)
{
    HamlogLink l = link();
    EXPECT_EQ(l.transfer(sample(), false),
              ui_text(u"Transferred to HAMLOG input fields. Save the QSO in HAMLOG."));

    const QStringList row = transfer_row(sample());
    std::vector<std::uint32_t> words;
    for (const auto &r : hamlog.requests)
        words.push_back(r.dw_data);
    // The sequence is: read the input to look for a draft, send the call with Enter, read again,
    // then send mode, date, time, both RSTs, frequency and the two remarks, and read back to
    // compare. The call must come first because Enter processing fills date, time and RST itself;
    // sent earlier, the QSO's own values would be overwritten.
    EXPECT_EQ(words, (std::vector<std::uint32_t>{0x100073, 0x210001, 0x100073, 0x200007, 0x200002, 0x200003,
                                                   0x200004, 0x200005, 0x200006, 0x20000d, 0x20000e, 0x100073}));
    EXPECT_EQ(hamlog.requests[1].data, QByteArray("JA1ABC\0", 7));
    EXPECT_EQ(hamlog.requests[8].data, QByteArray("21.079\0", 7));  // the frequency HAMLOG gets
    EXPECT_EQ(hamlog.fields[5], QStringLiteral("21.079"));
    EXPECT_EQ(hamlog.fields[12], QStringLiteral("SENT:001 RCVD:1234M"));
    EXPECT_TRUE(hamlog.saved.empty());
    const QString key = transfer_key(sample());
    // The second state is appended under the same key and the first line stays as it was.
    EXPECT_EQ(journal_text(), QStringLiteral("{\"key\": \"%1\", \"state\": \"attempted\"}\n"
                                             "{\"key\": \"%1\", \"state\": \"input_transferred\"}\n")
                                  .arg(key));
    // The journal line was on disk before HAMLOG's input first changed.
    EXPECT_EQ(QString::fromUtf8(hamlog.journal_at_first_change),
              QStringLiteral("{\"key\": \"%1\", \"state\": \"attempted\"}\n").arg(key));
}

TEST_F(HamlogLinkTest, AutoSaveSavesAndChecksTheSave)
{
    HamlogLink l = link();
    // With these two knobs the date reads back as 2026/10/23 and the frequency as 21.0790. Both
    // must pass as equal to what was sent, or the transfer would stop before the save.
    hamlog.four_digit_year = true;
    hamlog.pad_frequency = true;
    EXPECT_EQ(l.transfer(sample(), true), ui_text(u"Save requested in HAMLOG."));
    ASSERT_EQ(hamlog.saved.size(), 1u);
    EXPECT_EQ(hamlog.saved[0][0], QStringLiteral("JA1ABC"));
    EXPECT_TRUE(journal_text().endsWith(QStringLiteral("\"state\": \"save_requested\"}\n")));

    // A save that HAMLOG does not confirm.
    hamlog.save_check_reply = QStringLiteral("保存できません");
    // A different call gives a different key; the same QSO would be refused from the journal
    // before it got as far as a save.
    QSORecord other = sample();
    other.call = QStringLiteral("JA2DEF");
    EXPECT_EQ(error_of([&] { l.transfer(other, true); }),
              ui_text_beginning(u"Could not confirm that HAMLOG completed saving."));
    // The last state stays "attempted", because HAMLOG may or may not hold the QSO. That line is
    // what blocks a second try.
    EXPECT_TRUE(journal_text().endsWith(QStringLiteral("\"state\": \"attempted\"}\n")));
}

TEST_F(HamlogLinkTest, AQsoIsNeverTransferredTwice)
{
    HamlogLink l = link();
    l.transfer(sample(), false);
    // An empty input window rules out the draft refusal, so the error below can only come from the
    // journal.
    hamlog.fields = QStringList(14, QString());  // saved by the user
    const int opened = hamlog.opened;
    EXPECT_EQ(error_of([&] { l.transfer(sample(), false); }),
              ui_text_beginning(u"This QSO was already transferred, or its transfer result is uncertain."));
    EXPECT_EQ(hamlog.opened, opened);  // refused before HAMLOG was looked for

    // Also after a failed attempt, and by a later run of the program.
    hamlog.two_digit_rst = true;
    // The new call gives a QSO with no journal line. HAMLOG keeps "59" of the "599" sent, so the
    // readback fails after its input has already changed.
    QSORecord other = sample();
    other.call = QStringLiteral("JA2DEF");
    const QString message = error_of([&] { link().transfer(other, false); });
    EXPECT_TRUE(message.startsWith(ui_text_beginning(u"HAMLOG readback does not match.")))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("RST-S: ")));
    EXPECT_TRUE(message.contains(QStringLiteral("\"599\"")));
    EXPECT_TRUE(message.contains(QStringLiteral("\"59\"")));
    EXPECT_TRUE(message.endsWith(tr("v123.rtty_setup")));
    EXPECT_TRUE(hamlog.saved.empty());
    // Nothing on HAMLOG's side stands in the way any more; the "attempted" line alone must cause
    // the refusal.
    hamlog.two_digit_rst = false;
    hamlog.fields = QStringList(14, QString());
    EXPECT_EQ(error_of([&] { link().transfer(other, false); }),
              ui_text_beginning(u"This QSO was already transferred, or its transfer result is uncertain."));
}

TEST_F(HamlogLinkTest, RefusalsBeforeTheFirstChangeLeaveNoJournalLine)
{
    struct Case {
        const char *name;
        std::function<void(test::FakeHamlog &)> setup;
        QString message;
    } cases[] = {
        {"draft in HAMLOG", [](test::FakeHamlog &h) { h.fields[0] = QStringLiteral("JR1QQQ"); },
         ui_text(u"HAMLOG has a QSO draft. Save or clear it before continuing.")},
        {"HAMLOG closed", [](test::FakeHamlog &h) { h.alive = false; },
         ui_text(u"HAMLOG has closed. Restart HAMLOG and check for QSOs that were not transferred.")},
        {"no answer", [](test::FakeHamlog &h) { h.respond = false; },
         ui_text_beginning(u"HAMLOG did not respond normally.")},
        {"reply from another window", [](test::FakeHamlog &h) { h.reply_from_other = true; },
         ui_text_beginning(u"HAMLOG did not respond normally.")},
    };
    for (const Case &c : cases) {
        // Resets the knobs, the input fields and the recorded requests of the previous case. It
        // also clears the journal path, which is why that is set again.
        hamlog = test::FakeHamlog{};
        hamlog.journal = journal();
        c.setup(hamlog);
        EXPECT_EQ(error_of([&] { link().transfer(sample(), false); }), c.message) << c.name;
        EXPECT_EQ(hamlog.changing_requests(), 0) << c.name;
        // This matters to the user, who can retry once the cause is gone, and to this loop, which
        // sends the same QSO each time: one leftover line would turn the later cases into "already
        // transferred".
        EXPECT_FALSE(QFile::exists(journal())) << c.name;
    }
    // A QSO HAMLOG cannot hold never reaches it.
    hamlog = test::FakeHamlog{};
    QSORecord bad = sample();
    bad.sent = QStringLiteral("😀");
    EXPECT_EQ(error_of([&] { link().transfer(bad, false); }),
              ui_text_beginning(u"Check the CALL, date, time, frequency and text."));
    // The QSO is checked before a channel is opened.
    EXPECT_EQ(hamlog.opened, 0);
    // On this system the platform's channel says plainly that HAMLOG needs Windows.
    EXPECT_EQ(error_of([&] { HamlogLink(journal()).transfer(sample(), false); }),
              ui_text(u"HAMLOG integration requires Windows. Start HAMLOG and RAVELK on Windows."));
    // Built without a factory, the link uses the platform's own channel, and the connection check
    // gives the same message as a transfer.
    EXPECT_EQ(error_of([&] { HamlogLink(journal()).check(); }),
              ui_text(u"HAMLOG integration requires Windows. Start HAMLOG and RAVELK on Windows."));
}

TEST_F(HamlogLinkTest, AJournalThatCannotBeWrittenOrReadStopsTheTransfer)
{
    // The journal's place is taken by a folder: nothing reaches HAMLOG.
    QDir().mkpath(journal());
    // Only the fact that an error is thrown is checked, not its wording.
    EXPECT_NE(error_of([&] { link().transfer(sample(), false); }), QStringLiteral("(no error)"));
    EXPECT_EQ(hamlog.changing_requests(), 0);
    // The folder has to go before a file can take its name; the parent folder that mkpath made
    // stays.
    QDir(journal()).removeRecursively();

    // A line of other text in the middle: every transfer is refused, the check still works.
    test::write_file(journal(), QByteArray("{\"key\": \"a\", \"state\": \"attempted\"}\ncut sh\n"
                                           "{\"key\": \"b\", \"state\": \"attempted\"}\n"));
    // A fresh fake HAMLOG starts its counters at zero, so the checks below count only what
    // follows. Neither key in the journal is the sample's, so the refusal comes from the
    // unreadable line and not from a match.
    hamlog = test::FakeHamlog{};
    EXPECT_EQ(error_of([&] { link().transfer(sample(), false); }),
              ui_text_beginning(u"Cannot read the HAMLOG transfer journal."));
    EXPECT_EQ(hamlog.opened, 0);
    EXPECT_EQ(link().check(), QStringLiteral("Turbo HAMLOG/Win"));
    EXPECT_EQ(hamlog.changing_requests(), 0);
}

} // namespace
} // namespace ravelk
