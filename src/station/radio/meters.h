#pragma once
// Receive level, transmit bar and the radio's meters in the window's head.
// Meters owns the meter state of one connection identity, starts the meter
// reads (at most one job, at most one start every 0.5 s, only while the
// other radio users are idle), drops results that went stale while they ran,
// and decides what the level bar, the ALC gauge, the SWR/PWR rows and the
// zero-power warning show. The window paints what it decides.
#include "station/window/station_state.h"

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

namespace ravelk {

class CIVController;
class LevelDisplay;
class LowLevelNotice;

// ---- receive bar ----

struct RxBarView {
    int value = 0;  // 0 ... 100
    QString colour; // chunk
    QString word;
    QString word_colour;
    // The style sheets of the bar's chunk and of the word, made once per band.
    QString chunk_style;
    QString word_style;
};
RxBarView rx_bar_view(const LevelDisplay &display);
// No level arrived for more than 0.75 s, or none since the last reset.
bool rx_level_stale(const LowLevelNotice &notice, double now);

// ---- settings the meters read ----

struct MeterSettings {
    bool fsk = false;       // radio.tx_method is "fsk"
    bool show_swr = true;   // advanced.show_swr
    bool show_pwr = true;   // advanced.show_pwr
    double tx_gain = 0.35;  // audio.tx_gain
    std::optional<double> onset; // calibrated ALC onset, none when not valid
};

// ---- transmit bar ----

struct TxBarView {
    QString heading;     // "TX" or "ALC"
    int maximum = 120;
    int value = 0;
    bool text_visible = false;
    QString text;        // "FSK" or "--"
    QString style;       // the bar's style sheet
    QString word;        // translated
    QString word_style;
    QString word_tooltip; // translated; empty for none
};
TxBarView fsk_tx_bar(bool confirmed);
TxBarView afsk_tx_bar(std::optional<double> alc, double tx_gain, std::optional<double> onset);

// ---- radio meters in the head ----

struct RadioMetersView {
    bool gauge_visible = false;
    enum class Gauge { Unavailable, Fsk, Reading } gauge = Gauge::Unavailable;
    bool fsk_confirmed = false;
    double reading = 0.0;
    double gain = 0.0;
    std::optional<double> onset;
    bool transmitting = false;
    QString rows;               // "SWR 1.3\nPWR 50.0"; empty without rows
    bool rows_changed = false;  // the text differs from the last one set
    std::optional<double> swr;  // the shown SWR (row colour)
    bool rows_visible = false;
    bool warning_visible = false;
};

// What one meter job read (raw, not yet checked); mode only in FSK.
struct MeterReadings {
    std::optional<double> alc;
    std::optional<double> swr;
    std::optional<double> pwr;
    std::optional<QString> mode;
};

// Reads the meters of a controller as the job does: in FSK the mode (the
// engine's confirmed mode while transmitting, else the radio's), then ALC
// (not in FSK), SWR and power as the settings ask; a read that raises gives
// none.
MeterReadings read_meters(CIVController &controller, bool fsk, bool transmitting, bool show_swr,
                          bool show_pwr, const std::function<std::optional<QString>()> &engine_fsk_mode);

class MetersHost {
public:
    virtual ~MetersHost() = default;
    virtual double now() const = 0;
    virtual std::shared_ptr<CIVController> controller() const = 0;
    virtual std::optional<int> active_tx_id() const = 0;
    virtual bool engine_tx_active() const = 0;
    // The engine's confirmed FSK mode, from the GUI thread.
    virtual std::optional<QString> engine_fsk_mode() const = 0;
    // The same, callable from the meter job's thread.
    virtual std::function<std::optional<QString>()> engine_fsk_mode_reader() const = 0;
    // The RIT service, the frequency poll or the control panel is busy.
    virtual bool other_radio_user_busy() const = 0;
    virtual MeterSettings meter_settings() const = 0;
    // Runs work on a thread of its own and done on the GUI thread; done
    // gets none when the work raised.
    virtual void start_meter_job(std::function<MeterReadings()> work,
                                 std::function<void(std::optional<MeterReadings>)> done) = 0;
    virtual void paint_tx_bar(const TxBarView &view) = 0;
    virtual void paint_radio_meters(const RadioMetersView &view) = 0;
};

class Meters {
public:
    using Identity = std::pair<const CIVController *, int>;
    struct Sample {
        double value;
        double time;
    };
    struct PowerRead {
        double value;
        double time;
        std::optional<int> token;
    };

    static constexpr double POLL_SPACING = 0.5;
    static constexpr double FRESH_SECONDS = 2.0;
    static constexpr double HOLD_SECONDS = 2.0;
    static constexpr double FSK_MODE_SECONDS = 2.0;
    static constexpr double WARNING_AFTER_START = 1.0;
    static constexpr double WARNING_READ_AGE = 0.75;

    // `state`: whether a radio is connected and its connection generation.
    Meters(MetersHost &host, StationState &state) : host_(host), state_(state) {}

    bool transmitting() const;
    // Starts a meter job when it is due (the window's _poll_main_alc).
    void poll();
    // Results of a job started for (controller, generation, token, fsk).
    void job_done(const std::shared_ptr<CIVController> &controller, int generation, std::optional<int> token,
                  bool fsk, const std::optional<MeterReadings> &readings);
    void ensure_connection();
    bool fsk_mode_is_confirmed();
    void hold_tx_meters();
    // A transmission starts now: hold, last transmit readings, poll spacing,
    // start time and zero-power reading are reset.
    void tx_started();
    TxBarView tx_bar();
    RadioMetersView radio_meters();
    // tx_bar and radio_meters, handed to the host.
    void paint_tx_bar();
    void paint_radio_meters();
    // A meter job is running.
    bool alc_busy() const { return alc_busy_; }
    // The next poll is not held back by the spacing after the last one.
    void allow_poll() { alc_last_poll = 0.0; }
    // The ALC reading is forgotten (a transmission ended).
    void forget_alc() { main_alc.reset(); }

private:
    friend struct MetersProbe;

    // ---- state ----
    bool alc_busy_ = false;
    double alc_last_poll = 0.0;
    std::optional<double> main_alc;
    std::map<QString, double> main_meters;
    double meter_updated = 0.0;
    std::optional<Identity> _meter_connection;
    std::set<QString> _meter_capabilities;
    std::map<QString, Sample> _meter_samples;
    std::map<QString, Sample> _meter_last_tx;
    std::map<QString, double> _meter_hold_values;
    double _meter_hold_until = 0.0;
    std::optional<double> _meter_tx_started;
    std::optional<PowerRead> _pwr_warning_read;
    std::pair<std::optional<QString>, double> _fsk_mode_observed{std::nullopt, 0.0};

    std::optional<Identity> current_identity() const;

    MetersHost &host_;
    StationState &state_;
    QString rows_text_;
};

} // namespace ravelk
