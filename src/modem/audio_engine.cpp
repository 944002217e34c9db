/*
 * Receives sound on the backend's callback thread and sends encoded text on a worker thread. Each
 * input block is scaled, measured, decoded, added to a ring for the spectrum and then offered to
 * the sub decoders. A transmission claims tx_active, is keyed, writes its blocks, drains and
 * releases; tx_cancel cuts its waits short. Separate mutexes guard the decoder, the input stream,
 * the worker thread and the small shared settings, while gains, flags and published frames are
 * read through atomics.
 */
#include "modem/audio_engine.h"

#include "core/diagnostics.h"
#include "core/i18n.h"
#include "core/monotonic.h"
#include "core/station_settings.h"
#include "modem/audio_backend.h"
#include "modem/audio_devices.h"
#include "modem/fft.h"
#include "modem/offline_audio.h"
#include "modem/rtty_codec.h"
#include "modem/secondary_audio.h"
#include "modem/sub_decode.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace ravelk {

namespace {
const char *const TRACE = "ravelk.audio_engine.AudioEngine.";

QString trace_name(const char *op)
{
    return QString::fromLatin1(TRACE) + QString::fromLatin1(op);
}
} // namespace

// Missing level and spectrum callbacks become empty functions, so input_block can call them
// without a test.
AudioEngine::AudioEngine(int rate, CharCallback on_char, LevelCallback on_level, SpectrumCallback on_spectrum)
    : sample_rate(rate), decoder(rate, tones::DEFAULT_BAUD, tones::DEFAULT_MARK_HZ, tones::DEFAULT_SPACE_HZ, false, std::move(on_char)),
      on_level_(on_level ? std::move(on_level) : [](float) {}),
      on_spectrum_(on_spectrum ? std::move(on_spectrum)
                               : [](const std::vector<float> &, const std::vector<float> &) {})
{
    // The window is 0 at both ends and rises towards 1 in the middle. Dividing by FFT_SIZE - 1 is
    // what makes the last value 0 as well.
    hann_.resize(FFT_SIZE);
    for (std::size_t n = 0; n < FFT_SIZE; ++n)
        hann_[n] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / (FFT_SIZE - 1)));
    // The ring is trimmed only after a block has been appended. The extra room keeps blocks of up
    // to 4096 frames from reallocating it on the audio thread.
    fft_buf_.reserve(FFT_BUFFER + 4096);
}

// The cancel comes first so that the worker leaves its waits and the join is short. The worker and
// the input callback both use this object, so both must have ended before its members go.
AudioEngine::~AudioEngine()
{
    tx_cancel.set();
    {
        std::lock_guard lock(worker_mutex_);
        join_worker_locked();
    }
    stop_input();
}

// The caller holds worker_mutex_. A finished callback that starts the next transmission arrives
// here on the worker itself, which cannot join itself and is detached instead. Either way
// tx_thread_ can then be assigned; assigning over a joinable thread would end the process.
void AudioEngine::join_worker_locked()
{
    if (!tx_thread_.joinable())
        return;
    if (tx_thread_.get_id() == std::this_thread::get_id())
        tx_thread_.detach();
    else
        tx_thread_.join();
}

// Only a definite false counts as a failed release; an answer without a value leaves ok and
// message alone. Exceptions become a message, so the caller's remaining closing steps still run. A
// failure here replaces an earlier message.
void release_ptt(const PttCall &ptt_off, bool &ok, QString &message)
{
    if (!ptt_off)
        return;
    try {
        if (ptt_off() == std::optional<bool>(false)) {
            ok = false;
            message = tr("PTT解除を確認できません。無線機を確認してください。");
        }
    } catch (const std::exception &e) {
        ok = false;
        message = tr("PTT解除失敗: ") + QString::fromUtf8(e.what());
    }
}

bool AudioEngine::sound_available()
{
    return audio::backend().available();
}

QString AudioEngine::not_installed_message()
{
    return tr("音声ライブラリがインストールされていません");
}

