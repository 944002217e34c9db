#pragma once
// The logged contact, the log's band table and the program's one ADI
// serialisation: field, header and record writers and the length-aware
// reader. Everything here is pure: no file, no lock.
#include <QDateTime>
#include <QTimeZone>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <array>
#include <functional>
#include <memory>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ravelk {

struct EndMarks;

struct BandRow {
    std::int64_t low_hz;
    std::int64_t high_hz;
    const char *name;
};

// The log's band table, ascending; both limits belong to the band.
inline constexpr std::array<BandRow, 18> BANDS = {{
    {135'000, 138'000, "2190m"},
    {472'000, 479'000, "630m"},
    {1'800'000, 2'000'000, "160m"},
    {3'500'000, 4'000'000, "80m"},
    {7'000'000, 7'300'000, "40m"},
    {10'100'000, 10'150'000, "30m"},
    {14'000'000, 14'350'000, "20m"},
    {18'068'000, 18'168'000, "17m"},
    {21'000'000, 21'450'000, "15m"},
    {24'890'000, 24'990'000, "12m"},
    {28'000'000, 29'700'000, "10m"},
    {50'000'000, 54'000'000, "6m"},
    {144'000'000, 148'000'000, "2m"},
    {430'000'000, 450'000'000, "70cm"},
    {1'240'000'000, 1'300'000'000, "23cm"},
    {2'300'000'000, 2'450'000'000, "13cm"},
    {5'650'000'000, 5'850'000'000, "6cm"},
    {10'000'000'000, 10'500'000'000, "3cm"},
}};

// The band whose inclusive range holds the frequency; empty for none, 0 and
// a frequency outside every row.
QString band_from_hz(std::optional<std::int64_t> freq_hz);

// Whole hertz written as megahertz with six decimals, trailing zeros and a
// trailing point removed ("7.045", "14", "10368.1"); empty for none or 0.
QString mhz_text(std::optional<std::int64_t> freq_hz);

// Reads a decimal number of megahertz exactly (no binary floating point)
// and gives whole hertz, truncated toward zero: "7.0450009" gives 7045000,
// "1052.6" gives 1052600000. Blanks around the number, a sign, a fraction
// and an exponent ("7.045E0") are accepted; none for anything else and for
// a value beyond 64 bits.
std::optional<std::int64_t> hz_from_mhz_text(QStringView text);

// A QSO's time in UTC. A time without a zone (Qt::LocalTime) counts as a
// UTC wall-clock time; any other time is converted.
QDateTime utc_time(const QDateTime &when);

struct QSORecord {
    QString call;
    QString rst_sent = QStringLiteral("599");
    QString rst_rcvd = QStringLiteral("599");
    QString sent;
    QString rcvd;
    QString station_callsign;
    std::optional<std::int64_t> freq_hz;
    std::optional<QDateTime> when_utc;
    // Provenance: where a loaded record came from.
    QString stored_band;       // BAND found in the file, lower case
    QString source_path;       // absolute, link-resolved file path
    std::int64_t source_index = -1; // number among the file's records
    QString source_hash;       // SHA-256 of the whole file when read

    // The table's band of freq_hz, else the stored band, else empty.
    QString band() const;
    // freq_hz as megahertz text (see mhz_text).
    QString freq_mhz() const;

    // Compares the contact's eight fields; provenance takes no part.
    bool operator==(const QSORecord &other) const;
};

// One ADI field: "<NAME:len>value", the length in Unicode code points.
QString _field(const QString &name, const QString &value);
// The program's ADI header, CR LF included.
QString adif_header();
// One record, CR LF included. Throws ValueError for a QSO without time.
QString adif_record(const QSORecord &qso);

struct AdifToken {
    qsizetype start;  // code-point offset of the field's "<"
    qsizetype end;    // code-point offset just after its value
    QString name;     // upper case
    QString value;
    bool by_bytes = false; // its length counted UTF-8 bytes (see below)
};

struct AdifSpan {
    qsizetype start;  // code-point offset where the record's span begins
    qsizetype end;    // code-point offset just after its <EOR>
    std::vector<AdifToken> tokens;
};

