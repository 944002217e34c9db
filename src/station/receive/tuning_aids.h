#pragma once
// The receive-tone aids of the operating window: the one way the receive
// tones change (limits, pause of the tracking), clicks, the shift field, the
// two reset buttons, AUTO TUNE, AUTO TRACK and the texts of the tone and
// centre-tuning labels. The window keeps the widgets and the engine and
// reaches them through TuningHost.
#include "core/station_settings.h"
#include "station/window/station_state.h"

#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace ravelk {

// The receive tones in Hz; mark above space is an inverted placement.
struct Tones {
    double mark = tones::DEFAULT_MARK_HZ;
    double space = tones::DEFAULT_SPACE_HZ;
    bool operator==(const Tones &) const = default;
};

// One spectrum frame: ascending frequencies (Hz) and their powers (dB).
struct SpectrumFrame {
    std::vector<float> freqs;
    std::vector<float> power;
};

inline constexpr double MIN_TONE_HZ = 100.0;
inline constexpr double MAX_TONE_HZ = 3900.0;
inline constexpr double MIN_SHIFT_HZ = 10.0;
inline constexpr double MAX_SHIFT_HZ = 2000.0;

// Both tones within 100 ... 3900 Hz and 10 ... 2000 Hz apart (either order).
bool tones_acceptable(double mark, double space);
// A number in the shortest general form (six significant digits, no
// trailing zeros).
QString general_number(double value);
// "Mark 2125 Hz   Center 2210 Hz   Space 2295 Hz".
QString tone_label_text(Tones tones);
// The distance between the tones as the shift field shows it.
QString shift_text(Tones tones);
// The tones after a click at hz: the mark goes there (held so both tones
// stay within the limits), the space keeps its signed distance.
Tones clicked_tones(Tones current, double hz);
// The space moved to mark + shift on the side where it lay.
Tones shifted_tones(Tones current, double shift);
// Mark 2125 Hz, the space at its current signed distance.
Tones standard_position(Tones current);

// The outcome of the AUTO TUNE search.
struct AutoTuneResult {
    enum class Kind { NoSpectrum, TooFewBins, NoPair, Found };
    Kind kind = Kind::NoSpectrum;
    Tones tones;       // Found
    double shift = 0;  // the shift searched for
};
AutoTuneResult auto_tune_search(const SpectrumFrame *frame, Tones current, double width_hz,
                                double tolerance_hz);

// The centre-tuning label: (text, colour) from the estimator's value.
std::pair<QString, QString> center_tuning_text(std::optional<double> value);

class TuningHost {
public:
    virtual ~TuningHost() = default;
    // Monotonic seconds.
    virtual double now() const = 0;
    // The current receive tones (stored ones, else the configured ones).
    virtual Tones receive_tones() const = 0;
    // Stores the tones as the receive tones, shows them on the spectrum,
    // retunes the decoder and refreshes the tone display.
    virtual void apply_tones(Tones tones) = 0;
    // The operator is dragging the tone lines.
    virtual bool dragging() const = 0;
    // Saves the settings; a failure throws.
    virtual void save_settings() = 0;
    // The shift field shows this text again.
    virtual void set_shift_text(const QString &text) = 0;
};

class TuningAids {
public:
    TuningAids(TuningHost &host, StationState &state, StatusSink &status)
        : host_(host), state_(state), status_(status)
    {
    }

    // Seconds AUTO TRACK stays idle after the operator moved the tones.
    static constexpr double PAUSE_SECONDS = 2.0;

    bool set_tones(double mark, double space, bool save = true);
    void spectrum_click(double hz);
    void shift_changed(const QString &text);
    void reset_170();
    void reset_position();
    void auto_tune(const SpectrumFrame *frame, double width_hz, double tolerance_hz);
    // One tick of AUTO TRACK: ticked is the AUTO TRACK box.
    void auto_track_tick(bool ticked, const SpectrumFrame *frame);
    // AUTO TRACK starts afresh: no pause, no candidate, no confirmations.
    void reset_tracking();

private:
    friend struct TuningAidsProbe;

    double track_pause_until = 0.0;
    std::optional<double> track_candidate;
    int track_confirm = 0;
    bool _track_programmatic = false;

    void refuse(const QString &key, int timeout_ms);

    TuningHost &host_;
    StationState &state_;
    StatusSink &status_;
};

} // namespace ravelk
