/*
 * Checks the transforms against a directly summed Fourier series, then by undoing them, and
 * finally from several threads at once. The inverses are not scaled, so each round trip is divided
 * by n before comparing.
 */
#include "modem/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

namespace ravelk {
namespace {

TEST(Fft, RealTransformMatchesTheDefinitionAndRoundTrips)
{
    // 48 is not a power of two; a real input of that length gives 48 / 2 + 1 = 25 bins.
    const std::size_t n = 48;
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = static_cast<float>(std::sin(0.3 * i) + 0.25 * std::cos(1.7 * i) + (i % 5) * 0.1);
    const auto bins = fft::rfft(x);
    ASSERT_EQ(bins.size(), n / 2 + 1);
    for (std::size_t k = 0; k < bins.size(); ++k) {
        std::complex<double> ref = 0;
        for (std::size_t i = 0; i < n; ++i)
            ref += static_cast<double>(x[i]) * std::polar(1.0, -2 * std::numbers::pi * k * i / n);
        EXPECT_NEAR(bins[k].real(), ref.real(), 1e-4);
        EXPECT_NEAR(bins[k].imag(), ref.imag(), 1e-4);
    }
    std::vector<float> back(n);
    fft::irfft(bins.data(), n, back.data());
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_NEAR(back[i] / n, x[i], 1e-5);

    std::vector<std::complex<float>> c(n), f(n), b(n);
    for (std::size_t i = 0; i < n; ++i)
        c[i] = {x[i], static_cast<float>(i) * 0.01f};
    fft::fft(c.data(), n, f.data(), true);
    fft::fft(f.data(), n, b.data(), false);
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_NEAR(std::abs(b[i] / static_cast<float>(n) - c[i]), 0.0, 1e-5);
    // Overwrites the spectrum in f, so it has to come after the separate-buffer round trip that
    // reads it.
    fft::fft(f.data(), n, f.data(), false); // in place
    EXPECT_NEAR(std::abs(f[3] / static_cast<float>(n) - c[3]), 0.0, 1e-5);
}

TEST(Fft, PlansAreSharedAcrossThreads)
{
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&bad, t] {
            for (int round = 0; round < 50; ++round) {
                // Sizes run through 256, 320, 384 and 448, shifted by thread, so the threads mix
                // different sizes and share them over the rounds.
                const std::size_t n = 256 + 64 * ((t + round) % 4);
                std::vector<float> x(n, 0.0f);
                // A single 1 at index 1 has magnitude 1 in every bin, so the check holds for any
                // n.
                x[1] = 1.0f;
                const auto bins = fft::rfft(x);
                if (std::abs(std::abs(bins[n / 4]) - 1.0f) > 1e-5f)
                    ++bad;
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(bad.load(), 0);
}

} // namespace
} // namespace ravelk
