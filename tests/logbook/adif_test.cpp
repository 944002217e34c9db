/*
 * Checks ADIF handling from both ends: the band and megahertz helpers, the text written for a
 * contact, and the records and fields found when such text is read. Several tests walk a table of
 * inputs and expected results and attach the input or a label to a failure. Written text is fed
 * back to the reader, and the reader of decoded text is compared with the reader of UTF-8 bytes,
 * first on fixed cases and then on generated ones. Offsets are the recurring concern: record_spans
 * reports them in code points and read_adif_bytes in bytes, while a QString indexes UTF-16 units.
 * The tests share no mutable state, so their order does not matter.
 */
#include "logbook/adif.h"

#include "core/error.h"
#include "support/qso_builder.h"

#include <gtest/gtest.h>

using namespace ravelk;

namespace {

// Sets the zone explicitly, because a QDateTime built without one is in local time and the
// expected texts would then depend on the machine.
QDateTime utc(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
}

} // namespace

// Both edges belong to a band: 7'000'000 and 7'300'000 Hz give 40m, while one hertz to either side
// gives an empty string. A missing, zero or negative frequency also has no band, so the sign is
// not dropped for -7'045'000.
TEST(Bands, EdgesAndGaps)
{
    struct Case {
        std::optional<std::int64_t> hz;
        const char *band;
    } cases[] = {
        {std::nullopt, ""},       {0, ""},
        {134'999, ""},            {135'000, "2190m"},
        {138'000, "2190m"},       {7'000'000, "40m"},
        {7'300'000, "40m"},       {7'300'001, ""},
        {6'999'999, ""},          {14'080'000, "20m"},
        {1'052'600'000, ""},      {1'240'000'000, "23cm"},
        {10'368'100'000, "3cm"},  {10'500'000'000, "3cm"},
        {10'500'000'001, ""},     {-7'045'000, ""},
    };
    // A missing frequency is printed as -1 in the failure message, since the optional must not be
    // dereferenced when empty.
    for (const Case &c : cases)
        EXPECT_EQ(band_from_hz(c.hz), QString::fromLatin1(c.band)) << (c.hz ? *c.hz : -1);
    // Ascending and non-overlapping.
    for (size_t i = 1; i < BANDS.size(); ++i)
        EXPECT_GT(BANDS[i].low_hz, BANDS[i - 1].high_hz);
}

TEST(QsoRecord, DerivedBandAndMegahertz)
{
    QSORecord q;
    q.call = "QX1ABC";
    EXPECT_EQ(q.band(), "");
    EXPECT_EQ(q.freq_mhz(), "");
    // The text drops trailing zeros and, for a whole number, the decimal point too: 7'045'000
    // gives 7.045 and 14'000'000 gives 14. Six decimals are enough for a single hertz, so
    // 7'045'001 gives 7.045001.
    q.freq_hz = 7'045'000;
    EXPECT_EQ(q.band(), "40m");
    EXPECT_EQ(q.freq_mhz(), "7.045");
    q.freq_hz = 14'000'000;
    EXPECT_EQ(q.freq_mhz(), "14");
    q.freq_hz = 10'368'100'000;
    EXPECT_EQ(q.freq_mhz(), "10368.1");
    q.freq_hz = 7'045'001;
    EXPECT_EQ(q.freq_mhz(), "7.045001");
    // Outside the table the stored band stands.
    q.freq_hz = 70'200'000;
    q.stored_band = "4m";
    EXPECT_EQ(q.band(), "4m");
    // Zero is treated like a missing frequency and gives an empty text, not "0".
    q.freq_hz = 0;
    EXPECT_EQ(q.freq_mhz(), "");
}

TEST(QsoRecord, EqualityIgnoresProvenance)
{
    QSORecord a;
    a.call = "QX1ABC";
    a.when_utc = utc(2024, 1, 2, 3, 4, 5);
    QSORecord b = a;
    // The source fields and stored_band now differ from those of a, yet the records must still
    // compare equal. A reader that fills in where a record came from therefore does not make it a
    // different contact.
    b.source_path = "/x/202401.adi";
    b.source_index = 7;
    b.source_hash = "ab";
    b.stored_band = "40m";
    EXPECT_TRUE(a == b);
    // A changed report is part of the contact itself, so this one difference is enough to break
    // equality.
    b.rst_rcvd = "579";
    EXPECT_FALSE(a == b);
}

// Megahertz text becomes whole hertz without passing through rounding. Fractions of a hertz are
// cut toward zero: 7.0450009 gives 7'045'000, and -7.0450009 gives -7'045'000, not -7'045'001.
TEST(DecimalCore, MegahertzTextsAreExact)
{
    // The rows at 9223372036854.775807 sit on the largest signed 64-bit value; a double could not
    // hold it exactly, and one more in the last digit must give nullopt. The exponent rows are
    // uneven on purpose: 1e400 is out of range and refused, while 1e-400 is a valid number that
    // truncates to 0. Blanks around the number are accepted, but a comma, a unit or an exponent
    // without digits is not.
    struct Case {
        const char *text;
        std::optional<std::int64_t> hz;
    } cases[] = {
        {"7.045", 7'045'000},
        {"7.0450009", 7'045'000},
        {"1052.6", 1'052'600'000},
        {"10368.1", 10'368'100'000},
        {"14", 14'000'000},
        {" 14.080 ", 14'080'000},
        {"+7.045", 7'045'000},
        {"7.", 7'000'000},
        {".5", 500'000},
        {"7.045E0", 7'045'000},
        {"7045e-3", 7'045'000},
        {"0.0000001", 0},
        {"-7.0450009", -7'045'000},
        {"9223372036854.775807", 9'223'372'036'854'775'807},
        {"9223372036854.775808", std::nullopt},
        {"1e400", std::nullopt},
        {"1e-400", 0},
        {"7,045", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"7.045MHz", std::nullopt},
        {"e5", std::nullopt},
        {"7e", std::nullopt},
        {"NaN", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hz_from_mhz_text(QString::fromLatin1(c.text)), c.hz) << c.text;
}

TEST(AdifWriter, HeaderAndField)
{
    EXPECT_EQ(adif_header(), "<ADIF_VER:5>3.1.7 <PROGRAMID:6>RAVELK <PROGRAMVERSION:4>1.29 <EOH>\r\n");
    // An empty value still produces a tag, with length 0.
    EXPECT_EQ(_field("RST_SENT", ""), "<RST_SENT:0>");
    // Lengths count code points: three kanji and an emoji outside the BMP.
    EXPECT_EQ(_field("NAME", QString::fromUtf8("日本語")), QString::fromUtf8("<NAME:3>日本語"));
    // The value has 3 code points but 4 UTF-16 units and 6 UTF-8 bytes, so using QString::size()
    // as the length would write 4 here.
    EXPECT_EQ(_field("NAME", QString::fromUtf8("a😀b")), QString::fromUtf8("<NAME:3>a😀b"));
}

// Compares whole records, so field order, the single blanks between fields and the closing line
// break are all fixed. A field added to the writer will show up here as a mismatch.
TEST(AdifWriter, RecordFieldsOrderAndConditions)
{
    // Each case changes the same base record through edit, so a row shows just what differs from
    // that base.
    struct Case {
        const char *what;
        std::function<void(QSORecord &)> edit;
        const char *expected;
    } cases[] = {
        {"full record",
         [](QSORecord &q) {
             // An exchange made of digits is written twice: STX_STRING keeps the text 001, and STX
             // carries the number 1. The zero exchange below shows that 000 becomes 0 and is not
             // taken as missing.
             q.freq_hz = 7'045'000;
             q.sent = "001";
             q.rcvd = "25";
             // Given in lower case to check that the writer puts the station callsign in upper
             // case.
             q.station_callsign = "jx1own";
         },
         "<CALL:6>QX1ABC <QSO_DATE:8>20240102 <TIME_ON:6>030405 <MODE:4>RTTY <RST_SENT:3>599 "
         "<RST_RCVD:3>599 <BAND:3>40m <FREQ:5>7.045 <STX_STRING:3>001 <STX:1>1 "
         "<SRX_STRING:2>25 <SRX:2>25 <STATION_CALLSIGN:6>JX1OWN <EOR>\r\n"},
        {"minimal, empty reports",
         [](QSORecord &q) {
             // The two report fields stay in the record with length 0 when empty, whereas the
             // band, frequency and exchange fields are left out.
             q.rst_sent = "";
             q.rst_rcvd = "";
         },
         "<CALL:6>QX1ABC <QSO_DATE:8>20240102 <TIME_ON:6>030405 <MODE:4>RTTY <RST_SENT:0> "
         "<RST_RCVD:0> <EOR>\r\n"},
        {"non-digit exchange, stored band",
         [](QSORecord &q) {
             // Neither 5NN nor 05 NY is all digits, so the numeric STX and SRX fields are omitted
             // and the string forms stand alone.
             q.sent = "5NN";
             q.rcvd = "05 NY";
             q.freq_hz = 70'200'000;
             q.stored_band = "4m";
         },
         "<CALL:6>QX1ABC <QSO_DATE:8>20240102 <TIME_ON:6>030405 <MODE:4>RTTY <RST_SENT:3>599 "
         "<RST_RCVD:3>599 <BAND:2>4m <FREQ:4>70.2 <STX_STRING:3>5NN <SRX_STRING:5>05 NY <EOR>\r\n"},
        {"zero exchange",
         [](QSORecord &q) { q.sent = "000"; },
         "<CALL:6>QX1ABC <QSO_DATE:8>20240102 <TIME_ON:6>030405 <MODE:4>RTTY <RST_SENT:3>599 "
         "<RST_RCVD:3>599 <STX_STRING:3>000 <STX:1>0 <EOR>\r\n"},
        {"time in another zone",
         [](QSORecord &q) {
             // 08:30 on 1 March at nine hours ahead of UTC is 23:30 on 29 February, so the
             // conversion has to move the date as well as the time, here across a leap day.
             q.when_utc = QDateTime(QDate(2024, 3, 1), QTime(8, 30), QTimeZone(9 * 3600));
         },
         "<CALL:6>QX1ABC <QSO_DATE:8>20240229 <TIME_ON:6>233000 <MODE:4>RTTY <RST_SENT:3>599 "
         "<RST_RCVD:3>599 <EOR>\r\n"},
        {"time without zone counts as UTC",
         [](QSORecord &q) { q.when_utc = QDateTime(QDate(2024, 3, 1), QTime(8, 30)); },
         "<CALL:6>QX1ABC <QSO_DATE:8>20240301 <TIME_ON:6>083000 <MODE:4>RTTY <RST_SENT:3>599 "
         "<RST_RCVD:3>599 <EOR>\r\n"},
        {"kanji exchange",
         [](QSORecord &q) { q.rcvd = QString::fromUtf8("東京都"); },
         "<CALL:6>QX1ABC <QSO_DATE:8>20240102 <TIME_ON:6>030405 <MODE:4>RTTY <RST_SENT:3>599 "
         "<RST_RCVD:3>599 <SRX_STRING:3>東京都 <EOR>\r\n"},
    };
    for (const Case &c : cases) {
        // The frequency is cleared so that BAND and FREQ appear only in the rows that set one. The
        // call goes in as lower case and is expected as QX1ABC.
        QSORecord q = test::make_qso("qx1abc").at(utc(2024, 1, 2, 3, 4, 5)).freq(std::nullopt);
        c.edit(q);
        EXPECT_EQ(adif_record(q), QString::fromUtf8(c.expected)) << c.what;
    }
    const QSORecord untimed = test::make_qso("QX1ABC").untimed().freq(std::nullopt);
    // A try block is used because the message is checked as well as the type; FAIL covers the path
    // where nothing is thrown.
    try {
        adif_record(untimed);
        FAIL() << "a QSO without time was written";
    } catch (const ValueError &e) {
        EXPECT_EQ(e.text(), QString::fromUtf8("日時のないQSOはADIF出力できません。"));
    }
}

namespace {

// Holds the token parts these tests compare, so expected tokens can be written as short brace
// lists. It leaves out by_bytes, which the described() helpers show instead.
struct Tok {
    qsizetype start, end;
    QString name, value;
};

std::vector<Tok> toks(const AdifSpan &s)
{
    std::vector<Tok> out;
    for (const auto &t : s.tokens)
        out.push_back({t.start, t.end, t.name, t.value});
    return out;
}

// Needed for EXPECT_EQ on vectors of Tok.
bool operator==(const Tok &a, const Tok &b)
{
    return a.start == b.start && a.end == b.end && a.name == b.name && a.value == b.value;
}

// GoogleTest finds this by argument-dependent lookup and prints offsets and text on a failure.
void PrintTo(const Tok &t, std::ostream *os)
{
    *os << "(" << t.start << "," << t.end << "," << t.name.toStdString() << "," << t.value.toStdString() << ")";
}

} // namespace

TEST(AdifReader, SpansAndTokens)
{
    {
        const auto r = record_spans(QStringLiteral("<CALL:3>A<B <EOR>"));
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].start, 0);
        // The field ends at 11, which is 8 for the tag plus 3 for the value. The blank and the 5
        // characters of <EOR> bring the record to 17, so the end lies just past the closing tag.
        EXPECT_EQ(r[0].end, 17);
        EXPECT_EQ(toks(r[0]), (std::vector<Tok>{{0, 11, "CALL", "A<B"}}));
    }
    {
        // Header fields never appear; the first record starts after <EOH>.
        const QString text = "free text <adif_ver:5>3.1.7 <eoh>\r\n<call:2>AB <eor>\r\n<CALL:2:S>CD<EOR>\r\n<X:1>Y";
        const auto r = record_spans(text);
        ASSERT_EQ(r.size(), 2u);
        // The header takes 33 characters up to and including <eoh>. The line break after it
        // belongs to the first record's span, while its first field starts at 35.
        EXPECT_EQ(r[0].start, 33);
        EXPECT_EQ(text.mid(r[0].start, r[0].end - r[0].start), "\r\n<call:2>AB <eor>");
        EXPECT_EQ(toks(r[0]), (std::vector<Tok>{{35, 45, "CALL", "AB"}}));
        EXPECT_EQ(text.mid(r[1].start, r[1].end - r[1].start), "\r\n<CALL:2:S>CD<EOR>");
        // The type indicator S after the length does not affect the value. The trailing X field is
        // not closed by an <EOR>, so it forms no third record.
        EXPECT_EQ(r[1].tokens.at(0).value, "CD");
    }
    {
        // Offsets count code points, also beyond the BMP.
        const QString text = QString::fromUtf8("<A:2>😀😀<B:3>東京都<EOR>");
        const auto r = record_spans(text);
        ASSERT_EQ(r.size(), 1u);
        // The first field is 5 for its tag plus 2 emoji, ending at 7; in UTF-16 units it would end
        // at 9. Such offsets must not be passed to QString::mid() when the text goes beyond the
        // BMP.
        EXPECT_EQ(toks(r[0]), (std::vector<Tok>{{0, 7, "A", QString::fromUtf8("😀😀")},
                                                {7, 15, "B", QString::fromUtf8("東京都")}}));
        EXPECT_EQ(r[0].end, 20);
    }
    {
        // A length-bearing <EOR:0> is an ordinary field; text in values is never a tag.
        const auto r = record_spans(QStringLiteral("<C:5><EOR><EOR:0><D:0> <EOR>"));
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(toks(r[0]), (std::vector<Tok>{{0, 10, "C", "<EOR>"}, {10, 17, "EOR", ""}, {17, 22, "D", ""}}));
    }
    {
        // Malformed tags are text; fields after the last <EOR> and text
        // without any <EOR> give nothing.
        EXPECT_TRUE(record_spans(QStringLiteral("<CALL:3>ABC")).empty());
        // The rejected tags lack a numeric length, have a blank before the name, or have no name.
        // The unclosed R field at the end is dropped as well.
        const auto r = record_spans(QStringLiteral("<CALL:x>< >< CALL:1>Q<:1>Z<CALL:1>Q <EOR><CALL:1>R"));
        ASSERT_EQ(r.size(), 1u);
        ASSERT_EQ(r[0].tokens.size(), 1u);
        EXPECT_EQ(r[0].tokens[0].value, "Q");
    }
}

TEST(AdifReader, TruncatedAndHugeLengths)
{
    // The large lengths aim at integer limits. 18446744073709551617 is 2^64 + 1 and would wrap to
    // 1 in unsigned 64-bit arithmetic, making the value "A"; 9223372036854775807 fits a signed
    // 64-bit integer but overflows once a position is added. The second row shows that a cut value
    // is an error even where no <EOR> follows.
    const char *bad[] = {
        "<CALL:10>AB <EOR>",
        "<CALL:3>AB",
        "<CALL:99999999999999999999999999999999>AB <EOR>",
        "<CALL:18446744073709551617>AB <EOR>",
        "<CALL:9223372036854775807:S>AB <EOR>",
    };
    for (const char *text : bad) {
        try {
            record_spans(QString::fromLatin1(text));
            ADD_FAILURE() << "accepted " << text;
        } catch (const ValueError &e) {
            EXPECT_EQ(e.text(), QString::fromUtf8("ADIFフィールドが途中で切れています。"));
        }
    }
    // A huge length in a tag that is not well-formed is just text.
    EXPECT_EQ(record_spans(QStringLiteral("<CALL:99999999999999999999 <EOR>")).size(), 1u);
}

// The received exchange contains <EOR> itself, so the reader must skip values by length instead of
// searching for tags. The record is written twice because a wrong length in the first would also
// shift the second.
TEST(AdifReader, ReadsBackWhatTheWriterWrites)
{
    const QSORecord q = test::make_qso("QX1ABC")
                            .at(utc(2024, 1, 2, 3, 4, 5))
                            .freq(std::nullopt)
                            .sent("001")
                            .rcvd(QString::fromUtf8("<EOR> 東京 😀"));
    const QString text = adif_header() + adif_record(q) + adif_record(q);
    const auto r = record_spans(text);
    ASSERT_EQ(r.size(), 2u);
    for (const auto &span : r) {
        QString rcvd;
        for (const auto &t : span.tokens)
            if (t.name == "SRX_STRING")
                rcvd = t.value;
        EXPECT_EQ(rcvd, q.rcvd);
    }
}

namespace {

// "NAME=value" per field, "NAME*=value" for a value read by its byte count.
QStringList described(const AdifSpan &span)
{
    QStringList out;
    for (const AdifToken &t : span.tokens)
        out << t.name + (t.by_bytes ? "*=" : "=") + t.value;
    return out;
}

// A record owns no fields: it names a run in text.fields by first index and count. Names are put
// in upper case here because record_spans reports them that way, and the two descriptions must
// compare equal.
QStringList described(const AdifBytes &text, const AdifByteRecord &record)
{
    QStringList out;
    for (size_t f = record.first_field; f < record.first_field + record.field_count; ++f) {
        const AdifByteField &field = text.fields[f];
        out << QString::fromUtf8(field.name.data(), qsizetype(field.name.size())).toUpper() +
                   (field.by_bytes ? "*=" : "=") + QString::fromUtf8(field.value.data(), qsizetype(field.value.size()));
    }
    return out;
}

} // namespace

// Lengths counted in code points, and lengths some programs count in bytes:
// a value is read by its byte count only where counting code points runs it
// on into the text after it while counting bytes ends it just before blanks
// and a tag. The decoded-text and the in-place byte readers agree.
TEST(AdifReader, LengthsCountedInBytesByAnotherProgram)
{
    // "41900 Petäjävesi" is 16 code points and 18 bytes. With length 18, counting code points
    // would also take the blank and the < of the next tag, while counting bytes stops right after
    // the word, so bytes win. In the NOTES row both counts of 12 end before a tag, and code points
    // take precedence.
    struct Case {
        const char *what;
        const char *text;
        QStringList fields; // empty: the text is refused as truncated
    } cases[] = {
        {"bytes, then a blank and a tag", "<CALL:6>QX1ABC <qth:18>41900 Petäjävesi <rst_rcvd:2>55 <EOR>",
         {"CALL=QX1ABC", "QTH*=41900 Petäjävesi", "RST_RCVD=55"}},
        {"bytes, then a tag at once", "<qth:18>41900 Petäjävesi<rst_rcvd:2>55<EOR>",
         {"QTH*=41900 Petäjävesi", "RST_RCVD=55"}},
        {"bytes, then <EOR>", "<qth:18>41900 Petäjävesi <EOR>", {"QTH*=41900 Petäjävesi"}},
        {"four-byte characters", "<A:8>😀😀 <B:2>xy <EOR>", {"A*=😀😀", "B=xy"}},
        {"code points counted", "<qth:16>41900 Petäjävesi <rst_rcvd:2>55 <EOR>",
         {"QTH=41900 Petäjävesi", "RST_RCVD=55"}},
        // Counting code points ends the value before blanks and a tag: it
        // stands, tag-like text in the value or not.
        {"code points end at a line break", "<qth:18>41900 Petäjävesi\r\n<EOR>", {"QTH=41900 Petäjävesi\r\n"}},
        {"tag text inside a value", "<NOTES:12>éééééé<T:1>z <EOR>", {"NOTES=éééééé<T:1>z"}},
        // The byte count ends inside a word: code points stand.
        {"bytes end before no tag", "<A:4>äbcdef <EOR>", {"A=äbcd"}},
        {"the byte count ends inside a character", "<A:3>ää <B:1>x <EOR>", {"A=ää ", "B=x"}},
        // Either way past the end: refused.
        {"no tag after the bytes", "<qth:18>41900 Petäjävesi", {}},
        {"longer than the text", "<qth:40>41900 Petäjävesi <EOR>", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray bytes(c.text);
        if (c.fields.isEmpty()) {
            EXPECT_THROW(record_spans(QString::fromUtf8(bytes)), ValueError);
            EXPECT_THROW(read_adif_bytes(bytes.toStdString()), ValueError);
            // This function is given the file's contents, not a path, and has to refuse the same
            // texts as the two readers.
            EXPECT_THROW(count_qsos_in_file(bytes), ValueError);
            continue;
        }
        const auto spans = record_spans(QString::fromUtf8(bytes));
        ASSERT_EQ(spans.size(), 1u);
        EXPECT_EQ(described(spans[0]), c.fields);
        const std::string text = bytes.toStdString();
        const AdifBytes read = read_adif_bytes(text);
        ASSERT_EQ(read.records.size(), 1u);
        EXPECT_EQ(described(read, read.records[0]), c.fields);
        // The accepted texts all finish with <EOR>, so the record must reach the last byte.
        EXPECT_EQ(read.records[0].end, qsizetype(text.size()));
    }
}

// The reader of bytes in place and the reader of decoded text find the same
// records, fields, offsets and refusals, over texts made of pieces that
// stress the tag grammar: malformed tags, type indicators, multi-byte
// values, lengths counted either way, and truncation.
TEST(AdifReader, BytesInPlaceAndDecodedTextReadAlike)
{
    // Some pieces become meaningful only next to others: "<U:1" followed by ">" completes a tag,
    // and <V:99> is refused unless enough text happens to follow.
    const char *const pieces[] = {
        "<CALL:6>QX1ABC ", "<call:3>Q1A", "<EOR>\r\n", "<eor>", "<EOH>\n", "<X:0>", " ", "\r\n", "<",
        "<CALL:x>", "< CALL:1>", "<:1>", "<A:2:S>é€ ", "<B:3>東京都", "<qth:18>41900 Petäjävesi ",
        "<rst_rcvd:2>55", "<N:4>😀😀😀😀", "<N:8>😀😀 ", "<T:5><EOR>", "<U:1", "text", "ä", ">", ":", "<V:99>",
        "<W:2:>ab", "<Y:1:long type>z",
    };
    // A fixed seed gives the same texts on every run, so a failure can be reproduced. The unsigned
    // multiplication wraps by definition, and the shift discards the low bits, which repeat
    // quickly in this kind of generator.
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    int compared = 0, refused = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int count = 1 + int(next() % 14);
        for (int k = 0; k < count; ++k)
            text += pieces[next() % std::size(pieces)];
        SCOPED_TRACE(text);
        const std::u32string decoded = QString::fromStdString(text).toStdU32String();
        std::vector<AdifSpan> spans;
        bool decoded_refused = false;
        try {
            spans = record_spans(std::u32string_view(decoded));
        } catch (const ValueError &) {
            decoded_refused = true;
        }
        AdifBytes read;
        bool bytes_refused = false;
        try {
            read = read_adif_bytes(text);
        } catch (const ValueError &) {
            bytes_refused = true;
        }
        // The verdicts must match before anything else is compared, because a refused text leaves
        // its result empty.
        ASSERT_EQ(bytes_refused, decoded_refused);
        if (decoded_refused)
            EXPECT_THROW(count_qsos_in_file(QByteArray::fromStdString(text)), ValueError);
        else
            EXPECT_EQ(count_qsos_in_file(QByteArray::fromStdString(text)), count_qsos(decoded));
        if (decoded_refused) {
            ++refused;
            continue;
        }
        // Byte offset of each code-point offset.
        std::vector<qsizetype> byte_at(decoded.size() + 1, 0);
        for (size_t i = 0; i < decoded.size(); ++i)
            byte_at[i + 1] = byte_at[i] + QString::fromUcs4(&decoded[i], 1).toUtf8().size();
        // Stops the test on a mismatch, since the loop below indexes both lists with the same
        // counter; the field counts are guarded in the same way.
        ASSERT_EQ(read.records.size(), spans.size());
        for (size_t r = 0; r < spans.size(); ++r) {
            EXPECT_EQ(described(read, read.records[r]), described(spans[r]));
            EXPECT_EQ(read.records[r].start, byte_at[size_t(spans[r].start)]);
            EXPECT_EQ(read.records[r].end, byte_at[size_t(spans[r].end)]);
            ASSERT_EQ(read.records[r].field_count, spans[r].tokens.size());
            for (size_t f = 0; f < spans[r].tokens.size(); ++f) {
                const AdifByteField &field = read.fields[read.records[r].first_field + f];
                EXPECT_EQ(field.start, byte_at[size_t(spans[r].tokens[f].start)]);
                EXPECT_EQ(field.end, byte_at[size_t(spans[r].tokens[f].end)]);
            }
        }
        ++compared;
    }
    // Both outcomes were exercised.
    EXPECT_GT(compared, 500);
    // Without these minimums, a change to the pieces or the generator could leave one outcome
    // almost untested while the test still passed.
    EXPECT_GT(refused, 100);
}
