#pragma once
// The radio control panel's logic, free of widgets: the band table and the
// per-model limits, the operating gate, the operator's requests, the 100 ms
// tick that collects them into one background job, the read-back of the
// radio's state, the antenna-tuner sequence and the tuning knob's
// arithmetic. The window (ui/control_window.h) only shows what it holds.
#include "rig/radio.h"
#include "station/window/station_state.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QTimer;

namespace ravelk {

class BackgroundJob;
struct RadioSettings;

struct ControlBand {
    QString label;
    std::int64_t low;
    std::int64_t high;
    std::int64_t preset;
};

// The sixteen bands, 1.8 MHz to 10 GHz; both limits inclusive.
const std::vector<ControlBand> &control_bands();
// The run of bands a model's buttons show.
std::vector<ControlBand> model_bands(const QString &model);
// The exclusive upper limit of a frequency request for the model.
std::int64_t frequency_limit(const QString &model);
// At least 100 kHz and below the model's limit.
bool frequency_allowed(const QString &model, std::int64_t hz);
// The mode buttons for (model, transmit method).
QStringList mode_list(const QString &model, const QString &tx_method);
// A Yaesu model of the Hamlib table.
bool is_yaesu_model(const QString &model);
// An exact decimal number of megahertz (sign and exponent allowed) as
// whole hertz; none when it is no number or not a whole number of hertz.
std::optional<std::int64_t> parse_exact_mhz(const QString &text);

// The knob: pointer angles become whole steps of 15 degrees, wheel notches
// whole steps; the remainders carry over.
class JogDialModel {
public:
    static constexpr double DEAD_ZONE = 18.0;
    static constexpr double DEGREES_PER_STEP = 15.0;
    // Degrees clockwise from straight up (-180..180) of an offset from the
    // centre (y grows downwards); none within the dead zone.
    static std::optional<double> pointer_angle(double dx, double dy);

    double angle = 0.0;
    std::optional<double> last;
    double remainder = 0.0;
    double wheel_remainder = 0.0;
    bool wheel_reverse = false;

    void press(std::optional<double> pointer);
    // The steps a move with the button held gives.
    int move(std::optional<double> pointer);
    void release() { last.reset(); }
    // The steps a wheel event of `angle_delta` (120 per notch) gives.
    int wheel(int angle_delta);
    int turn(int n);
    void set_reverse(bool reverse);
};

// One switch, filter or narrow change waiting to be written.
struct FeatureRequest {
    QString name;  // "NB", "NR", "AN", "MN", "FILTER", "NARROW"
    bool on = false;
    int filter_value = 0;
    std::optional<FilterRecord> record;
};

// What one panel job read.
struct ControlRead {
    bool ok = true;
    std::optional<std::int64_t> frequency;
    std::optional<QString> mode;
    std::map<QString, std::optional<bool>> features;
    bool filter_read = false;
    std::optional<FilterRecord> filter;
    bool tuner_read = false;
    std::optional<int> tuner;
};

// Steps of the tuner sequence's clock: the time now, and a wait that gives
// true when the sequence is to stop.
struct TunerClock {
    std::function<double()> now;
    std::function<bool(double seconds)> wait;
};

// Starts the radio's antenna tuner and follows it to the end (see the
// limits below). True when it finished with the tuner switched on; false
// when it was refused, stopped or ended with the tuner off; an Error with a
// catalogue key when the radio showed no activity or never finished. The
// tuner is stopped on every way out but a confirmed one.
bool run_tuner_sequence(CIVController &controller, bool icom, const TunerClock &clock);
inline constexpr double TUNER_POLL_S = 0.25;
inline constexpr double TUNER_QUIET_S = 2.0;
inline constexpr double TUNER_ACTIVITY_S = 5.0;
inline constexpr double TUNER_LIMIT_S = 30.0;

// What the panel reads of the operating window besides the station state.
class ControlHost {
public:
    virtual ~ControlHost() = default;
    // The `radio` section as stored now.
    virtual RadioSettings radio_settings() const = 0;
    virtual std::shared_ptr<CIVController> controller() const = 0;
    virtual bool send_queued() const = 0;
    virtual std::optional<std::int64_t> current_freq_hz() const = 0;
    virtual bool polling() const = 0;
    virtual bool rit_busy() const = 0;
    virtual bool rit_has_state() const = 0;
    virtual void set_radio_controls() = 0;
    virtual void radio_observed(std::optional<std::int64_t> hz, std::exception_ptr error) = 0;
};

class ControlPanel : public QObject {
    Q_OBJECT
public:
    static constexpr int TICK_MS = 100;
    static constexpr double IDLE_POLL_S = 1.2;
    static constexpr int RIT_RETRY_MS = 50;
    static inline const std::vector<int> STEPS = {1, 10, 100, 1000, 10000};

    // The panel sets state's antenna-tuning flag while the tuner runs.
    ControlPanel(ControlHost &host, StationState &state, StatusSink &status, QObject *parent = nullptr,
                 std::function<double()> clock = {});
    ~ControlPanel() override;

