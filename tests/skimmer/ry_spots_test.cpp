// Spots, the band table, the spot cache and the two spot readers.
#include "core/cp932.h"
#include "core/error.h"
#include "skimmer/ry_spots.h"

#include <gtest/gtest.h>

using namespace ravelk;
using namespace ravelk::ry;

namespace {

// Fills only what the cache tests vary: callsign, frequency in Hz and stamp in seconds. The other
// fields keep their defaults, so no cache test here may depend on them.
Spot spot(const QString &call, std::int64_t hz, double stamp)
{
    Spot s;
    s.call = call;
    s.hz = hz;
    s.stamp = stamp;
    return s;
}

// The text must end in Z, because without it Qt reads the time as local and the expected stamps
// would shift with the machine's time zone.
QDateTime utc(const char *iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate); }

} // namespace

TEST(RySpots, BandTableEdgesAndLabels)
{
    // An empty hz means no frequency is known, and an empty band means no band holds it. Lower
    // edges are inclusive and upper ones exclusive: 7299999 is still band 7, 7300000 is not. A
    // label need not be the lower edge, as 420000000 gives 430.
    struct Case {
        std::optional<std::int64_t> hz;
        std::optional<double> band;
    } cases[] = {
        {7000000, 7},     {7299999, 7},       {7300000, std::nullopt}, {420000000, 430},
        {1239999999, std::nullopt}, {1240000000, 1200}, {1800000, 1.8}, {std::nullopt, std::nullopt},
        {10150000, std::nullopt},   {14349999, 14},
    };
    // -1 stands in for a missing frequency in the failure text, since an empty optional must not
    // be dereferenced.
    for (const Case &c : cases)
        EXPECT_EQ(band_for(c.hz), c.band) << (c.hz ? *c.hz : -1);
    EXPECT_EQ(band_text(1.8), "1.8");
    EXPECT_EQ(band_text(14), "14");
    EXPECT_EQ(band_text(1200), "1200");
    EXPECT_EQ(band_text(3.5), "3.5");
}

TEST(RySpots, ShortFrequencyAndAgeColours)
{
    // The whole MHz are dropped and at least three decimals stay. Further zeros at the end are
    // cut: 14085500 leaves .085500, shown as .0855, while 14000000 keeps .000.
    EXPECT_EQ(short_frequency(14085000), ".085");
    EXPECT_EQ(short_frequency(14085500), ".0855");
    EXPECT_EQ(short_frequency(14000000), ".000");
    EXPECT_EQ(short_frequency(7040250), ".04025");
    EXPECT_EQ(short_frequency(7000001), ".000001");
    // Each colour holds up to, but not including, the next limit: 179.9 seconds is still the first
    // colour, 180 already the second. From 1800 there is none, the same age at which the cache
    // refuses a spot.
    EXPECT_EQ(age_color(0), "#cf2424");
    EXPECT_EQ(age_color(179.9), "#cf2424");
    EXPECT_EQ(age_color(180), "#d44831");
    EXPECT_EQ(age_color(719), "#ad557b");
    EXPECT_EQ(age_color(1439), "#aa6a2c");
    EXPECT_EQ(age_color(1799), "#727272");
    EXPECT_EQ(age_color(1800), std::nullopt);
}

TEST(RySpots, JaBands)
{
    for (const Band &band : BANDS) {
        const bool none = band.label == 5 || band.label == 70 || band.label == 220;
        EXPECT_EQ(ja_band(band.label), !none) << band.label;
    }
}

