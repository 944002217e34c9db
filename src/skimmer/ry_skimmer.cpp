/*
 * Turns complex IQ samples into lines of decoded two-tone text with callsigns. The engine lowers
 * the sample rate, watches an averaged spectrum for pairs of peaks one shift apart and keeps a
 * channel for each pair it follows; a channel moves its pair to audio and runs a decoder on it.
 * The worker feeds the engine from a bounded queue on its own thread, under one lock shared with
 * the calls that change the engine. Results cross to the reader through a handover with a bounded
 * mailbox, where a run number turns away callbacks of earlier runs.
 */
#include "skimmer/ry_skimmer.h"

#include "core/diagnostics.h"
#include "core/error.h"
#include "core/station_settings.h"
#include "logbook/parser.h"
#include "modem/aids_dsp.h"
#include "modem/fft.h"
#include "skimmer/ry_ja.h"

#include <QRegularExpression>
#include <algorithm>
#include <cstring>
#include <chrono>
#include <cmath>
#include <numbers>
#include <numeric>

namespace ravelk::ry_skimmer {

namespace {

constexpr double TWO_PI = 2.0 * std::numbers::pi;

double sinc(double x)
{
    // The limit at zero; the division below would give 0/0, a NaN that spreads to all taps through
    // the normalising sum.
    if (x == 0.0)
        return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

// Python-style modulo for the decimator's phase.
std::int64_t floor_mod(std::int64_t a, std::int64_t m)
{
    // The remainder takes the sign of a in C++: -10 % 4 is -2, which becomes 2.
    const std::int64_t r = a % m;
    return r < 0 ? r + m : r;
}

} // namespace

// ---- Single-precision kernels ----------------------------------------------

// The filter and mixer loops are built for the baseline processor and, where
// the compiler and platform allow it, for AVX2 as well; the better one is
// chosen when the program starts.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
#define RAVELK_SIMD_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define RAVELK_SIMD_CLONES
#endif

namespace {

typedef float Lanes __attribute__((vector_size(32)));
// Must stay the number of floats in one Lanes value: 32 bytes / 4.
constexpr std::size_t LANES = 8;
constexpr std::size_t TAP_ROUND = 2 * LANES; // taps padded to a multiple of this

// Lanes are only ever loaded, combined and stored inside the kernels (never
// passed to or returned from a function), which keeps the baseline build's
// calling convention out of it.
#define RAVELK_LOAD(dst, src) std::memcpy(&(dst), (src), sizeof(Lanes))

// out[i] = Σ taps[k] · (re + im·i)[start + i·step + k] for k < p, p a multiple
// of TAP_ROUND.
RAVELK_SIMD_CLONES
void filter_outputs(const float *taps, std::size_t p, const float *re, const float *im, std::size_t start,
                    std::size_t count, std::size_t step, Complex *out)
{
    // Reads re and im up to start + (count - 1) · step + p - 1, so the caller must have that many
    // samples in both arrays.
    for (std::size_t i = 0; i < count; ++i) {
        const float *x = re + start + i * step;
        const float *y = im + start + i * step;
        // The taps are real, so the real sums (a0, a1) and the imaginary sums (b0, b1) run side by
        // side without cross terms.
        Lanes a0{}, a1{}, b0{}, b1{}, t0, t1, v;
        for (std::size_t k = 0; k < p; k += TAP_ROUND) {
            RAVELK_LOAD(t0, taps + k);
            RAVELK_LOAD(t1, taps + k + LANES);
            RAVELK_LOAD(v, x + k);
            a0 += t0 * v;
            RAVELK_LOAD(v, x + k + LANES);
            a1 += t1 * v;
            RAVELK_LOAD(v, y + k);
            b0 += t0 * v;
            RAVELK_LOAD(v, y + k + LANES);
            b1 += t1 * v;
        }
        const Lanes a = a0 + a1, b = b0 + b1;
        float sa[LANES], sb[LANES];
        std::memcpy(sa, &a, sizeof a);
        std::memcpy(sb, &b, sizeof b);
        out[i] = Complex(((sa[0] + sa[4]) + (sa[1] + sa[5])) + ((sa[2] + sa[6]) + (sa[3] + sa[7])),
                         ((sb[0] + sb[4]) + (sb[1] + sb[5])) + ((sb[2] + sb[6]) + (sb[3] + sb[7])));
    }
}

#undef RAVELK_LOAD

// out[k] = in[k] · base · (c + s·i)[k]
RAVELK_SIMD_CLONES
void rotate_chunk(const float *in, float *out, std::size_t n, float bc, float bs, const float *c, const float *s)
{
    // Adds the base angle to the table's angle k by the angle-sum formulas, so the loop needs no
    // sine or cosine call.
    for (std::size_t k = 0; k < n; ++k) {
        const float rc = bc * c[k] - bs * s[k];
        const float rs = bc * s[k] + bs * c[k];
        const float xr = in[2 * k], xi = in[2 * k + 1];
        out[2 * k] = xr * rc - xi * rs;
        out[2 * k + 1] = xr * rs + xi * rc;
    }
}

} // namespace

// ---- FIRDecimator -----------------------------------------------------------

std::vector<double> lowpass_taps(int factor)
{
    // A single unit tap, which the FIRDecimator constructor recognises as a plain copy.
    if (factor <= 1)
        return {1.0};
    // An odd count puts the centre on a tap: factor 4 gives 129 taps around tap 64.
    const int n = 32 * factor + 1;
    // As a fraction of the input's Nyquist frequency. Factor 4 gives 0.2, which is 0.4 of the
    // output rate; the engine's reach() uses the same 0.4 as its limit.
    const double cutoff = 0.8 / factor;
    const double middle = 16.0 * factor;
    std::vector<double> taps(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
        const double window = 0.54 - 0.46 * std::cos(TWO_PI * k / (n - 1));
        taps[static_cast<std::size_t>(k)] = window * sinc(cutoff * (k - middle));
    }
    // Dividing by the sum gives unit gain at 0 Hz, so levels do not depend on the factor.
    const double sum = std::accumulate(taps.begin(), taps.end(), 0.0);
    for (double &t : taps)
        t /= sum;
    return taps;
}

FIRDecimator::FIRDecimator(int given) : FIRDecimator(given, lowpass_taps(std::max(1, given))) {}

FIRDecimator::FIRDecimator(int given, std::vector<double> design)
    : factor(std::max(1, given)), taps(design.empty() ? std::vector<double>{1.0} : std::move(design))
{
    const std::size_t m = static_cast<std::size_t>(factor);
    const std::size_t n = taps.size();
    // Both conditions matter: a channel's narrow filter also has factor 1, but its longer taps
    // must still be applied.
    pass_ = factor == 1 && n == 1 && taps[0] == 1.0;
    history_ = pass_ ? 0 : ((n - 1 + m - 1) / m + 1) * m;
    // Rounded up to whole kernel passes: 129 taps become 144.
    const std::size_t padded = (n + TAP_ROUND - 1) / TAP_ROUND * TAP_ROUND;
    reversed_.assign(padded, 0.0f);
    // The kernel walks forward through the samples, so taps[0] goes last, onto the newest sample.
    // The zero padding lands at the front, on the oldest ones.
    for (std::size_t k = 0; k < n; ++k)
        reversed_[padded - 1 - k] = static_cast<float>(taps[k]);
    // The first output may need this many samples from before the block; at the start of a stream
    // they are zeros.
    kept_ = padded - 1;
    re_.assign(kept_, 0.0f);
    im_.assign(kept_, 0.0f);
}

std::vector<Complex> FIRDecimator::feed(std::span<const Complex> data)
{
    std::vector<Complex> out;
    feed(data, out);
    return out;
}

// Replaces the contents of out. The history and the running sample count carry over between calls,
// so a stream gives the same outputs however it is cut into blocks.
void FIRDecimator::feed(std::span<const Complex> data, std::vector<Complex> &out)
{
    if (pass_) {
        total += static_cast<std::int64_t>(data.size());
        out.assign(data.begin(), data.end());
        return;
    }
    const std::size_t m = static_cast<std::size_t>(factor);
    // Outputs fall on stream positions that are multiples of factor. With 10 samples already taken
    // and factor 4 the next is position 12, so first is 2. It has to be worked out before total
    // moves on.
    const std::size_t first = static_cast<std::size_t>(floor_mod(-total, factor));
    total += static_cast<std::int64_t>(data.size());
    const std::size_t n = data.size();
    const std::size_t kept = kept_;
    re_.resize(kept + n);
    im_.resize(kept + n);
    for (std::size_t k = 0; k < n; ++k) {
        re_[kept + k] = data[k].real();
        im_[kept + k] = data[k].imag();
    }
    // For 10 samples, first 2 and factor 4 this gives 2 outputs, at block positions 2 and 6. A
    // block that ends before the next output position gives none, but its samples still enter the
    // history.
    const std::size_t count = first < n ? (n - first + m - 1) / m : 0;
    out.resize(count);
    // Output at block position q reads joined samples kept + q - (padded - 1)
    // ... kept + q; the padding taps are zero.
    if (count)
        filter_outputs(reversed_.data(), reversed_.size(), re_.data(), im_.data(), first, count, m, out.data());
    // The last kept samples move to the front for the next call. The ranges overlap when the block
    // is shorter than the history, hence memmove, and it must come before the resize cuts the tail
    // off.
    std::memmove(re_.data(), re_.data() + n, kept * sizeof(float));
    std::memmove(im_.data(), im_.data() + n, kept * sizeof(float));
    re_.resize(kept);
    im_.resize(kept);
}

// ---- Rotator ------------------------------------------------------------------

Rotator::Rotator(double w) : omega(w), cos_(CHUNK), sin_(CHUNK)
{
    // Holds the rotation for each offset within a chunk; mix() adds the phase at which the chunk
    // starts.
    for (std::size_t k = 0; k < CHUNK; ++k) {
        cos_[k] = static_cast<float>(std::cos(omega * double(k)));
        sin_[k] = static_cast<float>(std::sin(omega * double(k)));
    }
}

void Rotator::mix(std::span<const Complex> in, std::vector<Complex> &out)
{
    out.resize(in.size());
    // The casts rely on Complex being two adjacent floats, real part first, as rotate_chunk
    // expects.
    const float *x = reinterpret_cast<const float *>(in.data());
    float *y = reinterpret_cast<float *>(out.data());
    for (std::size_t at = 0; at < in.size(); at += CHUNK) {
        const std::size_t n = std::min(CHUNK, in.size() - at);
        rotate_chunk(x + 2 * at, y + 2 * at, n, static_cast<float>(std::cos(phase)),
                     static_cast<float>(std::sin(phase)), cos_.data(), sin_.data());
        // Advances by the samples really mixed, so a short last chunk leaves no phase jump before
        // the next call. The phase is kept in double and the base is taken from it anew per chunk,
        // which stops float rounding from building up.
        phase = std::fmod(phase + omega * double(n), TWO_PI);
        // fmod keeps the sign of its first argument, so a negative omega, as in a channel's mixer,
        // would otherwise leave a negative phase.
        if (phase < 0)
            phase += TWO_PI;
    }
}

// ---- Channel ----------------------------------------------------------------

namespace {

// Low-pass of about PASS_HZ at the channel's decimated rate: a
// Hamming-windowed sinc about 8 ms long, unit gain at 0 Hz.
std::vector<double> narrow_taps(double rate)
{
    // At 6000 Hz half is 24, so 49 taps or about 8.2 ms. The minimum of 4 keeps at least 9 taps at
    // low rates.
    const int half = std::max(4, static_cast<int>(std::lround(rate * 0.004)));
    const int n = 2 * half + 1;
    const double cutoff = std::min(0.9, 2.0 * Channel::PASS_HZ / rate); // of Nyquist
    std::vector<double> taps(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
        const double window = 0.54 - 0.46 * std::cos(TWO_PI * k / (n - 1));
        taps[static_cast<std::size_t>(k)] = window * cutoff * sinc(cutoff * (k - half));
    }
    const double sum = std::accumulate(taps.begin(), taps.end(), 0.0);
    for (double &t : taps)
        t /= sum;
    return taps;
}

// Noise bandwidth, Hz, of a low-pass of unit gain at 0 Hz on complex
// samples at `rate`: white noise through it keeps rate · Σ h² of its power
// per hertz. Its output moved up and taken as real audio spreads the noise
// over that many hertz around the new centre.
double noise_bandwidth(const std::vector<double> &taps, double rate)
{
    // For example, eight equal taps of 1/8 have a square sum of 1/8, which at 6000 Hz is a band of
    // 750 Hz.
    double sum = 0.0;
    for (double t : taps)
        sum += t * t;
    return rate * sum;
}

} // namespace

// Picks the whole factor that brings the rate nearest to 6000 Hz: 96000 gives 16, while 15000 lies
// at 2.5 and goes to 2, leaving 7500 Hz. Rates that would round to 0 stay undecimated.
int Channel::factor_for(double rate)
{
    const double x = rate / 6000.0;
    double r = std::nearbyint(x); // the default rounding mode: ties to even
    return std::max(1, static_cast<int>(r));
}

// The negative mixer frequency brings the pair's middle to 0 Hz, and lift_ later raises it to
// MIDDLE_HZ. Everything after the decimator, the decoder included, is set up for the decimated
// rate. With high set, the decoder's two tone arguments change places.
Channel::Channel(double offset_hz, double engine_rate, Emit emit_to, bool high)
    : offset(offset_hz), rate(engine_rate), emit_line(std::move(emit_to)), mark_high(high),
      decimator(factor_for(engine_rate)),
      decoder(engine_rate / factor_for(engine_rate), tones::DEFAULT_BAUD, high ? MARK_HZ : SPACE_HZ, high ? SPACE_HZ : MARK_HZ,
              false),
      mixer_(-TWO_PI * offset_hz / engine_rate), narrow_(1, narrow_taps(engine_rate / factor_for(engine_rate))),
      lift_(TWO_PI * MIDDLE_HZ / (engine_rate / factor_for(engine_rate)))
{
    // These callbacks hold this, so a channel must stay at its address; the engine keeps channels
    // behind unique_ptr, so growing the vector does not move them.
    decoder.on_char = [this](char ch) { on_char(ch); };
    decoder.on_break = [this] { end_run(); };
    decoder.sq_level = 4;
    // The narrow filter leaves noise only around the pair: the squelch
    // reckons with that band, so that level 4 still holds noise back.
    decoder.set_noise_band(noise_bandwidth(narrow_.taps, decoder.sample_rate));
}

// Empty input leaves all state as it was. The member buffers are reused from block to block, and
// each stage keeps its own phase or history, so consecutive blocks must be adjacent in time.
void Channel::feed(std::span<const Complex> iq)
{
    if (iq.empty())
        return;
    // Mixing comes first because the decimator keeps just the band around 0 Hz.
    mixer_.mix(iq, mixed_);
    decimator.feed(mixed_, low_);
    // A block shorter than the decimation step may give no output yet.
    if (low_.empty())
        return;
    narrow_.feed(low_, narrowed_);
    // The tones lie about 85 Hz on either side of the middle. Taking the real part while that is 0
    // Hz would fold both onto the same frequency, so they are lifted first.
    lift_.mix(narrowed_, lifted_);
    audio_.resize(lifted_.size());
    for (std::size_t k = 0; k < lifted_.size(); ++k)
        audio_[k] = lifted_[k].real();
    decoder.feed(audio_.data(), audio_.size());
}

void Channel::on_char(char ch)
{
    // The count stops at RUN_MIN, so this fires once per run. Lines held back until then go out
    // now, before the current character can finish another line, which keeps them in order.
    if (run_chars_ < RUN_MIN && ++run_chars_ == RUN_MIN) {
        for (const QString &line : std::exchange(held_, {}))
            report(line);
    }
    // Both characters end a line; in a CR LF pair the second finds the text empty and flush()
    // drops it.
    if (ch == '\r' || ch == '\n') {
        flush();
        return;
    }
    text += QChar::fromLatin1(ch);
    // Without line ends the text would grow without bound; the newest characters are kept and the
    // oldest lost.
    if (text.size() > TEXT_LIMIT)
        text = text.right(TEXT_LIMIT);
}

void Channel::flush()
{
    // Trims the ends and turns each run of white space into one space.
    const QString line = text.simplified();
    text.clear();
    int visible = 0;
    for (QChar c : line)
        if (c != u' ')
            ++visible;
    // Spaces do not count: "A B" has two visible characters and is dropped. The text is cleared
    // all the same.
    if (visible < 3)
        return;
    // The run may still turn out to be noise, so the line waits for on_char() to release it or
    // end_run() to discard it.
    if (run_chars_ < RUN_MIN)
        held_.push_back(line);
    else
        report(line);
}

// Runs when the decoder signals a break. A run shorter than RUN_MIN is discarded with its held
// lines; a longer one gives up its unfinished last line.
void Channel::end_run()
{
    if (run_chars_ < RUN_MIN) {
        text.clear();
        held_.clear();
    } else {
        flush();
    }
    // Reset after flush(), which would otherwise take the run for a short one and hold its last
    // line.
    run_chars_ = 0;
}

void Channel::report(const QString &line)
{
    recent = recent.isEmpty() ? line : recent + u' ' + line;
    if (recent.size() > RECENT_LIMIT)
        recent = recent.right(RECENT_LIMIT);
    // A line that names no clear callsign leaves the earlier one in place. This comes before
    // emit_line, whose receiver reads call and recent from the channel.
    if (const auto chosen = line_callsign(line))
        call = *chosen;
    if (emit_line)
        emit_line(*this, line);
}

// A valid callsign after DE wins, the first one if there are several. Otherwise the line must
// contain just one distinct callsign: the same one twice is accepted, two different ones give
// nothing, since either could be the sender.
std::optional<QString> line_callsign(const QString &line)
{
    static const QRegularExpression after_de(QStringLiteral("\\bDE\\s+([A-Z0-9/]+)"));
    for (auto it = after_de.globalMatch(line); it.hasNext();) {
        const QString run = it.next().captured(1);
        if (is_callsign(run))
            return run;
    }
    std::optional<QString> only;
    for (auto it = CALL_RE.globalMatch(line); it.hasNext();) {
        const QString found = it.next().captured(1).toUpper();
        if (only && *only != found)
            return std::nullopt;
        only = found;
    }
    return only;
}

// ---- SkimmerEngine ----------------------------------------------------------

SkimmerEngine::SkimmerEngine(EngineOptions options)
    : on_text(std::move(options.on_text)), on_spectrum(std::move(options.on_spectrum)), span(options.span),
      limit(options.limit), mark_high(options.mark_high), ja_only(options.ja_only)
{
}

void SkimmerEngine::reset(std::int64_t new_rate, double new_center)
{
    // Checked before anything changes, so a refused rate or centre leaves the engine as it was.
    if (new_rate < 6000 || new_rate > 8000000 || !std::isfinite(new_center))
        throw ValueError("IQ rate/center");
    identity = std::make_pair(new_rate, new_center);
    // Integer division keeps the engine rate from 96000 up to below 192000 Hz for inputs of at
    // least 96000: 250000 gives factor 2 and 125000 Hz. Slower inputs keep their rate.
    const int factor = std::max<std::int64_t>(1, new_rate / 96000);
    front = std::make_unique<FIRDecimator>(factor);
    rate = double(new_rate) / factor;
    center = new_center;
    // Channels hold filters built for the old rate and offsets from the old centre, so none can be
    // carried over, added by hand or not.
    channels.clear();
    fft_buffer.clear();
    total = 0;
    last_scan = 0;
    psd.clear();
}

bool SkimmerEngine::allowed(double mark) const
{
    return !ja_only || ry_ja::ja_pair(mark, mark_high);
}

// Doubles the size until a bin is at most 6 Hz wide: at 96000 Hz that is 16384 points, or 5.86 Hz
// per bin.
std::size_t SkimmerEngine::fft_size() const
{
    std::size_t n = 4096;
    while (double(n) < rate / 6.0 && n < 32768)
        n *= 2;
    return n;
}

// Largest distance of a pair from the centre: 200 Hz inside the edge of the span, and within the
// band the front filter passes.
double SkimmerEngine::reach() const
{
    return std::min(span / 2.0 - 200.0, 0.4 * rate);
}

// The callback holds this engine, so the engine must not move while it has channels. The reference
// stays valid until that channel is erased, even if others are added.
Channel &SkimmerEngine::make_channel(double offset)
{
    channels.push_back(std::make_unique<Channel>(
        offset, rate, [this](Channel &channel, const QString &line) { _emit(channel, line); }, mark_high));
    return *channels.back();
}

void SkimmerEngine::feed(std::span<const Complex> iq, std::int64_t in_rate, double in_center, bool gap)
{
    // Also true for the first block. After a gap, the filter history and phases would join samples
    // that are not neighbours, so everything starts again.
    if (!identity || identity->first != in_rate || identity->second != in_center || gap)
        reset(in_rate, in_center);
    front->feed(iq, block_);
    if (block_.empty())
        return;
    const std::vector<Complex> &block = block_;
    total += static_cast<std::int64_t>(block.size());
    fft_buffer.insert(fft_buffer.end(), block.begin(), block.end());

    const std::size_t n = fft_size();
    // At most one frame per call, taken from the newest n samples; a long block does not give
    // several.
    if (fft_buffer.size() >= n) {
        if (window_.size() != n) {
            window_.resize(n);
            for (std::size_t k = 0; k < n; ++k)
                window_[k] = static_cast<float>(0.5 - 0.5 * std::cos(TWO_PI * double(k) / double(n - 1)));
        }
        frame_.assign(fft_buffer.end() - static_cast<std::ptrdiff_t>(n), fft_buffer.end());
        // Keeps half a frame so that successive frames can overlap: with 16384 points the next one
        // needs 8192 new samples.
        fft_buffer.erase(fft_buffer.begin(), fft_buffer.end() - static_cast<std::ptrdiff_t>(n / 2));
        for (std::size_t k = 0; k < n; ++k)
            frame_[k] = Complex(frame_[k].real() * window_[k], frame_[k].imag() * window_[k]);
        bins_.resize(n);
        fft::fft(frame_.data(), n, bins_.data(), true);
        power_.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            // Puts the bins in order of frequency: index 0 takes bin n/2, the most negative
            // frequency, and index n/2 takes bin 0.
            const Complex v = bins_[(i + n / 2) % n];
            const double re = v.real(), im = v.imag();
            power_[i] = re * re + im * im;
        }
        // The first frame after a reset is taken as it is; averaging from zero would show levels
        // far too low at first.
        if (psd.size() != n) {
            psd = power_;
        } else {
            for (std::size_t i = 0; i < n; ++i)
                psd[i] = 0.8 * psd[i] + 0.2 * power_[i];
        }
        // Measured in samples, not clock time: at 96000 Hz at least 38400 must have passed since
        // the last scan.
        if (double(total - last_scan) >= 0.4 * rate) {
            last_scan = total;
            std::vector<double> freqs(n), db(n);
            for (std::size_t i = 0; i < n; ++i) {
                freqs[i] = (double(i) - double(n / 2)) * rate / double(n);
                // The small addend keeps the logarithm finite for an empty bin, at -180 dB.
                db[i] = 10.0 * std::log10(psd[i] + 1e-18);
            }
            if (on_spectrum) {
                const double shown = std::min(span / 2.0, 0.4 * rate);
                std::vector<double> abs_freqs, levels;
                for (std::size_t i = 0; i < n; ++i) {
                    if (std::abs(freqs[i]) <= shown) {
                        abs_freqs.push_back(freqs[i] + center);
                        levels.push_back(db[i]);
                    }
                }
                on_spectrum(abs_freqs, levels, center, std::min(span, 0.8 * rate));
            }
            _scan(freqs, db);
        }
    }

