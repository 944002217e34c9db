#pragma once
// Filling CALL, RST-R and RCVD from received text, and the worked-before
// line of the "Current QSO" group. GUI-free: the window applies the results.
#include "logbook/adif.h"

#include <QHash>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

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

// The worked-before line: its text and colour.
struct WorkedLine {
    QString text;
    QString color;
    bool operator==(const WorkedLine &) const = default;
};

// Megahertz label of a log band for the worked-before line ("7" for
// "40m"); empty for a band outside the table.
QString worked_band_label(const QString &band);

inline const QString WORKED_CURRENT_COLOR = QStringLiteral("#d00000");
inline const QString WORKED_COLOR = QStringLiteral("#008ba3");
inline const QString FIRST_CONTACT_COLOR = QStringLiteral("#39bce6");

// Every logged contact's bands by normalised callsign. Built once when the
// log loads and brought up to date on every append, so that a refresh is a
// single look-up however long the log is.
class WorkedBefore {
public:
    void clear();
    void rebuild(const std::vector<QSORecord> &qsos);
    void add(const QSORecord &qso);

    // The line for CALL's text and the radio's frequency (none when no
    // radio reports one).
    WorkedLine line(const QString &call, std::optional<std::int64_t> current_freq_hz) const;

    // Number of distinct callsigns held.
    qsizetype size() const { return entries_.size(); }

private:
    struct Entry {
        std::uint32_t bands = 0; // bit i: BANDS[i] worked
    };
    QHash<QString, Entry> entries_;
};

} // namespace ravelk
