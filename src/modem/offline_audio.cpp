/*
 * Plays one finished buffer on two outputs in parallel, without PTT. start_offline_dual claims the
 * engine and starts a worker, which runs two player threads over the same read-only samples and
 * joins them. The players meet in Shared, where each claims its device, adds its errors and leaves
 * its result. An output that fails does not stop the other, while tx_cancel stops both. The worker
 * then sums up the results and calls on_finished.
 */
#include "modem/offline_audio.h"

#include "core/diagnostics.h"
#include "core/i18n.h"
#include "core/station_settings.h"
#include "modem/audio_backend.h"
#include "modem/audio_devices.h"
#include "modem/secondary_audio.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

namespace ravelk {

namespace {

// Lives on the worker's stack while the players hold references to it, so they must be joined
// before it goes. The players take lock for each access; the worker reads without it after the
// joins.
struct Shared {
    std::mutex lock;
    std::set<int> claimed;
    std::vector<bool> completed;
    QStringList errors;
};

void player(AudioEngine &engine, Shared &shared, const std::vector<float> &audio, const QString &label,
            const Json &selection, bool secondary, double secondary_gain)
{
    bool played = false;
    std::unique_ptr<audio::OutputStream> stream;
    auto add_error = [&](const QString &text) {
        std::lock_guard lock(shared.lock);
        shared.errors.push_back(label + QStringLiteral(": ") + text);
    };
    try {
        [&] {
            if (engine.tx_cancel.is_set())
                return;
            if (audio_devices::is_unset(selection) || (secondary && selection.is_null()))
                throw Error(tr("未設定"));
            const auto device = audio_devices::resolve_device(selection, QStringLiteral("output"));
            const int identity = device ? *device : audio::backend().default_output();
            {
                // Test and insert share one lock. When both selections mean one device, the first
                // player to get here plays it at its own gain, and the other ends without an error
                // and counts as not played.
                std::lock_guard lock(shared.lock);
                if (shared.claimed.count(identity))
                    return; // the other player has this device
                shared.claimed.insert(identity);
            }
            stream = audio::backend().open_output({device, static_cast<double>(engine.sample_rate),
                                                   static_cast<int>(AudioEngine::BLOCK)});
            if (engine.tx_cancel.is_set())
                return;
            stream->start();
            std::vector<float> block(AudioEngine::BLOCK);
            for (std::size_t pos = 0; pos < audio.size(); pos += AudioEngine::BLOCK) {
                if (engine.tx_cancel.is_set())
                    return;
                const std::size_t n = std::min(AudioEngine::BLOCK, audio.size() - pos);
                // The primary gain is read again for each block and follows changes; the secondary
                // gain is fixed for the whole message.
                const double gain = secondary ? secondary_gain : engine.tx_gain();
                for (std::size_t i = 0; i < n; ++i)
                    block[i] = std::clamp(static_cast<float>(audio[pos + i] * gain), -1.0f, 1.0f);
                switch (stream->write(block.data(), n, &engine.tx_cancel, AudioEngine::STALL_SECONDS)) {
                case audio::WriteStatus::Written:
                    break;
                case audio::WriteStatus::Cancelled:
                    return;
                case audio::WriteStatus::Stalled:
                    diagnostics::event("tx", label + QStringLiteral(" output stalled; aborting"));
                    throw Error(QStringLiteral("audio output stalled"));
                }
            }
            if (engine.tx_cancel.is_set())
                return;
            // Written samples may still be in the device, so the message counts as played only
            // after a full drain with no cancel by then.
            if (!stream->drain(AudioEngine::DRAIN_LIMIT_SECONDS)) {
                diagnostics::event("tx", label + QStringLiteral(" output did not drain; aborting"));
                throw Error(QStringLiteral("audio output stalled"));
            }
            played = !engine.tx_cancel.is_set();
        }();
    } catch (const std::exception &e) {
        add_error(QString::fromUtf8(e.what()));
    }
    if (stream) {
        if (!played) {
            try {
                stream->abort();
            } catch (const std::exception &e) {
                add_error(QString::fromUtf8(e.what()));
            }
        }
        try {
            // A close error counts against the result even when the whole message was drained.
            stream->close();
        } catch (const std::exception &e) {
            played = false;
            add_error(QString::fromUtf8(e.what()));
        }
    }
    std::lock_guard lock(shared.lock);
    shared.completed.push_back(played);
    // Errors are shown even if the other output plays. The list only grows, so the player that
    // ends last posts a notice holding the errors of both.
    if (!shared.errors.isEmpty())
        engine.set_secondary_notice(tr("未接続時の音声出力：使えない出力先があります。") + QLatin1Char(' ') +
                                    shared.errors.join(QStringLiteral(" / ")));
}

} // namespace

Result start_offline_dual(AudioEngine &engine, std::shared_ptr<const std::vector<float>> audio,
                          const Json &primary_device, FinishedCallback on_finished)
{
    const SecondaryAudioSettings settings = engine.secondary_settings();
    if (!engine.begin_tx())
        return {false, AudioEngine::msg_busy()};
    // The lambda owns copies of the selection and settings and a share of the samples, so the
    // references given to the players stay valid until the joins.
    engine.start_worker([&engine, audio, primary_device, settings, on_finished = std::move(on_finished)] {
        Shared shared;
        bool ok = false;
        QString message;
        std::vector<std::thread> players;
        try {
            players.emplace_back(player, std::ref(engine), std::ref(shared), std::cref(*audio),
                                 QStringLiteral("Audio OUT"), std::cref(primary_device), false, 0.0);
            players.emplace_back(player, std::ref(engine), std::ref(shared), std::cref(*audio),
                                 QStringLiteral("Audio OUT 2"),
                                 std::cref(settings.device), true, settings.gain);
            for (auto &t : players)
                t.join();
            const bool any = std::any_of(shared.completed.begin(), shared.completed.end(), [](bool b) { return b; });
            // A cancel wins over a finished player: if one device had already played everything
            // when tx_cancel was set, the result is still a cancelled transmission.
            ok = any && !engine.tx_cancel.is_set();
            if (ok)
                message = tr("送信完了");
            else if (engine.tx_cancel.is_set())
                message = tr("送信中止");
            else
                message = tr("両方のAudioOUTを使用できません。出力先と接続を確認してください。") + QLatin1Char(' ') +
                          shared.errors.join(QStringLiteral(" / "));
        } catch (const std::exception &e) {
            // Reached, for instance, when the second thread cannot be started. The first may
            // already be playing, so it is cancelled and joined before shared goes out of scope.
            engine.tx_cancel.set();
            for (auto &t : players)
                if (t.joinable())
                    t.join();
            ok = false;
            message = QString::fromUtf8(e.what());
        }
        // Cleared before the callback, so on_finished finds tx_active already false.
        engine.tx_active.store(false);
        if (on_finished)
            on_finished(ok, message);
    });
    return {true, AudioEngine::msg_started()};
}

} // namespace ravelk
