#include "rig/fsk.h"

#include "platform/serial_port.h"
#include "rig/radio.h"

namespace ravelk::fsk {

void release_connection(CIVController &controller)
{
    std::lock_guard guard(controller._lock);
    auto session = std::move(controller._fsk_key_session);
    controller._fsk_key_session.reset();
    if (!session || !session->port)
        return;
    for (const auto &[line, level] : session->idle) {
        try {
            if (line == QStringLiteral("rts"))
                session->port->set_rts(level);
            else if (line == QStringLiteral("dtr"))
                session->port->set_dtr(level);
        } catch (const std::exception &) {
        }
    }
    try {
        session->port->close();
    } catch (const std::exception &) {
    }
}

}  // namespace ravelk::fsk
