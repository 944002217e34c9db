/*
 * Computes single-precision one-dimensional transforms through FFTW. Each call looks up a plan by
 * kind and length, makes it on first use, and executes it on the caller's arrays. The plan cache
 * is shared between threads behind one mutex, since FFTW planning is not thread-safe; execution
 * runs outside the lock. Results are unscaled, so a forward and inverse pair multiplies the data
 * by n.
 */
#include "modem/fft.h"

#include <fftw3.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <tuple>

namespace ravelk::fft {

namespace {

enum class Kind { R2C, C2R, Forward, Backward };

std::mutex &planner_mutex()
{
    static std::mutex m;
    return m;
}

// Plans for unaligned, caller-owned arrays; made with FFTW_ESTIMATE, so
// planning never touches the arrays.
fftwf_plan plan_for(Kind kind, std::size_t n)
{
    // Plans live until the process ends; they are released at exit.
    struct Cache {
        std::map<std::pair<Kind, std::size_t>, fftwf_plan> plans;
        ~Cache()
        {
            for (auto &entry : plans)
                fftwf_destroy_plan(entry.second);
        }
    };
    static Cache cache_holder;
    auto &cache = cache_holder.plans;
    std::lock_guard lock(planner_mutex());
    auto key = std::make_pair(kind, n);
    if (auto it = cache.find(key); it != cache.end())
        return it->second;
    const int size = static_cast<int>(n);
    const unsigned flags = FFTW_ESTIMATE | FFTW_UNALIGNED;
    // Scratch arrays that only show the planner the layout; n complex values also cover the n / 2
    // + 1 bins of a real transform.
    float *real = fftwf_alloc_real(n);
    fftwf_complex *cplx = fftwf_alloc_complex(n);
    fftwf_complex *cplx2 = fftwf_alloc_complex(n);
    fftwf_plan plan = nullptr;
    switch (kind) {
    case Kind::R2C:
        plan = fftwf_plan_dft_r2c_1d(size, real, cplx, flags);
        break;
    case Kind::C2R:
        plan = fftwf_plan_dft_c2r_1d(size, cplx, real, flags);
        break;
    case Kind::Forward:
        plan = fftwf_plan_dft_1d(size, cplx, cplx2, FFTW_FORWARD, flags);
        break;
    case Kind::Backward:
        plan = fftwf_plan_dft_1d(size, cplx, cplx2, FFTW_BACKWARD, flags);
        break;
    }
    fftwf_free(real);
    fftwf_free(cplx);
    fftwf_free(cplx2);
    // A failed plan is not cached, so a later call with the same key tries again.
    if (!plan)
        throw std::runtime_error("FFT plan could not be made");
    cache.emplace(key, plan);
    return plan;
}

} // namespace

void rfft(const float *in, std::size_t n, std::complex<float> *out)
{
    if (n == 0)
        return;
    // An out-of-place real-to-complex transform leaves its input untouched.
    fftwf_execute_dft_r2c(plan_for(Kind::R2C, n), const_cast<float *>(in),
                          reinterpret_cast<fftwf_complex *>(out));
}

std::vector<std::complex<float>> rfft(std::span<const float> in)
{
    // Eight samples give five bins, 0 to n / 2; empty input gives a single zero bin.
    std::vector<std::complex<float>> out(in.size() / 2 + 1);
    rfft(in.data(), in.size(), out.data());
    return out;
}

// Here n counts the real output samples, not the bins: n = 8 reads five bins and writes eight
// floats.
void irfft(const std::complex<float> *in, std::size_t n, float *out)
{
    if (n == 0)
        return;
    // The complex-to-real transform overwrites its input: work on a copy.
    std::vector<std::complex<float>> copy(in, in + n / 2 + 1);
    fftwf_execute_dft_c2r(plan_for(Kind::C2R, n), reinterpret_cast<fftwf_complex *>(copy.data()), out);
}

void fft(const std::complex<float> *in, std::size_t n, std::complex<float> *out, bool forward)
{
    if (n == 0)
        return;
    fftwf_plan plan = plan_for(forward ? Kind::Forward : Kind::Backward, n);
    // The plan was made for two distinct arrays and may not be executed in place, so the input is
    // copied first.
    if (in == out) {
        std::vector<std::complex<float>> copy(in, in + n);
        fftwf_execute_dft(plan, reinterpret_cast<fftwf_complex *>(copy.data()),
                          reinterpret_cast<fftwf_complex *>(out));
        return;
    }
    fftwf_execute_dft(plan, const_cast<fftwf_complex *>(reinterpret_cast<const fftwf_complex *>(in)),
                      reinterpret_cast<fftwf_complex *>(out));
}

} // namespace ravelk::fft
