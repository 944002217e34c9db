#pragma once
// A window stand-in for the radio connection and the profile switch: the
// real controllers, real jobs and timers, the window's pending profile
// switch as a plain member, a station state of its own and a record of what
// the window was asked to show.
#include "core/config.h"
#include "station/radio/profile_switch.h"
#include "station/radio/radio_connection.h"
#include "rig/radio.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <thread>
#include <vector>

namespace ravelk::test {

// The radio section of a station with an Icom radio on the CI-V simulator at
// this port, PTT over CI-V, sending AFSK.
inline Json civ_radio(const std::string &port, const std::string &address = "94",
                      const std::string &model = "IC-7300")
{
    return Json {{"model", model}, {"civ_address", address}, {"com_port", port}, {"civ_baud", "19200"},
                 {"ptt", "CI-V"},  {"tx_method", "afsk"},    {"auto_data_mode", false}};
}

struct RadioWindowFake : RadioHost, ProfileSwitchHost, StatusSink {
    // ---- the window's fields ----
    StationState state;
    QObject parent;
    QTimer poll_timer;

    // ---- what the rest of the window answers ----
    Json tree = Json::object();
    ConfigStore *config = nullptr;  // used for the settings when set
    bool settings_visible = false;
    bool tx_active = false;
    bool engine_busy = false;
    bool rit_is_busy = false;
    bool control_is_busy = false;
    int transmit_wait_ms = 0;
    QString call;
    bool clear_box = true;
    QString station_callsign = QStringLiteral("JA1ZZZ");

    // ---- what the window was asked to do ----
    struct Status {
        QString text;
        int ms;
    };
    std::vector<Status> statuses;
    std::vector<std::pair<QString, QString>> warnings;
    QStringList transcript_lines;
    QString rig_tooltip;
    QString freq_text;
    bool freq_retained = false;
    int cleared_contacts = 0;
    int stop_tx_calls = 0;
    int control_updates = 0;
    int rit_invalidations = 0;
    QStringList steps;  // profile switch steps, in order
    QStringList failed_reasons;
    // Called at each _set_radio_controls (tests watch transitions).
    std::function<void()> on_controls;

    std::unique_ptr<RadioConnection> connection;
    std::unique_ptr<ProfileSwitch> profiles;

    RadioWindowFake()
    {
        poll_timer.setInterval(RadioConnection::POLL_MS);
        poll_timer.setTimerType(Qt::PreciseTimer);
        connection = std::make_unique<RadioConnection>(state, static_cast<RadioHost &>(*this),
                                                       static_cast<StatusSink &>(*this));
        profiles = std::make_unique<ProfileSwitch>(static_cast<ProfileSwitchHost &>(*this), state,
                                                   static_cast<StatusSink &>(*this));
        state.set_connected_source([this] { return connection->connected(); });
        state.set_transmitting_source([this] { return tx_active || engine_busy; });
        QObject::connect(&poll_timer, &QTimer::timeout, &parent, [this] { connection->poll_radio(); });
    }
    ~RadioWindowFake() override
    {
        // Jobs still running finish on their own threads; their results are
        // dropped with the parent.
        poll_timer.stop();
        if (state.radio())
            state.radio()->cancel.set();
    }

    QString last_status() const { return statuses.empty() ? QString() : statuses.back().text; }
    bool shown(const QString &text) const
    {
        for (const auto &s : statuses)
            if (s.text == text)
                return true;
        return false;
    }

    // ---- RadioHost ----
    QObject *job_parent() override { return &parent; }
    bool settings_dialog_visible() const override { return settings_visible; }
    bool engine_transmitting() const override { return engine_busy; }
    std::function<void()> transmit_waiter() override
    {
        const int ms = transmit_wait_ms;
        return [ms] { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    }
    void stop_tx() override { ++stop_tx_calls; }
    const Json &settings() const override { return config ? config->data : tree; }
    bool rit_busy() const override { return rit_is_busy; }
    void rit_invalidate() override { ++rit_invalidations; }
    bool control_busy() const override { return control_is_busy; }
    void control_observe_frequency(std::optional<std::int64_t>) override {}
    void transcript(const QString &line) override { transcript_lines << line; }
    void set_rig_tooltip(const QString &text) override { rig_tooltip = text; }
    void show_frequency(const QString &text, bool retained) override
    {
        freq_text = text;
        freq_retained = retained;
    }
    void set_radio_controls() override
    {
        ++control_updates;
        if (on_controls)
            on_controls();
    }
    void start_poll_timer() override { poll_timer.start(); }
    void stop_poll_timer() override { poll_timer.stop(); }
    QString call_text() const override { return call; }
    bool clear_on_frequency() const override { return clear_box; }
    void clear_contact() override
    {
        ++cleared_contacts;
        call.clear();
    }
    void refresh_worked() override {}
    bool profile_switch_pending() const override { return profiles->pending(); }
    void profile_connect_failed(const QString &reason) override
    {
        failed_reasons << reason;
        profiles->connect_failed(reason);
    }
    void profile_connect_succeeded() override { profiles->connect_succeeded(); }

    // ---- ProfileSwitchHost ----
    QObject *timer_parent() override { return &parent; }
    QString station_callsign_text() const override { return station_callsign; }
    ConfigStore &store() override { return *config; }
    void disconnect_radio() override
    {
        steps << QStringLiteral("disconnect");
        connection->disconnect_radio();
    }
    void forget_last_frequency() override
    {
        steps << QStringLiteral("forget");
        connection->forget_last_frequency();
    }
    void apply_audio_config() override { steps << QStringLiteral("audio"); }
    void load_config_to_ui() override { steps << QStringLiteral("widgets"); }
    void restart_audio_input() override { steps << QStringLiteral("input"); }
    void refresh_profile_buttons() override { steps << QStringLiteral("buttons"); }
    bool cleanup_running() const override { return connection->cleanup_running(); }
    Result connect_radio() override { return connection->connect_radio(); }

    // ---- StatusSink ----
    void show_status(const QString &text, int ms) override { statuses.push_back({text, ms}); }
    void warn(const QString &title, const QString &text) override { warnings.emplace_back(title, text); }
};

}  // namespace ravelk::test
