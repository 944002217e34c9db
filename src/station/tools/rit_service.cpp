// The RIT service: polling, writing and the step-back rules between the
// program's radio users.
#include "station/tools/rit_service.h"

#include "core/diagnostics.h"
#include "core/i18n.h"
#include "core/monotonic.h"
#include "core/ui/background.h"
#include "station/window/guarded.h"

#include <QTimer>
#include <exception>
#include <algorithm>
#include <typeinfo>

namespace ravelk {

// job_done() compares the old and new state with this to decide whether to announce a change. A
// field left out here could change without the windows being told.
bool operator==(const RitRecord &a, const RitRecord &b)
{
    return a.offset == b.offset && a.on == b.on && a.limit == b.limit && a.offset_write == b.offset_write &&
           a.on_write == b.on_write && a.xit == b.xit;
}

// An empty clock falls back to the monotonic one; a caller can pass its own to control the poll
// timing. Ticking starts at once, connected or not, since tick() itself sorts out those cases.
RITService::RITService(RitServiceHost &host, StationState &station, QObject *parent, std::function<double()> clock)
    : QObject(parent), host_(host), station_(station), clock_(clock ? std::move(clock) : std::function<double()>(monotonic_now))
{
    timer_ = new QTimer(this);
    timer_->setInterval(TICK_MS);
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, guarded([this] { tick(); }));
    timer_->start();
}

RITService::~RITService() = default;

bool RITService::ticking() const
{
    return timer_->isActive();
}

RitSnapshot RITService::snapshot() const
{
    return RitSnapshot{ready(), state_, inflight_, pending_, error_};
}

void RITService::poll_now()
{
    // Makes the interval count as passed, but the other conditions in tick() still hold. If one
    // turns this tick back, the zero stays and a later tick reads as soon as the way is free.
    last_poll_ = 0.0;
    tick();
}

void RITService::drop_pending()
{
    // A change already in flight is not recalled, and no signal is sent.
    pending_.reset();
}

void RITService::stop_ticking()
{
    timer_->stop();
}

// busy_ is left alone on purpose: a job of the old connection may still be running, and only
// job_done() may free the slot. The zeroed poll time lets the new connection be read without
// waiting out the interval.
void RITService::invalidate()
{
    state_.reset();
    identity_.reset();
    pending_.reset();
    inflight_.reset();
    last_poll_ = 0.0;
    error_.clear();
    emit changed();
}

bool RITService::ready() const
{
    if (station_.closing() || !station_.connected() || station_.connecting())
        return false;
    const std::shared_ptr<CIVController> controller = host_.controller();
    if (!controller || controller->manual)
        return false;
    return !station_.transmitting() && !station_.auto_cq_active() && !station_.antenna_tuning() && !host_.send_queued();
}

// Ignored without an error when not ready or before a first good read, since only the state tells
// what is writable. Each part is checked alone: offset 20 with the switch on, where on_write is
// false, becomes offset 20 only.
void RITService::request(const RitChange &change)
{
    if (!ready() || !state_)
        return;
    RitChange accepted;
    if (change.offset && state_->offset_write)
        accepted.offset = change.offset;
    if (change.on && state_->on_write)
        accepted.on = change.on;
    if (accepted.empty())
        return;
    if (!pending_)
        pending_ = RitChange();
    // Requests made while a job runs collapse into one: 20 followed by 30 is written once, as 30.
    pending_->merge(accepted);
    // Tried at once instead of up to TICK_MS later. The signal follows, so listeners already see
    // whether the change is in flight or still waiting.
    tick();
    emit changed();
}

void RITService::tick()
{
    // 1. The connection the state belongs to.
    std::optional<std::pair<const CIVController *, int>> current;
    const std::shared_ptr<CIVController> controller = host_.controller();
    if (station_.connected() && controller)
        current = std::make_pair(static_cast<const CIVController *>(controller.get()), station_.connection_generation());
    // The generation is compared as well as the pointer, because the same controller may
    // reconnect. Two disconnected ticks compare equal, so nothing is announced repeatedly.
    if (current != identity_) {
        invalidate();
        identity_ = current;
    }
    // 2. Not ready: requests are dropped; the window hears of it once.
    if (!ready()) {
        pending_.reset();
        // The identity is part of the marker, so a different connection that is also not ready is
        // announced once more.
        const auto marker = std::make_pair(identity_, false);
        if (disabled_marker_ != marker) {
            disabled_marker_ = marker;
            emit changed();
        }
        return;
    }
    // 3. Ready again.
    if (disabled_marker_) {
        disabled_marker_.reset();
        emit changed();
    }
    // 4. and 5. The panel goes first; one radio user at a time.
    if (host_.control_has_requests())
        return;
    // A waiting change is kept through these returns and is tried again at the next tick.
    if (busy_ || host_.polls_running() || host_.control_busy())
        return;
    // 6. No read while the operator drags the slider.
    const bool shown = host_.rit_window_shown();
    // This holds back writes too: a change waits until the slider is released.
    if (shown && host_.rit_slider_held())
        return;
    // 7. Not before the poll interval has passed, unless a change waits.
    const double interval = shown ? SHOWN_POLL_S : POLL_S;
    const double now = clock_();
    if (!pending_ && now - last_poll_ < interval)
        return;
    // 8. One job writes the waiting change, if any, and reads the state back.
    const int generation = station_.connection_generation();
    // Moved out before the job starts, so a request arriving meanwhile opens a fresh pending
    // change instead of altering the one being written. The interval counts from the job's start,
    // not its end.
    std::optional<RitChange> request = pending_;
    pending_.reset();
    busy_ = true;
    inflight_ = request;
    last_poll_ = now;
    using Result = std::pair<std::optional<RitRecord>, bool>;
    job_ = start_background_job(
        this, QStringLiteral("RIT"),
        [controller, request]() -> Result {
            // Write and read-back in one exchange: no other comes between.
            const RitExchange done = request ? controller->exchange_rit(true, request->offset, request->on)
                                             : controller->exchange_rit(false);
            return {done.state, done.written};
        },
        [this, controller, generation, carried = request.has_value()](std::optional<Result> result,
                                                                        std::exception_ptr error) {
            try {
                job_done(controller, generation, carried, std::move(result), error);
            } catch (...) {
                diagnostics::report_unhandled(std::current_exception());
            }
        });
}

