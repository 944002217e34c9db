#pragma once
// Reading one month file of the log into its QSOs: the file's bytes are
// scanned in place, and only the values a QSO keeps become texts.
#include "logbook/adif.h"

#include <QString>
#include <vector>

namespace ravelk::month_reader {

struct MonthFile {
    std::vector<QSORecord> records; // the records with a CALL, with provenance
    QString error;                  // "<file name>: <error text>" when it could not be read
};

// Reads the file as the log store loads it; a missing file gives nothing.
// Values whose length the file counted in bytes (see record_spans) are
// noted in the diagnostics, once per file content.
MonthFile read_month_file(const QString &file);

} // namespace ravelk::month_reader
