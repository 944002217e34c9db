#pragma once
// Single-precision FFTs through FFTW. Plans are made once per size under
// one planner lock and cached for the life of the process; executing them
// is safe from any thread.
#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace ravelk::fft {

// Real input of n samples -> n / 2 + 1 complex bins (unnormalised).
void rfft(const float *in, std::size_t n, std::complex<float> *out);
std::vector<std::complex<float>> rfft(std::span<const float> in);

// n / 2 + 1 complex bins -> n real samples (unnormalised: divide by n).
void irfft(const std::complex<float> *in, std::size_t n, float *out);

// Complex transform of n points, in place allowed; forward = e^(-j...).
// Unnormalised.
void fft(const std::complex<float> *in, std::size_t n, std::complex<float> *out, bool forward = true);

} // namespace ravelk::fft
