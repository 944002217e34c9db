/*
 * Joins the radio's own PTT and the external line into one callback for keying and one for
 * release. Keying asks ready, lets the sequencer act and then keys the radio; release runs the
 * other way, radio first and sequencer last. The callbacks refer to the controller and the
 * sequencer without owning them, so both must outlive the pair.
 */
#include "rig/tx_keying.h"

#include "core/error.h"
#include "core/i18n.h"
#include "core/station_settings.h"
#include "rig/external_ptt.h"
#include "rig/radio.h"
#include "rig/trace.h"

namespace ravelk {

std::pair<PttCallback, PttCallback> keying_callbacks(CIVController &controller, const QString &mode,
                                                     ExternalPTT &sequencer, std::function<bool()> ready)
{
    const bool external = mode == RadioSettings::EXTERNAL_PTT;
    const bool ptt_role = sequencer.enabled() && sequencer.role() == QLatin1String("ptt");
    if (external && !ptt_role)
        throw ValueError(tr("外部接続でPTT制御を有効にしてください。"));
    if (!external && ptt_role)
        throw ValueError(tr("無線機タブのPTT方式を「外部接続」にしてください。"));
    // Stays empty for a method that matches none of these names; keying without the external line
    // then answers false.
    std::function<bool(bool)> op;
    if (mode == QLatin1String("CI-V") || mode == QLatin1String("CAT"))
        op = [&controller](bool on) { return controller.set_ptt(on); };
    else if (mode == QLatin1String("RTS"))
        op = [&controller](bool on) { return controller.set_rts(on); };
    else if (mode == QLatin1String("DTR"))
        op = [&controller](bool on) { return controller.set_dtr(on); };
    sequencer.holder = &controller;
    PttCallback on = [&controller, &sequencer, external, op, ready] {
        return traced("tx", QStringLiteral("ravelk.tx_keying.keying_callbacks.on"), [&] {
            // Asked before the sequencer, so a refusal leaves the external line untouched.
            if (ready && !ready())
                return false;
            if (!sequencer.before_ptt())
                return false;
            if (external) {
                // No radio command is sent for external keying; the flag records the transmission
                // instead.
                controller.external_transmitting = true;
                return true;
            }
            return op ? op(true) == true : false;
        });
    };
    PttCallback off = [&controller, &sequencer, external, op] {
        return traced("tx", QStringLiteral("ravelk.tx_keying.keying_callbacks.off"), [&] {
            bool result = false;
            std::exception_ptr failure;
            // An error from the radio is held back so that after_ptt still runs and the external
            // flag is still cleared; the first error is the one thrown on.
            try {
                result = external ? true : (op ? op(false) == true : false);
            } catch (...) {
                failure = std::current_exception();
            }
            try {
                sequencer.after_ptt();
            } catch (...) {
                if (!failure)
                    failure = std::current_exception();
            }
            if (external)
                controller.external_transmitting = false;
            if (failure)
                std::rethrow_exception(failure);
            return result;
        });
    };
    return {on, off};
}

}  // namespace ravelk
