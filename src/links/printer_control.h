#pragma once
// What the main window does with the printer spool: the port rule that
// keeps the printer off the radio's and the external line's ports, the
// actions behind the "RTTY printer" menu and the settings dialog's save,
// and the status line worked out from the spool's snapshot. The window owns
// the widgets and timers; everything here runs on the GUI thread.
#include "core/json.h"
#include "links/printer.h"

#include <QString>
#include <optional>

namespace ravelk {
class ConfigStore;
struct StationPorts;
}

namespace ravelk::printer {

// The colour of the status line while a problem is set.
inline constexpr const char *PROBLEM_COLOUR = "#b3261e";
// The test print's text.
inline constexpr const char *TEST_TEXT = "RAVELK PRINTER TEST 1234567890";

// Display texts (translated) of a print target code and of a problem code.
QString target_label(const QString &code);
QString problem_label(const QString &problem);

// The port rule: empty when `printer` may use its port, else the
// translated reason. The printer's port is compared as stored when the
// record was read from a section, else as its port text. `ports` are the
// lines of the whole settings: every saved profile and the active
// top-level sections are checked. `radio_port` is the port in the current
// rig controller's status, absent when there is no controller.
QString port_problem(const StationPorts &ports, const PrinterSettings &printer,
                     const std::optional<QString> &radio_port);

// The spool's snapshot; while output is on and the port rule objects to the
// spool's settings, printing is paused with problem "config" first.
Snapshot checked_snapshot(PrinterSpool &spool, const StationPorts &ports, const std::optional<QString> &radio_port);

// The status line and the menu's state for one snapshot.
struct StatusView {
    bool enable_checked = false;
    QString enable_text;   // "Enable printer output" / "Disable printer output"
    QString target;        // code of the checked target entry
    QString text;
    bool visible = false;
    bool problem = false;  // shown in PROBLEM_COLOUR
    QString tooltip;
};
StatusView status_view(const Snapshot &snapshot, const QString &stored_target);

// The enable entry: switching on is refused with problem "config" when the
// port rule objects and with "busy" while a cancelled job is still
// finishing; switching off always goes through.
void enable_output(PrinterSpool &spool, const StationPorts &ports, const std::optional<QString> &radio_port,
                   bool checked);

// A print target picked in the menu: stored and saved, then handed to the
// spool. A failed save puts the previous target back and pauses printing
// with problem "config" and the error. False when the save failed.
bool choose_target(PrinterSpool &spool, ConfigStore &store, const QString &code);

// The settings dialog's save: empty when saved (repaired) and in force,
// else the reason to show in the dialog. Refused while output is on or any
// job waits or prints and when the port rule objects to the lines of the
// settings in `store`; a failed save puts the previous section back.
QString apply_settings(PrinterSpool &spool, ConfigStore &store, const PrinterSettings &values,
                       const std::optional<QString> &radio_port);

// The test print (zone: the display zone, "JST" or "UTC"). False when it
// did not start; the reason is then the spool's problem detail or hint.
bool test_print(PrinterSpool &spool, const StationPorts &ports, const std::optional<QString> &radio_port,
                const QString &zone);

} // namespace ravelk::printer
