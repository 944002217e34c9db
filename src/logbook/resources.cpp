/*
 * Registers the embedded tables once and reads a table whole, turning open and read failures into
 * IoError.
 */
#include "logbook/resources.h"

#include "core/error.h"

#include <QFile>
#include <QtGlobal>
#include <mutex>

// Q_INIT_RESOURCE cannot be used inside a namespace, so this function stands outside.
static void register_logbook_data() { Q_INIT_RESOURCE(logbook_data); }

namespace ravelk::logbook_data {

void ensure_registered()
{
    static std::once_flag once;
    std::call_once(once, register_logbook_data);
}

QByteArray read(const QString &path)
{
    ensure_registered();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw IoError(file.errorString() + QStringLiteral(": ") + path, path);
    QByteArray bytes = file.readAll();
    // readAll returns what it got without reporting a failure, so the error state is checked
    // afterwards.
    if (file.error() != QFileDevice::NoError)
        throw IoError(file.errorString() + QStringLiteral(": ") + path, path);
    return bytes;
}

} // namespace ravelk::logbook_data