    // ja_only may have changed since the last block, so channels it now excludes go before they
    // can decode more. Channels made by the scan just above already get this block.
    std::erase_if(channels, [this](const std::unique_ptr<Channel> &c) { return !allowed(mark_for(c->offset)); });
    for (auto &channel : channels)
        channel->feed(block);
}

void SkimmerEngine::_scan(const std::vector<double> &freqs, const std::vector<double> &db)
{
    const double t = now();
    if (db.size() < 3)
        return;
    // Signals normally fill few bins, so the 40th percentile stands for the noise level.
    const double floor = aids_dsp::percentile(db, 40.0);
    const double spacing = rate / double(db.size());
    const double top = *std::max_element(db.begin(), db.end());
    // With a floor of -100 dB and a top of -40 dB the limits are -90 and -75, so -75 applies; this
    // keeps weak side peaks of a strong signal out.
    const double threshold = std::max(floor + 10.0, top - 35.0);
    const double limit_hz = reach();

    struct Peak {
        double f, level;
    };
    std::vector<Peak> peaks;
    for (std::size_t i = 1; i + 1 < db.size(); ++i) {
        // Strict on the left and not on the right, so two equal bins at a top count as one peak.
        if (db[i] > db[i - 1] && db[i] >= db[i + 1] && db[i] > threshold && std::abs(freqs[i]) < limit_hz)
            peaks.push_back({freqs[i], db[i]});
    }
    // Strongest first, so the cut to 100 drops the weakest and bounds the pair search at 10000
    // comparisons.
    std::stable_sort(peaks.begin(), peaks.end(), [](const Peak &a, const Peak &b) { return a.level > b.level; });
    if (peaks.size() > 100)
        peaks.resize(100);

    struct Pair {
        double offset, strength;
    };
    const double tolerance = std::max(12.0, 1.5 * spacing);
    std::vector<Pair> pairs;
    for (const Peak &a : peaks) {
        for (const Peak &b : peaks) {
            const double d = b.f - a.f;
            // d > 0 rules out a peak paired with itself and the same pair in reverse. A level
            // difference of 20 dB or more is taken as two unrelated peaks.
            if (d > 0 && std::abs(d - SHIFT_HZ) <= tolerance && std::abs(a.level - b.level) < 20.0)
                pairs.push_back({(a.f + b.f) / 2.0, std::min(a.level, b.level)});
        }
    }
    // Strongest first again, because earlier pairs claim the free channels and block weaker ones
    // too close to them.
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair &a, const Pair &b) { return a.strength > b.strength; });

    for (const Pair &pair : pairs) {
        if (!allowed(mark_for(pair.offset)))
            continue;
        auto near = std::find_if(channels.begin(), channels.end(), [&](const std::unique_ptr<Channel> &c) {
            return std::abs(c->offset - pair.offset) < MIN_SPACING_HZ;
        });
        // Already followed, perhaps by a channel made earlier in this loop. Refreshing seen keeps
        // it from expiring even when the limit is reached.
        if (near != channels.end()) {
            (*near)->seen = t;
            continue;
        }
        if (static_cast<int>(channels.size()) < limit)
            make_channel(pair.offset).seen = t;
    }
    std::erase_if(channels, [t](const std::unique_ptr<Channel> &c) { return t - c->seen >= EXPIRE_SECONDS; });
}

