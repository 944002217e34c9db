#pragma once
// Sending text while it is typed: the keyboard session `LiveText`, the
// streaming tone encoder `ToneEncoder`, the queued secondary monitor
// `MonitorSink` and the live AFSK transmitter `start_live`.
#include "core/error.h"
#include "core/json.h"
#include "core/monotonic.h"
#include "modem/audio_backend.h"
#include "modem/audio_engine.h"
#include "modem/rtty_codec.h"

#include <QString>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

namespace ravelk {

// One keyboard transmission's text, shared by the GUI thread (edits,
// replay, hold, idle time) and the transmit worker (taking characters).
// Characters become sendable `delay` seconds after they were typed; only
// the part not yet taken may still change.
class LiveText {
public:
    explicit LiveText(const QString &text = {}, double delay = 0.5, bool hold = true,
                      std::optional<double> idle_timeout = 2.0);

    // Guards the fields below; take it to read epoch, position and text
    // together or to change idle_timeout.
    mutable std::recursive_mutex lock;
    std::vector<char32_t> text;
    double delay;
    std::atomic<bool> hold;
    std::vector<double> times;
    std::size_t position = 0;
    long long epoch = 0;
    std::optional<double> idle_timeout;
    std::optional<double> idle_since;
    bool closing = false;

    // Characters actually sent, appended by the worker.
    std::vector<char32_t> records() const;
    void add_record(char32_t ch);

    // Offers a new whole text; false (nothing changed) when it would alter
    // the part already taken for sending.
    bool update(const QString &new_text, double now = monotonic_now());
    // Sends everything again from the start; returns the new epoch.
    long long replay();
    // Asked by the worker whenever no character is ready.
    bool idle_expired(double now = monotonic_now());
    // (epoch, index, character) of the next character old enough to send.
    std::optional<std::tuple<long long, std::size_t, char32_t>> next_char(double now = monotonic_now());

    QString text_string() const;
    bool complete() const;

private:
    mutable std::mutex records_lock_;
    std::vector<char32_t> records_;
};

// Streaming AFSK: phase and fractional-sample carry persist across calls,
// so a whole transmission is one continuous sine. Amplitude 1.0.
class ToneEncoder {
public:
    ToneEncoder(double rate, double baud, double mark, double space, bool invert);

    std::vector<float> tone(bool mark, double units);
    std::vector<float> code(int code);
    // One LTRS frame; the encoder is back in letters.
    std::vector<float> idle();
    // The frames of one typed character under the shared shift rules
    // (a line feed goes out as CR LF, an unsendable character as a space).
    std::vector<float> character(char32_t ch);

    ToneSynth synth;
    ShiftEncoder shift{ShiftEncoder::Newline::CrLf};
};

// Copies of the transmitted audio for the secondary device, played on its
// own thread through a queue of at most 25 blocks; it never slows the
// transmitter.
class MonitorSink {
public:
    static constexpr std::size_t QUEUE_BLOCKS = 25;
    using Report = std::function<void(const QString &)>;

    MonitorSink(std::unique_ptr<audio::OutputStream> stream, const ThreadEvent &cancel, double gain, Report report);
    ~MonitorSink();

    void offer(const float *samples, std::size_t count);
    void close(bool drain = false);
    bool failed() const { return failed_.load(); }
    bool drained() const { return drained_.load(); }

private:
    void run();

    std::unique_ptr<audio::OutputStream> stream_;
    const ThreadEvent &cancel_;
    double gain_;
    Report report_;
    std::mutex mutex_;
    std::condition_variable cv_;
    // An empty optional is the closing marker.
    std::deque<std::optional<std::vector<float>>> blocks_;
    std::atomic<bool> failed_{false};
    ThreadEvent closed_;
    std::atomic<bool> drained_{false};
    ThreadEvent finished_;
    std::thread thread_;
};

using ProgressCallback = std::function<void(long long epoch, std::size_t count, const QString &character)>;

// Starts a live AFSK transmission of `session`. `advanced` supplies
// rtty_baud, mark_hz, space_hz and invert (the transmit tones).
Result start_live(AudioEngine &engine, std::shared_ptr<LiveText> session, const Json &output_device,
                  const Json &advanced, double amplitude, PttCall ptt_on, PttCall ptt_off,
                  FinishedCallback finished, ProgressCallback progress, bool offline = false);

} // namespace ravelk
