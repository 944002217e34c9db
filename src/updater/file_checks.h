#pragma once
// Small file-system checks shared by the update helper and the storage
// upkeep: links are never followed, and an item that cannot be examined is
// an error, not an absent item.
#include "logbook/log_files.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <cerrno>
#include <sys/stat.h>

namespace ravelk::updater {

inline QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

inline QString join(const QString &folder, const QString &name)
{
    return QDir(folder).filePath(name);
}

// lstat without following links; false when the item does not exist.
inline bool lstat_of(const QString &path, struct stat &st)
{
    if (::lstat(native(path).constData(), &st) == 0)
        return true;
    if (errno == ENOENT || errno == ENOTDIR)
        return false;
    log_files::raise_errno(path);
}

inline bool is_link(const QString &path)
{
    struct stat st {};
    return lstat_of(path, st) && S_ISLNK(st.st_mode);
}

inline bool is_regular_file(const QString &path)
{
    struct stat st {};
    return lstat_of(path, st) && S_ISREG(st.st_mode);
}

} // namespace ravelk::updater
