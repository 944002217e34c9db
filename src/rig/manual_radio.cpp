/*
 * Back end that sends no CI-V command: connecting succeeds at once, set_data_mode and
 * set_operating_mode report success without acting, and set_ptt, set_rts and set_dtr refuse. The
 * transmit state is read from external_transmitting, which disconnect clears once the keying lines
 * are released.
 */
#include "rig/manual_radio.h"

#include "core/i18n.h"
#include "rig/external_ptt.h"
#include "rig/fsk.h"

namespace ravelk {

ManualController::ManualController() : CIVController(0, MANUAL_MODEL, true) {}

CIVStatus ManualController::connect(const QString &, const QString &, double)
{
    // disconnect leaves cancel set, so without this a reconnected controller would still count as
    // cancelled.
    cancel.clear();
    CIVStatus s;
    s.connected = true;
    s.message = tr(QStringLiteral("v117.manual"));
    set_status(s);
    return s;
}

void ManualController::disconnect()
{
    std::lock_guard guard(_lock);
    cancel.set();
    fsk::release_connection(*this);
    release_external_line(*this);
    external_transmitting = false;
    set_status(CIVStatus {});
}

std::optional<std::int64_t> ManualController::read_frequency() { return std::nullopt; }
std::optional<bool> ManualController::read_transmitting() { return external_transmitting.load(); }
bool ManualController::set_data_mode(const QString &) { return true; }
bool ManualController::set_operating_mode(const QString &) { return true; }
bool ManualController::set_ptt(bool) { return false; }
bool ManualController::set_rts(bool) { return false; }
bool ManualController::set_dtr(bool) { return false; }
Result ManualController::set_fsk_mode(const QString &, const CancelEvent *) { return {}; }

}  // namespace ravelk