// Takes the mark frequency in absolute Hz. Does nothing before the first block, when the centre is
// unknown, nor when the place is out of reach, already followed or over the limit.
void SkimmerEngine::add_channel(double hz)
{
    if (!identity || !allowed(hz))
        return;
    // From the mark to the pair's middle, half a shift away: centre 14080000 and mark 14085085
    // with the mark high give an offset of 5000.
    const double offset = mark_high ? hz - center - 85.0 : hz - center + 85.0;
    if (std::abs(offset) > reach())
        return;
    if (std::any_of(channels.begin(), channels.end(),
                    [&](const std::unique_ptr<Channel> &c) { return std::abs(c->offset - offset) < MIN_SPACING_HZ; }))
        return;
    if (static_cast<int>(channels.size()) >= limit)
        return;
    // A time in the future, so a channel the scan does not find lasts MANUAL_SECONDS longer than
    // the usual expiry.
    make_channel(offset).seen = now() + MANUAL_SECONDS;
}

void SkimmerEngine::_emit(Channel &channel, const QString &line)
{
    const double mark = mark_for(channel.offset);
    if (allowed(mark) && on_text)
        on_text(mark, channel.call, line, channel.recent);
}

// ---- SkimmerWorker ------------------------------------------------------------

SkimmerWorker::SkimmerWorker(EngineOptions options) : shared_(std::make_shared<Shared>(std::move(options))) {}

