#pragma once
// The worked-before line of the "Current QSO" group: which bands a callsign
// was logged on, and the line's text and colour. GUI-free: the window shows
// the result.
#include "logbook/adif.h"

#include <QHash>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace ravelk {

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
