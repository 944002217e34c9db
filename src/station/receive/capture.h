#pragma once
// Filling CALL, RST-R and RCVD from received text. GUI-free: the window
// applies the results.
#include <QString>
#include <optional>

namespace ravelk {

// True when the macro template stored in the settings asks for the CQ WW
// exchange rules (a zone with a state or province): only the exact name.
bool cqww_template(const QString &macro_template);

// True when the text holds CQ as a word of its own (no letter, digit or
// underscore directly before or after it), in any letter case.
bool holds_cq(const QString &text);

// What a capture puts into the contact fields; a field left none is not
// touched (a result for one field never clears another).
struct CaptureResult {
    std::optional<QString> call; // set CALL to this and lock it
    std::optional<QString> rst;  // RST-R
    std::optional<QString> rcvd; // RCVD
    bool operator==(const CaptureResult &) const = default;
};

struct CaptureOptions {
    QString my_call;        // the station callsign field's text
    bool cqww = false;      // CQ WW exchange rules
    bool auto_get = true;   // "Auto capture" checked
    bool cq_only = true;    // "CQ only" checked
};

// Automatic capture from a finished receive run. Nothing while Auto capture
// is off or a transmission is active; CALL only while it is unlocked and,
// with CQ only, when the text holds CQ; report and exchange always.
CaptureResult auto_capture(const QString &text, const CaptureOptions &options, bool call_locked,
                           bool transmitting);

// Capture from a clicked card: the card's callsign replaces CALL whatever
// the lock, Auto capture and CQ only say; report and exchange when found.
CaptureResult card_capture(const QString &text, const QString &my_call, bool cqww);

} // namespace ravelk