    bool ready() const;
    void refresh_enabled();
    void observe_frequency(std::optional<std::int64_t> hz);
    void request_frequency(std::int64_t hz);
    // The entry field's text; false when it was refused.
    bool apply_frequency(const QString &text);
    void nudge(int steps);
    void toggle_feature(const QString &name);
    void request_filter(int value);
    void request_narrow();
    void request_mode(const QString &mode);
    void request_band(const ControlBand &band);
    void request_tuner();
    void tick();
    // The window was shown: the next tick reads the radio at once.
    void shown();
    // The window hid: its requests are dropped.
    void hidden();
    // A frequency asked for from outside the window (the band map), taken
    // by the next tick even while the window is hidden. With a mode, that
    // mode is written with it as the radio's linked mode; without one, a
    // linked mode still waiting is dropped. Nothing happens when the
    // frequency is refused.
    void request_external(std::int64_t hz, const std::optional<QString> &linked_mode);
    // A frequency, switch or mode request is waiting to be written.
    bool has_requests() const;
    // Drops the frequency and switch requests; with all, the mode request
    // (and its link) as well.
    void drop_requests(bool all);
    // Asks a running antenna-tuner sequence to stop.
    void cancel_tuner();

    // The state of a switch button: "NB", "NR" or "NOTCH" (the selected
    // notch feature); none when unknown or not ready.
    std::optional<bool> switch_state(const QString &button) const;
    bool hamlib_layout() const;
    bool icom_backend() const;

    // ---- what the window sets ----
    // Whether the window is shown; empty when there is no window.
    void set_visible(std::function<bool()> visible) { visible_ = std::move(visible); }
    void set_step(int hz) { step_hz_ = hz; }
    void set_notch_feature(const QString &name) { notch_feature_ = name; }
    // The tuner sequence's clock for the next tuning (tests shorten it).
    void set_tuner_clock(std::function<TunerClock(std::shared_ptr<CancelEvent>)> clock)
    {
        tuner_clock_ = std::move(clock);
    }

    // ---- what the window shows (set by refresh_enabled) ----
    // A job (a read, a write or the tuner sequence) is running.
    bool busy() const { return busy_; }
    const QString &note() const { return note_; }
    const QString &notice() const { return notice_; }
    bool is_ready() const { return is_ready_; }
    bool rit_enabled() const { return rit_enabled_; }
    bool tune_enabled() const { return tune_enabled_; }
    const std::vector<ControlBand> &bands() const { return bands_; }
    const QStringList &modes() const { return modes_; }
    std::optional<std::int64_t> shown_hz() const { return shown_hz_; }
    // The model the band buttons were made for.
    const std::optional<QString> &band_profile() const { return band_profile_; }
    const QString &notch_feature() const { return notch_feature_; }
    const std::optional<FilterRecord> &filter_state() const { return filter_state_; }
    // The mode button shown checked: the one asked for, else the radio's.
    std::optional<QString> checked_mode() const { return mode_pending ? mode_pending : mode_observed; }

signals:
    // Something the window shows changed.
    void refreshed();

private:
    friend struct ControlPanelProbe;

    void set_note(const QString &text);
    void job_done(const std::shared_ptr<CIVController> &controller, int generation, bool carried_linked_mode,
                  std::optional<ControlRead> result, std::exception_ptr error);
    void tuner_done(const std::shared_ptr<CIVController> &controller, int generation, std::optional<bool> result,
                    std::exception_ptr error);
    QString model() const;
    QString tx_method() const;

    ControlHost &host_;
    StationState &state_;
    StatusSink &status_;
    std::function<double()> clock_;
    QPointer<BackgroundJob> job_;

    // ---- state (GUI thread only) ----
    bool busy_ = false;
    std::optional<std::int64_t> pending;
    std::optional<std::int64_t> target;
    std::optional<FeatureRequest> feature_pending;
    std::optional<QString> mode_pending;
    bool linked_mode = false;
    bool external_frequency = false;
    bool tuner_pending = false;
    std::shared_ptr<CancelEvent> tuner_cancel;
    std::map<QString, std::optional<bool>> feature_states;
    bool filter_known = false;  // a "FILTER" entry exists
    std::optional<FilterRecord> filter_state_;
    bool tuner_known = false;   // a "TUNER" entry exists
    std::optional<int> tuner_state;
    bool state_observed = false;
    std::optional<QString> mode_observed;
    std::optional<std::pair<QString, QString>> mode_profile;
    std::optional<QString> band_profile_;
    std::map<std::pair<QString, QString>, std::int64_t> band_memory;
    const CIVController *controller = nullptr;
    double last_poll = 0.0;
    QTimer *timer = nullptr;

    // ---- what the window sets ----
    std::function<bool()> visible_;
    int step_hz_ = 10;
    QString notch_feature_ = QStringLiteral("AN");
    std::function<TunerClock(std::shared_ptr<CancelEvent>)> tuner_clock_;

    // ---- what the window shows ----
    QString note_;
    QString notice_;
    bool is_ready_ = false;
    bool rit_enabled_ = false;
    bool tune_enabled_ = false;
    std::vector<ControlBand> bands_;
    QStringList modes_;
    std::optional<std::int64_t> shown_hz_;
};

}  // namespace ravelk
