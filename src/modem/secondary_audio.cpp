/*
 * Plays one block of samples on a second output device through a pull callback, and sorts the
 * output devices into usable and excluded ones. The constructor resolves both devices, opens the
 * stream and starts it; the callback then copies samples, advances position_ and sets done_ at the
 * end. Failures in the constructor, the callback and close() all pass through error(), whose
 * failed_ flag also makes the next callback abort.
 */
#include "modem/secondary_audio.h"

#include "core/error.h"
#include "core/i18n.h"
#include "core/station_settings.h"

#include <algorithm>

namespace ravelk::secondary_audio {

SecondaryOutput::SecondaryOutput(std::shared_ptr<const std::vector<float>> audio,
                                 const SecondaryAudioSettings &settings, std::optional<int> primary_device,
                                 double sample_rate, Report report)
    : audio_(std::move(audio)), settings_(settings.repaired()), report_(std::move(report))
{
    gain_ = settings_.gain;
    if (!settings_.enabled)
        return;
    try {
        const Json &device = settings_.device;
        if (device.is_null() || audio_devices::is_unset(device))
            throw Error(tr("第二AudioOUTの出力先を選択してください。"));
        std::optional<int> secondary = audio_devices::resolve_device(device, QStringLiteral("output"));
        // The default device is looked up when either number is missing. If both are missing they
        // become the same number, so the comparison below refuses the pair.
        if (!primary_device || !secondary) {
            const int def = audio::backend().default_output();
            if (!primary_device)
                primary_device = def;
            if (!secondary)
                secondary = def;
        }
        if (*primary_device == *secondary)
            throw Error(tr("第二AudioOUTには主AudioOUTと別の出力先を選択してください。"));
        audio::StreamSpec spec{secondary, sample_rate, 960};
        stream_ = audio::backend().open_callback_output(
            spec, [this](float *out, std::size_t frames, unsigned long status) { return callback(out, frames, status); });
        stream_->start();
    } catch (const std::exception &e) {
        // The exception ends here, so a failed start still leaves a constructed object with
        // failed() true. close() also handles a stream that opened but did not start.
        error(QString::fromUtf8(e.what()));
        close();
    }
}

SecondaryOutput::~SecondaryOutput()
{
    close();
}

void SecondaryOutput::error(const QString &text)
{
    // The atomic exchange lets one caller through, even when the callback and the owner fail at
    // the same time.
    if (failed_.exchange(true))
        return;
    if (report_)
        report_(tr("第二AudioOUTを停止しました。出力先と接続を確認してください。") + QLatin1Char(' ') + text);
}

audio::CallbackResult SecondaryOutput::callback(float *out, std::size_t frames, unsigned long status)
{
    // Silence goes in first, so aborted blocks and the frames after the last sample are zero.
    std::fill(out, out + frames, 0.0f);
    if (failed_.load()) {
        done_.set();
        return audio::CallbackResult::Abort;
    }
    if (status != 0) {
        error(QStringLiteral("output status flags 0x%1").arg(status, 0, 16));
        done_.set();
        return audio::CallbackResult::Abort;
    }
    const std::vector<float> &audio = *audio_;
    // The inner min keeps the unsigned subtraction from wrapping. With 1000 samples and 960
    // frames, the first call copies 960 and the second 40, leaving 920 frames silent.
    const std::size_t n = std::min(frames, audio.size() - std::min(position_, audio.size()));
    for (std::size_t i = 0; i < n; ++i)
        out[i] = std::clamp(static_cast<float>(audio[position_ + i] * gain_), -1.0f, 1.0f);
    position_ += n;
    if (position_ >= audio.size()) {
        done_.set();
        return audio::CallbackResult::Complete;
    }
    return audio::CallbackResult::Continue;
}

void SecondaryOutput::close(bool drain)
{
    if (!stream_)
        return;
    // Taking the stream out first makes playing() false at once and turns a repeated close() into
    // a no-op.
    std::unique_ptr<audio::CallbackStream> stream = std::move(stream_);
    try {
        if (drain && !failed_.load())
            stream->stop();
        else
            stream->abort();
    } catch (const std::exception &e) {
        error(QString::fromUtf8(e.what()));
    }
    // A separate try, so the stream is still closed when stopping it threw.
    try {
        stream->close();
    } catch (const std::exception &e) {
        error(QString::fromUtf8(e.what()));
    }
}

Choices secondary_choices(const Json &primary)
{
    const auto rows = audio_devices::enumerate_devices(QStringLiteral("output"));
    std::optional<int> primary_index;
    const bool automatic = audio_devices::is_auto(primary);
    const QString auto_error = tr("主AudioOUTの自動出力先を確認できません。出力先を明示して保存してください。");
    try {
        primary_index = audio_devices::resolve_device(primary, QStringLiteral("output"));
    } catch (const Error &) {
        // An explicit primary that cannot be resolved is tolerated: its records are then excluded
        // by same_device() alone. An automatic one has no such record to compare, so it must
        // resolve.
        if (automatic)
            throw Error(auto_error);
    }
    if (automatic && !primary_index)
        throw Error(auto_error);
    Choices result;
    result.excluded.push_back(primary);
    for (const auto &row : rows) {
        if ((primary_index && row.index == *primary_index) || same_device(row.choice, primary))
            result.excluded.push_back(row.choice);
        else
            result.choices.emplace_back(row.choice, row.label);
    }
    return result;
}

} // namespace ravelk::secondary_audio
