#pragma once
// The logbook's read-only data tables, embedded under ravelk/data/.
#include <QByteArray>
#include <QString>

namespace ravelk::logbook_data {

// Registers the embedded tables (a static library's resources must be
// registered by hand); safe to call from any thread, any number of times.
void ensure_registered();

// Reads a table; path is a resource path (":/ravelk/data/…") or a file.
// Throws IoError when it cannot be read.
QByteArray read(const QString &path);

} // namespace ravelk::logbook_data
