#pragma once
// Auto CQ: macro F1 sent a set number of times with a set receive pause
// between the end of one transmission and the start of the next. Each
// call goes through the window's one send road; its end report counts it
// and arms the pause, which a 100 ms tick watches.
#include "station/window/station_state.h"

#include <QString>
#include <functional>
#include <optional>

namespace ravelk {

class AutoCqHost {
public:
    virtual ~AutoCqHost() = default;
    virtual bool manual_tx_allowed() = 0;
    // A transmission is active (a token is set or the engine is busy).
    virtual bool tx_active() = 0;
    virtual std::optional<int> active_tx_id() = 0;
    // F1 expanded with the current placeholder values.
    virtual QString expand_f1() = 0;
    // Normalises the Count and Interval fields, stores both in the settings
    // tree and returns the count.
    virtual int normalize_and_store_fields() = 0;
    // The Interval field's value in seconds.
    virtual int interval_seconds() = 0;
    virtual void set_fields_enabled(bool enabled) = 0;
    // The RIT service or the control panel is busy.
    virtual bool radio_busy() = 0;
    // The 50 ms single shot towards AutoCqController::send().
    virtual void start_retry_timer() = 0;
    virtual bool send_text(const QString &text) = 0;
    virtual void start_tick_timer() = 0;
    virtual void stop_tick_timer() = 0;
    virtual void set_radio_controls() = 0;
    // The start button: false before it is built.
    virtual bool button_exists() = 0;
    virtual void set_button(const QString &text, const QString &tooltip) = 0;
    // The idle preview fitted to the button's width.
    virtual QString elide_preview(const QString &text) = 0;
};

class AutoCqController {
public:
    // `clock`: monotonic seconds. The active flag is the station state's.
    AutoCqController(AutoCqHost &host, StationState &state, StatusSink &status, std::function<double()> clock);

    // Calls left in the running Auto CQ.
    int remaining() const { return remaining_; }
    // The token of the call on the air, while one is.
    std::optional<int> inflight() const { return inflight_; }
    // When the next call is due (monotonic seconds), while one waits.
    std::optional<double> deadline() const { return deadline_; }

    void start();
    void send();
    void tick();
    void cancel();
    void refresh_button();
    // The end report of transmission `token`, from the send road.
    void tx_finished(int token, bool ok);

    // Whole seconds left until the deadline, as the button counts them.
    static int seconds_left(double deadline, double now);

private:
    AutoCqHost &host_;
    StationState &state_;
    StatusSink &status_;
    std::function<double()> clock_;
    int remaining_ = 0;
    std::optional<int> inflight_;
    std::optional<double> deadline_;
};

}  // namespace ravelk
