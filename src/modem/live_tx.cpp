/*
 * Turns typed text into AFSK audio while it is still being typed and mirrors that audio to a
 * second device. start_live claims the engine and hands a worker the whole run: open the outputs,
 * key the PTT, send a lead-in, then take one character at a time from the session and fill the
 * gaps with idle frames. Each block written to the primary stream is also offered to MonitorSink,
 * which plays it from a queue on its own thread. Both threads watch the engine's tx_cancel. The
 * worker calls finished after the closing steps, whichever way the run ended.
 */
#include "modem/live_tx.h"

#include "core/diagnostics.h"
#include "core/i18n.h"
#include "core/monotonic.h"
#include "core/station_settings.h"
#include "modem/audio_devices.h"
#include "modem/secondary_audio.h"

#include <algorithm>

namespace ravelk {

// --- ToneEncoder -----------------------------------------------------------

ToneEncoder::ToneEncoder(double rate, double baud, double mark, double space, bool invert)
    : synth(rate, baud, mark, space, invert)
{
}

// units counts bit times and need not be whole. The phase and sample remainder live in synth, so
// the returned buffers must be played in call order with none left out, or the wave jumps at the
// seam.
std::vector<float> ToneEncoder::tone(bool mark, double units)
{
    std::vector<float> out;
    synth.tone(mark, units, 1.0, out);
    return out;
}

// Sends the raw code without telling shift, so a shift code sent this way leaves the encoder's own
// state unchanged. That is why idle() calls shift.letters() first.
std::vector<float> ToneEncoder::code(int c)
{
    std::vector<float> out;
    synth.frame(c, 1.0, out);
    return out;
}

std::vector<float> ToneEncoder::idle()
{
    shift.letters();
    return code(LTRS_SHIFT);
}

// One character can need several codes; their frames are joined into one buffer. A line feed
// becomes CR and LF, two frames of 7.5 bit times, 15 in all.
std::vector<float> ToneEncoder::character(char32_t ch)
{
    std::vector<int> codes;
    shift.encode(ch, codes);
    std::vector<float> out;
    for (int c : codes)
        synth.frame(c, 1.0, out);
    return out;
}

// --- MonitorSink -----------------------------------------------------------

MonitorSink::MonitorSink(std::unique_ptr<audio::OutputStream> stream, const ThreadEvent &cancel, double gain,
                         Report report)
    : stream_(std::move(stream)), cancel_(cancel), gain_(gain), report_(std::move(report))
{
    thread_ = std::thread([this] { run(); });
}

MonitorSink::~MonitorSink()
{
    // close() leaves thread_ unjoinable, so after it there is nothing to do here. Without it,
    // closed_ makes run() drop the queued blocks and abort the stream.
    if (thread_.joinable()) {
        closed_.set();
        cv_.notify_all();
        thread_.join();
    }
}

// Called on the transmitter's thread, so it does not wait for room. A full queue counts as
// failure: with 25 blocks waiting, the next one sets failed_, run() gives up and later offers
// return at the top.
void MonitorSink::offer(const float *samples, std::size_t count)
{
    if (failed_.load())
        return;
    {
        std::lock_guard guard(mutex_);
        if (blocks_.size() < QUEUE_BLOCKS) {
            blocks_.emplace_back(std::vector<float>(samples, samples + count));
            cv_.notify_all();
            return;
        }
    }
    // Both this thread and run() can fail the sink; exchange() lets just the first of them report,
    // so there is one notice.
    if (!failed_.exchange(true) && report_)
        report_(tr("第二AudioOUTが追従できません。出力先を確認してください。"));
}

void MonitorSink::run()
{
    try {
        std::vector<float> scaled;
        while (!cancel_.is_set() && !failed_.load() && !closed_.is_set()) {
            std::optional<std::vector<float>> block;
            {
                std::unique_lock guard(mutex_);
                // Setting cancel_ does not notify cv_, so the wait ends every 50 ms to let the
                // loop condition look at it.
                if (!cv_.wait_for(guard, std::chrono::milliseconds(50), [this] { return !blocks_.empty() || closed_.is_set(); }))
                    continue;
                if (blocks_.empty())
                    continue;
                block = std::move(blocks_.front());
                blocks_.pop_front();
            }
            // The closing marker is queued behind the audio, so the earlier blocks have been
            // written by the time the stream is drained.
            if (!block) {
                if (stream_->drain(AudioEngine::DRAIN_LIMIT_SECONDS))
                    drained_.store(true);
                else
                    diagnostics::event("tx", QStringLiteral("Secondary monitor output did not drain; aborting"));
                break;
            }
            scaled.resize(block->size());
            for (std::size_t i = 0; i < block->size(); ++i)
                scaled[i] = std::clamp(static_cast<float>((*block)[i] * gain_), -1.0f, 1.0f);
            // The monitor's own waits watch its closing, not only the cancel.
            const auto status = stream_->write(scaled.data(), scaled.size(), &closed_, AudioEngine::STALL_SECONDS);
            if (status == audio::WriteStatus::Stalled) {
                diagnostics::event("tx", QStringLiteral("Secondary monitor output stalled"));
                throw Error(QStringLiteral("audio output stalled"));
            }
        }
    } catch (const std::exception &e) {
        if (!failed_.exchange(true) && report_)
            report_(QString::fromUtf8(e.what()));
    }
    // Only a completed drain skips the abort. A cancel, a failure, an immediate close and a drain
    // timeout all cut off what the device still holds.
    if (!drained_.load()) {
        try {
            stream_->abort();
        } catch (const std::exception &) {
        }
    }
    try {
        stream_->close();
    } catch (const std::exception &) {
    }
    finished_.set();
}

// With drain, the queued audio plays out; otherwise the thread stops without it. After a failure
// or a cancel, drain is ignored, because run() no longer reads the queue then. A second call
// returns at the top.
void MonitorSink::close(bool drain)
{
    if (!thread_.joinable())
        return;
    if (drain && !failed_.load() && !cancel_.is_set()) {
        bool queued = false;
        const double deadline = monotonic_now() + 1.0;
        // The queue may be full, so the marker is retried every 5 ms for up to 1 s while run()
        // takes blocks out. If no slot opens, closed_ is set instead and the remaining audio is
        // dropped.
        while (!queued && monotonic_now() < deadline) {
            {
                std::lock_guard guard(mutex_);
                if (blocks_.size() < QUEUE_BLOCKS) {
                    blocks_.emplace_back(std::nullopt);
                    queued = true;
                }
            }
            cv_.notify_all();
            if (!queued)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!queued)
            closed_.set();
    } else {
        closed_.set();
    }
    cv_.notify_all();
    // If the thread is not done within 3 s, playing out is abandoned: closed_ ends its loop, the
    // stream is aborted from this thread and 1 s more is allowed. With the 1 s for the marker, the
    // waits add up to about 5 s.
    if (!finished_.wait(3.0)) {
        closed_.set();
        try {
            stream_->abort();
        } catch (const std::exception &) {
        }
        finished_.wait(1.0);
    }
    if (finished_.is_set())
        thread_.join();
    else
        thread_.detach(); // stuck in the device: it owns nothing of ours but the stream
}

// --- live worker -----------------------------------------------------------

namespace {

struct Opened {
    std::unique_ptr<audio::OutputStream> stream;
    int device = -1; // resolved number (the default output for the library's default)
};

Opened open_output(const Json &selection, int rate)
{
    if (audio_devices::is_unset(selection))
        throw Error(tr("未設定"));
    const auto device = audio_devices::resolve_device(selection, QStringLiteral("output"));
    Opened opened;
    // An empty device is passed on so that the backend uses its default, but the default's number
    // is looked up too, so start_live can tell when two selections mean one device.
    opened.device = device ? *device : audio::backend().default_output();
    opened.stream = audio::backend().open_output({device, static_cast<double>(rate), static_cast<int>(AudioEngine::BLOCK)});
    // A stream that opened but did not start is closed here, and the caller gets the start error,
    // not one from close().
    try {
        opened.stream->start();
    } catch (...) {
        try {
            opened.stream->close();
        } catch (const std::exception &) {
        }
        throw;
    }
    return opened;
}

} // namespace

Result start_live(AudioEngine &engine, std::shared_ptr<LiveText> session, const Json &output_device,
                  const ToneSettings &tones, double amplitude, PttCall ptt_on, PttCall ptt_off,
                  FinishedCallback finished, ProgressCallback progress, bool offline)
{
    if (!AudioEngine::sound_available())
        return {false, AudioEngine::not_installed_message()};
    if (!engine.begin_tx())
        return {false, AudioEngine::msg_busy()};
    engine.set_tx_gain(amplitude);
    const SecondaryAudioSettings secondary = engine.secondary_settings();
    // The worker outlives this call, so it holds its own copies of the selection, tones and
    // callbacks and a share of the session; engine is a reference and must outlive the worker. The
    // secondary settings are a snapshot, so later changes wait for the next transmission.
    engine.start_worker([&engine, session, output_device, tones, secondary, ptt_on = std::move(ptt_on),
                         ptt_off = std::move(ptt_off), finished = std::move(finished),
                         progress = std::move(progress), offline] {
        bool ok = false;
        QString message = tr("送信中止");
        std::unique_ptr<audio::OutputStream> primary;
        std::unique_ptr<MonitorSink> monitor;
        // Set when the secondary output stands in for a primary that did not open; its configured
        // gain then replaces tx_gain().
        std::optional<double> fixed_gain;
        ThreadEvent &cancel = engine.tx_cancel;

        // Writes samples block by block; false when cancelled.
        auto play = [&](const std::vector<float> &samples) {
            std::vector<float> block(AudioEngine::BLOCK);
            for (std::size_t pos = 0; pos < samples.size(); pos += AudioEngine::BLOCK) {
                if (cancel.is_set())
                    return false;
                const std::size_t n = std::min(AudioEngine::BLOCK, samples.size() - pos);
                // Read for each block, so a gain change takes effect in the middle of a character.
                const float gain = static_cast<float>(fixed_gain ? *fixed_gain : engine.tx_gain());
                for (std::size_t i = 0; i < n; ++i)
                    block[i] = std::clamp(samples[pos + i] * gain, -1.0f, 1.0f);
                switch (primary->write(block.data(), n, &cancel, AudioEngine::STALL_SECONDS)) {
                case audio::WriteStatus::Written:
                    break;
                case audio::WriteStatus::Cancelled:
                    return false;
                case audio::WriteStatus::Stalled:
                    diagnostics::event("tx", QStringLiteral("Direct AFSK output stalled; aborting"));
                    throw Error(QStringLiteral("audio output stalled"));
                }
                // The monitor gets the unscaled samples because it applies its own gain, and only
                // after the primary has accepted the block.
                if (monitor)
                    monitor->offer(samples.data() + pos, n);
            }
            return !cancel.is_set();
        };

        try {
            // The inner lambda lets each early return go straight to the closing steps. ok is
            // still false then, and message still holds the text for a cancelled transmission.
            [&] {
                std::optional<QString> primary_error;
                int primary_device = -1;
                try {
                    Opened opened = open_output(output_device, engine.sample_rate);
                    primary = std::move(opened.stream);
                    primary_device = opened.device;
                } catch (const std::exception &e) {
                    primary_error = QString::fromUtf8(e.what());
                    // On air the primary is required. Offline its error is kept while the
                    // secondary is tried, and becomes the notice if that one takes over.
                    if (!offline || !secondary.enabled)
                        throw;
                }
                if (secondary.enabled) {
                    const Json device =
                        secondary.device.is_null() ? Json(AudioSettings::UNSET) : secondary.device;
                    try {
                        Opened opened = open_output(device, engine.sample_rate);
                        const double gain = secondary.gain;
                        if (!primary) {
                            primary = std::move(opened.stream);
                            fixed_gain = gain;
                            engine.set_secondary_notice(*primary_error);
                        } else if (opened.device == primary_device) {
                            // Both selections resolved to one device, which already carries the
                            // primary audio, so the second stream is dropped and no monitor runs.
                            try {
                                opened.stream->abort();
                            } catch (const std::exception &) {
                            }
                            try {
                                opened.stream->close();
                            } catch (const std::exception &) {
                            }
                        } else {
                            monitor = std::make_unique<MonitorSink>(
                                std::move(opened.stream), cancel, gain,
                                [&engine](const QString &text) { engine.set_secondary_notice(text); });
                        }
                    } catch (const std::exception &e) {
                        // With the primary open, a secondary that cannot be used costs only a
                        // notice.
                        engine.set_secondary_notice(QString::fromUtf8(e.what()));
                        if (!primary)
                            throw;
                    }
                }
                if (cancel.is_set())
                    return;
                if (!offline) {
                    // Keying comes after the outputs are open, so a missing device does not put
                    // the station on air. An absent ptt_on, an empty result and false all refuse;
                    // only a confirmed true goes on.
                    std::optional<bool> keyed;
                    if (ptt_on)
                        keyed = ptt_on();
                    if (keyed != std::optional<bool>(true))
                        throw Error(tr("PTTを確認できないため送信しませんでした"));
                }
                if (cancel.wait(0.12))
                    return;
                ToneEncoder encoder(engine.sample_rate, tones.rtty_baud, tones.mark_hz, tones.space_hz,
                                    tones.invert);
                std::vector<float> lead = encoder.tone(true, 3.0);
                const std::vector<float> ltrs = encoder.code(LTRS_SHIFT);
                lead.insert(lead.end(), ltrs.begin(), ltrs.end());
                if (!play(lead))
                    return;
                long long epoch;
                {
                    std::lock_guard guard(session->lock);
                    epoch = session->epoch;
                }
                while (!cancel.is_set()) {
                    long long now_epoch;
                    {
                        std::lock_guard guard(session->lock);
                        now_epoch = session->epoch;
                    }
                    // One LTRS frame marks the change of epoch, so what follows starts in letters
                    // on both ends.
                    if (now_epoch != epoch) {
                        epoch = now_epoch;
                        if (!play(encoder.idle()))
                            return;
                    }
                    if (auto next = session->next_char()) {
                        const auto [char_epoch, index, ch] = *next;
                        if (!play(encoder.character(ch)))
                            return;
                        // Recorded after its last block was written, so a character cut short by a
                        // cancel stays out of the record.
                        session->add_record(ch);
                        if (progress)
                            progress(char_epoch, index + 1, QString::fromUcs4(&ch, 1));
                        continue;
                    }
                    const bool complete = session->complete();
                    const bool auto_stop = session->idle_expired();
                    // Reached only when next_char() had nothing to give. Idle expiry ends the run
                    // as it is, while a complete session first sends a closing CR LF. hold keeps a
                    // complete session idling, but does not prevent idle expiry.
                    if (auto_stop || (complete && !session->hold.load())) {
                        if (!auto_stop && !play(encoder.character(U'\n')))
                            return;
                        // Written samples can still be waiting in the device. They must play out
                        // before the closing steps release the PTT, or the end of the text would
                        // be lost.
                        if (!primary->drain(AudioEngine::DRAIN_LIMIT_SECONDS)) {
                            diagnostics::event("tx", QStringLiteral("Direct AFSK output did not drain; aborting"));
                            throw Error(QStringLiteral("audio output stalled"));
                        }
                        ok = true;
                        message = tr("送信完了");
                        return;
                    }
                    if (!play(encoder.idle()))
                        return;
                }
            }();
        } catch (const std::exception &e) {
            ok = false;
            message = tr("送信失敗: ") + QString::fromUtf8(e.what());
        }
        // Closing steps, always.
        if (primary && !ok) {
            try {
                primary->abort();
            } catch (const std::exception &e) {
                ok = false;
                message = tr("音声停止失敗: ") + QString::fromUtf8(e.what());
            }
        }
        // ok picks how the monitor ends: its queue plays out after a completed transmission and is
        // dropped otherwise.
        if (monitor)
            monitor->close(ok);
        if (!offline)
            release_ptt(ptt_off, ok, message);
        if (primary) {
            try {
                primary->close();
            } catch (const std::exception &e) {
                ok = false;
                message = QString::fromUtf8(e.what());
            }
        }
        monitor.reset();
        // Cleared after the outputs are closed and before finished runs, so the callback finds
        // tx_active already false.
        engine.tx_active.store(false);
        diagnostics::event("tx", QStringLiteral("Direct AFSK completed success=") + py_bool(ok) + " " + message);
        if (finished)
            finished(ok, message);
    });
    return {true, AudioEngine::msg_started()};
}

} // namespace ravelk
