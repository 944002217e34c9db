#pragma once
// Sending text while it is typed: the streaming tone encoder `ToneEncoder`,
// the queued secondary monitor `MonitorSink` and the live AFSK transmitter
// `start_live`, which sends a keyboard session `LiveText` (core/live_text.h).
#include "core/error.h"
#include "core/json.h"
#include "core/live_text.h"
#include "modem/audio_backend.h"
#include "modem/audio_engine.h"
#include "modem/rtty_codec.h"

#include <QString>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace ravelk {

struct ToneSettings;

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

// Starts a live AFSK transmission of `session` with the speed, tones and
// inversion of `tones`.
Result start_live(AudioEngine &engine, std::shared_ptr<LiveText> session, const Json &output_device,
                  const ToneSettings &tones, double amplitude, PttCall ptt_on, PttCall ptt_off,
                  FinishedCallback finished, ProgressCallback progress, bool offline = false);

} // namespace ravelk
