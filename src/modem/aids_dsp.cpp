/*
 * Fits buffers to a transform length, runs them through the FFT wrapper, and supplies an envelope
 * and order statistics. The envelope uses the padded real transform here, makes the spectrum
 * one-sided and transforms it back. The median is the 50 % case of the percentile. No state is
 * kept between calls.
 */
#include "modem/aids_dsp.h"

#include "modem/fft.h"

#include <algorithm>
#include <cmath>

namespace ravelk::aids_dsp {

std::vector<Complex> rfft(std::span<const float> x, std::size_t n)
{
    if (n == 0)
        return {};
    std::vector<float> padded(n, 0.0f);
    std::copy_n(x.begin(), std::min(n, x.size()), padded.begin());
    std::vector<Complex> bins(n / 2 + 1);
    fft::rfft(padded.data(), n, bins.data());
    return bins;
}

std::vector<float> irfft(std::span<const Complex> bins, std::size_t n)
{
    if (n == 0)
        return {};
    // Missing bins count as zero and surplus ones are dropped, so the transform reads exactly n/2
    // + 1 bins.
    std::vector<Complex> full(n / 2 + 1);
    std::copy_n(bins.begin(), std::min(full.size(), bins.size()), full.begin());
    std::vector<float> out(n);
    fft::irfft(full.data(), n, out.data());
    const float scale = 1.0f / static_cast<float>(n);
    for (float &v : out)
        v *= scale;
    return out;
}

std::vector<float> envelope(std::span<const float> x)
{
    const std::size_t m = x.size();
    if (m == 0)
        return {};
    const std::vector<Complex> half = rfft(x, m);
    // Keep DC, double the positive frequencies, keep Nyquist for an even
    // length, zero the negative frequencies.
    std::vector<Complex> analytic(m);
    // For m = 8, bins 1 to 3 are doubled and bins 0 and 4 kept; for m = 7, bins 1 to 3 are doubled
    // and there is no Nyquist bin.
    const std::size_t positive_end = (m + 1) / 2; // ceil(m / 2)
    for (std::size_t k = 0; k < half.size(); ++k) {
        if (k == 0 || (m % 2 == 0 && k == m / 2))
            analytic[k] = half[k];
        else if (k < positive_end)
            analytic[k] = half[k] * 2.0f;
    }
    std::vector<Complex> signal(m);
    fft::fft(analytic.data(), m, signal.data(), false);
    std::vector<float> env(m);
    const float scale = 1.0f / static_cast<float>(m);
    for (std::size_t k = 0; k < m; ++k)
        env[k] = std::abs(signal[k]) * scale;
    return env;
}

double percentile(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    // Four values at q = 50 give rank 1.5: lo is 1, hi is 2, and the result lies halfway between
    // them.
    const double rank = q / 100.0 * static_cast<double>(values.size() - 1);
    const auto lo = static_cast<std::size_t>(std::floor(rank));
    // At q = 100 lo is already the last index, so hi is held there.
    const std::size_t hi = std::min(lo + 1, values.size() - 1);
    const double frac = rank - static_cast<double>(lo);
    return values[lo] + (values[hi] - values[lo]) * frac;
}

double median(std::vector<double> values)
{
    return percentile(std::move(values), 50.0);
}

} // namespace ravelk::aids_dsp
