/*
 * Collects the functions that check each section into one table for the settings store, which can
 * then call them without depending on the links or modem code.
 */
#include "links/settings_checks.h"

#include "core/config.h"
#include "links/printer.h"
#include "links/udp_adif.h"
#include "links/zserver_link.h"
#include "modem/secondary_audio_settings.h"

namespace ravelk {

void install_settings_checks()
{
    SettingsChecks checks;
    checks.udp_adif = &udp_adif::options_checked;
    checks.zlog = &zserver_link::options_checked;
    checks.printer = &printer::normalize_settings;
    checks.secondary_audio = &secondary_audio::normalize_settings;
    set_settings_checks(std::move(checks));
}

} // namespace ravelk
