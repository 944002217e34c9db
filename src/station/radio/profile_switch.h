#pragma once
// Switching the whole station to another profile with one click: disconnect,
// activate the profile, carry its settings into the engine and the widgets,
// restart the audio input and, when a radio was connected and the new
// profile names one, connect again after the disconnect clean-up.
#include "core/error.h"
#include "station/window/station_state.h"

#include <QString>
#include <memory>

class QObject;

namespace ravelk {

class ConfigStore;

class ProfileSwitchHost {
public:
    virtual ~ProfileSwitchHost() = default;
    // Owner of the single-shot timers.
    virtual QObject *timer_parent() = 0;
    virtual bool settings_dialog_visible() const = 0;
    // The station callsign field's text as shown.
    virtual QString station_callsign_text() const = 0;
    virtual ConfigStore &store() = 0;
    virtual void disconnect_radio() = 0;
    // Forgets the last known frequency and refreshes the frequency label.
    virtual void forget_last_frequency() = 0;
    virtual void apply_audio_config() = 0;
    virtual void load_config_to_ui() = 0;
    virtual void restart_audio_input() = 0;
    virtual void refresh_profile_buttons() = 0;
    // The disconnect clean-up job still runs.
    virtual bool cleanup_running() const = 0;
    // connect_radio: ok when an attempt started; a refusal carries its
    // message when it gave one.
    virtual Result connect_radio() = 0;
};

class ProfileSwitch {
public:
    ProfileSwitch(ProfileSwitchHost &host, StationState &state, StatusSink &status);
    ~ProfileSwitch();
    ProfileSwitch(const ProfileSwitch &) = delete;
    ProfileSwitch &operator=(const ProfileSwitch &) = delete;

    static constexpr int RECONNECT_RETRY_MS = 100;

    // _switch_profile (a profile button's click).
    void switch_profile(int index);
    // _profile_connect_failed.
    void connect_failed(const QString &reason = {});
    // The reconnect of the switch succeeded: the wait ends.
    void connect_succeeded();
    // The pending-reconnect mark: a switch waits for its reconnect.
    bool pending() const { return pending_; }

private:
    void reconnect_step();

    ProfileSwitchHost &host_;
    StationState &state_;
    StatusSink &status_;
    bool pending_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ravelk