// Splits decoded ADI text into its <EOR>-terminated records. Offsets count
// Unicode code points. Throws ValueError when a declared length runs past
// the end of the text. A length counts code points; where that runs a
// value on into the text after it while counting UTF-8 bytes ends it just
// before blanks and a tag (a length written by a program that counts
// bytes), the value is read by bytes and its token says so.
std::vector<AdifSpan> record_spans(QStringView text);
// after_last_delimiter (when given) receives the offset just after the
// last <EOR> or <EOH> (0 without one): text beyond it belongs to no record.
std::vector<AdifSpan> record_spans(std::u32string_view text, qsizetype *after_last_delimiter = nullptr);
// ADI bytes (strict UTF-8 already checked, no byte-order mark) read in
// place: the same records and fields as record_spans, with offsets counting
// bytes and names and values viewing the text.
struct AdifByteField {
    qsizetype start;        // byte offset of the field's "<"
    qsizetype end;          // byte offset just after its value
    std::string_view name;  // as written, in any letter case
    std::string_view value;
    bool by_bytes;          // see AdifToken
};
struct AdifByteRecord {
    qsizetype start;          // byte offset where the record's span begins
    qsizetype end;            // byte offset just after its <EOR>
    std::size_t first_field;  // its fields in AdifBytes::fields
    std::size_t field_count;
};
struct AdifBytes {
    std::vector<AdifByteField> fields;
    std::vector<AdifByteRecord> records;
    qsizetype after_last_delimiter = 0;
};
AdifBytes read_adif_bytes(std::string_view utf8);
// Whether a field name as written is `upper` in any letter case.
bool same_name(std::string_view name, std::string_view upper);
// The number of records record_spans would find, without building them.
qsizetype count_records(std::u32string_view text, qsizetype *after_last_delimiter = nullptr);
// The number of those records whose (last) CALL field is not empty: the
// records the log store loads from the text.
qsizetype count_qsos(std::u32string_view text);
// The same for a file's bytes (an optional byte-order mark, then strict
// UTF-8, as the store reads them) without decoding them first. Throws
// ValueError where reading the file would fail.
qsizetype count_qsos_in_file(QByteArrayView bytes);

// Whether the end of a file's ADI bytes can take another record, judged as
// the reader reads them: after the last <EOR> or <EOH>, text, blanks and
// tags without a length (<EOF>, <APP_LoTW_EOF>) belong to no record, so a
// record written after them reads back whole. A field there (a torn record)
// or a value that runs past the end is an incomplete end.
enum class AdifEnd {
    Complete,
    Incomplete,
};
struct AdifEndCheck {
    AdifEnd state = AdifEnd::Incomplete;
    // Byte offset in the bytes just after the last <EOR> or <EOH> (0
    // without one): a record boundary. -1 when it is not known (bytes
    // that are not UTF-8, or an incomplete end).
    qsizetype boundary = -1;
};
// bytes must start on a record boundary: the file's start (file_start: an
// optional byte-order mark first) or a point just after a delimiter that an
// earlier read of the same file found. Bytes that are not UTF-8 are judged
// with each bad byte read as one character.
AdifEndCheck adif_end_check(QByteArrayView bytes, bool file_start = true);
// The state alone, for a whole file.
inline AdifEnd adif_end_state(QByteArrayView whole_file) { return adif_end_check(whole_file).state; }

// Writes the records, in the given order, as a new ADI file at path: the
// header, then each record with the fields its export profile adds (see
// zlog_export::PROFILES; "standard" adds none), UTF-8 without a byte-order
// mark. The whole text is built before the destination is touched and is
// written through a temporary file in its folder. Throws ValueError for an
// extension other than .adi/.adif, a destination that is (links resolved)
// one of the protected paths, an empty list or a record that cannot be
// written, and IoError when the file cannot be written; the destination is
// then left as it was and no temporary file remains.
// Called after each record is built with (records done, records in all).
using ExportProgress = std::function<void(qsizetype done, qsizetype total)>;
// log_dir (when given) is the log store's folder: an .adi file there is
// refused like a protected path, since the store would read it as a month.
void export_adif(const QString &path, const std::vector<QSORecord> &records, const QStringList &protected_paths = {},
                 const QString &profile = QStringLiteral("standard"), const QString &log_dir = {},
                 const ExportProgress &progress = {});