SkimmerWorker::~SkimmerWorker()
{
    stop();
}

// The thread gets its own share of the state and no pointer to the worker, so it may outlive it.
// started_ is not cleared, so a stopped worker cannot be started again.
void SkimmerWorker::start()
{
    if (started_)
        return;
    started_ = true;
    thread_ = diagnostics::start_thread(QStringLiteral("RAVELK-Skimmer"), [shared = shared_] { loop(shared); });
}

// Set without the lock under which the loop reads it, so this belongs before start().
void SkimmerWorker::set_block_hook(std::function<void(std::size_t, std::int64_t, double, bool)> hook)
{
    shared_->block_hook = std::move(hook);
}

// Called by the sample source; it does not wait for the engine, just briefly for the queue lock.
// The samples are copied because the span belongs to the caller.
void SkimmerWorker::offer(ry_iq::IQSpan iq, std::int64_t rate, double center, bool gap)
{
    Shared &s = *shared_;
    if (s.stop.load())
        return;
    if (gap)
        s.dropped.fetch_add(1);
    Block block{std::vector<Complex>(iq.begin(), iq.end()), rate, center, gap};
    {
        std::lock_guard guard(s.queue_lock);
        // When full, the new block is dropped and the next one accepted is marked as a gap, so the
        // engine resets instead of joining samples across the hole.
        if (s.queue.size() >= QUEUE_SIZE) {
            s.dropped.fetch_add(1);
            s.pending_gap = true;
            return;
        }
        block.gap = block.gap || s.pending_gap;
        s.pending_gap = false;
        s.queue.push_back(std::move(block));
    }
    s.queue_ready.notify_one();
}

