#pragma once
// QSO entry and logging of the operating window: turning the Current QSO
// fields into one logged record (counted towards the log ZIP backup that
// follows every N QSOs), and the two latest-QSO tables.
#include "logbook/adif.h"
#include "station/window/station_state.h"

#include <QDateTime>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QFontMetrics;
class QLineEdit;
class QTableWidget;
class QWidget;

namespace ravelk {

class ADIFLog;
class ConfigStore;
class QSODatetime;
class TranscriptLogger;

// The next sent serial number: an all-ASCII-digit text plus one, padded with
// leading zeros to at least its old length ("0099" gives "0100", "999" gives
// "1000"); any other text (empty, letters, mixed) unchanged.
QString next_serial(const QString &sent);

// The Current QSO fields the logging reads and clears.
struct QSOEntryFields {
    QLineEdit *q_call = nullptr;
    QLineEdit *rst_s = nullptr;
    QLineEdit *rst_r = nullptr;
    QLineEdit *sent = nullptr;
    QLineEdit *rcvd = nullptr;
    QLineEdit *my_call = nullptr;
    QCheckBox *sent_fixed = nullptr;
    QSODatetime *q_datetime = nullptr;
};

// What the logging needs of the window around it.
class QSOLoggingHost {
public:
    virtual ~QSOLoggingHost() = default;
    // Parent of message boxes and of the frequency question.
    virtual QWidget *dialog_parent() = 0;
    virtual std::optional<std::int64_t> current_freq_hz() const = 0;
    virtual std::optional<std::int64_t> last_known_freq_hz() const = 0;
    // The modal frequency question; none when cancelled.
    virtual std::optional<std::int64_t> request_qso_frequency(const QString &call) = 0;
    // A QSO was stored: the armed automatic logging is void.
    virtual void clear_pending_auto_log() = 0;
    // Copies SENT and Fixed into the `qso` settings.
    virtual void remember_qso_options() = 0;
    virtual void refresh_latest_qsos() = 0;
    // CALL may be captured again.
    virtual void unlock_call() = 0;
    virtual void refresh_macros() = 0;
    // The periodic log backup; false when it failed (it reports itself).
    virtual bool backup_logs() = 0;
    // Hands the stored QSO to the logger links (absent: nothing).
    virtual void hand_to_links(const QSORecord &record) = 0;
};

class QSOLogging {
public:
    // All references must outlive this object. now_utc: the clock (UTC).
    QSOLogging(QSOLoggingHost &host, StationState &state, StatusSink &status, QSOEntryFields fields,
               ConfigStore &store, ADIFLog &adif, TranscriptLogger &transcript, std::vector<QSORecord> &qsos,
               std::function<QDateTime()> now_utc = {});

    // The "Add to log" button and the automatic logging after TU 73.
    // Nothing while the window closes or while a registration runs (the
    // frequency question runs its own event loop).
    void _add_qso();
    // One registration; true when the record was stored in the log.
    bool _register_qso();

    // True while a registration runs.
    bool adding_qso() const { return adding_qso_; }

private:
    QSOLoggingHost &host_;
    StationState &state_;
    StatusSink &status_;
    QSOEntryFields fields_;
    ConfigStore &store_;
    ADIFLog &adif_;
    TranscriptLogger &transcript_;
    std::vector<QSORecord> &qsos_;
    std::function<QDateTime()> now_utc_;
    bool adding_qso_ = false;
};

// ---- latest-QSO tables ----

inline constexpr int LATEST_COLUMNS = 8;
using LatestWidths = std::array<int, LATEST_COLUMNS>;
// Minimum column widths, in column order (sum 394).
inline constexpr LatestWidths LATEST_MINIMUM = {30, 112, 38, 66, 38, 36, 38, 36};

// Natural widths from the table's font for a log of `total` QSOs.
LatestWidths latest_natural_widths(const QFontMetrics &metrics, std::size_t total);

struct LatestLayout {
    int tables = 1;
    LatestWidths widths{};
};
// One or two tables for a panel width, and the widths of each table's columns.
LatestLayout latest_layout(int panel_width, const LatestWidths &natural);

// Fills the left (and, with two tables, the right) table with the newest
// `count` QSOs, newest first, times shown in the zone named `zone_name`.
// `earlier` QSOs of the log come before qsos[0] and are not held (they
// count in the QSO numbers). Returns the number of tables used.
int fill_latest_tables(QTableWidget *left, QTableWidget *right, int panel_width,
                       const std::vector<QSORecord> &qsos, int count, const QString &zone_name,
                       std::size_t earlier = 0);

// "Log total N QSOs" in the display language.
QString latest_footer(std::size_t total);

} // namespace ravelk