TEST(RySpotCache, NewestReportPerStationAndBand)
{
    SpotCache cache;
    // The time is passed in, not read from the clock, so the ages are exact on every run.
    const double now = 1'800'000'000;
    EXPECT_TRUE(cache.put(spot("JA1ABC", 14080000, now - 100), now));
    EXPECT_TRUE(cache.put(spot("K1ABC", 14085000, now - 100), now));
    // 14081000 is another frequency but the same band, so it competes with the stored row. Only a
    // strictly newer stamp replaces it.
    EXPECT_FALSE(cache.put(spot("JA1ABC", 14081000, now - 100), now)) << "equal stamp";
    EXPECT_FALSE(cache.put(spot("JA1ABC", 14081000, now - 200), now)) << "older stamp";
    EXPECT_TRUE(cache.put(spot("JA1ABC", 14082000, now - 10), now));
    ASSERT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.rows()[0].call, "JA1ABC") << "a replaced spot keeps its place";
    EXPECT_EQ(cache.rows()[0].hz, 14082000);
    EXPECT_TRUE(cache.put(spot("JA1ABC", 7040000, now - 10), now)) << "another band is another row";
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ(cache.in_band(14).size(), 2u);
    EXPECT_EQ(cache.in_band(7).size(), 1u);
}

TEST(RySpotCache, RefusesBadSpots)
{
    SpotCache cache;
    const double now = 1'800'000'000;
    EXPECT_FALSE(cache.put(spot("JA1ABC", 7300000, now), now)) << "outside every band";
    EXPECT_FALSE(cache.put(spot("", 14080000, now), now)) << "no callsign";
    EXPECT_FALSE(cache.put(spot("NOT A CALL", 14080000, now), now));
    EXPECT_FALSE(cache.put(spot("JA1ABC", 14080000, now - 1800), now)) << "30 minutes old";
    EXPECT_TRUE(cache.put(spot("JA1ABC", 14080000, now - 1799), now));
    // Cluster stamps are whole minutes: a clock a little slow still takes
    // the current minute, up to two minutes ahead.
    EXPECT_TRUE(cache.put(spot("JA2ABC", 14080000, now + 30), now));
    EXPECT_TRUE(cache.put(spot("JA3ABC", 14080000, now + 120), now));
    EXPECT_FALSE(cache.put(spot("JA4ABC", 14080000, now + 121), now));
}

TEST(RySpotCache, ExpiryAndBound)
{
    SpotCache cache;
    const double now = 1'800'000'000;
    ASSERT_TRUE(cache.put(spot("JA1ABC", 14080000, now - 1000), now));
    // The stamp is now - 1000, so the age here is 1799 seconds. One second later it is 1800 and
    // the row goes.
    cache.expire(now + 799);
    EXPECT_EQ(cache.size(), 1u);
    cache.expire(now + 800);
    EXPECT_EQ(cache.size(), 0u);

    // The index is written as three base-26 letters, so each callsign is different and each put
    // adds a row: 1234 gives 1, 21, 12, hence JA1BVM. That one is a second older than the rest and
    // sits mid-list, so dropping simply the first or last row would not pass.
    for (int i = 0; i < 5000; ++i)
        ASSERT_TRUE(cache.put(spot(QStringLiteral("JA1") + QChar('A' + i / 676) + QChar('A' + i / 26 % 26)
                                       + QChar('A' + i % 26),
                                   14080000,
                                   now - 1000 + (i == 1234 ? -1 : 0)),
                              now));
    ASSERT_EQ(cache.size(), 5000u);
    // A full cache still accepts a new station; it makes room by dropping one row.
    ASSERT_TRUE(cache.put(spot("K1NEW", 14080000, now), now));
    EXPECT_EQ(cache.size(), 5000u);
    for (const Spot &s : cache.rows())
        EXPECT_NE(s.stamp, now - 1001) << "the oldest row went";
    // The index still finds every station after the removal.
    EXPECT_FALSE(cache.put(spot(cache.rows()[4000].call, 14080000, now - 1000), now));
}

