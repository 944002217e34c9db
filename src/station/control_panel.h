#pragma once
// The radio control panel's logic, free of widgets: the band table and the
// per-model limits, the operating gate, the operator's requests, the 100 ms
// tick that collects them into one background job, the read-back of the
// radio's state, the antenna-tuner sequence and the tuning knob's
// arithmetic. The window (ui/control_window.h) only shows what it holds.
#include "rig/radio.h"
#include "station/station_state.h"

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
class ConfigStore;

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
    virtual ConfigStore &store() = 0;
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

    // ---- state (GUI thread only) ----
    bool busy = false;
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
    std::optional<FilterRecord> filter_state;
    bool tuner_known = false;   // a "TUNER" entry exists
    std::optional<int> tuner_state;
    bool state_observed = false;
    std::optional<QString> mode_observed;
    std::optional<std::pair<QString, QString>> mode_profile;
    std::optional<QString> band_profile;
    std::map<std::pair<QString, QString>, std::int64_t> band_memory;
    const CIVController *controller = nullptr;
    double last_poll = 0.0;
    QTimer *timer = nullptr;

    // ---- what the window sets ----
    std::function<bool()> visible;  // the window is shown
    int step_hz = 10;
    QString notch_feature = QStringLiteral("AN");

    // ---- what the window shows (set by refresh_enabled) ----
    QString note;
    QString notice;
    bool is_ready = false;
    bool rit_enabled = false;
    bool tune_enabled = false;
    std::vector<ControlBand> bands;
    QStringList modes;
    std::optional<std::int64_t> shown_hz;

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
    // The window hid: its requests are dropped.
    void hidden();

    // The state of a switch button: "NB", "NR" or "NOTCH" (the selected
    // notch feature); none when unknown or not ready.
    std::optional<bool> switch_state(const QString &button) const;
    bool hamlib_layout() const;
    bool icom_backend() const;

signals:
    // Something the window shows changed.
    void refreshed();

private:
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

public:
    // The tuner sequence's clock for the next tuning (tests shorten it).
    std::function<TunerClock(std::shared_ptr<CancelEvent>)> tuner_clock;
};

}  // namespace ravelk
