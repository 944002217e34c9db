#pragma once
// The main window's radio connection: connect in a background job under a
// deadline, disconnect with a clean-up job that releases PTT and closes the
// port off the GUI thread, the 500 ms frequency poll with its missed-read
// count, the frequency display and the enabled state of the radio controls.
//
// The controller holds no window: the attempts, jobs and missed-read count
// are its own, the state others read (connecting, generation, controller,
// frequencies, poll) it writes into the station state, and everything else
// it reaches through the narrow RadioHost interface.
#include "core/error.h"
#include "core/json.h"
#include "core/ui/background.h"
#include "rig/radio.h"
#include "station/window/station_state.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace ravelk {

struct RadioSettings;

// What the connection needs of the rest of the window. A part the window
// has not built (such as the control panel before its first use) answers
// idle (busy false) and ignores the calls.
class RadioHost {
public:
    virtual ~RadioHost() = default;
    // Owner of the jobs and single-shot timers.
    virtual QObject *job_parent() = 0;
    virtual bool settings_dialog_visible() const = 0;
    // The engine's busy flag alone.
    virtual bool engine_transmitting() const = 0;
    // A call the clean-up job runs on its own thread: waits up to 2 s for
    // the running transmission's thread. It must hold what it uses by
    // shared ownership.
    virtual std::function<void()> transmit_waiter() = 0;
    virtual void stop_tx() = 0;
    // The settings tree (sections radio, advanced, fsk, external).
    virtual const Json &settings() const = 0;
    virtual bool rit_busy() const = 0;
    virtual void rit_invalidate() = 0;
    virtual bool control_busy() const = 0;
    virtual void control_observe_frequency(std::optional<std::int64_t> hz) = 0;
    virtual void transcript(const QString &line) = 0;
    virtual void set_rig_tooltip(const QString &text) = 0;
    // The frequency label: text, and whether it shows the retained last
    // frequency (grey, with its tool tip).
    virtual void show_frequency(const QString &text, bool retained) = 0;
    // _set_radio_controls.
    virtual void set_radio_controls() = 0;
    // The window's 500 ms poll timer (towards poll_radio); a window without
    // one ignores the calls.
    virtual void start_poll_timer() = 0;
    virtual void stop_poll_timer() = 0;
    // CALL field and the clear-on-frequency-change box.
    virtual QString call_text() const = 0;
    virtual bool clear_on_frequency() const = 0;
    // Clears CALL and RCVD and sets RST-R to "599" (clearing CALL unlocks
    // it).
    virtual void clear_contact() = 0;
    virtual void refresh_worked() = 0;
    // The pending reconnect of a profile switch.
    virtual bool profile_switch_pending() const = 0;
    virtual void profile_connect_failed(const QString &reason) = 0;
    // Ends the switch's wait and rebuilds the profile buttons.
    virtual void profile_connect_succeeded() = 0;
};

// The look of the connection controls for one state.
struct RadioControlsInput {
    bool connecting = false;
    bool connected = false;
    bool transmitting = false;  // active_tx_id set
    bool tx_allowed = false;    // _manual_tx_allowed
    bool auto_cq_active = false;
};
struct RadioControls {
    QString tx_button_text;  // "STOP" or "1TX"
    QString rig_text;
    QString rig_style;
    bool rig_enabled = true;
    bool macros_enabled = false;  // nine macro buttons, 1TX, F1-F9
    bool auto_cq_start_enabled = false;
    bool connect_enabled = false;
    bool disconnect_enabled = false;
    bool rescan_enabled = false;
};
RadioControls radio_controls(const RadioControlsInput &in);

// The transmit gate's inputs and result.
struct TxGateInput {
    bool antenna_tuning = false;
    bool closing = false;
    bool connecting = false;
    bool connected = false;
    bool offline_tx = false;
    QString tx_method;  // radio.tx_method
};
bool manual_tx_allowed(const TxGateInput &in);

// True when the CALL entered at call_hz should be cleared at hz.
bool moved_off_call_frequency(std::int64_t hz, std::int64_t call_hz);

class RadioConnection {
public:
    // The connection keeps state's connecting flag, connection generation,
    // antenna-tuning flag and the radio state (controller, frequencies,
    // poll); its messages go to `status`.
    RadioConnection(StationState &state, RadioHost &host, StatusSink &status);
    ~RadioConnection();
    RadioConnection(const RadioConnection &) = delete;
    RadioConnection &operator=(const RadioConnection &) = delete;

    // Builds the controller of an attempt from the copy of the radio
    // section (create_controller by default; tests point Hamlib at rigctld).
    using Factory = std::function<std::unique_ptr<CIVController>(const RadioSettings &radio)>;
    void set_factory(Factory factory) { factory_ = std::move(factory); }
    // Length of the connection deadline (10 s).
    void set_deadline_ms(int ms) { deadline_ms_ = ms; }
    // The JST time stamped on the three-missed-reads reason (now by default).
    void set_clock(std::function<QDateTime()> now_utc);

    static constexpr int DEADLINE_MS = 10000;
    static constexpr int POLL_MS = 500;
    static constexpr int RESCAN_RETRY_MS = 100;
    static constexpr int MISSED_READS = 3;

    // _connected: a controller is held, it says connected and no attempt runs.
    bool connected() const;
    // True while the clean-up job of the last disconnect still runs.
    bool cleanup_running() const;
    // The jobs of the last attempt, disconnect and poll while they exist
    // (a job goes once its outcome has been handed back); null otherwise.
    BackgroundJob *connection_job() const { return connection_job_; }
    BackgroundJob *cleanup_job() const { return cleanup_job_; }
    BackgroundJob *poll_job() const { return poll_job_; }
    // Missed frequency reads in a row.
    int poll_failures() const { return poll_failures_; }
    // The frequency at which the CALL field was filled in (none while it is
    // empty): a move of 20 Hz or more from it may clear the contact.
    std::optional<std::int64_t> call_frequency() const { return call_frequency_; }
    void set_call_frequency(std::optional<std::int64_t> hz) { call_frequency_ = hz; }

    // connect_radio. ok when an attempt started; a refusal carries its
    // message when it gave one.
    Result connect_radio();
    void disconnect_radio();
    // _toggle_connection (the rig button).
    void toggle_connection();
    // _redetect ("Rescan").
    void redetect();
    void poll_radio();
    void radio_observed(std::optional<std::int64_t> hz, std::exception_ptr error = nullptr);
    void update_freq_label();
    // Forgets the last known frequency (a profile switch) and shows it.
    void forget_last_frequency();

private:
    void attempt_done(int generation, int attempt, std::shared_ptr<CIVController> controller,
                      std::optional<CIVStatus> status, std::exception_ptr error);
    void deadline(int generation, int attempt);
    void rescan_step();

    StationState &state_;
    RadioHost &host_;
    StatusSink &status_;
    Factory factory_;
    int deadline_ms_ = DEADLINE_MS;
    int attempt_ = 0;
    int poll_failures_ = 0;
    QPointer<BackgroundJob> connection_job_;
    QPointer<BackgroundJob> cleanup_job_;
    QPointer<BackgroundJob> poll_job_;
    std::optional<std::int64_t> call_frequency_;
    std::function<QDateTime()> now_utc_;
    // Guards timer callbacks against a controller that went first.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ravelk
