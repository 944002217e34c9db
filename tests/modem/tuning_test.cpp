/*
 * Checks how far a received two-tone signal lies from the expected centre, in three stages.
 * estimate_center turns one block of samples into an offset in Hz or nothing, CenterTuning
 * averages recent offsets across stamped frames, and tuning_display turns the result into text and
 * a colour. The signals are synthetic with known offsets, and the clock is passed in as a number,
 * so ageing is tested without waiting.
 */
#include "modem/tuning.h"

#include "aids_signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ravelk;

namespace {
constexpr double RATE = 48000.0;

AudioFramePtr frame(double stamp, std::vector<float> samples, FrameTones tones = {})
{
    return std::make_shared<const AudioFrame>(AudioFrame{stamp, std::move(samples), tones.mark_hz, tones.space_hz, tones.baud});
}

// Each tone is shifted separately. Equal offsets move the centre and keep the 170 Hz shift, while
// rtty(4, -4) gives 2129 and 2291 Hz: the same centre with a shift of 162 Hz. The default 8192
// samples last about 0.17 s.
std::vector<float> rtty(double mark_offset, double space_offset, std::size_t n = 8192)
{
    return test::keyed_tones(RATE, n, 2125.0 + mark_offset, 2295.0 + space_offset, 45.45, test::rtty_bits());
}
} // namespace

TEST(EstimateCenter, SignalFiveHertzHighGivesAboutPlusFive)
{
    for (double offset : {5.0, -5.0, 0.0, 12.0}) {
        const auto value = estimate_center(rtty(offset, offset), RATE, 2125, 2295);
        ASSERT_TRUE(value.has_value()) << offset;
        EXPECT_NEAR(*value, offset, 0.5) << offset;
    }
}

TEST(EstimateCenter, GivesNoneWithoutAClearTwoToneSignal)
{
    std::vector<float> with_nan = rtty(5, 5);
    // One bad sample is enough to reject the whole block.
    with_nan[100] = std::numeric_limits<float>::quiet_NaN();
    // Each block breaks one condition, and the answer is no value instead of a doubtful one. At
    // 48000 Hz the 0.12 s minimum is 5760 samples, so 4096 is too short and 8192 is enough.
    const struct {
        const char *name;
        std::vector<float> samples;
    } cases[] = {
        {"4096 samples is shorter than 0.12 s", rtty(5, 5, 4096)},
        {"silence", std::vector<float>(8192, 0.0f)},
        {"below 1e-05 rms", test::keyed_tones(RATE, 8192, 2130, 2300, 45.45, test::rtty_bits(), 5e-6)},
        {"a non-finite sample", with_nan},
        {"a steady mark without keying", test::steady_tone(RATE, 8192, 2125)},
        {"shift 8 Hz too narrow", rtty(4, -4)},
        {"30 Hz off is not clipped", rtty(30, 30)},
    };
    for (const auto &c : cases)
        EXPECT_FALSE(estimate_center(c.samples, RATE, 2125, 2295).has_value()) << c.name;
}