TEST(RyTelnetLine, SpotsOnlyRtty)
{
    const QDateTime now = utc("2026-05-01T12:00:30Z");
    // The frequency is in kHz, so 14080.5 becomes 14080500 Hz. The comment is what stands between
    // the callsign and the time, without the padding.
    auto s = parse_telnet("DX de JA1XYZ-#:   14080.5  JA1ABC       RTTY 25 dB 45 BPS CQ  1159Z", "RBN", now);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->call, "JA1ABC");
    EXPECT_EQ(s->hz, 14080500);
    EXPECT_EQ(s->reporter, "JA1XYZ-#");
    EXPECT_EQ(s->source, "RBN");
    EXPECT_EQ(s->comment, "RTTY 25 dB 45 BPS CQ");
    EXPECT_EQ(s->stamp, double(utc("2026-05-01T11:59:00Z").toSecsSinceEpoch()));
    EXPECT_EQ(s->text, "");

    EXPECT_TRUE(parse_telnet("DX de K1AA: 7045.0 ja1abc rtty cq 1200Z", "x", now)) << "lower case";
    EXPECT_EQ(parse_telnet("DX de K1AA: 7045.0 ja1abc rtty cq 1200Z", "x", now)->call, "JA1ABC");
    // Nearly all of these differ from the accepted line above in one point. RTTY must be a word of
    // its own, and another mode's name refuses the line even when RTTY is there too.
    const char *refused[] = {
        "DX de K1AA: 7045.0 JA1ABC RTTY CW 1200Z",   // also CW
        "DX de K1AA: 7045.0 JA1ABC RTTY FT8 1200Z",
        "DX de K1AA: 7045.0 JA1ABC psk31 rtty 1200Z",
        "DX de K1AA: 7045.0 JA1ABC CQ 1200Z",        // no RTTY
        "DX de K1AA: 7045.0 JA1ABC RTTYCQ 1200Z",    // not a word
        "DX de K1AA: 7045.0 JA1ABC RTTY 2460Z",      // impossible time
        "DX de K1AA: 7045.0 JA1ABC RTTY 1200",       // no Z
        "garbage \xff\xfe line",
        "",
    };
    for (const char *line : refused)
        EXPECT_FALSE(parse_telnet(QString::fromUtf8(line), "x", now)) << line;
}

TEST(RyTelnetLine, DatesAcrossMidnight)
{
    // A line carries only hours and minutes, so the date comes from now. A time more than two
    // minutes ahead is taken as yesterday's: at 00:01, 0003Z is 120 seconds ahead and stays today,
    // 0004Z is 180 ahead and moves back a day.
    const QDateTime now = utc("2026-05-02T00:01:00Z");
    auto late = parse_telnet("DX de K1AA: 7045.0 JA1ABC RTTY 2359Z", "x", now);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->stamp, double(utc("2026-05-01T23:59:00Z").toSecsSinceEpoch()));
    auto ahead = parse_telnet("DX de K1AA: 7045.0 JA1ABC RTTY 0003Z", "x", now);
    ASSERT_TRUE(ahead);
    EXPECT_EQ(ahead->stamp, double(utc("2026-05-02T00:03:00Z").toSecsSinceEpoch()));
    auto too_far = parse_telnet("DX de K1AA: 7045.0 JA1ABC RTTY 0004Z", "x", now);
    ASSERT_TRUE(too_far);
    EXPECT_EQ(too_far->stamp, double(utc("2026-05-01T00:04:00Z").toSecsSinceEpoch()));
}

namespace {

// The encoding name goes only into the declaration; the bytes are UTF-8 whatever it says. A test
// of another real encoding must encode the body itself.
QByteArray jcluster(const QString &rows, const char *encoding = "UTF-8")
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>\n<List>%2</List>")
        .arg(QString::fromLatin1(encoding), rows)
        .toUtf8();
}

// The time is 21:00 local in the given zone, which is 12:00 UTC for the default. The tag inside
// the message checks that nested text is joined into the comment.
QString row(const QString &mode, const QString &freq, const QString &zone = QStringLiteral("+9:00"),
            const QString &call = QStringLiteral("ja1abc"))
{
    return QStringLiteral("<Spot><Mode>%1</Mode><Freq>%2</Freq><Date>2026/05/01</Date><Time>21:00:00</Time>"
                          "<TimeZone>%3</TimeZone><SpotStation><CallSign>%4</CallSign></SpotStation>"
                          "<ReportStation><CallSign>JA9ZZZ</CallSign></ReportStation>"
                          "<Message>CQ <b>TEST</b> 東京</Message></Spot>")
        .arg(mode, freq, zone, call);
}

} // namespace

