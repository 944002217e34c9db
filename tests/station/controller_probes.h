/*
 * Each struct's constructor binds reference members to the fields of one live controller, so reads
 * and writes through a probe act on the controller itself, with no copying back. The controller
 * must outlive its probe, and because references cannot be rebound, a recreated controller needs a
 * new probe.
 */
#pragma once
// Test probes into the private state of the window's controllers: the tests
// set up and check the fields the controllers keep to themselves.
#include "station/tools/control_panel.h"
#include "station/radio/meters.h"
#include "station/receive/tuning_aids.h"

namespace ravelk {

struct ControlPanelProbe {
    // A non-const reference binds only to a matching type, so changing a field's type in the
    // controller stops compilation here.
    explicit ControlPanelProbe(ControlPanel &p)
        : pending(p.pending), target(p.target), feature_pending(p.feature_pending), mode_pending(p.mode_pending),
          linked_mode(p.linked_mode), external_frequency(p.external_frequency), filter_known(p.filter_known),
          state_observed(p.state_observed), mode_observed(p.mode_observed), last_poll(p.last_poll), timer(p.timer)
    {
    }
    std::optional<std::int64_t> &pending;
    std::optional<std::int64_t> &target;
    std::optional<FeatureRequest> &feature_pending;
    std::optional<QString> &mode_pending;
    bool &linked_mode;
    bool &external_frequency;
    bool &filter_known;
    bool &state_observed;
    std::optional<QString> &mode_observed;
    double &last_poll;
    // A reference to the pointer, so a timer the controller assigns or clears later is seen here
    // too.
    QTimer *&timer;
};

struct MetersProbe {
    explicit MetersProbe(Meters &m)
        : alc_busy(m.alc_busy_), alc_last_poll(m.alc_last_poll), main_alc(m.main_alc), main_meters(m.main_meters),
          meter_updated(m.meter_updated), meter_capabilities(m._meter_capabilities),
          meter_hold_until(m._meter_hold_until), pwr_warning_read(m._pwr_warning_read),
          fsk_mode_observed(m._fsk_mode_observed)
    {
    }
    bool &alc_busy;
    double &alc_last_poll;
    std::optional<double> &main_alc;
    // Looking up a missing key with [] inserts 0.0 into the controller's own map; use find or
    // count to check.
    std::map<QString, double> &main_meters;
    double &meter_updated;
    std::set<QString> &meter_capabilities;
    double &meter_hold_until;
    std::optional<Meters::PowerRead> &pwr_warning_read;
    std::pair<std::optional<QString>, double> &fsk_mode_observed;
};

struct TuningAidsProbe {
    explicit TuningAidsProbe(TuningAids &a)
        : track_pause_until(a.track_pause_until), track_candidate(a.track_candidate), track_confirm(a.track_confirm)
    {
    }
    double &track_pause_until;
    // Empty is distinct from a candidate of 0.0.
    std::optional<double> &track_candidate;
    int &track_confirm;
};

} // namespace ravelk
