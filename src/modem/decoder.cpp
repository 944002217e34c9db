#include "modem/decoder.h"

#include "core/monotonic.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ravelk {

RTTYDecoder::RTTYDecoder(double sample_rate, double baud, double mark_hz, double space_hz, bool invert,
                         CharCallback on_char, BreakCallback on_break)
    : sample_rate(sample_rate), baud(baud), mark_hz(mark_hz), space_hz(space_hz), invert(invert),
      on_char(on_char ? std::move(on_char) : [](char) {}),
      on_break(on_break ? std::move(on_break) : [] {}),
      window_n_(std::max(64, static_cast<int>(sample_rate * WINDOW_MS / 1000.0))),
      hop_n_(std::max(1, static_cast<int>(sample_rate * 0.0025)))
{
    rebuild_basis();
}

double RTTYDecoder::stream_time() const
{
    return static_cast<double>(windows_) * hop_n_ / sample_rate;
}

void RTTYDecoder::rebuild_basis()
{
    const int n = window_n_;
    mark_re_.assign(n, 0.0);
    mark_im_.assign(n, 0.0);
    space_re_.assign(n, 0.0);
    space_im_.assign(n, 0.0);
    const double two_pi = 2.0 * std::numbers::pi;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(two_pi * i / (n - 1));
        sum += w;
        const double pm = -two_pi * mark_hz * i / sample_rate;
        const double ps = -two_pi * space_hz * i / sample_rate;
        mark_re_[i] = w * std::cos(pm);
        mark_im_[i] = w * std::sin(pm);
        space_re_[i] = w * std::cos(ps);
        space_im_[i] = w * std::sin(ps);
    }
    window_sum_ = sum;
    // White noise gives each correlator 2·Σw² / W² of the window's power on
    // average; the two are near independent (ρ² their squared coherence),
    // and the quality reads the larger, whose mean is 1 + √(1 − ρ²) / 2
    // times that share (1.5 times for independent tones).
    double squares = 0.0, cross_re = 0.0, cross_im = 0.0;
    const double shift = two_pi * (mark_hz - space_hz) / sample_rate;
    for (int i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(two_pi * i / (n - 1));
        squares += w * w;
        cross_re += w * w * std::cos(shift * i);
        cross_im += w * w * std::sin(shift * i);
    }
    const double coherence = squares > 0.0 ? (cross_re * cross_re + cross_im * cross_im) / (squares * squares) : 1.0;
    noise_share_ = 2.0 * squares / (sum * sum) * (1.0 + 0.5 * std::sqrt(std::max(0.0, 1.0 - coherence)));
    ++basis_builds_;
}

void RTTYDecoder::configure(double new_baud, double new_mark, double new_space, bool new_invert)
{
    const bool tones_changed = new_mark != mark_hz || new_space != space_hz;
    baud = new_baud;
    mark_hz = new_mark;
    space_hz = new_space;
    invert = new_invert;
    if (tones_changed)
        rebuild_basis();
}

void RTTYDecoder::reset()
{
    ++resets_;
    buf_.clear();
    head_ = 0;
    state_ = State::Idle;
    bits_.clear();
    frame_quality_.clear();
    last_logic_ = 1;
    ita2_.reset();
    ignore_until_ = 0.0;
    last_signal_time = 0.0;
    last_frame_wall_time = 0.0;
    last_frame_time_.reset();
}

void RTTYDecoder::set_noise_band(double hz)
{
    const double whole = sample_rate / 2.0;
    if (!(hz > 0.0) || !std::isfinite(hz) || hz >= whole) {
        noise_band_ = 0.0;
        noise_scale_ = 1.0;
        return;
    }
    noise_band_ = hz;
    noise_scale_ = whole / hz;
}

double RTTYDecoder::threshold() const
{
    return SQUELCH_THRESHOLDS[std::clamp(sq_level, 0, 10)];
}

