#pragma once
// Shared pieces of the export tests: the expected files under
// tests/logbook/exports/, error messages and folder listings.
#include "core/error.h"
#include "logbook/adif.h"
#include "support/qso_builder.h"
#include "support/error_of.h"
#include "support/test_support.h"

#include <QDir>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <optional>

namespace ravelk::test
{

// The QSO this program wrote in the expected export files.
inline QSORecord written_qso()
{
    return make_qso("qx1abc")
        .at(utc_at(2024, 1, 31, 15, 30))
        .freq(7'045'000)
        .sent("001")
        .rcvd("45")
        .station("JX1OWN");
}

// The bytes of an expected file under tests/logbook/exports/.
inline QByteArray expected_file(const QString &name)
{
    return read_file(source_dir() + QStringLiteral("/tests/logbook/exports/") + name);
}

// Every entry of a folder, hidden ones included.
inline QStringList folder_entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}


} // namespace ravelk::test
