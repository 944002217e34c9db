#pragma once
// Small helpers shared by the test executables.
#include "support/timing.h"

#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <string>

namespace ravelk::test {

// Folder of the source tree (for fixtures under tests/).
QString source_dir();
// Reads a whole file as bytes; empty when missing.
QByteArray read_file(const QString &path);
// Writes bytes to a file, creating parent folders.
void write_file(const QString &path, const QByteArray &bytes);

} // namespace ravelk::test