void SkimmerWorker::loop(std::shared_ptr<Shared> shared)
{
    Shared &s = *shared;
    while (!s.stop.load()) {
        Block block;
        {
            std::unique_lock wait(s.queue_lock);
            // stop() sets its flag without the queue lock, so its wake-up can fall just before
            // this wait; the 100 ms limit makes sure the flag is seen.
            if (!s.queue_ready.wait_for(wait, std::chrono::milliseconds(100),
                                        [&] { return !s.queue.empty() || s.stop.load(); }))
                continue;
            if (s.stop.load())
                break;
            block = std::move(s.queue.front());
            s.queue.pop_front();
        }
        try {
            // Held for the whole block, engine callbacks included, so manual() and set_ja_only()
            // take effect between blocks.
            std::lock_guard guard(s.lock);
            if (s.block_hook)
                s.block_hook(block.iq.size(), block.rate, block.center, block.gap);
            s.engine.feed(block.iq, block.rate, block.center, block.gap);
            s.channels.store(static_cast<int>(s.engine.channels.size()));
        } catch (const std::exception &e) {
            diagnostics::event("ry_skimmer", QStringLiteral("DSP worker failed"), e);
            {
                std::lock_guard guard(s.error_lock);
                s.error = QString::fromUtf8(e.what());
            }
            // A failure ends the worker for good; the error text is stored first and stays
            // readable.
            s.stop.store(true);
        } catch (...) {
            diagnostics::event("ry_skimmer", QStringLiteral("DSP worker failed"), std::current_exception());
            {
                std::lock_guard guard(s.error_lock);
                s.error = QStringLiteral("DSP worker failed");
            }
            s.stop.store(true);
        }
        s.samples.fetch_add(static_cast<std::int64_t>(block.iq.size()));
    }
    {
        std::lock_guard guard(s.queue_lock);
        s.queue.clear();
    }
    // The loop's last step: stop() waits on this flag because a thread join has no time limit.
    std::lock_guard guard(s.done_lock);
    s.done = true;
    s.done_cv.notify_all();
}

