/*
 * Checks the percentile, real FFT and envelope helpers against results known beforehand, using
 * short lists and synthetic steady tones.
 */
#include "modem/aids_dsp.h"

#include "aids_signals.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ravelk;

TEST(AidsDsp, PercentileInterpolatesLinearlyBetweenRanks)
{
    // The rank is q/100 times (count - 1). For eight values at 50 it is 3.5, halfway between 4 and
    // 5, hence 4.5.
    const struct {
        std::vector<double> values;
        double q;
        double expected;
    } cases[] = {
        {{4, 1, 3, 2}, 35, 2.05},  // rank 1.05 of 1,2,3,4
        {{10}, 35, 10},
        {{1, 2, 3, 4, 5, 6, 7, 8}, 50, 4.5},
        {{-80, -60, -70}, 0, -80},
        {{-80, -60, -70}, 100, -60},
    };
    for (const auto &c : cases)
        EXPECT_NEAR(aids_dsp::percentile(c.values, c.q), c.expected, 1e-12) << c.q;
}

TEST(AidsDsp, ForwardAndInverseRealFftRoundTrip)
{
    const auto x = test::steady_tone(48000, 1000, 1500);
    // The 1000 samples are padded with zeros to 2048, giving 2048/2 + 1 = 1025 bins. The inverse
    // must return that silent tail too.
    const auto bins = aids_dsp::rfft(x, 2048);
    ASSERT_EQ(bins.size(), 1025u);
    const auto back = aids_dsp::irfft(bins, 2048);
    ASSERT_EQ(back.size(), 2048u);
    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(back[i], x[i], 1e-5);
    for (std::size_t i = x.size(); i < back.size(); ++i)
        ASSERT_NEAR(back[i], 0.0f, 1e-5);
}

TEST(AidsDsp, EnvelopeOfASteadyToneIsItsAmplitude)
{
    const auto x = test::steady_tone(48000, 2000, 1200, 0.3);
    const auto env = aids_dsp::envelope(x);
    ASSERT_EQ(env.size(), x.size());
    // The outer 200 samples at each end are not held to the amplitude.
    for (std::size_t i = 200; i < 1800; ++i)
        ASSERT_NEAR(env[i], 0.3, 0.01) << i;
}
