/*
 * Checks the band text and MHz label shown for a QSO, first with chosen frequencies and stored
 * band names, then for each row of BANDS.
 */
#include "core/ui/formatting.h"
#include "logbook/adif.h"
#include "support/qso_builder.h"

#include <gtest/gtest.h>

using namespace ravelk;

namespace {

// The QSO dialogs and the main window show band_text(qso.band()).
TEST(BandTextOfQso, Cases)
{
    struct Case {
        std::optional<std::int64_t> hz;
        const char *stored;
        const char *text;
        const char *mhz;
    };
    // The label belongs to the band, not to the frequency: 7041000 Hz shows 7MHz. 7300001 Hz lies
    // just above 40 m and gives no text, and a stored name serves where no frequency is given.
    const Case cases[] = {
        {136000, "", "2190m / 0.135MHz", "0.135"},
        {7041000, "", "40m / 7MHz", "7"},
        {10368100000, "", "3cm / 10000MHz", "10000"},
        {7300001, "", "", ""},
        {222100000, "1.25m", "1.25m", ""},
        {std::nullopt, "20m", "20m / 14MHz", "14"},
        {std::nullopt, "", "", ""},
    };
    for (const Case &c : cases) {
        const QSORecord q =
            test::make_qso("JA1ZZZ").untimed().freq(c.hz).stored_band(QString::fromLatin1(c.stored));
        EXPECT_EQ(band_text(q.band()), QString::fromLatin1(c.text)) << c.text;
        EXPECT_EQ(band_mhz(q.band()), QString::fromLatin1(c.mhz)) << c.text;
    }
}

TEST(BandTextOfQso, EveryLogBandHasALabel)
{
    // Guards the link between two tables: a band added to BANDS without an MHz label fails here.
    for (const BandRow &row : BANDS) {
        const QString name = QString::fromLatin1(row.name);
        EXPECT_FALSE(band_mhz(name).isEmpty()) << row.name;
        EXPECT_EQ(band_text(band_from_hz(row.low_hz)), name + QStringLiteral(" / ") + band_mhz(name) + "MHz");
    }
}

} // namespace