void SkimmerWorker::manual(double hz)
{
    std::lock_guard guard(shared_->lock);
    shared_->engine.add_channel(hz);
    shared_->channels.store(static_cast<int>(shared_->engine.channels.size()));
}

// Channels that no longer qualify are removed when the next block arrives.
void SkimmerWorker::set_ja_only(bool on)
{
    std::lock_guard guard(shared_->lock);
    shared_->engine.ja_only = on;
}

// May be called again: once the thread is joined or detached, it is no longer joinable.
void SkimmerWorker::stop()
{
    shared_->stop.store(true);
    shared_->queue_ready.notify_all();
    if (!thread_.joinable())
        return;
    // On the worker's own thread, as when a callback releases the last owner, a join would wait
    // for itself.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
        return;
    }
    std::unique_lock wait(shared_->done_lock);
    const bool ended = shared_->done_cv.wait_for(wait, std::chrono::duration<double>(STOP_WAIT_SECONDS),
                                                 [&] { return shared_->done; });
    wait.unlock();
    if (ended)
        thread_.join();
    else
        thread_.detach(); // it holds its own share of everything it touches
}

std::int64_t SkimmerWorker::dropped() const
{
    return shared_->dropped.load();
}

std::int64_t SkimmerWorker::samples() const
{
    return shared_->samples.load();
}

