#pragma once
// The secondary Audio OUT: a callback-driven player that plays a copy of a
// one-shot message on a second device with its own gain, and the list of
// devices that may be chosen for it. It never keys anything and never slows
// or stops the primary transmission; every problem becomes one notice.
#include "core/json.h"
#include "core/station_settings.h"
#include "modem/audio_backend.h"
#include "modem/audio_devices.h"

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ravelk::secondary_audio {

using audio_devices::same_device;

class SecondaryOutput {
public:
    using Report = std::function<void(const QString &)>;

    // Starts playing at once when the settings (taken repaired) are
    // enabled. `audio` must outlive the player. `primary_device` is the
    // primary output's resolved device number (none: the library's default).
    SecondaryOutput(std::shared_ptr<const std::vector<float>> audio, const SecondaryAudioSettings &settings,
                    std::optional<int> primary_device, double sample_rate, Report report);
    ~SecondaryOutput();
    SecondaryOutput(const SecondaryOutput &) = delete;
    SecondaryOutput &operator=(const SecondaryOutput &) = delete;

    // Reports the first problem only.
    void error(const QString &text);
    audio::CallbackResult callback(float *out, std::size_t frames, unsigned long status);
    // Stops (drain: plays out what was delivered) or aborts, then closes.
    void close(bool drain = false);

    bool wait_done(double seconds) const { return done_.wait(seconds); }
    bool done() const { return done_.is_set(); }
    bool failed() const { return failed_.load(); }
    bool playing() const { return stream_ != nullptr; }

private:
    std::shared_ptr<const std::vector<float>> audio_;
    SecondaryAudioSettings settings_;
    double gain_ = SecondaryAudioSettings::DEFAULT_GAIN;
    std::size_t position_ = 0;
    std::unique_ptr<audio::CallbackStream> stream_;
    ThreadEvent done_;
    Report report_;
    std::atomic<bool> failed_{false};
};

// Devices that may be chosen for the secondary output, and the records that
// denote the primary device (the primary selection first).
struct Choices {
    std::vector<std::pair<Json, QString>> choices;
    std::vector<Json> excluded;
};
Choices secondary_choices(const Json &primary);

} // namespace ravelk::secondary_audio
