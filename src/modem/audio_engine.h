#pragma once
// The one owner of the sound card for receiving and the hub of every
// transmission. It runs the input stream (gain, level, main decoder,
// spectrum, tuning and scope frames, sub-decoder hand-off) and holds the
// state every transmitter shares: the busy flag, the cancel event, the
// worker thread, the transmit gain and the secondary-output notice.
//
// The transmit contract, kept by every transmitter (one-shot here, live,
// offline dual playback and FSK keying):
//  - one transmission at a time: `tx_active` is the only busy flag and only
//    begin_tx() sets it; a starter whose checks fail changes nothing;
//  - the worker tests `tx_cancel` before each blocking step and between
//    output blocks; output waits are bounded and watch the cancel event;
//  - where PTT is keyed, ptt_on() must answer exactly true, and after it the
//    worker waits 0.12 s (cancellable) before the first sound or bit;
//  - ptt_off() answering exactly false, or failing, marks the transmission
//    failed;
//  - the worker releases what it opened, clears `tx_active`, and only then
//    calls finished(ok, message) exactly once as its last act;
//  - stop_tx() only sets the cancel event; owners wait with wait_tx().
// FSK keying, below the modem, takes the slot through TransmitSlot
// (rig/transmit_slot.h).
#include "core/error.h"
#include "core/json.h"
#include "core/station_settings.h"
#include "core/thread_event.h"
#include "modem/audio_frame.h"
#include "modem/decoder.h"
#include "rig/transmit_slot.h"

#include <QString>
#include <array>
#include <atomic>
#include <complex>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace ravelk {

namespace audio {
class InputStream;
}

// The PTT release among a transmission's closing steps, shared by every
// transmitter: an answer of exactly false or an error ends the transmission
// as failed with the matching message; any other answer counts as released.
void release_ptt(const PttCall &ptt_off, bool &ok, QString &message);

class SubDecodeWorker;

class AudioEngine : public TransmitSlot {
public:
    using CharCallback = std::function<void(char)>;
    using LevelCallback = std::function<void(float)>;
    using SpectrumCallback = std::function<void(const std::vector<float> &freqs, const std::vector<float> &power)>;

    static constexpr std::size_t BLOCK = 960;
    static constexpr std::size_t FFT_SIZE = 4096;
    static constexpr std::size_t FFT_BUFFER = 8192;
    // Output waits: no progress for this long counts as a stalled device.
    static constexpr double STALL_SECONDS = 2.0;
    // Playing out the queue may take this long beyond the queued audio.
    static constexpr double DRAIN_LIMIT_SECONDS = 1.0;

    explicit AudioEngine(int sample_rate = 48000, CharCallback on_char = {}, LevelCallback on_level = {},
                         SpectrumCallback on_spectrum = {});
    ~AudioEngine();
    AudioEngine(const AudioEngine &) = delete;
    AudioEngine &operator=(const AudioEngine &) = delete;

    // Whether the sound library could be loaded, and the message when not.
    static bool sound_available();
    static QString not_installed_message();
    // (device record, label) pairs of the active devices of a kind.
    static std::vector<std::pair<Json, QString>> devices(const QString &kind);

    const int sample_rate;

    // The decode lock guards `decoder`, decode_enabled and decode_generation.
    std::recursive_mutex &decode_lock() { return decode_lock_; }
    RTTYDecoder decoder;
    bool decode_enabled() const { return decode_enabled_.load(); }
    long long decode_generation() const { return decode_generation_.load(); }

    void configure_decoder(double baud, double mark, double space, bool invert);
    void set_decode_enabled(bool enabled);
    void set_decode_sq(int value);
    void set_rx_gain(double gain);
    void set_tx_gain(double gain);
    double rx_gain() const { return rx_gain_.load(); }
    double tx_gain() const { return tx_gain_.load(); }
    // The second output's settings for the next transmissions, kept
    // repaired (SecondaryAudioSettings::repaired).
    void configure_secondary(const SecondaryAudioSettings &settings);
    SecondaryAudioSettings secondary_settings() const;