std::optional<QString> SkimmerWorker::error() const
{
    std::lock_guard guard(shared_->error_lock);
    return shared_->error;
}

int SkimmerWorker::channel_count() const
{
    return shared_->channels.load();
}

// True once a stop is asked for or the engine has failed; the thread may still be busy with a
// block, see finished().
bool SkimmerWorker::stopped() const
{
    return shared_->stop.load();
}

bool SkimmerWorker::finished() const
{
    std::lock_guard guard(shared_->done_lock);
    return shared_->done;
}

// ---- SkimmerHandover ----------------------------------------------------------

bool SkimmerHandover::post(MailMessage message)
{
    std::lock_guard guard(mailbox_lock_);
    if (mailbox_.size() < MAILBOX_SIZE) {
        mailbox_.push_back(std::move(message));
        return true;
    }
    // With the mailbox full, text is refused, while other messages push out the oldest one.
    if (message.kind == MailMessage::Kind::Text)
        return false;
    if (message.kind == MailMessage::Kind::Error)
        diagnostics::event("ry_skimmer", QStringLiteral("Input error"), message.message);
    mailbox_.pop_front();
    mailbox_.push_back(std::move(message));
    return true;
}

void SkimmerHandover::spectrum(SpectrumItem item)
{
    std::lock_guard guard(spectrum_lock_);
    // Keeps just the newest spectrum; one not yet drained is overwritten.
    spectrum_ = std::move(item);
}

