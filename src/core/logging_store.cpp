/*
 * Appends time-stamped lines to a text file chosen by the JST date. The constructor settles the
 * folder; after that each call works out its path anew, so the file changes by itself at JST
 * midnight. ensure_file() and append() both go through write_line(), which opens and closes the
 * file each time, so no handle is kept between calls.
 */
#include "core/logging_store.h"

#include "core/error.h"
#include "core/paths.h"
#include "core/timebase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ravelk {
namespace {

const QByteArray BOM = QByteArrayLiteral("\xEF\xBB\xBF");

QString right_stripped(const QString &text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    return text.left(end);
}

// Writes `bytes` to a file that does not exist yet, prefixed by the mark;
// appends them when it exists. Creation is exclusive, so only the creator
// writes the mark.
void write_line(const QString &path, const QByteArray &bytes, bool only_create)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        // flush() empties QFile's buffer here, so that a full disk is reported as an IoError
        // instead of going unnoticed when the file closes.
        if (file.write(BOM + bytes) != BOM.size() + bytes.size() || !file.flush())
            throw IoError(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()), path);
        return;
    }
    if (only_create) {
        // An existing regular file is the expected outcome; anything else at that path, such as a
        // folder, is an error.
        if (QFileInfo(path).isFile())
            return;
        throw IoError(QStringLiteral("Cannot create %1: %2").arg(path, file.errorString()), path);
    }
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        throw IoError(QStringLiteral("Cannot open %1: %2").arg(path, file.errorString()), path);
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw IoError(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()), path);
}

} // namespace

TranscriptLogger::TranscriptLogger(const QString &log_dir)
{
    if (log_dir.isEmpty()) {
        dir_ = paths::ensure_runtime_dirs().logdata;
        return;
    }
    dir_ = QDir(log_dir).absolutePath();
    QFileInfo info(dir_);
    if (info.exists() && !info.isDir())
        throw IoError(QStringLiteral("Not a directory: ") + dir_, dir_);
    if (!QDir().mkpath(dir_))
        throw IoError(QStringLiteral("Cannot create directory: ") + dir_, dir_);
}

QDateTime TranscriptLogger::jst_time(const std::optional<QDateTime> &now) const
{
    // An invalid date counts as no time given.
    if (now && now->date().isValid())
        return timebase::in_zone(*now, timebase::JST);
    return QDateTime::currentDateTimeUtc().toTimeZone(timebase::JST);
}

QString TranscriptLogger::path_for(const std::optional<QDateTime> &now) const
{
    const QDateTime jst = jst_time(now);
    return QDir(dir_).filePath(jst.date().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("_all.txt"));
}

QString TranscriptLogger::ensure_file(const std::optional<QDateTime> &now) const
{
    const QString path = path_for(now);
    write_line(path, {}, true);
    return path;
}

QString TranscriptLogger::append(const QString &content, const std::optional<QDateTime> &now) const
{
    // The time is read once, so the stamp and the file name agree even when midnight passes during
    // the call.
    const QDateTime jst = jst_time(now);
    const QString path = path_for(jst);
    // Line breaks inside content stay, so one record may span several lines with a single stamp.
    const QString line = jst.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" | ") +
                         right_stripped(content) + QStringLiteral("\r\n");
    write_line(path, line.toUtf8(), false);
    return path;
}

} // namespace ravelk
