#pragma once
// Installs the checks of the sections that the links, the printer spool
// and the secondary audio output own into the settings store. The
// executable calls this once at start-up, before the first store is built.
namespace ravelk {

void install_settings_checks();

} // namespace ravelk