std::vector<std::pair<Json, QString>> AudioEngine::devices(const QString &kind)
{
    std::vector<std::pair<Json, QString>> out;
    for (auto &row : audio_devices::enumerate_devices(kind))
        out.emplace_back(std::move(row.choice), std::move(row.label));
    return out;
}

// Published frames carry the tones they were taken with, so they are dropped when the tones
// change. The lock keeps the audio callback from feeding the decoder during the change.
void AudioEngine::configure_decoder(double baud, double mark, double space, bool invert)
{
    const QString name = trace_name("configure_decoder");
    diagnostics::event("decode", name + " begin");
    {
        std::lock_guard lock(decode_lock_);
        decoder.configure(baud, mark, space, invert);
        tuning_frame_.store(nullptr);
        scope_frame_.store(nullptr);
    }
    diagnostics::event("decode", name + " end");
}

// The flag, the generation and the reset change under one lock, so input_block sees either the old
// state or the new one, not a mixture.
void AudioEngine::set_decode_enabled(bool enabled)
{
    const QString name = trace_name("set_decode_enabled");
    diagnostics::event("decode", name + " begin");
    {
        std::lock_guard lock(decode_lock_);
        decode_enabled_.store(enabled);
        ++decode_generation_;
        decoder.reset();
    }
    diagnostics::event("decode", name + " end");
}

// Values outside 0 to 10 are pulled in, so 14 becomes 10. The decoder restarts even when the level
// is unchanged.
void AudioEngine::set_decode_sq(int value)
{
    std::lock_guard lock(decode_lock_);
    decoder.sq_level = std::clamp(value, 0, 10);
    ++decode_generation_;
    decoder.reset();
}

// There is no upper limit. The order of the arguments matters: for a gain that is not a number the
// comparison is false and std::max returns its first argument, 0.05.
void AudioEngine::set_rx_gain(double gain)
{
    rx_gain_.store(std::max(0.05, gain));
}

// Not-a-number is replaced first because clamping would let it through. The sending loop reads
// this value for each block, so a change takes effect during a transmission.
void AudioEngine::set_tx_gain(double gain)
{
    if (std::isnan(gain))
        gain = 0.0;
    tx_gain_.store(std::clamp(gain, 0.0, 0.9));
}

// A one-shot transmission works on its own copy, so a change made here while it is sending does
// not reach it.
void AudioEngine::configure_secondary(const SecondaryAudioSettings &settings)
{
    SecondaryAudioSettings repaired = settings.repaired();
    std::lock_guard lock(state_mutex_);
    secondary_settings_ = std::move(repaired);
}

SecondaryAudioSettings AudioEngine::secondary_settings() const
{
    std::lock_guard lock(state_mutex_);
    return secondary_settings_;
}

QString AudioEngine::secondary_notice() const
{
    std::lock_guard lock(state_mutex_);
    return secondary_notice_;
}

// Also called through the function given to the secondary output, so the text is shared between
// threads and needs the lock.
void AudioEngine::set_secondary_notice(const QString &text)
{
    std::lock_guard lock(state_mutex_);
    secondary_notice_ = text;
}

std::optional<QString> AudioEngine::fsk_mode_confirmed() const
{
    std::lock_guard lock(state_mutex_);
    return fsk_mode_confirmed_;
}

void AudioEngine::set_fsk_mode_confirmed(std::optional<QString> mode)
{
    std::lock_guard lock(state_mutex_);
    fsk_mode_confirmed_ = std::move(mode);
}

// --- input -----------------------------------------------------------------