namespace {

// Four windows one hop apart, each summed over i = 0 .. n - 1 in that order
// with the same products and additions as one window alone, so the results
// are bit for bit those of the one-window loop; the four lanes run side by
// side in vector registers (AVX2 where the processor has it).
using Lanes = double __attribute__((vector_size(32)));

struct FourSums {
    Lanes mr, mi, sr, si, energy;
};

__attribute__((target_clones("avx2", "default"))) FourSums four_window_sums(
    const float *x, std::size_t hop, int n, const double *__restrict mark_re, const double *__restrict mark_im,
    const double *__restrict space_re, const double *__restrict space_im)
{
    const float *x0 = x, *x1 = x + hop, *x2 = x + 2 * hop, *x3 = x + 3 * hop;
    Lanes mr = {0, 0, 0, 0}, mi = mr, sr = mr, si = mr, energy = mr;
    for (int i = 0; i < n; ++i) {
        const Lanes v = {double(x0[i]), double(x1[i]), double(x2[i]), double(x3[i])};
        mr += v * mark_re[i];
        mi += v * mark_im[i];
        sr += v * space_re[i];
        si += v * space_im[i];
        energy += v * v;
    }
    return {mr, mi, sr, si, energy};
}

} // namespace

RTTYDecoder::Sums RTTYDecoder::window_sums(const float *x) const
{
    double mr = 0, mi = 0, sr = 0, si = 0, energy = 0;
    for (int i = 0; i < window_n_; ++i) {
        const double v = x[i];
        mr += v * mark_re_[i];
        mi += v * mark_im_[i];
        sr += v * space_re_[i];
        si += v * space_im_[i];
        energy += v * v;
    }
    return {mr, mi, sr, si, energy};
}

std::pair<int, double> RTTYDecoder::logic(const Sums &sums)
{
    const double em = sums.mr * sums.mr + sums.mi * sums.mi;
    const double es = sums.sr * sums.sr + sums.si * sums.si;
    const double e = sums.energy / window_n_;
    quality_ = e > 1e-14 ? std::min(1.0, 2.0 * std::max(em, es) / (window_sum_ * window_sum_ * e + 1e-20)) : 0.0;
    if (noise_scale_ > 1.0 && noise_share_ * noise_scale_ < 1.0) {
        // Noise narrowed k-fold to a power N puts k times its whole-band
        // share c into the correlators: a = c·k. Of a window's power
        // E = S + N the stronger correlator holds the tone and its noise,
        // S + a·N, so N = E·(1 − q) / (1 − a). Over the whole band the noise
        // would be k·N, and the quality is given as it would read there,
        // (S + a·N) / (E + (k − 1)·N): noise alone (q = a) reads c.
        const double k = noise_scale_, a = noise_share_ * noise_scale_, q = quality_;
        quality_ = std::clamp(q * (1.0 - a) / ((1.0 - a) + (k - 1.0) * (1.0 - q)), 0.0, 1.0);
    }
    const double confidence = std::abs(em - es) / (em + es + 1e-12);
    int level = em >= es ? 1 : 0;
    if (invert)
        level ^= 1;
    return {level, confidence};
}

