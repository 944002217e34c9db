// The Z-Server record: its 31 fields, the serialised form with its
// quoting and length rule, and the read-back comparison.
#include "core/cp932.h"
#include "links/zserver_link.h"
#include "logbook/adif.h"
#include "support/qso_builder.h"

#include <gtest/gtest.h>

namespace ravelk {
namespace {

using namespace zserver_link;

// Baseline QSO for the tests below: each takes a fresh copy and changes one thing. The exchanges
// differ on purpose: "001" is purely numeric and "25A" is not, which decides whether the numeric
// field at index 7 holds 1 or 0.
QSORecord sample()
{
    return test::make_qso("ja1zz")
        .sent("001")
        .rcvd("25A")
        .freq(14'080'500)
        .at(test::utc_at(2026, 10, 23, 12, 34, 56));
}

// The operator and transmitter number are set before the changes are applied, so a test can still
// replace them. A key in the changes replaces the whole value under that name, and keys it lacks
// keep their defaults.
Json opts(const Json &changes = Json::object())
{
    Json j = default_options();
    j["operator"] = "JH1ABC";
    j["tx"] = 3;
    for (auto it = changes.begin(); it != changes.end(); ++it)
        j[it.key()] = *it;
    return j;
}

TEST(ZServerRecord, FieldsOfASampleQso)
{
    // The third argument is the record's identifier and comes out unchanged as field 24.
    const QStringList f = qso_fields(sample(), opts(), 312'345'600);
    // The date is a day count with its fraction: day 46318 is 2026-10-23 counted from 1899-12-30,
    // and 12:34:56 is 45296 seconds, which divided by 86400 gives .5242592593. The frequency is in
    // kHz, so 14'080'500 Hz becomes 14080.5.
    const QStringList expected = {
        "ZLOGQSODATA:", "46318.5242592593", "JA1ZZ", "001", "25A", "599", "599", "1", "4", "4", "3", "", "",
        "0", "0", "0", "JH1ABC", "", "0", "0", "0", "3", "0", "0", "312345600", "14080.5", "0", "RAVELK",
        "0", "0", "0"};
    EXPECT_EQ(f, expected);
    // A plain join is enough here because no sample field holds a tilde or a quote; with either
    // one, the serialised text would differ from the join.
    EXPECT_EQ(serialize(f), expected.join(u'~'));
}

TEST(ZServerRecord, FieldsFollowTheSettingsAndTheQso)
{
    struct Case {
        const char *label;
        Json changes;
        // Left empty when only the settings change; calling an empty std::function would throw,
        // hence the test before the call.
        std::function<void(QSORecord &)> edit;
        int index;
        const char *value;
    };
    // The JST rows add 9/24 = 0.375 to the day count, so 18:00 UTC becomes 46319.125 on the next
    // day. The number at index 7 takes one to eight digits and drops leading zeros; anything else
    // gives 0. Frequencies round half up to 0.1 kHz: 7045.049 becomes 7045.0 and 7045.050 becomes
    // 7045.1. Without a frequency, the stored band still supplies field 9 while field 25 stays
    // empty.
    const Case cases[] = {
        {"UTC basis", Json::object(), {}, 1, "46318.5242592593"},
        {"JST basis adds nine hours", {{"time_basis", "JST"}}, {}, 1, "46318.8992592593"},
        {"comma in the date", {{"decimal", ","}}, {}, 1, "46318,5242592593"},
        {"comma in the frequency", {{"decimal", ","}}, {}, 25, "14080,5"},
        {"unzoned time counts as UTC", Json::object(),
         [](QSORecord &q) { q.when_utc = QDateTime(QDate(2026, 10, 23), QTime(12, 34, 56)); }, 1, "46318.5242592593"},
        {"midnight", Json::object(),
         [](QSORecord &q) { q.when_utc = QDateTime(QDate(2026, 10, 23), QTime(0, 0), QTimeZone::utc()); }, 1,
         "46318.0000000000"},
        {"JST past midnight moves the day", {{"time_basis", "JST"}},
         [](QSORecord &q) { q.when_utc = QDateTime(QDate(2026, 10, 23), QTime(18, 0), QTimeZone::utc()); }, 1,
         "46319.1250000000"},
        {"sent 001 gives 1", Json::object(), {}, 7, "1"},
        {"sent 25A gives 0", Json::object(), [](QSORecord &q) { q.sent = "25A"; }, 7, "0"},
        {"eight digits kept", Json::object(), [](QSORecord &q) { q.sent = "00012345"; }, 7, "12345"},
        {"nine digits give 0", Json::object(), [](QSORecord &q) { q.sent = "123456789"; }, 7, "0"},
        {"empty sent gives 0", Json::object(), [](QSORecord &q) { q.sent = ""; }, 7, "0"},
        {"160m is band 0", Json::object(), [](QSORecord &q) { q.freq_hz = 1'810'000; }, 9, "0"},
        {"3cm is band 15", Json::object(), [](QSORecord &q) { q.freq_hz = 10'368'100'000; }, 9, "15"},
        {"stored band without frequency", Json::object(),
         [](QSORecord &q) { q.freq_hz.reset(); q.stored_band = "6m"; }, 9, "9"},
        {"no frequency gives an empty field", Json::object(),
         [](QSORecord &q) { q.freq_hz.reset(); q.stored_band = "6m"; }, 25, ""},
        {"frequency rounded to 100 Hz", Json::object(), [](QSORecord &q) { q.freq_hz = 7'045'049; }, 25, "7045.0"},
        {"frequency rounded up", Json::object(), [](QSORecord &q) { q.freq_hz = 7'045'050; }, 25, "7045.1"},
        {"RST as a whole number", Json::object(), [](QSORecord &q) { q.rst_rcvd = " 579 "; }, 6, "579"},
        {"callsign upper-cased", Json::object(), [](QSORecord &q) { q.call = "k1abc/p"; }, 2, "K1ABC/P"},
        {"tx number", {{"tx", 15}}, {}, 21, "15"},
        {"client name", {{"pc_name", "無線室"}}, {}, 27, "無線室"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // A new sample for each row, so that one row's edit cannot reach the next.
        QSORecord q = sample();
        if (c.edit)
            c.edit(q);
        EXPECT_EQ(qso_fields(q, opts(c.changes), 312'345'600)[c.index], QString::fromUtf8(c.value));
    }
}

TEST(ZServerRecord, RefusedQsos)
{
    // The key is the error's identifier, not its message text, so rewording a message does not
    // break these rows.
    struct Case {
        const char *label;
        std::function<void(QSORecord &)> edit;
        const char *key;
    };
    // A report must be three digits and at most 599. Removing the frequency alone is enough for a
    // refusal here because the sample has no stored band to fall back on. The last row uses only
    // valid characters, but its 201-character exchange replaces a three-character one and takes
    // the command from 127 to 325 bytes.
    const Case cases[] = {
        {"RST 59", [](QSORecord &q) { q.rst_sent = "59"; }, "zlink.bad_qso"},
        {"RST 5NN", [](QSORecord &q) { q.rst_rcvd = "5NN"; }, "zlink.bad_qso"},
        {"RST 600", [](QSORecord &q) { q.rst_rcvd = "600"; }, "zlink.bad_qso"},
        {"630m", [](QSORecord &q) { q.freq_hz = 475'000; }, "zlink.bad_qso"},
        {"no frequency and no band", [](QSORecord &q) { q.freq_hz.reset(); }, "zlink.bad_qso"},
        {"no time", [](QSORecord &q) { q.when_utc.reset(); }, "zlink.bad_qso"},
        {"blank callsign", [](QSORecord &q) { q.call = "  "; }, "zlink.bad_qso"},
        {"line feed in an exchange", [](QSORecord &q) { q.rcvd = "25\nA"; }, "zlink.bad_qso"},
        {"carriage return in the callsign", [](QSORecord &q) { q.call = "JA1\rZZ"; }, "zlink.bad_qso"},
        {"NUL in an exchange", [](QSORecord &q) { q.sent = QString(QChar(0)); }, "zlink.bad_qso"},
        {"emoji outside CP932", [](QSORecord &q) { q.sent = QString::fromUtf8("😀"); }, "zlink.bad_qso"},
        {"wave dash outside CP932", [](QSORecord &q) { q.rcvd = QString::fromUtf8("〜"); }, "zlink.bad_qso"},
        {"too long", [](QSORecord &q) { q.sent = QString(200, u'9') + "X"; }, "zlink.too_long"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        QSORecord q = sample();
        c.edit(q);
        try {
            qso_fields(q, opts(), 312'345'600);
            // Reached only when nothing was thrown. It records a failure without ending the test,
            // so the remaining rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const LinkError &e) {
            EXPECT_EQ(e.key(), QString::fromLatin1(c.key));
        }
    }
    // Transmitter 15 is accepted in the settings table, so 16 is the first value above the range.
    // The QSO itself is valid, and the error carries the options key instead of the QSO key.
    try {
        qso_fields(sample(), opts({{"tx", 16}}), 312'345'600);
        ADD_FAILURE() << "accepted";
    } catch (const LinkError &e) {
        EXPECT_EQ(e.key(), QStringLiteral("zlink.bad_options"));
    }
}

// The 255-byte rule on "PUTQSO " and the record, Japanese counting two bytes.
TEST(ZServerRecord, LengthLimitCountsCp932Bytes)
{
    QSORecord q = sample();
    // Both exchanges are emptied so that the measured length is the fixed part of the command, and
    // all the remaining bytes can go to the received exchange.
    q.sent.clear();
    q.rcvd.clear();
    const int base = cp932::encode("PUTQSO " + serialize(qso_fields(q, opts(), 312'345'600)))->size();
    // With these options the fixed part is 121 bytes, which leaves 134 for the exchange. Deriving
    // it keeps the rows on the limit when a default value changes length.
    const int room = MAX_COMMAND_BYTES - base;
    // The rows subtract 4 from the room and halve it, so a small or negative value would make them
    // meaningless; the test stops here instead.
    ASSERT_GT(room, 10);
    struct Case {
        const char *label;
        QString rcvd;
        bool fits;
    };
    // The remainder of the division by two is filled with one ASCII letter, so the kanji rows hit
    // 255 and 256 exactly for an odd or an even room. In the last row, a room of 134 gives 130
    // letters and two quotes, 132 characters that would fit unquoted; doubling the quotes and
    // enclosing the field makes 136.
    const Case cases[] = {
        {"255 bytes in ASCII", QString(room, u'A'), true},
        {"256 bytes in ASCII", QString(room + 1, u'A'), false},
        {"kanji count two bytes: 255", QString(room % 2, u'A') + QString(room / 2, QChar(0x6771)), true},
        {"kanji count two bytes: 256", QString(room % 2 + 1, u'A') + QString(room / 2, QChar(0x6771)), false},
        {"quotes count", "\"" + QString(room - 4, u'A') + "\"", false},  // quoted: 2 + 2 doubled + ...
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        q.rcvd = c.rcvd;
        if (c.fits) {
            const QStringList f = qso_fields(q, opts(), 312'345'600);
            // Checking for the exact limit, not just for acceptance, shows that the refused row
            // one byte longer really sits at 256.
            EXPECT_EQ(cp932::encode("PUTQSO " + serialize(f))->size(), MAX_COMMAND_BYTES);
        } else {
            EXPECT_THROW(qso_fields(q, opts(), 312'345'600), LinkError);
        }
    }
}

TEST(ZServerRecord, QuotingRoundTrips)
{
    struct Case {
        QString field;
        QString written;
    };
    // A tilde or a quote makes the field quoted, and each inner quote is doubled. A lone quote
    // therefore becomes four: two enclosing it and two for itself. An empty field is written as
    // nothing, without quotes.
    const Case cases[] = {
        {"TOKYO~1", "\"TOKYO~1\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"~", "\"~\""},
        {"\"", "\"\"\"\""},
        {"plain", "plain"},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field.toStdString());
        // The neighbours on both sides show that a tilde inside quotes does not split the field
        // and that reading resumes correctly after the closing quote.
        const QStringList fields = {"A", c.field, "B"};
        const QString text = serialize(fields);
        EXPECT_EQ(text, "A~" + c.written + "~B");
        EXPECT_EQ(parse_record(text), std::optional<QStringList>(fields));
    }
    // The first text never closes its quote, and the second has a letter between the closing quote
    // and the next separator. Both give no record at all instead of a partial one.
    for (const QString &broken : {QStringLiteral("A~\"open"), QStringLiteral("A~\"x\"y~B")})
        EXPECT_FALSE(parse_record(broken).has_value()) << broken.toStdString();
}

TEST(ZServerRecord, ReadBackComparison)
{
    QSORecord q = sample();
    // With a tilde and quotes in the exchange, each row also has to pass through unquoting before
    // any fields are compared.
    q.rcvd = "TOKYO~\"1\"";
    const QStringList sent = qso_fields(q, opts(), 312'345'600);
    struct Case {
        const char *label;
        std::function<void(QStringList &)> edit;
        bool same;
    };
    // One second is 1/86400 of a day, about 0.0000116, so the date rows step by that amount: one
    // step still matches, two do not. The frequency may differ by 0.1 kHz but not by 0.2. Either
    // decimal mark is read, whichever was sent. Fewer than 31 fields never match, while extra ones
    // at the end are ignored.
    const Case cases[] = {
        {"unchanged", [](QStringList &) {}, true},
        {"identifier's last digits differ", [](QStringList &f) { f[24] = "312345607"; }, true},
        {"fields the server fills differently", [](QStringList &f) { f[16] = "OTHER"; f[21] = "9"; f[30] = "1"; }, true},
        {"date one second later", [](QStringList &f) { f[1] = "46318.5242708333"; }, true},
        {"date two seconds later", [](QStringList &f) { f[1] = "46318.5242824074"; }, false},
        {"date with a comma", [](QStringList &f) { f[1] = "46318,5242592593"; }, true},
        {"frequency 0.1 kHz off", [](QStringList &f) { f[25] = "14080.6"; }, true},
        {"frequency 0.2 kHz off", [](QStringList &f) { f[25] = "14080.7"; }, false},
        {"frequency with a comma", [](QStringList &f) { f[25] = "14080,5"; }, true},
        {"another callsign", [](QStringList &f) { f[2] = "JA1YY"; }, false},
        {"another received exchange", [](QStringList &f) { f[4] = "TOKYO"; }, false},
        {"another band", [](QStringList &f) { f[9] = "5"; }, false},
        {"another client", [](QStringList &f) { f[27] = "OTHER"; }, false},
        {"another RST", [](QStringList &f) { f[5] = "579"; }, false},
        {"not a QSO record", [](QStringList &f) { f[0] = "ZLOGQSODATA"; }, false},
        {"thirty fields", [](QStringList &f) { f.removeLast(); }, false},
        {"more fields", [](QStringList &f) { f << "extra"; }, true},
        {"unreadable date", [](QStringList &f) { f[1] = "soon"; }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        QStringList got = sent;
        c.edit(got);
        QStringList parts;
        // Taken by value because replace changes the string in place. The quoting is spelled out
        // here, so the comparison does not depend on serialize.
        for (QString field : got) {
            if (field.contains(u'~') || field.contains(u'"'))
                field = "\"" + field.replace("\"", "\"\"") + "\"";
            parts << field;
        }
        EXPECT_EQ(same_record(sent, parts.join(u'~')), c.same);
    }
    // Empty frequency on both sides counts as 0.
    QSORecord no_freq = sample();
    no_freq.freq_hz.reset();
    // The band has to be stored, since a QSO with neither frequency nor band is refused before
    // there is a record to compare.
    no_freq.stored_band = "20m";
    const QStringList f = qso_fields(no_freq, opts(), 312'345'600);
    EXPECT_TRUE(same_record(f, f.join(u'~')));
    // Text that cannot be parsed counts as a different record and does not raise an error.
    EXPECT_FALSE(same_record(f, "ZLOGQSODATA:~\"broken"));
}

} // namespace
} // namespace ravelk
