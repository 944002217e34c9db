// The streaming decimating FIR: its design and block independence.
#include "skimmer/ry_skimmer.h"

#include <gtest/gtest.h>

#include <complex>
#include <numeric>
#include <random>

namespace ravelk {
namespace {

using ry_skimmer::Complex;
using ry_skimmer::FIRDecimator;

// Direct filtering from zero state, keeping outputs 0, M, 2M, ...
std::vector<std::complex<double>> reference(const std::vector<double> &taps, const std::vector<Complex> &x, int m)
{
    std::vector<std::complex<double>> out;
    // Outputs sit at input indices that are multiples of m, counted from the first sample: 4097
    // samples with m = 8 give 513 outputs, the last one at index 4096.
    for (std::size_t j = 0; j < x.size(); j += std::size_t(m)) {
        std::complex<double> acc;
        // Stopping at k = j treats samples before the first as zero and keeps the unsigned j - k
        // from wrapping.
        for (std::size_t k = 0; k < taps.size() && k <= j; ++k)
            acc += taps[k] * std::complex<double>(x[j - k]);
        out.push_back(acc);
    }
    return out;
}

TEST(FIRDecimatorTest, DesignHasTheAskedLengthUnitGainAndSymmetry)
{
    for (int m : {2, 8, 16, 20}) {
        FIRDecimator d(m);
        // 32 * m + 1 is odd, for example 65 taps for m = 2, so the symmetric filter has a middle
        // tap.
        ASSERT_EQ(d.taps.size(), std::size_t(32 * m + 1)) << m;
        EXPECT_NEAR(std::accumulate(d.taps.begin(), d.taps.end(), 0.0), 1.0, 1e-12) << m;
        for (std::size_t k = 0; k < d.taps.size(); ++k)
            EXPECT_NEAR(d.taps[k], d.taps[d.taps.size() - 1 - k], 1e-15) << m;
        EXPECT_EQ(d.history_length(), std::size_t(33 * m)) << m;
        // Far beyond the cutoff (0.4·fs/M) the gain is small.
        std::complex<double> response;
        // For m = 8 this is 0.0875 against an edge of 0.05. Even for m = 2 it is 0.35, still below
        // the Nyquist limit of 0.5.
        const double f = 0.7 / m; // cycles per input sample, above the 0.4/M edge
        for (std::size_t k = 0; k < d.taps.size(); ++k)
            response += d.taps[k] * std::polar(1.0, -2.0 * 3.141592653589793 * f * double(k));
        EXPECT_LT(std::abs(response), 0.01) << m;
    }
    FIRDecimator one(1);
    EXPECT_EQ(one.taps, std::vector<double>{1.0});
    // A factor below 1 is raised to 1 instead of being refused.
    FIRDecimator odd(0);
    EXPECT_EQ(odd.factor, 1);
}

TEST(FIRDecimatorTest, FeedingInPiecesEqualsFilteringAtOnce)
{
    std::mt19937 gen(11);
    std::normal_distribution<float> dist;
    // 4097 is one more than a multiple of 2, 8 and 16, so with those factors the very last sample
    // must still yield an output.
    std::vector<Complex> x(4097);
    for (Complex &v : x)
        v = Complex(dist(gen), dist(gen));
    struct Case {
        int factor;
        std::vector<std::size_t> pieces;
    };
    // The pieces of each case add up to 4097. They include empty ones, ones shorter than the
    // factor, and cuts off the decimation grid, such as 733, which leaves 5 over a multiple of 8.
    const std::vector<Case> cases = {
        {8, {733, 3364}}, {8, {1, 2, 3, 4091}}, {8, {4097}}, {16, {0, 100, 0, 3997}},
        {20, {19, 21, 4057}}, {2, {3, 3, 3, 4088}}, {1, {5, 4092}},
    };
    for (const Case &c : cases) {
        FIRDecimator d(c.factor);
        std::vector<Complex> out;
        std::size_t at = 0;
        for (std::size_t n : c.pieces) {
            const auto part = d.feed(std::span<const Complex>(x).subspan(at, n));
            out.insert(out.end(), part.begin(), part.end());
            at += n;
        }
        ASSERT_EQ(at, x.size());
        EXPECT_EQ(d.total, 4097);
        const auto ref = reference(d.taps, x, c.factor);
        ASSERT_EQ(out.size(), ref.size()) << c.factor;
        // The reference is summed in double while the filter returns floats, hence an absolute
        // allowance plus one that grows with the output.
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_LE(std::abs(std::complex<double>(out[i]) - ref[i]), 2e-6 + 1e-5 * std::abs(ref[i]))
                << "factor " << c.factor << " output " << i;
    }
}

TEST(FIRDecimatorTest, FactorOneGivesTheInputBack)
{
    // The single tap is 1.0, so the comparison can be exact.
    FIRDecimator d(1);
    const std::vector<Complex> x = {{1, 2}, {3, -4}, {0.5f, 0.25f}};
    EXPECT_EQ(d.feed(x), x);
    EXPECT_TRUE(d.feed({}).empty());
}

} // namespace
} // namespace ravelk
