#pragma once
// The `printer` section as one record: the defaults written once, read from
// a stored section with the repairs the spool has always applied, and
// written back as the section the settings file holds.
#include "core/json.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace ravelk::printer {

// The lowest and highest value a setting is kept to.
template <typename T>
struct Range {
    T low;
    T high;
};

struct PrinterSettings {
    static constexpr const char *SECTION = "printer";
    static inline const QString RX = QStringLiteral("RX");
    static inline const QString TX = QStringLiteral("TX");
    static inline const QString RXTX = QStringLiteral("RXTX");

    // The section's keys, in the order a new settings file holds them.
    static constexpr const char *PORT = "port";
    static constexpr const char *BAUD = "baud";
    static constexpr const char *TARGET = "target";
    static constexpr const char *IGNORE_SHORT = "ignore_short";
    static constexpr const char *MIN_CHARS = "min_chars";
    static constexpr const char *COLUMNS = "columns";
    static constexpr const char *LINE_DELAY = "line_delay";
    static constexpr const char *ACK = "ack";
    static constexpr const char *ACK_TIMEOUT = "ack_timeout";
    static constexpr const char *MAX_JOBS = "max_jobs";
    static constexpr const char *TIMESTAMPS = "timestamps";

    // What the numbers are kept to (the settings dialog offers the same).
    static constexpr Range<std::int64_t> BAUD_RANGE {1200, 921600};
    static constexpr Range<std::int64_t> MIN_CHARS_RANGE {0, 300};
    static constexpr Range<std::int64_t> COLUMNS_RANGE {16, 80};
    static constexpr Range<std::int64_t> MAX_JOBS_RANGE {10, 2000};
    static constexpr Range<double> LINE_DELAY_RANGE {0.05, 5.0};
    static constexpr Range<double> ACK_TIMEOUT_RANGE {1.0, 60.0};

    QString port;
    // The port exactly as the section holds it (a number of any kind, or
    // any other value), none when missing: the port check compares this
    // form, so a port stored as a number still counts.
    std::optional<Json> port_as_stored;
    std::int64_t baud = 115200;
    QString target = RX;
    bool ignore_short = true;
    std::int64_t min_chars = 1;
    std::int64_t columns = 32;
    double line_delay = 0.5;
    bool ack = false;
    double ack_timeout = 10.0;
    std::int64_t max_jobs = 500;
    bool timestamps = true;

    // The known keys only, each repaired: whole numbers and seconds clamped
    // to their ranges (a value that cannot be converted keeps its default),
    // `port` trimmed (a whole number as its digits, anything else empty),
    // `target` RX unless RX, TX or RXTX, the flags true only when stored as
    // true. Anything but a map gives the defaults. Never throws.
    static PrinterSettings from_json(const Json &section);
    // The record of a whole settings tree's `printer` section.
    static PrinterSettings of(const Json &tree);
    // A print target code as the spool takes it: RX unless TX or RXTX.
    static QString normal_target(const QString &code);
    // A section holding exactly the record's keys, in the file's order: the
    // texts as text, the whole numbers as integers, the seconds as
    // fractions, the switches as true/false.
    Json to_json() const;
    // The record as the settings file and the spool keep it: to_json read
    // back, so each value is repaired as a stored one would be and the port
    // as stored is the port text.
    PrinterSettings repaired() const;
    // One-key write of the print target into a section that is a map (or
    // null, which becomes one): the key keeps its place (a new key goes
    // last) and every other key stays as it is.
    static void store_target(Json &section, const QString &code);
};

} // namespace ravelk::printer
