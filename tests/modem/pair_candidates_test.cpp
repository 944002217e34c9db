#include "modem/sub_decode.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ravelk;

namespace {
// A flat -80 dB spectrum on a 5 Hz grid with peaks at the given tones.
struct Spectrum {
    std::vector<float> freqs, power;
    explicit Spectrum(std::initializer_list<std::pair<double, float>> peaks)
    {
        for (int k = 0; k <= 800; ++k) {
            freqs.push_back(static_cast<float>(k * 5));
            power.push_back(-80.0f);
        }
        for (auto [hz, db] : peaks)
            power[static_cast<std::size_t>(std::lround(hz / 5.0))] = db;
    }
};
constexpr double CENTRE = 2210.0; // main tones 2125 / 2295
} // namespace

TEST(PairCandidates, FindsPairsOnTheirOwnSide)
{
    // 170 Hz apart, centred 300 Hz below the main centre; strengths -30 and -40 dB.
    const Spectrum s({{1830, -30}, {2000, -40}});
    const auto below = pair_candidates(s.freqs, s.power, CENTRE, 170, 0);
    ASSERT_EQ(below.size(), 1u);
    EXPECT_DOUBLE_EQ(below[0].centre, 1915.0);
    EXPECT_NEAR(below[0].strength, 40.0, 1e-6); // weaker peak above the -80 dB floor
    EXPECT_TRUE(pair_candidates(s.freqs, s.power, CENTRE, 170, 1).empty());
}

TEST(PairCandidates, RefusesShortOrMismatchedInput)
{
    const std::vector<float> four = {1, 2, 3, 4};
    EXPECT_TRUE(pair_candidates(four, four, CENTRE, 170, 0).empty());
    const Spectrum s({{1830, -30}, {2000, -40}});
    std::vector<float> shorter(s.power.begin(), s.power.end() - 1);
    EXPECT_TRUE(pair_candidates(s.freqs, shorter, CENTRE, 170, 0).empty());
}

TEST(PairCandidates, GuardsTheMainAndTheOtherTones)
{
    const struct {
        const char *name;
        Spectrum spectrum;
        int side;
        std::optional<double> other;
        std::size_t count;
    } cases[] = {
        // Upper tone 10 Hz from the main MARK 2125.
        {"tone near a main tone", Spectrum({{1945, -30}, {2115, -30}}), 0, std::nullopt, 0},
        {"tone 20 Hz from a main tone", Spectrum({{1935, -30}, {2105, -30}}), 0, std::nullopt, 1},
        // The other sub decoder sits at 1615 (tones 1530 / 1700).
        {"tone near the other side's tone", Spectrum({{1700, -30}, {1870, -30}}), 0, 1615.0, 0},
        {"other side far away", Spectrum({{1700, -30}, {1870, -30}}), 0, 1000.0, 1},
        {"spacing off by 30 Hz", Spectrum({{1700, -30}, {1900, -30}}), 0, std::nullopt, 0},
        {"spacing off by 20 Hz", Spectrum({{1700, -30}, {1890, -30}}), 0, std::nullopt, 1},
        {"centre within 25 Hz of the main centre", Spectrum({{2110, -30}, {2280, -30}}), 1, std::nullopt, 0},
        {"peak only 9 dB above the floor", Spectrum({{2500, -71}, {2670, -30}}), 1, std::nullopt, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pair_candidates(c.spectrum.freqs, c.spectrum.power, CENTRE, 170, c.side, c.other).size(), c.count)
            << c.name;
}

TEST(PairCandidates, FarthestFirstThenStrongest)
{
    const Spectrum s({{2425, -40}, {2595, -40}, {2725, -50}, {2895, -50}, {3025, -20}, {3195, -20}});
    // Pairs at 300, 600 and 900 Hz above the centre.
    const auto found = pair_candidates(s.freqs, s.power, CENTRE, 170, 1);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_DOUBLE_EQ(found[0].centre, 3110.0);
    EXPECT_DOUBLE_EQ(found[1].centre, 2810.0);
    EXPECT_DOUBLE_EQ(found[2].centre, 2510.0);

    // Two pairs with the same centre 1610: the stronger comes first. The
    // crossed pairs 1520/1690 (1605) and 1530/1700 (1615) rank by distance.
    const Spectrum tied({{1520, -50}, {1700, -50}, {1530, -20}, {1690, -20}});
    const auto order = pair_candidates(tied.freqs, tied.power, CENTRE, 170, 0);
    ASSERT_EQ(order.size(), 4u);
    EXPECT_DOUBLE_EQ(order[0].centre, 1605.0);
    EXPECT_DOUBLE_EQ(order[1].centre, 1610.0);
    EXPECT_NEAR(order[1].strength, 60.0, 1e-6);
    EXPECT_DOUBLE_EQ(order[2].centre, 1610.0);
    EXPECT_NEAR(order[2].strength, 30.0, 1e-6);
    EXPECT_DOUBLE_EQ(order[3].centre, 1615.0);
}