    Result start_input(const Json &device);
    void stop_input();
    bool input_running() const;
    // The input callback's work for one block (public for the benchmarks).
    void input_block(const float *samples, std::size_t frames);

    std::atomic<bool> scope_enabled{false};
    AudioFramePtr tuning_frame() const { return tuning_frame_.load(); }
    AudioFramePtr scope_frame() const { return scope_frame_.load(); }
    void set_sub_worker(std::shared_ptr<SubDecodeWorker> worker) { sub_worker_.store(std::move(worker)); }
    std::shared_ptr<SubDecodeWorker> sub_worker() const { return sub_worker_.load(); }

    // --- transmit contract -------------------------------------------------
    std::atomic<bool> tx_active{false};
    ThreadEvent tx_cancel;
    QString secondary_notice() const;
    void set_secondary_notice(const QString &text);
    std::optional<QString> fsk_mode_confirmed() const;
    void set_fsk_mode_confirmed(std::optional<QString> mode) override;

    // The transmit slot: `tx_active` is the busy flag, `tx_cancel` the
    // cancel event.
    bool tx_busy() const override { return tx_active.load(); }
    bool begin_tx() override;
    void start_worker(std::function<void()> body) override;
    const CancelEvent &tx_cancel_event() const override { return tx_cancel; }
    void end_tx() override { tx_active.store(false); }
    void stop_tx() { tx_cancel.set(); }
    // Waits up to `timeout` for the current worker; at once when there is
    // none or when called from the worker itself. True when none runs.
    bool wait_tx(double timeout = 2.0);

    Result send_text(const QString &text, const Json &output_device, double baud, double mark, double space,
                     bool invert, double amplitude, PttCall ptt_on, PttCall ptt_off, FinishedCallback on_finished,
                     bool allow_secondary_only = false);

private:
    // Joins the previous worker; a worker that starts the next one from its
    // own thread is detached instead. Called under worker_mutex_.
    void join_worker_locked();
    void one_shot_worker(std::shared_ptr<const std::vector<float>> audio, std::optional<int> device,
                         SecondaryAudioSettings secondary, PttCall ptt_on, PttCall ptt_off,
                         FinishedCallback on_finished);

    std::recursive_mutex decode_lock_;
    std::atomic<bool> decode_enabled_{true};
    std::atomic<long long> decode_generation_{0};
    LevelCallback on_level_;
    SpectrumCallback on_spectrum_;
    std::atomic<double> rx_gain_{1.0};
    std::atomic<double> tx_gain_{0.35};

    mutable std::mutex input_mutex_;
    std::unique_ptr<audio::InputStream> stream_;
    std::vector<float> fft_buf_; // input thread only (and stop_input with no stream)
    std::vector<float> scratch_;
    double last_fft_ = 0.0;
    std::vector<float> hann_;
    // Frames for the tuning aids and the scope, and the spectrum's buffers,
    // reused from one spectrum frame to the next (input thread only).
    static constexpr std::size_t FRAME_POOL = 4;
    static AudioFramePtr reuse_frame(std::vector<std::shared_ptr<AudioFrame>> &pool, double stamp,
                                     const float *begin, const float *end, const std::array<double, 3> &tones);
    std::vector<std::shared_ptr<AudioFrame>> tuning_pool_;
    std::vector<std::shared_ptr<AudioFrame>> scope_pool_;
    std::vector<float> windowed_;
    std::vector<std::complex<float>> bins_;
    std::vector<float> spectrum_freqs_;
    std::vector<float> spectrum_power_;
    std::atomic<std::shared_ptr<const AudioFrame>> tuning_frame_;
    std::atomic<std::shared_ptr<const AudioFrame>> scope_frame_;
    std::atomic<std::shared_ptr<SubDecodeWorker>> sub_worker_;

    mutable std::mutex state_mutex_;
    SecondaryAudioSettings secondary_settings_;
    QString secondary_notice_;
    std::optional<QString> fsk_mode_confirmed_;

    std::mutex worker_mutex_;
    std::thread tx_thread_;
    std::shared_ptr<ThreadEvent> worker_done_;
    std::thread::id worker_id_;
};

} // namespace ravelk
