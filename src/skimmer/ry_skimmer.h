#pragma once
// The skimmer: up to 12 RTTY signals found in a band of IQ samples and
// decoded at once. SkimmerEngine keeps a running spectrum, finds mark/space
// pairs 170 Hz apart and gives each a Channel (mixer, decimating low-pass,
// RTTY decoder); SkimmerWorker runs it on the RAVELK-Skimmer thread behind
// a small bounded queue; SkimmerHandover carries decoded lines and the
// latest spectrum to the window, tagged with the run they belong to.
#include "modem/decoder.h"
#include "skimmer/ry_iq_types.h"

#include <QString>
#include <atomic>
#include <complex>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

namespace ravelk::ry_skimmer {

using Complex = std::complex<float>;

// ---- Streaming decimating FIR ----------------------------------------------

// Low-pass of 32·M + 1 taps (Hamming-windowed sinc, cutoff 0.8/M of the
// input Nyquist, unit gain at 0 Hz); the single tap 1.0 for M = 1.
std::vector<double> lowpass_taps(int factor);

// Output j is the filter applied at input sample j·M counted from
// construction; block boundaries do not change the result. Only the kept
// outputs are computed, in single precision over the block.
class FIRDecimator {
public:
    explicit FIRDecimator(int factor);
    // A decimator over taps of the caller's design (factor 1: a plain FIR).
    FIRDecimator(int factor, std::vector<double> taps);

    const int factor;
    const std::vector<double> taps;
    std::int64_t total = 0; // input samples fed since construction
    // ((taps - 1 + M - 1) / M + 1) · M: the past input the filter reaches.
    std::size_t history_length() const { return history_; }

    std::vector<Complex> feed(std::span<const Complex> data);
    // The same into the caller's buffer (replaced), so a warm caller
    // allocates nothing per block.
    void feed(std::span<const Complex> data, std::vector<Complex> &out);

private:
    bool pass_ = false;           // the single tap 1.0: input returned as it is
    std::size_t history_ = 0;
    std::size_t kept_ = 0;        // past samples kept in front of each block
    std::vector<float> reversed_; // taps last to first, zero-padded in front
    std::vector<float> re_, im_;  // kept samples, then the block
};

// e^{i(phase + ω·k)} applied to a stream, k counting its samples; the phase
// is carried across blocks and kept in [0, 2π). A table of one chunk's
// rotations avoids a sine and a cosine per sample.
class Rotator {
public:
    explicit Rotator(double omega);
    double omega;
    double phase = 0.0;
    void mix(std::span<const Complex> in, std::vector<Complex> &out);

private:
    static constexpr std::size_t CHUNK = 256;
    std::vector<float> cos_, sin_;
};

// ---- Channels ---------------------------------------------------------------

class Channel {
public:
    using Emit = std::function<void(Channel &, const QString &line)>;

    static constexpr double MARK_HZ = 2210.0;
    static constexpr double SPACE_HZ = 2040.0;
    static constexpr double MIDDLE_HZ = 2125.0;
    static constexpr int TEXT_LIMIT = 200;
    static constexpr int RECENT_LIMIT = 1200;
    // A run of decoded frames that ends before it has given this many
    // characters is taken for a burst of noise and its text dropped: noise
    // slips past the squelch a frame at a time, each further frame of a run
    // some twenty times less likely at level 4 than the one before.
    static constexpr int RUN_MIN = 5;

    // The narrow filter after the channel decimator: the pair and its
    // keying sidebands pass, everything else of the decimated band stops.
    static constexpr double PASS_HZ = 500.0;

    Channel(double offset, double rate, Emit emit_line, bool mark_high = true);
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;

    double offset; // pair midpoint relative to the IQ centre, Hz
    double rate;   // engine rate (after the front decimator)
    Emit emit_line; // "emit" is taken by Qt
    bool mark_high;
    QString text;   // line being received
    QString recent; // finished lines
    QString call;
    double seen = 0.0; // sample-clock seconds
    FIRDecimator decimator;
    RTTYDecoder decoder;

    // Channel decimation factor: rate / 6000 rounded, ties to even, >= 1.
    static int factor_for(double rate);
    // Mixer phase carried across blocks, [0, 2π).
    double phase() const { return mixer_.phase; }

