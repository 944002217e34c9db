/*
 * Looks the busy and started texts up afresh on each call.
 */
#include "rig/transmit_slot.h"

#include "core/i18n.h"

namespace ravelk {

QString TransmitSlot::msg_busy()
{
    return tr("送信中です");
}

QString TransmitSlot::msg_started()
{
    return tr("送信開始");
}

} // namespace ravelk
