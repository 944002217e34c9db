#pragma once
// The HAMLOG (version 5) record of a QSO: 15 fields in Japan Standard Time
// and CP932 text, and the CSV file of such records.
#include "logbook/adif.h"

#include <QString>
#include <QStringList>
#include <array>
#include <vector>

namespace ravelk::hamlog_csv
{

// The HAMLOG fields, in order; also the labels of the row's messages.
inline constexpr std::array<const char *, 15> FIELDS = {"Call", "Date", "Time",     "RSTs",     "RSTr",
                                                        "Freq", "Mode", "Code",     "GL",       "QSL",
                                                        "Name", "QTH",  "Remarks1", "Remarks2", "DX"};
// Largest size of each remark in CP932 bytes.
inline constexpr int MAX_REMARK_BYTES = 56;

// The 15 fields of the QSO. Throws ValueError (a Japanese source text, the
// formatted ones translated by tr's templates) for a QSO without callsign,
// time or frequency, and for a field holding a line break, a character
// CP932 cannot hold or a remark above 56 bytes.
QStringList hamlog_row(const QSORecord &qso, bool include_station = true);

// Writes the records as a HAMLOG CSV file (no header row, every field
// quoted, CR LF, CP932) at path, through a temporary file in its folder.
// Throws ValueError for an extension other than .csv, a destination that is
// (links resolved) one of the protected paths, an empty list or a record
// hamlog_row refuses, before anything is written; IoError when writing
// fails, the destination then left as it was.
void export_hamlog(const QString &path, const std::vector<QSORecord> &records,
                   const QStringList &protected_paths = {}, bool include_station = true,
                   const ExportProgress &progress = {});

} // namespace ravelk::hamlog_csv
