#pragma once
// Reading one month file of the log into its QSOs: the file's bytes are
// scanned in place, and only the values a QSO keeps become texts.
#include "logbook/adif.h"
#include "logbook/log_files.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>
#include <string_view>
#include <vector>

namespace ravelk::month_reader {

struct MonthFile {
    std::vector<QSORecord> records; // the records with a CALL, with provenance
    QString error;                  // "<file name>: <error text>" when it could not be read
    // A file that was read: its bytes as read (shared, not copied), the
    // file as it was opened, and the byte offset in the file just after
    // its last <EOR> or <EOH> (after the byte-order mark, or 0, without
    // one), a record boundary; -1 when the file could not be read.
    QByteArray bytes;
    log_files::FileStamp stamp;
    qint64 boundary = -1;
};

// Reads the file as the log store loads it (one read of the file); a
// missing file gives nothing. Bytes that are not UTF-8 are refused naming
// the byte, its position in the file and the remedy.
// Values whose length the file counted in bytes (see record_spans) are
// noted in the diagnostics, once per file content.
MonthFile read_month_file(const QString &file);

// QSO_DATE YYYYMMDD and TIME_ON's first six characters padded with "0", as
// UTC; none when either is missing (null) or they hold no valid time.
std::optional<QDateTime> qso_time(const std::string_view *date, const std::string_view *time);

} // namespace ravelk::month_reader
