/*
 * Answers the host and status interfaces from plain public fields, so a test steers the control
 * panel and RIT service by setting values instead of running a window. A connect helper stores a
 * live controller in `radio` and its first frequency in `freq`, which later queries return. Calls
 * in the other direction leave counts, observations and status texts for the test to check.
 * `panel` and `rit` are attached after construction.
 */
#pragma once
// The operating window as the control panel and the RIT service see it:
// plain fields, a station state of its own, a real settings store in a
// temporary installation, and a record of what the window was asked to do.
#include "core/config.h"
#include "core/station_settings.h"
#include "rig/civ_sim.h"
#include "rig/hamlib_radio.h"
#include "rig/radio.h"
#include "rig/rigctld.h"
#include "station/tools/control_panel.h"
#include "station/tools/rit_service.h"
#include "station/startup_support.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace ravelk::test {

struct ToolHostFake : RitServiceHost, ControlHost, StatusSink {
    ToolHostFake() : store_(std::make_unique<ConfigStore>())
    {
        // Both lambdas capture `this`, so the fake must stay at one address while `state` can call
        // them. A controller that already reports connected still counts as disconnected while
        // `state` is connecting.
        state.set_connected_source([this] { return radio && radio->status().connected && !state.connecting(); });
        state.set_transmitting_source([this] { return tx; });
    }

    // Declared before `store_` because members initialise in this order and are destroyed in
    // reverse: the temporary folder outlives the store.
    TemporaryRoot root;
    std::unique_ptr<ConfigStore> store_;
    StationState state;
    std::shared_ptr<CIVController> radio;
    bool tx = false;
    bool queued = false, poll_running = false;
    std::optional<std::int64_t> freq;
    // Not owned. While null, the busy, request and state queries below answer false.
    ControlPanel *panel = nullptr;
    RITService *rit = nullptr;
    bool window_shown = false, slider_down = false;
    std::vector<std::optional<std::int64_t>> observed;
    std::vector<std::pair<QString, int>> statuses;
    int radio_controls = 0;

    // Connects an Icom controller to the simulator.
    void connect_civ(CivSimulator &sim, const QString &model = QStringLiteral("IC-7300"))
    {
        store_->data["radio"]["model"] = model.toStdString();
        auto c = std::make_shared<CIVController>(0x94, model);
        const CIVStatus s = c->connect(QString::fromStdString(sim.path()), QStringLiteral("19200"), 8.0);
        // A failed assertion returns from this helper only, leaving `radio` and `freq` unchanged;
        // the calling test runs on unless it checks for the failure.
        ASSERT_TRUE(s.connected) << s.message.toStdString();
        radio = c;
        freq = s.frequency_hz;
    }
    // Connects a Hamlib controller to rigctld's dummy rig.
    void connect_rigctld(Rigctld &daemon, const QString &model = QStringLiteral("FT-991 / FT-991A"))
    {
        store_->data["radio"]["model"] = model.toStdString();
        auto c = std::make_shared<HamlibController>(model);
        // Must precede `connect`, so the daemon's address is in place when the rig is opened.
        c->override_model_row(2, {{"rig_pathname", daemon.address().toStdString()}});
        const CIVStatus s = c->connect(QStringLiteral("127.0.0.1"), QStringLiteral("4800"), 8.0);
        ASSERT_TRUE(s.connected) << s.message.toStdString();
        radio = c;
        freq = s.frequency_hz;
    }

    // ---- shared ----
    ConfigStore &store() { return *store_; }
    // Rebuilt on each call, so edits to the store's data show at the next query.
    RadioSettings radio_settings() const override { return RadioSettings::of(store_->data); }
    std::shared_ptr<CIVController> controller() const override { return radio; }
    bool polling() const override { return poll_running; }
    bool rit_busy() const override { return rit && rit->busy(); }
    // ---- RIT ----
    bool send_queued() const override { return queued; }
    bool polls_running() const override { return poll_running; }
    bool control_has_requests() const override
    {
        return panel && panel->has_requests();
    }
    bool control_busy() const override { return panel && panel->busy(); }
    void control_refresh() override
    {
        if (panel)
            panel->refresh_enabled();
    }
    bool rit_window_shown() const override { return window_shown; }
    bool rit_slider_held() const override { return slider_down; }
    // ---- control panel ----
    std::optional<std::int64_t> current_freq_hz() const override { return freq; }
    bool rit_has_state() const override { return rit && rit->state().has_value(); }
    void set_radio_controls() override { ++radio_controls; }
    void radio_observed(std::optional<std::int64_t> hz, std::exception_ptr) override
    {
        // Empty readings are recorded too, but don't erase the frequency: 7000000 then empty gives
        // two entries and `freq` stays 7000000.
        observed.push_back(hz);
        if (hz)
            freq = hz;
    }
    // ---- status sink ----
    void show_status(const QString &text, int ms) override { statuses.emplace_back(text, ms); }
    // Warnings are dropped and don't appear in `statuses`.
    void warn(const QString &, const QString &) override {}
};

}  // namespace ravelk::test