Result AudioEngine::start_input(const Json &device)
{
    const QString name = trace_name("start_input");
    diagnostics::event("audio", name + " begin");
    Result result;
    // An unset device stops running input and still reports failure. When the sound library is
    // missing, the input state is left as it was.
    if (audio_devices::is_unset(device)) {
        stop_input();
        result = {false, QStringLiteral("Audio IN: ") + tr("未設定")};
    } else if (!sound_available()) {
        result = {false, not_installed_message()};
    } else {
        // This must precede the lock, because stop_input takes input_mutex_ itself. Closing the
        // old stream first also lets the device lookup list afresh, which the backend does only
        // with no stream open.
        stop_input();
        std::lock_guard lock(input_mutex_);
        std::unique_ptr<audio::InputStream> stream;
        try {
            const auto index = audio_devices::resolve_device(device, QStringLiteral("input"));
            audio::StreamSpec spec{index, static_cast<double>(sample_rate), static_cast<int>(BLOCK)};
            // The callback holds a plain pointer to this engine, so the stream has to be closed
            // before the engine is destroyed.
            stream = audio::backend().open_input(
                spec, [this](const float *samples, std::size_t frames) { input_block(samples, frames); });
            stream->start();
            // Stored only after start has succeeded, so input_running does not report a stream
            // that failed to start.
            stream_ = std::move(stream);
            result = {true, tr("Audio入力開始")};
        } catch (const std::exception &e) {
            // A stream is still held locally when opening worked but starting threw. An error from
            // closing it is swallowed so that the first cause is the one reported.
            if (stream) {
                try {
                    stream->close();
                } catch (const std::exception &) {
                }
            }
            stream_.reset();
            result = {false, tr("Audio入力を開始できません: ") + QString::fromUtf8(e.what())};
        }
    }
    diagnostics::event("audio", name + " end result=" + py_bool(result.ok) + " " + result.message);
    return result;
}

void AudioEngine::stop_input()
{
    const QString name = trace_name("stop_input");
    diagnostics::event("audio", name + " begin");
    {
        std::lock_guard lock(input_mutex_);
        if (stream_) {
            try {
                stream_->stop();
            } catch (const std::exception &) {
            }
            // Has its own try block, so a failed stop does not prevent the close.
            try {
                stream_->close();
            } catch (const std::exception &) {
            }
            stream_.reset();
        }
        // The callback can no longer run: its buffer is ours to clear.
        fft_buf_.clear();
        // The next stream's first spectrum need not wait out the interval counted from the old
        // one.
        last_fft_ = 0.0;
    }
    tuning_frame_.store(nullptr);
    scope_frame_.store(nullptr);
    if (auto worker = sub_worker_.load())
        worker->clear_mailbox();
    diagnostics::event("audio", name + " end");
}

bool AudioEngine::input_running() const
{
    std::lock_guard lock(input_mutex_);
    return stream_ != nullptr;
}

// The range excludes end, and tones holds mark, space and baud in that order. Refilling a pooled
// frame can reuse the memory its samples already have.
AudioFramePtr AudioEngine::reuse_frame(std::vector<std::shared_ptr<AudioFrame>> &pool, double stamp,
                                       const float *begin, const float *end, const std::array<double, 3> &tones)
{
    // A frame that nobody but the pool holds any more (it is no longer
    // published and no reader keeps it) is filled again instead of a new
    // one: published frames stay immutable for their readers.
    std::shared_ptr<AudioFrame> frame;
    // A count of 1 means that only the pool holds the frame. No reader can gain a reference after
    // that, since readers get frames only through the published pointer.
    for (const auto &candidate : pool)
        if (candidate.use_count() == 1) {
            // Pairs with the release of the reader's last reference.
            std::atomic_thread_fence(std::memory_order_acquire);
            frame = candidate;
            break;
        }
    if (!frame) {
        frame = std::make_shared<AudioFrame>();
        // With the pool full and every frame in use, the new frame stays outside the pool and is
        // freed with its last reader.
        if (pool.size() < FRAME_POOL)
            pool.push_back(frame);
    }
    frame->stamp = stamp;
    frame->samples.assign(begin, end);
    frame->mark_hz = tones[0];
    frame->space_hz = tones[1];
    frame->baud = tones[2];
    return frame;
}

