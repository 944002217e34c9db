/*
 * Sends macro F1 again and again, driven by the host's timers and by end reports from the send
 * road. start() fixes the count and sends at once, tx_finished() counts the call and sets the
 * deadline, and tick() sends again when that deadline is reached. The active flag is kept in
 * StationState; send() and tx_finished() return at once while it is off, so a late retry timer or
 * end report after cancel() has no effect.
 */
#include "station/send/auto_cq.h"

#include "core/format.h"
#include "core/i18n.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace ravelk {

AutoCqController::AutoCqController(AutoCqHost &host, StationState &state, StatusSink &status,
                                   std::function<double()> clock)
    : host_(host),
      state_(state),
      status_(status),
      clock_(std::move(clock))
{
}

int AutoCqController::seconds_left(double deadline, double now)
{
    // A remainder under a millisecond does not count as a second.
    const double left = deadline - now - 0.001;
    // With 3.0005 s left the value is 2.9995 and counts as 3, not 4; a deadline already passed
    // gives a negative value, held at 0.
    return std::max(0, static_cast<int>(std::ceil(left)));
}

void AutoCqController::start()
{
    if (!host_.manual_tx_allowed() || state_.auto_cq_active() || host_.tx_active())
        return;
    if (host_.expand_f1().isEmpty()) {
        status_.show_status(tr("ui.054187c36eb73f07"), 4000);
        return;
    }
    const int count = host_.normalize_and_store_fields();
    state_.set_auto_cq_active(true);
    remaining_ = count;
    host_.set_fields_enabled(false);
    send();
}

void AutoCqController::send()
{
    if (!state_.auto_cq_active())
        return;
    // The call is only put off: remaining_ and a deadline already reached stay as they are, and
    // the retry comes back through send().
    if (host_.radio_busy()) {
        host_.start_retry_timer();
        return;
    }
    // The old deadline has to go before sending, or the next tick would find it passed and send a
    // second call.
    host_.stop_tick_timer();
    deadline_.reset();
    const QString text = host_.expand_f1();
    if (text.isEmpty() || !host_.manual_tx_allowed() || !host_.send_text(text)) {
        cancel();
        return;
    }
    inflight_ = host_.active_tx_id();
    refresh_button();
}

void AutoCqController::tick()
{
    if (!state_.auto_cq_active() || !host_.manual_tx_allowed()) {
        cancel();
        return;
    }
    if (deadline_ && clock_() >= *deadline_)
        send();
    refresh_button();
}

// Clearing inflight_ makes tx_finished() ignore the report of a call still on the air. Calling
// this while nothing runs just restores the idle state.
void AutoCqController::cancel()
{
    state_.set_auto_cq_active(false);
    host_.stop_tick_timer();
    deadline_.reset();
    inflight_.reset();
    host_.set_fields_enabled(true);
    refresh_button();
    host_.set_radio_controls();
}

void AutoCqController::tx_finished(int token, bool ok)
{
    if (!state_.auto_cq_active() || inflight_ != token)
        return;
    inflight_.reset();
    if (!ok) {
        cancel();
        return;
    }
    remaining_ -= 1;
    if (remaining_ <= 0) {
        cancel();
        status_.show_status(tr("ui.7850aa3430707412"), 4000);
        return;
    }
    // The pause runs from the end of the transmission, and the interval is read afresh for each
    // one.
    deadline_ = clock_() + host_.interval_seconds();
    host_.start_tick_timer();
}

void AutoCqController::refresh_button()
{
    if (!host_.button_exists())
        return;
    const QString preview = host_.expand_f1();
    const QString tooltip = tr("ui.6012d7c7b2abde12") + preview;
    QString text;
    if (state_.auto_cq_active()) {
        QString detail;
        if (deadline_)
            detail = format(tr("ui.6424577fdb939a26"), tr("ui.f7fc2a06cda00b6e"),
                            seconds_left(*deadline_, clock_()));
        else
            detail = tr("ui.f935fbbddd493e7b");
        text = format(tr("ui.622beacdc0a0606b"), tr("ui.c18922cc029f4871"), remaining_, detail);
    } else {
        static const QRegularExpression space(QStringLiteral("\\s+"));
        QString flat = preview;
        flat.replace(space, QStringLiteral(" "));
        text = tr("ui.a6025b2115b43424") + host_.elide_preview(flat);
    }
    host_.set_button(text, tooltip);
}

}  // namespace ravelk
