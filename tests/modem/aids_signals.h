#pragma once
// Synthetic receive audio for the tests of the receive aids.
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace ravelk::test {

// Phase-continuous two-tone keying: bit 1 is mark, 0 is space; the pattern
// repeats. Amplitude 0.5.
inline std::vector<float> keyed_tones(double rate, std::size_t n, double mark, double space, double baud,
                                      const std::vector<int> &bits, double amplitude = 0.5)
{
    std::vector<float> out(n);
    double phase = 0.0;
    const double samples_per_bit = rate / baud;
    for (std::size_t i = 0; i < n; ++i) {
        const auto bit = static_cast<std::size_t>(static_cast<double>(i) / samples_per_bit) % bits.size();
        const double f = bits[bit] ? mark : space;
        phase += 2.0 * std::numbers::pi * f / rate;
        out[i] = static_cast<float>(amplitude * std::sin(phase));
    }
    return out;
}

inline std::vector<float> steady_tone(double rate, std::size_t n, double f, double amplitude = 0.5)
{
    return keyed_tones(rate, n, f, f, 45.45, {1}, amplitude);
}

// A fixed-pattern RTTY-like bit stream with both tones well represented.
inline const std::vector<int> &rtty_bits()
{
    static const std::vector<int> bits = {1, 0, 0, 1, 1, 0, 1, 0, 0, 0, 1, 1, 1, 0, 1, 1, 0, 0, 1, 0};
    return bits;
}

} // namespace ravelk::test