TEST(RyJCluster, ReadsRttyRows)
{
    // Two of five rows survive. CW is the wrong mode, +0900 lacks the colon and abc is no number;
    // each is skipped without losing the rest. The comma in 7,045.5 is ignored, giving 7045500 Hz.
    const QByteArray body = jcluster(row("rtty", "7,045.5") + row("CW", "7020") + row("RTTY", "14080", "+0900")
                                     + row("RTTY", "abc") + row("RTTY", "21080", "-5:30", "k1abc"));
    const std::vector<Spot> spots = parse_jcluster(body, "JC");
    ASSERT_EQ(spots.size(), 2u);
    EXPECT_EQ(spots[0].call, "JA1ABC");
    EXPECT_EQ(spots[0].hz, 7045500);
    EXPECT_EQ(spots[0].stamp, double(utc("2026-05-01T12:00:00Z").toSecsSinceEpoch()));
    EXPECT_EQ(spots[0].reporter, "JA9ZZZ");
    EXPECT_EQ(spots[0].comment, "CQ TEST 東京");
    EXPECT_EQ(spots[0].source, "JC");
    EXPECT_EQ(spots[1].call, "K1ABC");
    // Zone -5:30 is behind UTC, so 21:00 becomes 02:30 on the next day.
    EXPECT_EQ(spots[1].stamp, double(utc("2026-05-02T02:30:00Z").toSecsSinceEpoch()));
}

TEST(RyJCluster, EncodingsAndRefusals)
{
    const QString rows = row("RTTY", "7045");
    const QByteArray sjis = *cp932::encode(
        QStringLiteral("<?xml version='1.0' encoding='Shift_JIS'?><List>%1</List>").arg(rows));
    std::vector<Spot> spots = parse_jcluster(sjis);
    ASSERT_EQ(spots.size(), 1u);
    EXPECT_EQ(spots[0].comment, "CQ TEST 東京");
    // The source name used when the caller passes none.
    EXPECT_EQ(spots[0].source, "J-Cluster");

    // No XML declaration here: the body must be read as UTF-8 and the byte order mark must not
    // count as content.
    const QByteArray bom = "\xEF\xBB\xBF" + QStringLiteral("<List>%1</List>").arg(rows).toUtf8();
    EXPECT_EQ(parse_jcluster(bom).size(), 1u);

    QByteArray big = jcluster(rows);
    // Spaces after the root element are valid XML, so the length, one byte over the limit, is the
    // only reason to refuse this body.
    big.append(QByteArray(2000001 - big.size(), ' '));
    // A null error means that only the refusal matters, not its wording. The mixed-case eNtItY
    // checks that the search for entities ignores case.
    struct Refused {
        QByteArray body;
        const char *error;
    } refused[] = {
        {big, "XML > 2 MB"},
        {"<?xml version='1.0'?><!DOCTYPE List [<!eNtItY x 'y'>]><List/>", "XML ENTITY"},
        {jcluster(rows, "ISO-8859-1"), "XML encoding: iso-8859-1"},
        {"<Other/>", "XML: List"},
        {"<List><Spot>", nullptr},
        {"\xff\xfe<List/>", "XML: UTF-8"},
    };
    for (const Refused &r : refused) {
        try {
            parse_jcluster(r.body);
            // Only the first 60 bytes are printed, as one of the bodies is 2 MB.
            ADD_FAILURE() << "accepted: " << r.body.left(60).toStdString();
        } catch (const Error &e) {
            if (r.error) {
                EXPECT_STREQ(e.what(), r.error);
            }
        }
    }
    QByteArray just = jcluster(rows);
    just.append(QByteArray(2000000 - just.size(), ' '));
    EXPECT_EQ(parse_jcluster(just).size(), 1u) << "2,000,000 bytes are still read";
}

// Extra rows are cut off, not refused as an error. All rows name one station on ten repeating
// frequencies, yet 1000 come back: the reader does not merge duplicates, which is left to the
// cache.
TEST(RyJCluster, AtMostAThousandRows)
{
    QString rows;
    for (int i = 0; i < 1005; ++i)
        rows += row("RTTY", QString::number(7040 + i % 10));
    EXPECT_EQ(parse_jcluster(jcluster(rows)).size(), 1000u);
}
