/*
 * Feeds readings to the transmit meters and checks the position, colour, tooltip and pixels they
 * produce. ALCGauge switches between an ALC reading, an FSK badge and an unavailable state, and
 * each setter replaces what the one before it showed. RadioMeterText splits one text into an SWR
 * and a PWR row and hides a row whose label is absent.
 */
#include "core/i18n.h"
#include "modem/ui/tx_meters.h"

#include <QLabel>
#include <gtest/gtest.h>

using namespace ravelk;

TEST(ALCGauge, PositionAndColourOfAReading)
{
    // From 2 to 120 the position runs linearly from 0.35 to 1.0: 61 is halfway, so 0.35 + 0.325 =
    // 0.675. Larger values stay at 1.0. Below 2 a transmitting gauge rests at 0.2975, and an idle
    // zero at 0. From 2 upwards, a gain above the onset turns the colour orange; a gain equal to
    // it does not.
    const struct {
        double value, gain;
        std::optional<double> onset;
        bool transmitting;
        double position;
        const char *colour;
    } cases[] = {
        {0, 0, std::nullopt, false, 0.0, "#70cde5"},
        {0, 30, std::nullopt, true, 0.2975, "#70cde5"},
        {2, 30, std::nullopt, true, 0.35, "#208341"},
        {2, 35, 30.0, true, 0.35, "#e88919"},
        {2, 30, 30.0, true, 0.35, "#208341"},
        {1.5, 35, 30.0, true, 0.2975, "#70cde5"},
        {120, 30, std::nullopt, true, 1.0, "#e88919"},
        {500, 30, std::nullopt, true, 1.0, "#e88919"},
        {61, 30, std::nullopt, true, 0.675, "#e88919"},
    };
    ALCGauge gauge;
    EXPECT_EQ(gauge.size(), QSize(125, 26));
    EXPECT_EQ(gauge.sizeHint(), QSize(125, 26));
    for (const auto &c : cases) {
        gauge.set_reading(c.value, c.gain, c.onset, c.transmitting);
        EXPECT_NEAR(gauge.position(), c.position, 1e-12) << c.value;
        EXPECT_EQ(gauge.colour(), QString::fromLatin1(c.colour)) << c.value;
    }
}

TEST(ALCGauge, FskBadgeAndUnavailable)
{
    ALCGauge gauge;
    const QString hint = gauge.toolTip();
    EXPECT_EQ(hint, tr("v115.alc_hint"));
    gauge.set_fsk(true);
    EXPECT_EQ(gauge.fsk(), true);
    EXPECT_EQ(gauge.colour(), QStringLiteral("#208341"));
    EXPECT_EQ(gauge.toolTip(), tr("v120.fsk_hint"));
    // Not the way back to the ALC display: the gauge turns grey and loses its tooltip until
    // set_reading restores the hint.
    gauge.set_fsk(false);
    EXPECT_EQ(gauge.colour(), QStringLiteral("#a59d92"));
    EXPECT_TRUE(gauge.toolTip().isEmpty());
    gauge.set_reading(2, 0, std::nullopt);
    EXPECT_FALSE(gauge.fsk());
    EXPECT_EQ(gauge.toolTip(), hint);
    gauge.set_unavailable();
    EXPECT_EQ(gauge.position(), 0.0);
    EXPECT_EQ(gauge.colour(), QStringLiteral("#a59d92"));
}

TEST(ALCGauge, PaintsTheFillUpToTheOnsetMark)
{
    ALCGauge gauge;
    gauge.set_reading(2, 0, std::nullopt, true);
    // grab() renders the widget without a visible window.
    QImage image = gauge.grab().toImage();
    EXPECT_EQ(image.pixelColor(45, 13), QColor(QStringLiteral("#208341")));
    // The onset mark (antialiased over two columns) is darker than the fill.
    EXPECT_LT(image.pixelColor(62, 4).lightness(), 170);
    // A light pixel just beyond the mark shows that the dark one at 62 is the mark and not the
    // background.
    EXPECT_GT(image.pixelColor(70, 4).lightness(), 200);
    EXPECT_NE(image.pixelColor(80, 13), QColor(QStringLiteral("#208341")));
    gauge.set_reading(0, 0, std::nullopt, false);
    image = gauge.grab().toImage();
    EXPECT_EQ(image.pixelColor(31, 13), QColor(QStringLiteral("#70cde5"))); // zero tick
    EXPECT_NE(image.pixelColor(45, 13), QColor(QStringLiteral("#70cde5")));
}

TEST(RadioMeterText, ShowsTheRowsFoundInTheText)
{
    RadioMeterText meters;
    // isHidden() reports the row's own state. isVisible() would be false throughout, since the
    // parent is not shown.
    EXPECT_TRUE(meters.swr_row()->isHidden());
    EXPECT_TRUE(meters.pwr_row()->isHidden());
    meters.setText(QStringLiteral("PWR 0.0"));
    EXPECT_TRUE(meters.swr_row()->isHidden());
    EXPECT_FALSE(meters.pwr_row()->isHidden());
    EXPECT_EQ(meters.pwr_row()->text(), QStringLiteral("PWR 0.0"));
    meters.setText(QStringLiteral("SWR 1.5\nPWR 50.0"));
    EXPECT_EQ(meters.swr_row()->text(), QStringLiteral("SWR 1.5"));
    EXPECT_FALSE(meters.swr_row()->isHidden());
    // The label has to match as a whole word, so "SWRX" is no SWR row. The old row text is
    // cleared, while text() still returns the input unchanged.
    meters.setText(QStringLiteral("SWRX 1.5\nPWR --"));
    EXPECT_TRUE(meters.swr_row()->isHidden());
    EXPECT_TRUE(meters.swr_row()->text().isEmpty());
    EXPECT_EQ(meters.text(), QStringLiteral("SWRX 1.5\nPWR --"));
    meters.setText(QString());
    EXPECT_TRUE(meters.swr_row()->isHidden());
    EXPECT_TRUE(meters.pwr_row()->isHidden());
}

TEST(RadioMeterText, SwrColours)
{
    // Each limit belongs to the higher band: 1.79 has no colour and 1.8 has the first one.
    const struct {
        std::optional<double> value;
        std::optional<QString> colour;
    } cases[] = {
        {std::nullopt, std::nullopt}, {1.79, std::nullopt}, {1.8, "#df7900"},
        {2.2, "#d94324"},             {2.8, "#d00000"},      {9.0, "#d00000"},
    };
    RadioMeterText meters;
    for (const auto &c : cases) {
        EXPECT_EQ(swr_color(c.value), c.colour);
        meters.set_swr_value(c.value);
        // Without an expected colour the search is for the word "color", so the check then demands
        // a style sheet that sets none.
        EXPECT_EQ(meters.swr_row()->styleSheet().contains(c.colour.value_or("color")), c.colour.has_value());
    }
}
