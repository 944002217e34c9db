#pragma once
// From the radio settings to a working connection: check, build, connect.
#include "core/json.h"
#include "core/station_settings.h"
#include "rig/radio.h"

#include <QStringList>
#include <memory>
#include <optional>

namespace ravelk {

// The CI-V address of the radio section; raises ValueError.
int radio_address(const Json &settings);
// Raises ValueError with a translated text when the section is unusable.
void validate_radio(const Json &values);
// An unconnected controller for the section (validated first).
std::unique_ptr<CIVController> create_controller(const Json &values);
// The one connect sequence. Never raises. printer_port is the port of the
// printer spool, kept out of the AUTO search like the external and FSK ports.
CIVStatus connect_configured(CIVController &controller, const Json &settings, const Json &advanced,
                             const std::optional<Json> &fsk = std::nullopt,
                             const std::optional<ExternalControlSettings> &external = std::nullopt,
                             const QString &printer_port = {});

}  // namespace ravelk
