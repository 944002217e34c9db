#pragma once
// The external control line: RTS or DTR of a port of its own, keying an
// amplifier sequencer ahead of the radio ("prekey") or the radio itself
// ("ptt").
#include "core/station_settings.h"
#include "rig/cancel_event.h"

#include <QString>
#include <map>
#include <memory>

namespace ravelk {

namespace platform {
class SerialPort;
}
class CIVController;

// Opens a port that is used only for its control lines (no speed matters,
// no flow control), with the given lines ("rts", "dtr") set to their levels
// before it opens so that they never show another level while it opens.
// A port that fails to open is closed again and the error propagates.
std::shared_ptr<platform::SerialPort> open_line_port(const QString &name, const std::map<QString, bool> &levels);

// Checks the external line's settings; raises ValueError with a translated text.
void validate_external(const ExternalControlSettings &config, const QString &radio_port = {});

class ExternalPTT {
public:
    ExternalPTT(const ExternalControlSettings &config, const QString &radio_port = {},
                const CancelEvent *cancel = nullptr);
    ~ExternalPTT();
    ExternalPTT(const ExternalPTT &) = delete;
    ExternalPTT &operator=(const ExternalPTT &) = delete;

    ExternalControlSettings config;
    const CancelEvent *cancel;
    std::shared_ptr<platform::SerialPort> serial;
    std::shared_ptr<platform::SerialPort> borrowed_serial;
    // The connection that keeps a reversed (active-low) line's port open at
    // its idle level between transmissions; set by keying_callbacks.
    CIVController *holder = nullptr;

    // Keys the line (after the lead time for "prekey"). While it is keyed a
    // second termination request puts it back to its idle level
    // (platform/termination.h).
    bool before_ptt();
    bool after_ptt();

    bool enabled() const;
    QString role() const;
    QString line() const;
    bool reversed() const;

private:
    void set_line(platform::SerialPort &port, bool level) const;
};

// Releases the reversed external line held for the connection: the line is
// set to its idle level once more and the port closed. Never raises.
void release_external_line(CIVController &controller);

}  // namespace ravelk
