#pragma once
// Non-coherent two-tone RTTY demodulator: every hop (2.5 ms) it compares
// mark and space energy over a 10 ms Hann window and runs a start / five
// data / stop framing machine on the logic levels, on the stream clock.
// No thread and no lock of its own: the owner serialises every call.
#include "core/station_settings.h"
#include "modem/rtty_codec.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace ravelk {

class RTTYDecoder {
public:
    using CharCallback = std::function<void(char)>;
    using BreakCallback = std::function<void()>;

    static constexpr double WINDOW_MS = 10.0;
    static constexpr std::array<double, 11> SQUELCH_THRESHOLDS = {
        0.0, 0.015, 0.03, 0.055, 0.09, 0.14, 0.21, 0.3, 0.42, 0.56, 0.7};

    explicit RTTYDecoder(double sample_rate = 48000, double baud = tones::DEFAULT_BAUD, double mark_hz = tones::DEFAULT_MARK_HZ,
                         double space_hz = tones::DEFAULT_SPACE_HZ, bool invert = false, CharCallback on_char = {},
                         BreakCallback on_break = {});

    // Read-only after construction except through configure().
    double sample_rate;
    double baud;
    double mark_hz;
    double space_hz;
    bool invert;
    // Assigned directly by the owner.
    CharCallback on_char;
    BreakCallback on_break;
    int sq_level = 4;
    double last_signal_time = 0.0;
    double last_frame_wall_time = 0.0;

    double bit_time() const { return 1.0 / std::max(baud, 1.0); }
    double continuity_timeout() const { return 10.0 * bit_time(); }
    int window_n() const { return window_n_; }
    int hop_n() const { return hop_n_; }
    // Stream time (seconds) of the first sample of the next analysis window.
    double stream_time() const;
    // Tone purity of the latest window, 0..1.
    double quality() const { return quality_; }
    // Times the correlators were built (one at construction).
    int basis_builds() const { return basis_builds_; }
    // Whether a run of accepted frames is open.
    bool run_open() const { return last_frame_time_.has_value(); }

    void configure(double baud, double mark_hz, double space_hz, bool invert);
    void reset();
    // The squelch thresholds are set for noise that fills the whole band up
    // to half the sample rate. Behind a filter that narrows the noise to
    // `hz` (its noise bandwidth), the tones' share of the power rises for
    // noise alone and the squelch would let it through: the quality then
    // counts the power beside the tones as if it filled the whole band, so
    // that a level keeps its meaning. 0 (the default), or a width of half
    // the sample rate or more, leaves the quality as measured.
    void set_noise_band(double hz);
    double noise_band() const { return noise_band_; }
    void feed(const float *samples, std::size_t count);
    void feed(std::span<const float> samples) { feed(samples.data(), samples.size()); }

private:
    enum class State { Idle, Start, Data, Stop };

    struct Sums {
        double mr, mi, sr, si, energy;
    };

    void rebuild_basis();
    Sums window_sums(const float *segment) const;
    std::pair<int, double> logic(const Sums &sums);
    // Runs the windows that lie wholly in base[0 .. avail), one hop apart;
    // returns how far the next window starts, or nothing when a callback
    // reset the decoder (the rest of the input goes with its buffer).
    std::optional<std::size_t> analyse(const float *base, std::size_t avail);
    void keep(const float *tail, std::size_t count);
    void consume_logic(int logic, double t);
    void break_continuity();
    void accept_frame(double t);
    double threshold() const;

    int window_n_;
    int hop_n_;
    double window_sum_ = 0.0;
    double noise_band_ = 0.0;
    double noise_scale_ = 1.0;  // whole band ÷ noise band, at least 1
    double noise_share_ = 0.0;  // mean quality of white noise over the whole band
    std::vector<double> mark_re_, mark_im_, space_re_, space_im_;
    int basis_builds_ = 0;
    std::uint64_t resets_ = 0;

    std::vector<float> buf_;
    std::size_t head_ = 0;
    std::int64_t windows_ = 0; // analysed windows: the stream clock
    double quality_ = 0.0;
    int last_logic_ = 1;
    State state_ = State::Idle;
    double start_t_ = 0.0;
    double next_sample_t_ = 0.0;
    std::vector<int> bits_;
    std::vector<double> frame_quality_;
    double ignore_until_ = 0.0;
    std::optional<double> last_frame_time_;
    ITA2Decoder ita2_;
};

} // namespace ravelk
