#pragma once
// What the settings dialog reads from, and asks of, the operating window.
// The window implements it; tests give a small fake.
#include <QString>
#include <memory>
#include <optional>

namespace ravelk {

class AudioEngine;
class CIVController;
class ConfigStore;

class SettingsHost {
public:
    virtual ~SettingsHost() = default;
    virtual ConfigStore &store() = 0;
    // The operating window's audio engine and radio controller (either may
    // be null).
    virtual std::shared_ptr<AudioEngine> engine() = 0;
    virtual std::shared_ptr<CIVController> controller() = 0;
    // A controller that reports a connection and no connect in progress.
    virtual bool connected() const = 0;
    virtual bool connecting() const = 0;
    virtual bool antenna_tuning() const = 0;
    virtual bool auto_cq_active() const = 0;
    // A transmission token is held or the engine's busy flag is set.
    virtual bool transmitting() const = 0;
    // The receive-level bar's value, and while transmitting the level
    // display's percent; the display's band when it has one.
    virtual int rx_level_value() const = 0;
    virtual double level_display_percent() const = 0;
    virtual std::optional<int> level_display_band() const = 0;
    // The callsign field's text; none when the window has no such field.
    virtual std::optional<QString> callsign_text() const = 0;
    virtual void restart_audio_input() = 0;
};

} // namespace ravelk