TEST(CenterTuning, MeansFreshEstimatesAndResetsOnStaleFramesAndToneChanges)
{
    CenterTuning tuning;
    const auto first = frame(10.0, rtty(5, 5));
    const auto v1 = tuning.update(first, RATE, 10.1);
    ASSERT_TRUE(v1);
    EXPECT_NEAR(*v1, 5.0, 0.5);
    ASSERT_EQ(tuning.history.size(), 1u);

    // The same frame again is not examined twice.
    EXPECT_EQ(tuning.update(first, RATE, 10.2), v1);
    EXPECT_EQ(tuning.history.size(), 1u);

    // A second frame joins the mean.
    const auto v2 = tuning.update(frame(10.3, rtty(7, 7)), RATE, 10.35);
    ASSERT_TRUE(v2);
    EXPECT_EQ(tuning.history.size(), 2u);
    // The mean of about 5 and 7.
    EXPECT_NEAR(*v2, 6.0, 0.6);

    // Estimates older than half a second leave the history.
    const auto v3 = tuning.update(frame(10.3, rtty(7, 7)), RATE, 10.65);
    // At 10.65 the estimate from 10.0 is 0.65 s old and drops out, while the one from 10.3 is 0.35
    // s old and stays. The frame passed in has the stamp 10.3 again, so it adds no second entry.
    ASSERT_EQ(tuning.history.size(), 1u);
    ASSERT_TRUE(v3);
    EXPECT_DOUBLE_EQ(*v3, tuning.history.back().offset);
    EXPECT_NEAR(*v3, 7.0, 0.5);

    // A frame 0.6 s old yields none and empties the history.
    EXPECT_FALSE(tuning.update(frame(11.0, rtty(5, 5)), RATE, 11.6));
    EXPECT_TRUE(tuning.history.empty());
    // The stamp is forgotten along with the history, unlike after a failed estimate, where it is
    // kept.
    EXPECT_FALSE(tuning.stamp);

    // A change of the mark tone empties the history before the new estimate.
    ASSERT_TRUE(tuning.update(frame(12.0, rtty(5, 5)), RATE, 12.0));
    // The same audio against tones 5 Hz higher: only the new estimate counts.
    const auto moved = tuning.update(frame(12.1, rtty(5, 5), FrameTones{2130.0, 2300.0, 45.45}), RATE, 12.1);
    ASSERT_TRUE(moved);
    // The audio is at 2130 and 2300 Hz, exactly on the new tones. Had the estimate of 5 from 0.1 s
    // earlier been kept, the mean would be about 2.5.
    EXPECT_NEAR(*moved, 0.0, 0.5);
    EXPECT_EQ(tuning.history.size(), 1u);
    ASSERT_TRUE(tuning.tones);
    EXPECT_EQ(tuning.tones->mark_hz, 2130.0);

    // A missing frame yields none.
    EXPECT_FALSE(tuning.update(nullptr, RATE, 13.0));
}

TEST(CenterTuning, OneFailedEstimateEmptiesTheHistory)
{
    CenterTuning tuning;
    ASSERT_TRUE(tuning.update(frame(1.0, rtty(3, 3)), RATE, 1.0));
    // Silence gives no estimate, and that discards the earlier one although it is just 0.1 s old.
    EXPECT_FALSE(tuning.update(frame(1.1, std::vector<float>(8192, 0.0f)), RATE, 1.1));
    EXPECT_TRUE(tuning.history.empty());
    EXPECT_EQ(tuning.stamp, 1.1); // the failed frame is not examined again
}

TEST(TuningDisplay, ThresholdsTextsAndColours)
{
    // The value is rounded to one decimal before it is judged: 24.96 becomes 25.0 and counts as
    // out of range, and 4.96 becomes 5.0 and takes the next colour. The colour depends on the
    // magnitude, and a value that rounds to zero loses its sign, so -0.04 shows as 0.0.
    const struct {
        std::optional<double> value;
        const char *text;
        const char *colour;
    } cases[] = {
        {std::nullopt, "C同調 ---", "#000000"},
        {std::numeric_limits<double>::infinity(), "C同調 ---", "#000000"},
        {std::numeric_limits<double>::quiet_NaN(), "C同調 ---", "#000000"},
        {25.0, "C同調 ---", "#000000"},
        {-30.0, "C同調 ---", "#000000"},
        {24.96, "C同調 ---", "#000000"},
        {4.96, "C同調 +5.0 Hz", "#006400"},
        {-0.04, "C同調 0.0 Hz", "#0055dd"},
        {0.0, "C同調 0.0 Hz", "#0055dd"},
        {4.3, "C同調 +4.3 Hz", "#0055dd"},
        {-19.99, "C同調 -20.0 Hz", "#e34234"},
        {8.94, "C同調 +8.9 Hz", "#006400"},
        {9.0, "C同調 +9.0 Hz", "#80b918"},
        {-11.0, "C同調 -11.0 Hz", "#e0bd00"},
        {-12.0, "C同調 -12.0 Hz", "#e0bd00"},
        {15.0, "C同調 +15.0 Hz", "#f28c00"},
        {24.9, "C同調 +24.9 Hz", "#e34234"},
    };
    for (const auto &c : cases) {
        const auto [text, colour] = tuning_display(c.value);
        // The -999 in a failure message stands for an empty value.
        EXPECT_EQ(text, QString::fromUtf8(c.text)) << (c.value ? *c.value : -999);
        EXPECT_EQ(colour, QString::fromLatin1(c.colour)) << (c.value ? *c.value : -999);
    }
}