    // The pair's midpoint is moved to 0 Hz, the band decimated and narrowed
    // to the pair, then moved up to 2125 Hz: only the signal's own side of
    // the spectrum reaches the real audio, so no station on the image
    // frequency (4250 Hz below) folds onto the tones.
    void feed(std::span<const Complex> iq);
    // A decoded character (the decoder's character callback); a carriage
    // return or line feed ends the line.
    void on_char(char ch);
    // Ends the line: a line of 3 characters other than blanks or more is
    // reported, held back until its run has given RUN_MIN characters.
    void flush();
    // The end of a run (the decoder's break callback): the line ends, or,
    // when the run gave fewer than RUN_MIN characters, it is dropped with
    // the lines held back for the run.
    void end_run();

private:
    void report(const QString &line);

    Rotator mixer_;
    FIRDecimator narrow_;
    Rotator lift_;
    std::vector<Complex> mixed_, low_, narrowed_, lifted_;
    std::vector<float> audio_;
    int run_chars_ = 0;         // characters the current run has given, up to RUN_MIN
    std::vector<QString> held_; // finished lines of a run still short of RUN_MIN
};

// The callsign a finished line names: the first valid callsign after a
// word DE, else the one callsign the line holds; none otherwise.
std::optional<QString> line_callsign(const QString &line);

// ---- Engine -----------------------------------------------------------------

using TextCallback = std::function<void(double mark, const QString &call, const QString &line, const QString &recent)>;
using SpectrumCallback =
    std::function<void(const std::vector<double> &freqs, const std::vector<double> &db, double centre, double span)>;

struct EngineOptions {
    TextCallback on_text;
    SpectrumCallback on_spectrum;
    double span = 20000.0;
    int limit = 12;
    bool mark_high = true;
    bool ja_only = false;
};

// Not thread-safe: the worker serialises every call.
class SkimmerEngine {
public:
    static constexpr double SHIFT_HZ = 170.0;
    static constexpr double MIN_SPACING_HZ = 150.0;
    static constexpr double EXPIRE_SECONDS = 8.0;
    static constexpr double MANUAL_SECONDS = 3600.0;

    explicit SkimmerEngine(EngineOptions options = {});

    TextCallback on_text;
    SpectrumCallback on_spectrum;
    double span;
    int limit;
    bool mark_high;
    bool ja_only;

    std::vector<std::unique_ptr<Channel>> channels;
    std::optional<std::pair<std::int64_t, double>> identity;
    std::unique_ptr<FIRDecimator> front;
    double rate = 0.0;
    double center = 0.0;
    std::int64_t total = 0;
    std::int64_t last_scan = 0;
    std::vector<double> psd; // empty until the first FFT after a reset
    std::vector<Complex> fft_buffer;

    // Raises ValueError "IQ rate/center" for a rate outside 6000 ... 8e6
    // or a centre that is not finite.
    void feed(std::span<const Complex> iq, std::int64_t rate, double center, bool gap = false);
    void reset(std::int64_t rate, double center);
    bool allowed(double mark) const;
    void add_channel(double hz);

    // Sample-clock seconds since the reset.
    double now() const { return rate > 0 ? double(total) / rate : 0.0; }
    // FFT size for the current rate.
    std::size_t fft_size() const;
    // Farthest a channel's midpoint may lie from the centre.
    double reach() const;
    double mark_for(double offset) const { return center + offset + (mark_high ? 85.0 : -85.0); }

    void _scan(const std::vector<double> &freqs, const std::vector<double> &db);
    void _emit(Channel &channel, const QString &line);

private:
    Channel &make_channel(double offset);
    std::vector<float> window_; // Hann window of the current FFT size
    std::vector<Complex> block_, frame_, bins_;
    std::vector<double> power_;
};

// ---- Worker -----------------------------------------------------------------

class SkimmerWorker {
public:
    static constexpr std::size_t QUEUE_SIZE = 8;
    static constexpr double STOP_WAIT_SECONDS = 0.3;

    explicit SkimmerWorker(EngineOptions options);
    ~SkimmerWorker();
    SkimmerWorker(const SkimmerWorker &) = delete;
    SkimmerWorker &operator=(const SkimmerWorker &) = delete;

    // Starts the RAVELK-Skimmer thread (once).
    void start();
    // The sources' on_samples: copies the block into the queue, never waits.
    void offer(ry_iq::IQSpan iq, std::int64_t rate, double center, bool gap = false);
    // A channel by hand at the RF mark hz (GUI thread).
    void manual(double hz);
    void set_ja_only(bool on);
    // Sets the stop flag and waits up to 0.3 s for the DSP thread.
    void stop();

