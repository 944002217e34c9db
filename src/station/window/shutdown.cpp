/*
 * Runs the station's close as a series of repeatable passes, each returning whether to wait or to
 * accept the close. The first pass not held up by a link transfer marks the state as closing,
 * starts the timer and does the one-time teardown. Later passes repeat the recurring cleanup and
 * check what is still running, until nothing is left or the time limit ends the wait.
 */
#include "station/window/shutdown.h"

#include "core/diagnostics.h"
#include "core/error_text.h"
#include "core/format.h"
#include "core/i18n.h"

#include <chrono>

namespace ravelk {
namespace {

// Steady time never jumps when the system clock is changed, so the wait limit stays reliable.
double monotonic_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A step of the close that fails is logged; the close goes on.
void guarded(const char *what, const std::function<void()> &step)
{
    try {
        step();
    } catch (const std::exception &error) {
        diagnostics::event("app", QStringLiteral("Shut-down step failed: %1").arg(QLatin1String(what)), error);
    } catch (...) {
        diagnostics::event("app", QStringLiteral("Shut-down step failed: %1").arg(QLatin1String(what)),
                           QStringLiteral("unknown error"));
    }
}

}  // namespace

Shutdown::Shutdown(StationState &state, ShutdownHost &host, StatusSink &status, std::function<double()> clock)
    : state_(state), host_(host), status_(status),
      clock_(clock ? std::move(clock) : std::function<double()>(monotonic_seconds))
{
}

Shutdown::Step Shutdown::pass()
{
    // started_ has a meaning only once closing is set, so that is tested first. Once overdue, a
    // busy link can no longer hold up the close.
    const bool overdue = state_.closing() && clock_() - started_ >= WAIT_LIMIT_S;
    // Before closing is set a link transfer only puts the close off; the
    // window stays fully usable meanwhile.
    if (!overdue && host_.links_busy())
        return Step::WaitLinks;
    guarded("closing the integrations, timers and printer", [this] { host_.every_pass(); });
    if (!state_.closing()) {
        state_.set_closing(true);
        started_ = clock_();
        first_pass();
    }
    QStringList running = host_.still_running();
    // Asked again because an overdue pass skips the early return, and a transfer may have begun
    // during the steps above.
    if (host_.links_busy())
        running.prepend(QStringLiteral("logger-link transfer"));
    if (!running.isEmpty()) {
        if (clock_() - started_ < WAIT_LIMIT_S)
            return Step::Wait;
        diagnostics::event("app", QStringLiteral("Shut-down stopped waiting after %1 s; still running: %2")
                                      .arg(WAIT_LIMIT_S)
                                      .arg(running.join(QStringLiteral(", "))));
        guarded("releasing the external PTT line", [this] { host_.release_own_external_ptt(); });
    }
    if (!exit_backup_done_) {
        // Set before the attempt, so a failed backup is not retried on another pass.
        exit_backup_done_ = true;
        if (host_.backup_on_exit())
            guarded("log backup on exit", [this] { host_.backup_logs(); });
    }
    return Step::Accept;
}

void Shutdown::first_pass()
{
    guarded("closing the tool windows", [this] { host_.close_windows_and_store_options(); });
    // Not run through guarded(), because the user must also be warned with the error text.
    try {
        host_.save_settings();
    } catch (const std::exception &error) {
        diagnostics::event("settings", QStringLiteral("Settings save on close failed"), error);
        QString text = tr("ui.f48248b26beb32a6");
        const QString detail = error_text(error);
        try {
            text = format(text, detail);
        } catch (const std::exception &) {
            // If the translated text cannot be formatted, the detail is appended so it still
            // reaches the user.
            text += detail;
        }
        guarded("save warning", [&] { status_.warn(tr("ui.b6a50c308a1c66e4"), text); });
    }
    guarded("radio disconnect", [this] { host_.disconnect_radio(); });
    guarded("audio input stop", [this] { host_.stop_audio_input(); });
}

}  // namespace ravelk