// Runs on the sound library's thread. The ring and the work buffers are used without a lock, which
// holds because one stream runs at a time and stop_input clears the ring only after closing it.
void AudioEngine::input_block(const float *in, std::size_t frames)
{
    // 1. Gain.
    scratch_.resize(frames);
    const float gain = static_cast<float>(rx_gain_.load());
    double sum = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        scratch_[i] = in[i] * gain;
        sum += static_cast<double>(scratch_[i]) * scratch_[i];
    }
    // 2. Level.
    const double mean = frames ? sum / static_cast<double>(frames) : 0.0;
    // Eight times the root mean square, capped at 1: a value of 0.05 reads 0.4, and 0.125 or more
    // reads full scale.
    on_level_(static_cast<float>(std::min(1.0, 8.0 * std::sqrt(mean + 1e-12))));
    // 3. Decoding, under the decode lock.
    {
        std::lock_guard lock(decode_lock_);
        // Tested under the lock, so once set_decode_enabled(false) has returned no further block
        // reaches the decoder.
        if (decode_enabled_.load())
            decoder.feed(scratch_.data(), frames);
    }
    // 4. Ring of the newest samples.
    fft_buf_.insert(fft_buf_.end(), scratch_.begin(), scratch_.end());
    // The oldest samples go from the front, so the newest FFT_SIZE samples are found at the end.
    if (fft_buf_.size() > FFT_BUFFER)
        fft_buf_.erase(fft_buf_.begin(), fft_buf_.end() - static_cast<std::ptrdiff_t>(FFT_BUFFER));
    // 5. Spectrum and frames, at most ten times a second.
    const double now = monotonic_now();
    if (fft_buf_.size() >= FFT_SIZE && now - last_fft_ >= 0.1) {
        last_fft_ = now;
        const float *seg = fft_buf_.data() + (fft_buf_.size() - FFT_SIZE);
        // Takes the lock just long enough to copy three numbers, so the transform below does not
        // hold up the decoder's setters.
        auto tones = [this] {
            std::lock_guard lock(decode_lock_);
            return std::array<double, 3>{decoder.mark_hz, decoder.space_hz, decoder.baud};
        };
        {
            const auto t = tones();
            // The tuning frame gets the whole ring; the scope frame below gets only the newest
            // FFT_SIZE samples.
            tuning_frame_.store(reuse_frame(tuning_pool_, now, fft_buf_.data(), fft_buf_.data() + fft_buf_.size(), t));
        }
        if (scope_enabled.load()) {
            const auto t = tones();
            scope_frame_.store(reuse_frame(scope_pool_, now, seg, seg + FFT_SIZE, t));
        }
        // The buffers below keep their size from frame to frame.
        windowed_.resize(FFT_SIZE);
        double wsum = 0.0;
        for (std::size_t n = 0; n < FFT_SIZE; ++n) {
            windowed_[n] = seg[n] * hann_[n];
            wsum += hann_[n];
        }
        bins_.resize(FFT_SIZE / 2 + 1);
        fft::rfft(windowed_.data(), FFT_SIZE, bins_.data());
        spectrum_freqs_.clear();
        spectrum_power_.clear();
        for (std::size_t k = 0; k < bins_.size(); ++k) {
            const double f = static_cast<double>(k) * sample_rate / static_cast<double>(FFT_SIZE);
            if (f > 4000.0)
                break;
            spectrum_freqs_.push_back(static_cast<float>(f));
            // Twice the bin size over the window sum gives the amplitude of a sine centred on a
            // bin: 1.0 reads about 0 dB and 0.1 about -20 dB. The added 1e-9 keeps the logarithm
            // finite, so silence reads -180 dB.
            spectrum_power_.push_back(static_cast<float>(20.0 * std::log10(2.0 * std::abs(bins_[k]) / wsum + 1e-9)));
        }
        // Both vectors are refilled for the next spectrum, so a receiver that keeps the values
        // must copy them.
        on_spectrum_(spectrum_freqs_, spectrum_power_);
    }
    // 6. Sub decoders, while nothing is being sent.
    if (!tx_active.load()) {
        if (auto worker = sub_worker_.load())
            worker->offer(scratch_.data(), frames);
    }
}

