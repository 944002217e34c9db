#include "logbook/adif.h"

#include "core/error.h"

#include <gtest/gtest.h>

using namespace ravelk;

namespace {

QDateTime utc(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
}

} // namespace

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
    q.freq_hz = 0;
    EXPECT_EQ(q.freq_mhz(), "");
}

TEST(QsoRecord, EqualityIgnoresProvenance)
{
    QSORecord a;
    a.call = "QX1ABC";
    a.when_utc = utc(2024, 1, 2, 3, 4, 5);
    QSORecord b = a;
    b.source_path = "/x/202401.adi";
    b.source_index = 7;
    b.source_hash = "ab";
    b.stored_band = "40m";
    EXPECT_TRUE(a == b);
    b.rst_rcvd = "579";
    EXPECT_FALSE(a == b);
}

TEST(DecimalCore, MegahertzTextsAreExact)
{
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
    EXPECT_EQ(_field("RST_SENT", ""), "<RST_SENT:0>");
    // Lengths count code points: three kanji and an emoji outside the BMP.
    EXPECT_EQ(_field("NAME", QString::fromUtf8("日本語")), QString::fromUtf8("<NAME:3>日本語"));
    EXPECT_EQ(_field("NAME", QString::fromUtf8("a😀b")), QString::fromUtf8("<NAME:3>a😀b"));
}

TEST(AdifWriter, RecordFieldsOrderAndConditions)
{
    struct Case {
        const char *what;
        std::function<void(QSORecord &)> edit;
        const char *expected;
    } cases[] = {
        {"full record",
         [](QSORecord &q) {
             q.freq_hz = 7'045'000;
             q.sent = "001";
             q.rcvd = "25";
             q.station_callsign = "jx1own";
         },
         "<CALL:6>QX1ABC <QSO_DATE:8>20240102 <TIME_ON:6>030405 <MODE:4>RTTY <RST_SENT:3>599 "
         "<RST_RCVD:3>599 <BAND:3>40m <FREQ:5>7.045 <STX_STRING:3>001 <STX:1>1 "
         "<SRX_STRING:2>25 <SRX:2>25 <STATION_CALLSIGN:6>JX1OWN <EOR>\r\n"},
        {"minimal, empty reports",
         [](QSORecord &q) {
             q.rst_sent = "";
             q.rst_rcvd = "";
         },
         "<CALL:6>QX1ABC <QSO_DATE:8>20240102 <TIME_ON:6>030405 <MODE:4>RTTY <RST_SENT:0> "
         "<RST_RCVD:0> <EOR>\r\n"},
        {"non-digit exchange, stored band",
         [](QSORecord &q) {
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
        QSORecord q;
        q.call = "qx1abc";
        q.when_utc = utc(2024, 1, 2, 3, 4, 5);
        c.edit(q);
        EXPECT_EQ(adif_record(q), QString::fromUtf8(c.expected)) << c.what;
    }
    QSORecord untimed;
    untimed.call = "QX1ABC";
    try {
        adif_record(untimed);
        FAIL() << "a QSO without time was written";
    } catch (const ValueError &e) {
        EXPECT_EQ(e.text(), QString::fromUtf8("日時のないQSOはADIF出力できません。"));
    }
}

namespace {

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

bool operator==(const Tok &a, const Tok &b)
{
    return a.start == b.start && a.end == b.end && a.name == b.name && a.value == b.value;
}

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
        EXPECT_EQ(r[0].end, 17);
        EXPECT_EQ(toks(r[0]), (std::vector<Tok>{{0, 11, "CALL", "A<B"}}));
    }
    {
        // Header fields never appear; the first record starts after <EOH>.
        const QString text = "free text <adif_ver:5>3.1.7 <eoh>\r\n<call:2>AB <eor>\r\n<CALL:2:S>CD<EOR>\r\n<X:1>Y";
        const auto r = record_spans(text);
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[0].start, 33);
        EXPECT_EQ(text.mid(r[0].start, r[0].end - r[0].start), "\r\n<call:2>AB <eor>");
        EXPECT_EQ(toks(r[0]), (std::vector<Tok>{{35, 45, "CALL", "AB"}}));
        EXPECT_EQ(text.mid(r[1].start, r[1].end - r[1].start), "\r\n<CALL:2:S>CD<EOR>");
        EXPECT_EQ(r[1].tokens.at(0).value, "CD");
    }
    {
        // Offsets count code points, also beyond the BMP.
        const QString text = QString::fromUtf8("<A:2>😀😀<B:3>東京都<EOR>");
        const auto r = record_spans(text);
        ASSERT_EQ(r.size(), 1u);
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
        const auto r = record_spans(QStringLiteral("<CALL:x>< >< CALL:1>Q<:1>Z<CALL:1>Q <EOR><CALL:1>R"));
        ASSERT_EQ(r.size(), 1u);
        ASSERT_EQ(r[0].tokens.size(), 1u);
        EXPECT_EQ(r[0].tokens[0].value, "Q");
    }
}

TEST(AdifReader, TruncatedAndHugeLengths)
{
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

TEST(AdifReader, ReadsBackWhatTheWriterWrites)
{
    QSORecord q;
    q.call = "QX1ABC";
    q.when_utc = utc(2024, 1, 2, 3, 4, 5);
    q.rcvd = QString::fromUtf8("<EOR> 東京 😀");
    q.sent = "001";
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
