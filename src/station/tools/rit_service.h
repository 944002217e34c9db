#pragma once
// The connected radio's RIT state for the whole program: read in the
// background every few seconds, written on the operator's requests, and
// announced through `changed`. The state belongs to one connection (one
// controller object and one connection generation); a new one throws it
// away. The service holds no widget; it reaches the window and the control
// panel through `RitServiceHost`.
#include "rig/radio.h"
#include "station/window/station_state.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QTimer;

namespace ravelk {

class BackgroundJob;

// What the service reads of the operating window and its tool windows.
class RitServiceHost {
public:
    virtual ~RitServiceHost() = default;
    virtual std::shared_ptr<CIVController> controller() const = 0;
    // A send request waits in the window's queue.
    virtual bool send_queued() const = 0;
    // The window's frequency poll or meter poll runs.
    virtual bool polls_running() const = 0;
    // The control panel, when it exists: a frequency, switch, filter or
    // mode request waits; a job of it runs; its enabled state follows ours.
    virtual bool control_has_requests() const = 0;
    virtual bool control_busy() const = 0;
    virtual void control_refresh() = 0;
    // The RIT window is shown; the operator holds its slider down.
    virtual bool rit_window_shown() const = 0;
    virtual bool rit_slider_held() const = 0;
};

// A change waiting to be written: the offset and/or the on/off switch.
struct RitChange {
    std::optional<std::int64_t> offset;
    std::optional<bool> on;
    bool empty() const { return !offset && !on; }
    // Keys of `newer` replace the same keys; the others stay.
    void merge(const RitChange &newer)
    {
        if (newer.offset)
            offset = newer.offset;
        if (newer.on)
            on = newer.on;
    }
    bool operator==(const RitChange &) const = default;
};

// What the RIT window shows is worked out from these: whether a request
// would be taken now, the state, the requests on their way and the last
// failure.
struct RitSnapshot {
    bool ready = false;
    std::optional<RitRecord> state;
    std::optional<RitChange> inflight;
    std::optional<RitChange> pending;
    QString error;
};

class RITService : public QObject {
    Q_OBJECT
public:
    // Reads are every POLL_S seconds, SHOWN_POLL_S while the RIT window is
    // shown; the timer ticks every TICK_MS.
    static constexpr double POLL_S = 5.0;
    static constexpr double SHOWN_POLL_S = 3.0;
    static constexpr int TICK_MS = 100;

    // `station`: the shared station state, read only.
    RITService(RitServiceHost &host, StationState &station, QObject *parent = nullptr,
               std::function<double()> clock = {});
    ~RITService() override;

    // ---- reading (GUI thread only) ----
    // The radio's RIT as last read; none before the first read or after a
    // failed one.
    const std::optional<RitRecord> &state() const { return state_; }
    // A job writes and/or reads the radio's RIT.
    bool busy() const { return busy_; }
    // The change waiting to be written, and the one the running job writes.
    const std::optional<RitChange> &pending() const { return pending_; }
    const std::optional<RitChange> &inflight() const { return inflight_; }
    // The failure of the last write or read; empty when it went well.
    const QString &error() const { return error_; }
    // The service's tick runs.
    bool ticking() const;
    // The service as the RIT window reads it, in one value.
    RitSnapshot snapshot() const;

    void invalidate();
    bool ready() const;
    void request(const RitChange &change);
    void tick();
    // Reads at once (at this tick) instead of when the poll interval is over.
    void poll_now();
    // Drops the change waiting to be written (the window closes).
    void drop_pending();
    // Stops the tick for good (the program shuts down).
    void stop_ticking();

signals:
    void changed();

private:
    void job_done(const std::shared_ptr<CIVController> &controller, int generation, bool carried_request,
                  std::optional<std::pair<std::optional<RitRecord>, bool>> result, std::exception_ptr error);

    RitServiceHost &host_;
    StationState &station_;
    std::optional<RitRecord> state_;
    // (controller object, connection generation) the state belongs to.
    std::optional<std::pair<const CIVController *, int>> identity_;
    bool busy_ = false;
    std::optional<RitChange> pending_;
    std::optional<RitChange> inflight_;
    double last_poll_ = 0.0;
    QString error_;
    QTimer *timer_ = nullptr;
    std::function<double()> clock_;
    std::optional<std::pair<std::optional<std::pair<const CIVController *, int>>, bool>> disabled_marker_;
    QPointer<BackgroundJob> job_;
};

bool operator==(const RitRecord &a, const RitRecord &b);

}  // namespace ravelk

namespace ravelk {

// The RIT window's reading of the service, worked out without widgets.
struct RitView {
    bool has_state = false;
    bool on_enabled = false;
    // Slider, number field, "0 Hz", minus and plus.
    bool writable = false;
    // The state with the in-flight and then the pending request laid over it.
    std::int64_t shown_offset = 0;
    std::optional<bool> shown_on;
    QString value_text;  // "+20 Hz", "-5 Hz", "— Hz"
    QString on_text;     // "RIT ON" or "RIT —"
    bool on_checked = false;
    std::int64_t bound = 9999;  // slider and field range: -bound .. +bound
    QString note;
};

// icom: the controller's class is exactly the CI-V back end, which may
// write the offset although its on/off switch cannot be read. The service's
// form reads the service's snapshot.
RitView rit_view(const RitSnapshot &service, bool icom);
RitView rit_view(const RITService &service, bool icom);
// The offset one STEP further from the value last asked for (the pending
// request, else the in-flight one, else the state), held within the limit;
// none without a state.
std::optional<std::int64_t> rit_nudge(const RitSnapshot &service, int direction, int step);
std::optional<std::int64_t> rit_nudge(const RITService &service, int direction, int step);
// True when the controller is the CI-V back end itself, not one of the
// back ends built on it.
bool is_icom_backend(const CIVController *controller);
// The STEP choices of the RIT window, in Hz.
inline constexpr int RIT_STEPS[] = {1, 2, 3, 4, 5, 7, 10, 15, 20};

}  // namespace ravelk