// --- transmit contract -----------------------------------------------------

bool AudioEngine::begin_tx()
{
    // The exchange lets one caller win when two arrive together. Only the winner clears tx_cancel,
    // so a refused caller cannot erase a cancel meant for the running transmission.
    bool expected = false;
    if (!tx_active.compare_exchange_strong(expected, true))
        return false;
    tx_cancel.clear();
    set_secondary_notice(QString());
    return true;
}

void AudioEngine::start_worker(std::function<void()> body)
{
    std::lock_guard lock(worker_mutex_);
    // The previous worker has cleared the busy flag: at most its last act
    // (the finished callback) is still running.
    join_worker_locked();
    // Each worker has its own event, shared with its thread. A detached worker can therefore still
    // set it after worker_done_ has moved on to the next one.
    auto done = std::make_shared<ThreadEvent>();
    worker_done_ = done;
    tx_thread_ = std::thread([body = std::move(body), done] {
        try {
            body();
        } catch (const std::exception &e) {
            // An exception leaving a thread function would end the process. Logging it here also
            // lets the event below be set, so waiters are released.
            diagnostics::event("app", QStringLiteral("unhandled thread RAVELK-TX"), e);
        }
        done->set();
    });
}

// True means that no worker is left to wait for or that it ended in time, its finished callback
// included. Called on the worker itself it returns at once, as waiting would block on its own end.
// The wait happens outside the lock so that start_worker is not held up.
bool AudioEngine::wait_tx(double timeout)
{
    std::shared_ptr<ThreadEvent> done;
    {
        std::lock_guard lock(worker_mutex_);
        if (!tx_thread_.joinable() || tx_thread_.get_id() == std::this_thread::get_id())
            return true;
        done = worker_done_;
    }
    return !done || done->wait(timeout);
}

// Whatever can be refused is checked before begin_tx. Once tx_active is set, the worker is what
// clears it, so a return between begin_tx and start_worker would leave the engine busy.
Result AudioEngine::send_text(const QString &text, const Json &output_device, double baud, double mark,
                              double space, bool invert, double amplitude, PttCall ptt_on, PttCall ptt_off,
                              FinishedCallback on_finished, bool allow_secondary_only)
{
    if (!sound_available())
        return {false, not_installed_message()};
    if (tx_active.load())
        return {false, msg_busy()};
    std::shared_ptr<const std::vector<float>> audio;
    try {
        // Encoded at full amplitude; the gain is applied block by block while sending, which keeps
        // it adjustable.
        audio = std::make_shared<const std::vector<float>>(
            encode_text_audio(text, sample_rate, baud, mark, space, invert, 1.0));
    } catch (const Error &e) {
        return {false, e.text()};
    }
    set_tx_gain(amplitude);
    // This path receives the unresolved device selection and neither of the PTT calls.
    if (allow_secondary_only && secondary_settings().enabled)
        return start_offline_dual(*this, audio, output_device, std::move(on_finished));
    std::optional<int> device;
    try {
        device = audio_devices::resolve_device(output_device, QStringLiteral("output"));
    } catch (const std::exception &e) {
        return {false, QString::fromUtf8(e.what())};
    }
    SecondaryAudioSettings secondary = secondary_settings();
    if (!begin_tx())
        return {false, msg_busy()};
    start_worker([this, audio, device, secondary, ptt_on = std::move(ptt_on), ptt_off = std::move(ptt_off),
                  on_finished = std::move(on_finished)] {
        one_shot_worker(audio, device, secondary, ptt_on, ptt_off, on_finished);
    });
    return {true, msg_started()};
}