void RITService::job_done(const std::shared_ptr<CIVController> &controller, int generation, bool carried_request,
                          std::optional<std::pair<std::optional<RitRecord>, bool>> result, std::exception_ptr failure)
{
    // Freed before the check for a stale job. Otherwise a job outlived by its connection would
    // leave busy_ set and no later tick could start another.
    busy_ = false;
    inflight_.reset();
    if (station_.connection_generation() != generation || host_.controller() != controller)
        return;
    const std::optional<RitRecord> old_state = state_;
    const QString old_error = error_;
    // After a failure the old values are not kept, so request() refuses until a later poll reads
    // the state again.
    if (!failure && result && result->first)
        state_ = result->first;
    else
        state_.reset();
    // A write counts as failed even if the read-back succeeded. A plain poll that returns no state
    // and no exception clears the state but sets no error.
    const bool write_failed = carried_request && (!result || !result->second);
    error_ = (failure || write_failed) ? ravelk::tr("v127.rit_failed") : QString();
    // A carried request is announced even if nothing differs, because the windows may still show
    // its value laid over the state.
    if (state_ != old_state || error_ != old_error || carried_request)
        emit changed();
    host_.control_refresh();
}

}  // namespace ravelk

namespace ravelk {

bool is_icom_backend(const CIVController *controller)
{
    // An exact type match; a dynamic_cast would also accept the derived back ends.
    return controller && typeid(*controller) == typeid(CIVController);
}

RitView rit_view(const RitSnapshot &service, bool icom)
{
    RitView v;
    const bool ready = service.ready;
    const std::optional<RitRecord> &state = service.state;
    v.has_state = state.has_value();
    v.on_enabled = ready && state && state->on_write;
    v.writable = ready && state && state->offset_write && (state->on_write || icom);
    if (state) {
        v.shown_offset = state->offset;
        v.shown_on = state->on;
        // The order matters, as the later layer wins: state 0, in flight 20 and pending 30 show
        // 30. A layer without an offset leaves the earlier one standing.
        for (const std::optional<RitChange> *layer : {&service.inflight, &service.pending}) {
            if (!*layer)
                continue;
            if ((*layer)->offset)
                v.shown_offset = *(*layer)->offset;
            if ((*layer)->on)
                v.shown_on = (*layer)->on;
        }
        // Zero shows as "+0 Hz"; a negative number brings its own sign.
        v.value_text = (v.shown_offset >= 0 ? QStringLiteral("+") : QString()) + QString::number(v.shown_offset) +
                       QStringLiteral(" Hz");
        // The text follows the state last read, while the check mark follows the request, so the
        // two can differ during a write.
        v.on_text = state->on ? QStringLiteral("RIT ON") : QStringLiteral("RIT —");
        v.on_checked = v.shown_on.value_or(false);
        // Widened when the shown value lies outside the limit, so the slider can still display it:
        // limit 500 with -620 gives 620.
        v.bound = std::max<std::int64_t>(state->limit, v.shown_offset < 0 ? -v.shown_offset : v.shown_offset);
    } else {
        v.value_text = QStringLiteral("— Hz");
        v.on_text = QStringLiteral("RIT —");
    }
    const bool xit = state && state->xit;
    // The first match wins: a failure hides the XIT note, and that hides the notes on writability.
    if (!service.error.isEmpty())
        v.note = service.error;
    else if (xit)
        v.note = ravelk::tr("v127.rit_xit");
    else if (v.writable)
        v.note = ravelk::tr("v127.rit_help");
    else if (state)
        v.note = ravelk::tr("v127.rit_readonly");
    else
        v.note = ravelk::tr("v127.rit_unavailable");
    return v;
}

RitView rit_view(const RITService &service, bool icom)
{
    return rit_view(service.snapshot(), icom);
}

// Starting from the value last asked for lets quick clicks add up: from 0 with STEP 10, a second
// click while 10 is in flight gives 20, not 10 again.
std::optional<std::int64_t> rit_nudge(const RitSnapshot &service, int direction, int step)
{
    if (!service.state)
        return std::nullopt;
    std::int64_t base = service.state->offset;
    if (service.inflight && service.inflight->offset)
        base = *service.inflight->offset;
    if (service.pending && service.pending->offset)
        base = *service.pending->offset;
    const std::int64_t limit = service.state->limit;
    // Widened before multiplying, so the product cannot overflow an int. With limit 9999, 9995
    // plus 10 gives 9999. The limit must not be negative, or the clamp's bounds would cross.
    return std::clamp<std::int64_t>(base + std::int64_t(direction) * step, -limit, limit);
}

std::optional<std::int64_t> rit_nudge(const RITService &service, int direction, int step)
{
    return rit_nudge(service.snapshot(), direction, step);
}

}  // namespace ravelk
