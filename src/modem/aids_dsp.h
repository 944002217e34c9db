#pragma once
// Small DSP helpers of the receive aids on top of the FFT wrapper: padded
// and normalised real FFTs, the analytic-signal envelope and the linearly
// interpolated percentile.
#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace ravelk::aids_dsp {

using Complex = std::complex<float>;

// Real FFT of n points; the input is padded with zeros (or cut) to n.
// Returns the n/2 + 1 non-negative frequency bins.
std::vector<Complex> rfft(std::span<const float> x, std::size_t n);
// Inverse real FFT of n points from n/2 + 1 bins, scaled by 1/n.
std::vector<float> irfft(std::span<const Complex> bins, std::size_t n);
// Magnitude of the analytic signal of x, computed by FFT over its length.
std::vector<float> envelope(std::span<const float> x);
// The q-th percentile (0 ... 100) with linear interpolation between ranks.
// Precondition: values is not empty.
double percentile(std::vector<double> values, double q);
// Median (mean of the two middle values for an even count). Not empty.
double median(std::vector<double> values);

} // namespace ravelk::aids_dsp