// Starts out as cancelled and becomes a success only at the very end. The inner lambda lets a
// cancel return from any step and still reach the closing steps below.
void AudioEngine::one_shot_worker(std::shared_ptr<const std::vector<float>> audio, std::optional<int> device,
                                  SecondaryAudioSettings secondary, PttCall ptt_on, PttCall ptt_off,
                                  FinishedCallback on_finished)
{
    bool ok = false;
    QString message = tr("送信中止");
    std::unique_ptr<audio::OutputStream> stream;
    std::unique_ptr<secondary_audio::SecondaryOutput> second;
    try {
        [&] {
            if (tx_cancel.is_set())
                return;
            std::optional<bool> keyed;
            if (ptt_on)
                keyed = ptt_on();
            // A missing ptt_on, an answer without a value and a plain false all refuse to send.
            // The closing steps still call ptt_off.
            if (keyed != std::optional<bool>(true))
                throw Error(tr("PTTを確認できないため送信しませんでした"));
            // Leaves 0.12 s between keying and the first sound; a true result means the cancel
            // came during that time.
            if (tx_cancel.wait(0.12))
                return;
            stream = audio::backend().open_output({device, static_cast<double>(sample_rate), static_cast<int>(BLOCK)});
            stream->start();
            if (secondary.enabled) {
                second = std::make_unique<secondary_audio::SecondaryOutput>(
                    audio, secondary, device, sample_rate, [this](const QString &text) { set_secondary_notice(text); });
            }
            std::vector<float> block(BLOCK);
            const std::vector<float> &samples = *audio;
            for (std::size_t pos = 0; pos < samples.size(); pos += BLOCK) {
                if (tx_cancel.is_set())
                    return;
                // The last block may be short: with a BLOCK of 960, 2000 samples go out as 960,
                // 960 and 80.
                const std::size_t n = std::min(BLOCK, samples.size() - pos);
                const float gain = static_cast<float>(tx_gain_.load());
                for (std::size_t i = 0; i < n; ++i)
                    block[i] = samples[pos + i] * gain;
                switch (stream->write(block.data(), n, &tx_cancel, STALL_SECONDS)) {
                case audio::WriteStatus::Written:
                    break;
                case audio::WriteStatus::Cancelled:
                    return;
                case audio::WriteStatus::Stalled:
                    diagnostics::event("tx", QStringLiteral("AFSK output stalled; aborting"));
                    throw Error(QStringLiteral("audio output stalled"));
                }
            }
            if (tx_cancel.is_set())
                return;
            // The last write only queues samples, so ending here would cut off the tail. On false
            // the stream is still running, and the exception leads to the abort below.
            if (!stream->drain(DRAIN_LIMIT_SECONDS)) {
                diagnostics::event("tx", QStringLiteral("AFSK output did not drain; aborting"));
                throw Error(QStringLiteral("audio output stalled"));
            }
            // Keeps the PTT on for 0.08 s after the sound. A cancel in this time still counts as a
            // cancelled transmission.
            if (!tx_cancel.wait(0.08)) {
                ok = true;
                message = tr("送信完了");
            }
        }();
    } catch (const std::exception &e) {
        ok = false;
        message = tr("送信失敗: ") + QString::fromUtf8(e.what());
    }
    // Closing steps, always.
    if (stream && !ok) {
        // The sound is cut before the PTT is released. A failing abort changes the message but
        // does not keep the release from running.
        try {
            stream->abort();
        } catch (const std::exception &e) {
            message = tr("音声停止失敗: ") + QString::fromUtf8(e.what());
        }
    }
    // Comes before closing the stream, so a slow or failing close does not delay the release.
    release_ptt(ptt_off, ok, message);
    if (stream) {
        try {
            stream->close();
        } catch (const std::exception &e) {
            ok = false;
            message = tr("音声終了失敗: ") + QString::fromUtf8(e.what());
        }
    }
    if (second) {
        // Only a successful transmission gives the secondary output another 0.15 s to finish;
        // after a failure or a cancel it is closed at once.
        if (ok)
            second->wait_done(0.15);
        second->close(ok && second->done());
    }
    // Cleared after the devices are closed and before the callback, so on_finished may start the
    // next transmission itself.
    tx_active.store(false);
    diagnostics::event("tx", QStringLiteral("AFSK completed success=") + py_bool(ok) + " " + message);
    if (on_finished)
        on_finished(ok, message);
}

} // namespace ravelk