    std::int64_t dropped() const;
    std::int64_t samples() const;
    std::optional<QString> error() const;
    int channel_count() const;
    bool stopped() const;
    // Whether the DSP thread has ended (false before start).
    bool finished() const;

    // Runs f(engine) under the worker's lock.
    template <class F>
    auto with_engine(F &&f)
    {
        std::lock_guard guard(shared_->lock);
        return f(shared_->engine);
    }
    // For tests: called on the DSP thread with each block's (length, rate,
    // centre, gap) before it is fed; set before start.
    void set_block_hook(std::function<void(std::size_t, std::int64_t, double, bool)> hook);

private:
    struct Block {
        std::vector<Complex> iq;
        std::int64_t rate = 0;
        double center = 0.0;
        bool gap = false;
    };
    struct Shared {
        explicit Shared(EngineOptions options) : engine(std::move(options)) {}
        std::recursive_mutex lock; // around every call into the engine
        SkimmerEngine engine;
        std::mutex queue_lock;
        std::condition_variable queue_ready;
        std::deque<Block> queue;
        bool pending_gap = false;
        std::atomic<bool> stop{false};
        std::atomic<std::int64_t> dropped{0};
        std::atomic<std::int64_t> samples{0};
        std::atomic<int> channels{0};
        mutable std::mutex error_lock;
        std::optional<QString> error;
        std::mutex done_lock;
        std::condition_variable done_cv;
        bool done = false;
        std::function<void(std::size_t, std::int64_t, double, bool)> block_hook;
    };
    static void loop(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
    bool started_ = false;
};

// ---- Hand-over to the window -------------------------------------------------

struct MailMessage {
    // End: the source has delivered all it had (a file played to its end);
    // `message` is the notice's catalogue key.
    enum class Kind { Text, Error, End };
    Kind kind = Kind::Text;
    double mark = 0.0; // text: RF mark frequency, Hz
    QString call;      // text
    QString line;      // text
    QString recent;    // text
    QString message;   // error, end
};

struct SpectrumItem {
    std::vector<double> freqs; // absolute, Hz
    std::vector<double> db;
    double center = 0.0;
    double span = 0.0;
};

// The window's side: a mailbox of 100 messages, a one-slot spectrum queue
// and the run counter. post() and spectrum() never wait.
class SkimmerHandover {
public:
    static constexpr std::size_t MAILBOX_SIZE = 100;
    static constexpr std::size_t DRAIN_LIMIT = 100;

    // Raised by one at every start of input and at every stop.
    std::int64_t generation() const { return generation_.load(); }

    // Returns whether the message was stored. A full mailbox drops a text;
    // an error takes the place of the oldest message.
    bool post(MailMessage message);
    void spectrum(SpectrumItem item);

    struct Tick {
        std::vector<MailMessage> messages;
        std::optional<SpectrumItem> spectrum;
    };
    // At most DRAIN_LIMIT messages in arrival order and the waiting spectrum;
    // then a failed worker's error is posted for the next tick.
    Tick drain(const SkimmerWorker *worker = nullptr);
    std::size_t waiting() const;

    // Start of input: raises the generation, empties the mailbox and
    // returns this run's number.
    std::int64_t begin_run();
    // Stop of input: raises the generation.
    void end_run();

private:
    std::atomic<std::int64_t> generation_{0};
    mutable std::mutex mailbox_lock_;
    std::deque<MailMessage> mailbox_;
    std::mutex spectrum_lock_;
    std::optional<SpectrumItem> spectrum_;
};

// One run of input bound to the hand-over: a started worker whose lines and
// spectra reach the hand-over only while the run is current, and the two
// callbacks to give the source.
struct BoundRun {
    std::int64_t run = 0;
    std::shared_ptr<SkimmerWorker> worker;
    ry_iq::SamplesCallback on_samples;
    ry_iq::ErrorCallback on_error;
};
BoundRun bind_run(const std::shared_ptr<SkimmerHandover> &handover, double span = 20000.0, bool mark_high = true,
                  bool ja_only = false);

// The radio's dial frequency that puts a signal's RF mark hz on the receive
// mark tone mark_audio (AFSK: below the dial in USB data modes, above it
// otherwise) or on the mark itself (FSK); whole Hz, ties to even.
std::int64_t dial_for_mark(double hz, const QString &tx_method, const QString &mode, double mark_audio);

} // namespace ravelk::ry_skimmer