std::optional<std::size_t> RTTYDecoder::analyse(const float *base, std::size_t avail)
{
    const std::size_t n = static_cast<std::size_t>(window_n_);
    const std::size_t hop = static_cast<std::size_t>(hop_n_);
    const std::uint64_t resets = resets_;
    std::size_t p = 0;
    while (p + n <= avail) {
        Sums sums[4];
        int batch = 1;
        if (p + 3 * hop + n <= avail) {
            const FourSums four = four_window_sums(base + p, hop, window_n_, mark_re_.data(), mark_im_.data(),
                                                   space_re_.data(), space_im_.data());
            for (int k = 0; k < 4; ++k)
                sums[k] = {four.mr[k], four.mi[k], four.sr[k], four.si[k], four.energy[k]};
            batch = 4;
        } else {
            sums[0] = window_sums(base + p);
        }
        const int builds = basis_builds_;
        for (int k = 0; k < batch; ++k) {
            p += hop;
            const auto [level, confidence] = logic(sums[k]);
            if (level == 1 && quality_ >= 0.5 && confidence >= 0.8)
                last_signal_time = monotonic_now();
            const double t = stream_time() + window_n_ / sample_rate / 2.0;
            ++windows_;
            if (last_frame_time_ && t - *last_frame_time_ > continuity_timeout())
                break_continuity();
            consume_logic(level, t);
            last_logic_ = level;
            if (resets_ != resets)
                return std::nullopt;
            if (basis_builds_ != builds)
                break;  // new tones: the windows after this one are summed again
        }
    }
    return p;
}

void RTTYDecoder::keep(const float *tail, std::size_t count)
{
    buf_.assign(tail, tail + count);
    head_ = 0;
}

void RTTYDecoder::feed(const float *samples, std::size_t count)
{
    if (!samples || count == 0)
        return;
    const std::size_t n = static_cast<std::size_t>(window_n_);
    std::size_t offset = 0;  // of the next window's start in `samples`
    const std::size_t pending = buf_.size() - head_;
    if (pending > 0) {
        // Windows that start in the kept samples need at most n - 1 new
        // ones; only those are copied, the rest is read where it lies.
        const std::size_t take = std::min(count, n - 1);
        buf_.insert(buf_.end(), samples, samples + take);
        const auto used = analyse(buf_.data() + head_, buf_.size() - head_);
        if (!used)
            return;
        if (take == count) {
            buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(head_ + *used));
            head_ = 0;
            return;
        }
        offset = *used - pending;  // every window left starts in the new input
    }
    const auto used = analyse(samples + offset, count - offset);
    if (!used)
        return;
    offset += *used;
    keep(samples + offset, count - offset);
}

void RTTYDecoder::break_continuity()
{
    if (!last_frame_time_)
        return;
    last_frame_time_.reset();
    on_break();
}

void RTTYDecoder::consume_logic(int level, double t)
{
    const double b = bit_time();
    if (state_ == State::Idle) {
        if (t < ignore_until_)
            return;
        if (level == 0 && last_logic_ == 1) {
            start_t_ = t;
            next_sample_t_ = t + 0.4 * b;
            bits_.clear();
            frame_quality_.clear();
            state_ = State::Start;
        }
        return;
    }
    if (t < next_sample_t_)
        return;
    frame_quality_.push_back(quality_);
    switch (state_) {
    case State::Start:
        if (level != 0) {
            state_ = State::Idle;
            break_continuity();
        } else {
            next_sample_t_ = start_t_ + 1.5 * b;
            state_ = State::Data;
        }
        break;
    case State::Data:
        bits_.push_back(level);
        next_sample_t_ += b;
        if (bits_.size() >= 5)
            state_ = State::Stop;
        break;
    case State::Stop: {
        double sum = 0.0;
        for (double q : frame_quality_)
            sum += q;
        const double mean = sum / static_cast<double>(frame_quality_.size());
        // The state is settled before any callback runs, so a callback may
        // reset the decoder.
        ignore_until_ = start_t_ + 7.1 * b;
        state_ = State::Idle;
        if (level == 1 && mean >= threshold())
            accept_frame(t);
        else
            break_continuity();
        break;
    }
    case State::Idle:
        break;
    }
}

void RTTYDecoder::accept_frame(double t)
{
    last_frame_time_ = t;
    int code = 0;
    for (std::size_t i = 0; i < bits_.size() && i < 5; ++i)
        code += bits_[i] << i;
    last_signal_time = monotonic_now();
    const char ch = ita2_.decode_code(code);
    last_frame_wall_time = last_signal_time;
    if (ch != '\0')
        on_char(ch);
}

} // namespace ravelk