SkimmerHandover::Tick SkimmerHandover::drain(const SkimmerWorker *worker)
{
    Tick tick;
    {
        std::lock_guard guard(mailbox_lock_);
        // Limits the work per call; the rest stays in order for the next one.
        const std::size_t n = std::min(DRAIN_LIMIT, mailbox_.size());
        tick.messages.assign(std::make_move_iterator(mailbox_.begin()),
                             std::make_move_iterator(mailbox_.begin() + static_cast<std::ptrdiff_t>(n)));
        mailbox_.erase(mailbox_.begin(), mailbox_.begin() + static_cast<std::ptrdiff_t>(n));
    }
    {
        std::lock_guard guard(spectrum_lock_);
        tick.spectrum = std::move(spectrum_);
        // A moved-from optional still counts as holding a value, so without this the next drain
        // would return an empty spectrum.
        spectrum_.reset();
    }
    // Posted after the messages were taken, so it comes out with a later drain. The mailbox lock
    // must be free here, since post() takes it.
    if (worker) {
        if (const auto failure = worker->error()) {
            MailMessage message;
            message.kind = MailMessage::Kind::Error;
            message.message = *failure;
            post(std::move(message));
        }
    }
    return tick;
}

std::size_t SkimmerHandover::waiting() const
{
    std::lock_guard guard(mailbox_lock_);
    return mailbox_.size();
}

std::int64_t SkimmerHandover::begin_run()
{
    // The number rises before the mailbox is emptied, so callbacks of the old run that check it
    // from then on do not refill it.
    const std::int64_t run = generation_.fetch_add(1) + 1;
    std::lock_guard guard(mailbox_lock_);
    mailbox_.clear();
    return run;
}

// Makes the current run's number stale without starting another; messages already in the mailbox
// can still be drained.
void SkimmerHandover::end_run()
{
    generation_.fetch_add(1);
}

// Takes the run number first, since the callbacks carry it. They hold weak references, so they
// keep neither the handover nor the worker alive, and calls after either is gone do nothing. The
// worker is already running on return.
BoundRun bind_run(const std::shared_ptr<SkimmerHandover> &handover, double span, bool mark_high, bool ja_only)
{
    BoundRun bound;
    bound.run = handover->begin_run();
    const std::int64_t run = bound.run;
    const std::weak_ptr<SkimmerHandover> weak = handover;
    EngineOptions options;
    options.span = span;
    options.mark_high = mark_high;
    options.ja_only = ja_only;
    options.on_text = [weak, run](double mark, const QString &call, const QString &line, const QString &recent) {
        const auto target = weak.lock();
        if (!target || target->generation() != run)
            return;
        MailMessage message;
        message.kind = MailMessage::Kind::Text;
        message.mark = mark;
        message.call = call;
        message.line = line;
        message.recent = recent;
        target->post(std::move(message));
    };
    options.on_spectrum = [weak, run](const std::vector<double> &freqs, const std::vector<double> &db, double centre,
                                      double shown) {
        const auto target = weak.lock();
        if (!target || target->generation() != run)
            return;
        target->spectrum(SpectrumItem{freqs, db, centre, shown});
    };
    bound.worker = std::make_shared<SkimmerWorker>(std::move(options));
    bound.worker->start();
    const std::weak_ptr<SkimmerWorker> worker = bound.worker;
    bound.on_samples = [worker](ry_iq::IQSpan iq, std::int64_t rate, double centre, bool gap) {
        // The locked pointer keeps the worker alive during the call.
        if (const auto w = worker.lock())
            w->offer(iq, rate, centre, gap);
    };
    bound.on_error = [weak, run](const QString &text) {
        const auto target = weak.lock();
        if (!target || target->generation() != run)
            return;
        MailMessage message;
        message.kind = MailMessage::Kind::Error;
        message.message = text;
        target->post(std::move(message));
    };
    return bound;
}

// With FSK the dial shows the mark itself. With audio tones the mark lies mark_audio above the
// dial on USB and below it otherwise: a mark at 14085000 with 2125 Hz audio gives 14082875 or
// 14087125.
std::int64_t dial_for_mark(double hz, const QString &tx_method, const QString &mode, double mark_audio)
{
    double dial = hz;
    if (tx_method != QLatin1String("fsk"))
        dial = mode.toUpper().startsWith(QLatin1String("USB")) ? hz - mark_audio : hz + mark_audio;
    return static_cast<std::int64_t>(std::nearbyint(dial));
}

} // namespace ravelk::ry_skimmer
