#include "modem/aids_dsp.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>
#include <tuple>

namespace ravelk::aids_dsp {
namespace {

enum class Kind { Forward, Inverse, ComplexInverse };

// Plans are made once per (kind, size) under one lock and then executed
// with the new-array interface, which FFTW allows from any thread.
fftwf_plan plan_for(Kind kind, std::size_t n)
{
    static std::mutex lock;
    static std::map<std::pair<Kind, std::size_t>, fftwf_plan> plans;
    std::lock_guard guard(lock);
    auto key = std::make_pair(kind, n);
    if (auto it = plans.find(key); it != plans.end())
        return it->second;
    const int size = static_cast<int>(n);
    float *real = fftwf_alloc_real(n);
    fftwf_complex *cplx = fftwf_alloc_complex(n);
    fftwf_complex *cplx2 = fftwf_alloc_complex(n);
    fftwf_plan plan = nullptr;
    switch (kind) {
    case Kind::Forward:
        plan = fftwf_plan_dft_r2c_1d(size, real, cplx, FFTW_ESTIMATE);
        break;
    case Kind::Inverse:
        plan = fftwf_plan_dft_c2r_1d(size, cplx, real, FFTW_ESTIMATE);
        break;
    case Kind::ComplexInverse:
        plan = fftwf_plan_dft_1d(size, cplx, cplx2, FFTW_BACKWARD, FFTW_ESTIMATE);
        break;
    }
    fftwf_free(real);
    fftwf_free(cplx);
    fftwf_free(cplx2);
    if (!plan)
        throw std::runtime_error("FFT plan could not be made");
    plans.emplace(key, plan);
    return plan;
}

template <typename T>
struct FftwBuffer {
    explicit FftwBuffer(std::size_t n) : data(static_cast<T *>(fftwf_malloc(sizeof(T) * std::max<std::size_t>(n, 1))))
    {
        if (!data)
            throw std::bad_alloc();
    }
    ~FftwBuffer() { fftwf_free(data); }
    FftwBuffer(const FftwBuffer &) = delete;
    FftwBuffer &operator=(const FftwBuffer &) = delete;
    T *data;
};

} // namespace

std::vector<Complex> rfft(std::span<const float> x, std::size_t n)
{
    if (n == 0)
        return {};
    FftwBuffer<float> in(n);
    FftwBuffer<fftwf_complex> out(n / 2 + 1);
    const std::size_t copied = std::min(n, x.size());
    std::copy_n(x.begin(), copied, in.data);
    std::fill(in.data + copied, in.data + n, 0.0f);
    fftwf_execute_dft_r2c(plan_for(Kind::Forward, n), in.data, out.data);
    std::vector<Complex> bins(n / 2 + 1);
    for (std::size_t k = 0; k < bins.size(); ++k)
        bins[k] = Complex(out.data[k][0], out.data[k][1]);
    return bins;
}

std::vector<float> irfft(std::span<const Complex> bins, std::size_t n)
{
    if (n == 0)
        return {};
    const std::size_t count = n / 2 + 1;
    FftwBuffer<fftwf_complex> in(count);
    FftwBuffer<float> out(n);
    for (std::size_t k = 0; k < count; ++k) {
        const Complex v = k < bins.size() ? bins[k] : Complex();
        in.data[k][0] = v.real();
        in.data[k][1] = v.imag();
    }
    fftwf_execute_dft_c2r(plan_for(Kind::Inverse, n), in.data, out.data);
    std::vector<float> result(out.data, out.data + n);
    const float scale = 1.0f / static_cast<float>(n);
    for (float &v : result)
        v *= scale;
    return result;
}

std::vector<float> envelope(std::span<const float> x)
{
    const std::size_t m = x.size();
    if (m == 0)
        return {};
    const std::vector<Complex> half = rfft(x, m);
    FftwBuffer<fftwf_complex> in(m);
    FftwBuffer<fftwf_complex> out(m);
    for (std::size_t k = 0; k < m; ++k) {
        in.data[k][0] = 0.0f;
        in.data[k][1] = 0.0f;
    }
    // Keep DC, double the positive frequencies, keep Nyquist for an even
    // length, zero the negative frequencies.
    const std::size_t positive_end = (m + 1) / 2; // ceil(m / 2)
    for (std::size_t k = 0; k < half.size(); ++k) {
        float h = 0.0f;
        if (k == 0)
            h = 1.0f;
        else if (k < positive_end)
            h = 2.0f;
        else if (m % 2 == 0 && k == m / 2)
            h = 1.0f;
        in.data[k][0] = half[k].real() * h;
        in.data[k][1] = half[k].imag() * h;
    }
    fftwf_execute_dft(plan_for(Kind::ComplexInverse, m), in.data, out.data);
    std::vector<float> env(m);
    const float scale = 1.0f / static_cast<float>(m);
    for (std::size_t k = 0; k < m; ++k)
        env[k] = std::hypot(out.data[k][0], out.data[k][1]) * scale;
    return env;
}

double percentile(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    const double rank = q / 100.0 * static_cast<double>(values.size() - 1);
    const auto lo = static_cast<std::size_t>(std::floor(rank));
    const std::size_t hi = std::min(lo + 1, values.size() - 1);
    const double frac = rank - static_cast<double>(lo);
    return values[lo] + (values[hi] - values[lo]) * frac;
}

double median(std::vector<double> values)
{
    return percentile(std::move(values), 50.0);
}

} // namespace ravelk::aids_dsp
