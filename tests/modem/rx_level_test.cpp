/*
 * Holds the receive level meter to exact numbers, from a raw level to a percentage, a band and the
 * notice record. LevelDisplay carries its smoothed percent, band and pending change from one
 * update to the next, so the cases pass their own times in seconds and often write the fields
 * directly to start from a known state. Levels are fractions of full scale, and the results are
 * percentages.
 */
#include "modem/rx_level.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ravelk;

TEST(RxLevel, PercentAndBandTables)
{
    // A missing, infinite or NaN level reads as 0, while a finite one is clamped to the scale, so
    // 1.7 gives 100.
    const struct {
        std::optional<double> value;
        double percent;
    } percents[] = {
        {std::nullopt, 0.0},
        {std::numeric_limits<double>::infinity(), 0.0},
        {std::numeric_limits<double>::quiet_NaN(), 0.0},
        {1.7, 100.0},
        {-0.2, 0.0},
        {0.42, 42.0},
    };
    for (const auto &c : percents)
        EXPECT_DOUBLE_EQ(level_percent(c.value), c.percent);

    const struct {
        double percent;
        int band;
    } bands[] = {{0, 0}, {5, 0}, {5.01, 1}, {29.9, 1}, {30, 2}, {79.9, 2}, {80, 3}, {89.9, 3}, {90, 4}, {100, 4}};
    // Band 0 includes its upper edge, 5, but the later bands start on theirs: 30 is already band 2
    // and 90 band 4.
    for (const auto &c : bands) {
        EXPECT_EQ(level_band(c.percent), c.band) << c.percent;
        EXPECT_EQ(level_color(c.percent), COLORS[static_cast<std::size_t>(c.band)]) << c.percent;
    }
    EXPECT_EQ(COLORS[1], QStringLiteral("#73cbe8"));
    EXPECT_EQ(LABELS[4], QStringLiteral("Over!"));
    EXPECT_EQ(TEXT_COLORS[2], QStringLiteral("#287b44"));
}

TEST(LevelDisplay, FirstUpdateRisesWithTheShortTimeConstant)
{
    LevelDisplay display;
    const int bar = display.update(0.5, 100.0);
    // With no earlier time to measure from, the first update counts as 0.08 s.
    EXPECT_NEAR(display.percent, 50.0 * (1.0 - std::exp(-0.08 / 0.12)), 1e-9); // about 24.3
    EXPECT_EQ(bar, 24);
    EXPECT_EQ(display.band, 0);
    EXPECT_EQ(display.pending, 1);
    EXPECT_EQ(display.pending_since, 100.0);

    // The next rise uses the real elapsed time.
    display.update(0.5, 100.02);
    // By hand: 24.3 plus 25.7 times 0.154 gives about 28.2.
    const double after = 24.3 + (50.0 - 24.3) * (1.0 - std::exp(-0.02 / 0.12));
    EXPECT_NEAR(display.percent, after, 0.05);
}

TEST(LevelDisplay, FallsWithTheLongTimeConstant)
{
    LevelDisplay display;
    display.update(0.6, 0.0);
    // Overwrites the smoothed value but keeps the stored time 0.0, so the next step falls from 60
    // over 0.1 s to about 52.
    display.percent = 60.0;
    display.update(0.2, 0.1);
    EXPECT_NEAR(display.percent, 60.0 + (20.0 - 60.0) * (1.0 - std::exp(-0.1 / 0.45)), 1e-9);
    // Time going backwards counts as no time.
    const double before = display.percent;
    display.update(0.0, 0.05);
    EXPECT_DOUBLE_EQ(display.percent, before);
}

TEST(LevelDisplay, RedAtOnceAndBandsConfirmedAfterAQuarterSecond)
{
    LevelDisplay display;
    // Smoothing alone would show about 46 here, so an overload has to bypass it.
    EXPECT_GE(display.update(0.95, 5.0), 95);
    EXPECT_EQ(display.band, 4);

    // Falling to a steady 0.5 keeps red until a lower band was seen for
    // 0.25 s in a row after the smoothed percent dropped below 90.
    double t = 5.0;
    std::optional<double> below_90, left_red;
    // The limit of t < 10 ends the loop if the band never leaves red.
    while (t < 10.0 && !left_red) {
        t += 0.02;
        display.update(0.5, t);
        if (!below_90 && std::nearbyint(display.percent) < 90)
            below_90 = t;
        if (display.band != 4)
            left_red = t;
    }
    ASSERT_TRUE(below_90);
    ASSERT_TRUE(left_red);
    EXPECT_GE(*left_red - *below_90, 0.25 - 1e-9);
    EXPECT_EQ(display.band, level_band(std::nearbyint(display.percent)));
    EXPECT_FALSE(display.pending);

    display.reset();
    EXPECT_EQ(display.percent, 0.0);
    EXPECT_FALSE(display.last_time);
}

TEST(LevelDisplay, AFlickerShorterThanAQuarterSecondIsDropped)
{
    LevelDisplay display;
    display.percent = 50.0;
    display.band = 2;
    // A stored time equal to the update's time makes the elapsed time 0, so the percent set by
    // hand is not smoothed away.
    display.last_time = 0.0;
    display.update(0.85, 0.0); // dt 0: percent stays 50, candidate 2
    EXPECT_EQ(display.band, 2);
    display.percent = 84.0; // candidate 3
    // Input and smoothed value are both 84, so the second that passes changes only the band logic.
    display.update(0.84, 1.0);
    EXPECT_EQ(display.pending, 3);
    display.percent = 50.0;
    display.update(0.5, 1.1); // back to band 2: the pending change is dropped
    EXPECT_FALSE(display.pending);
    EXPECT_EQ(display.band, 2);
    display.percent = 84.0;
    display.update(0.84, 1.2); // a new wait starts here
    EXPECT_EQ(display.pending_since, 1.2);
    // Only 0.2 s have passed since 1.2. The update at 1.45 completes the 0.25 s.
    display.update(0.84, 1.4);
    EXPECT_EQ(display.band, 2);
    display.update(0.84, 1.45);
    EXPECT_EQ(display.band, 3);
}

TEST(LevelDisplay, BarRoundsHalfToEven)
{
    LevelDisplay display;
    display.last_time = 0.0;
    display.percent = 29.5;
    // 29.5 goes up to 30 and 30.5 down to 30; rounding halves upwards would give 31 for the
    // second.
    EXPECT_EQ(display.update(0.295, 0.0), 30);
    display.percent = 30.5;
    EXPECT_EQ(display.update(0.305, 0.0), 30);
}

TEST(LowLevelNotice, RecordsLevelsAndDecodedCharacters)
{
    LowLevelNotice notice;
    EXPECT_FALSE(notice.last_level);
    notice.level(1.4, 3.0);
    EXPECT_EQ(notice.last_level, 3.0);
    EXPECT_EQ(notice.level_pct, 100.0);
    notice.decoded(3.5);
    EXPECT_EQ(notice.last_decoded, 3.5);
    notice.reset();
    EXPECT_FALSE(notice.last_level);
    EXPECT_FALSE(notice.last_decoded);
    EXPECT_EQ(notice.level_pct, 0.0);
}