// Number of Unicode code points of a text.
qsizetype code_points(QStringView text);

// Records read from month files in file order, and "<file name>: <error
// text>" for each file that could not be read.
struct LogFiles {
    std::vector<QSORecord> records;
    QStringList errors;
};
// Reads the files as load_recent does (several at once) and touches
// nothing else: safe on any thread.
LogFiles read_log_files(const QStringList &files);

// A long log in two steps (see ADIFLog::load_head): the newest month files
// read, and the older ones only counted.
struct LogHead {
    std::vector<QSORecord> newest; // the newest files' records, in record order
    QStringList newest_errors;     // those files' read errors, in file order
    QStringList older;             // the other files, in order, not read yet
    std::size_t older_records = 0; // what read_log_files(older) gives while they are unchanged
};

// The station log: one ADI file per UTC month in the log folder. Appends,
// loads every month back with provenance, and edits or deletes one record
// in place under a lock file with a copy of the old bytes kept first.
class ADIFLog {
public:
    // log_dir empty: logdata/ under the installation root. Created when missing.
    explicit ADIFLog(const QString &log_dir = {});

    // An append reads this many bytes of the month file's end. Their
    // verdict counts only when they reach back over a record boundary this
    // log found in the same file (by a whole read or an earlier append),
    // proven by the bytes just before it; otherwise the whole file is read.
    static constexpr qint64 TAIL_WINDOW = 64 * 1024;
    // Another size of that first read (tests make it small).
    void set_tail_window(qint64 bytes);

    const QString &log_dir() const { return log_dir_; }
    // One "<file name>: <error text>" per file the last load could not read.
    const QStringList &read_errors() const { return read_errors_; }
    // One text per month move cut short that the last load could not end
    // by itself (the files changed since): which QSO the operator must
    // check, and where. The move stays pending until the files agree.
    const QStringList &move_notices() const { return move_notices_; }

    // log_dir/YYYYMM.adi of the UTC month of the instant (absent: now). A
    // month file that exists under another letter case is that file.
    QString path_for(const std::optional<QDateTime> &now_local = std::nullopt) const;
    // That path, after writing the header into a missing or empty file.
    QString ensure_file(const std::optional<QDateTime> &now_local = std::nullopt);
    // Appends the QSO to its UTC month's file with one write and an fsync;
    // returns the path. Refuses a file whose end is not a complete record.
    QString append(const QSORecord &qso, const std::optional<QDateTime> &now_local = std::nullopt);
    // Every *.adi of the folder, in the order load_recent reads them.
    QStringList month_files() const;
    // The log as load_recent(record order) would give it, in two steps:
    // the newest files are read until they hold `latest` records (or none
    // is left), the older ones only counted; read_log_files(older) followed
    // by newest is then the whole log. read_errors() names the newest
    // files' errors.
    LogHead load_head(qsizetype latest);
    // path empty: every *.adi of the folder. limit none: all records.
    std::vector<QSORecord> load_recent(const QString &path = {}, std::optional<qsizetype> limit = 50,
                                       bool record_order = false);
    // Replaces (or, with none, deletes) the loaded record original; returns
    // the path of the edit copy or of the month-move folder.
    QString modify(const QSORecord &original, const std::optional<QSORecord> &replacement);

private:
    QString move_month(const QString &source, const QByteArray &source_bytes, const QByteArray &new_source,
                       const QByteArray &record_text, std::span<const AdifByteField> record_fields,
                       const QString &target);
    QString month_file(const QString &file_name) const;
    // Ends every month move that a crash cut short: a move whose target was
    // written but not its source is finished, so that each QSO is in exactly
    // one month file. Failures are logged; a move the files no longer agree
    // with is left pending and named in move_notices().
    void recover_month_moves();

    QString log_dir_;
    QStringList read_errors_;
    QStringList move_notices_;
    qint64 tail_window_ = TAIL_WINDOW;
    // Record boundaries found in month files, for the next append's check.
    std::shared_ptr<EndMarks> end_marks_;
};

} // namespace ravelk
