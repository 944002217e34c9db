#include "logbook/log_delete.h"

#include "core/diagnostics.h"
#include "core/error.h"
#include "core/i18n.h"
#include "logbook/backup.h"
#include "logbook/log_files.h"

#include <QDir>
#include <QFileInfo>
#include <sys/stat.h>
#include <vector>

namespace ravelk {
namespace {

namespace lf = log_files;

[[noreturn]] void changed(const QString &log_dir) { throw IoError(tr("v117.delete_changed"), log_dir); }
[[noreturn]] void backup_failed(const QString &log_dir) { throw IoError(tr("v117.backup_failed"), log_dir); }

} // namespace

LogSnapshot snapshot(const QString &log_dir)
{
    LogSnapshot result;
    const QDir dir(log_dir);
    for (const QString &name : dir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (!name.endsWith(QStringLiteral(".adi"), Qt::CaseInsensitive))
            continue;
        const QString path = dir.filePath(name);
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            changed(log_dir);
        result[name] = lf::sha256_hex(lf::read_all(path));
    }
    return result;
}

std::optional<QString> delete_all_qso_logs(const QString &log_dir, const LogSnapshot &expected)
{
    // 1. The logs must be those the user confirmed.
    if (snapshot(log_dir) != expected)
        changed(log_dir);
    // 2. Nothing to delete.
    if (expected.empty())
        return std::nullopt;

    // 3. A verified backup first.
    const std::optional<QString> zip = create_log_backup(log_dir);
    if (!zip)
        backup_failed(log_dir);
    // 4. The backup holds every confirmed log, byte for byte.
    try {
        const auto members = verify_zip(*zip);
        for (const auto &[name, digest] : expected) {
            bool found = false;
            for (const auto &member : members)
                if (member.first == name && member.second == digest)
                    found = true;
            if (!found)
                backup_failed(log_dir);
        }
    } catch (const IoError &) {
        backup_failed(log_dir);
    }
    // 5. Nothing changed meanwhile.
    if (snapshot(log_dir) != expected)
        changed(log_dir);

    // 6. Move the logs into a staging folder.
    const QDir dir(log_dir);
    const QString backups = dir.filePath(QStringLiteral("backups"));
    QString staging;
    do {
        staging = QDir(backups).filePath(QStringLiteral(".delete-") + lf::random_hex(16));
    } while (QFileInfo::exists(staging));
    lf::make_dirs(staging);
    std::vector<QString> moved;
    try {
        for (const auto &entry : expected) {
            lf::replace(dir.filePath(entry.first), QDir(staging).filePath(entry.first));
            moved.push_back(entry.first);
        }
    } catch (const Error &error) {
        // Put back what was moved, newest first. The staging folder goes
        // only when it is empty: a log that could not be put back stays there.
        QStringList stranded;
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
            try {
                lf::replace(QDir(staging).filePath(*it), dir.filePath(*it));
            } catch (const Error &) {
                stranded << *it;
            }
        }
        if (stranded.isEmpty() && QDir().rmdir(staging))
            throw;
        diagnostics::event("update", QStringLiteral("Delete-all rollback left logs in ") + staging,
                           stranded.join(QStringLiteral(", ")));
        throw IoError(error.text() + QStringLiteral("\n") + QDir::toNativeSeparators(staging), staging);
    }

    // 7. Remove the staging folder, ignoring errors.
    QDir(staging).removeRecursively();
    return zip;
}

} // namespace ravelk
