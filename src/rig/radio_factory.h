#pragma once
// From the radio settings to a working connection: check, build, connect.
#include "core/station_settings.h"
#include "rig/radio.h"

#include <QStringList>
#include <memory>
#include <optional>

namespace ravelk {

// The CI-V address of the radio section; raises ValueError.
int radio_address(const RadioSettings &radio);
// Raises ValueError with a translated text when the section is unusable.
void validate_radio(const RadioSettings &radio);
// An unconnected controller for the section (validated first).
std::unique_ptr<CIVController> create_controller(const RadioSettings &radio);
// The one connect sequence. Never raises. printer_port is the port of the
// printer spool, kept out of the AUTO search like the external and FSK ports.
CIVStatus connect_configured(CIVController &controller, const RadioSettings &radio, const ToneSettings &advanced,
                             const std::optional<FskSettings> &fsk = std::nullopt,
                             const std::optional<ExternalControlSettings> &external = std::nullopt,
                             const QString &printer_port = {});

}  // namespace ravelk
