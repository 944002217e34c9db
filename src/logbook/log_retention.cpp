/*
 * Thins out the backups folder while holding the log-storage lock. Names that match a managed
 * pattern are sorted into groups, one for the ZIP snapshots and one for each log's copies, and
 * each group is ordered by age. Names to delete are only collected while the newest backups are
 * being verified, so a failed check ends the run before the first removal. prune_after_success
 * runs the same work but turns its exceptions into diagnostics.
 */
#include "logbook/log_retention.h"

#include "core/diagnostics.h"
#include "core/error.h"
#include "logbook/backup.h"
#include "logbook/log_files.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <map>
#include <sys/stat.h>
#include <vector>

namespace ravelk {
namespace {

namespace lf = log_files;

struct Entry {
    QString name;
    qint64 mtime_ns;
};

const QString SNAPSHOTS = QStringLiteral("\x01snapshots"); // no file name starts so

} // namespace

int prune_log_backups(const QString &log_dir)
{
    std::lock_guard storage(log_storage_mutex());

    // 1. Linked folders are refused.
    const QString backups = QDir(log_dir).filePath(QStringLiteral("backups"));
    if (lf::is_link(QDir(log_dir).absolutePath()) || lf::is_link(backups))
        throw IoError(QStringLiteral("Linked log backup directory"), backups);
    if (!QFileInfo::exists(backups))
        return 0;

    // 2. The managed entries, by group.
    static const QRegularExpression snapshot_re(
        QStringLiteral("^RAVELK_logs_[0-9]{8}_[0-9]{6}_[0-9a-f]{8}\\.zip$"));
    // The log's name is captured as the group: 202401.adi.20240203_101500_0a1b2c3d.bak belongs to
    // 202401.adi. Case is kept, so 202401.ADI is a group of its own.
    static const QRegularExpression copy_re(
        QStringLiteral("^([0-9]{6}\\.[aA][dD][iI])\\.[0-9]{8}_[0-9]{6}_[0-9a-f]{8}\\.bak$"));
    std::map<QString, std::vector<Entry>> groups;
    const QDir dir(backups);
    for (const QString &name : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        QString group;
        if (snapshot_re.match(name).hasMatch()) {
            group = SNAPSHOTS;
        } else if (const auto m = copy_re.match(name); m.hasMatch()) {
            group = m.captured(1);
        } else {
            // Files with other names are neither counted nor removed.
            continue;
        }
        struct stat st {};
        const QByteArray path = QFile::encodeName(dir.filePath(name));
        // lstat does not follow links, so a link with a managed name stops the run.
        if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            throw IoError(QStringLiteral("Invalid log backup: ") + name, dir.filePath(name));
        groups[group].push_back({name, qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec});
    }

    // 3. The three newest of each group are verified before anything goes.
    std::vector<QString> marked;
    for (auto &[group, entries] : groups) {
        // Newest first, with equal times settled by name so that the order is fixed. Of five
        // entries, 0 to 2 stay and 3 and 4 go.
        std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
            if (a.mtime_ns != b.mtime_ns)
                return a.mtime_ns > b.mtime_ns;
            return a.name > b.name;
        });
        // Nothing would be removed from such a group, so it is not verified either.
        if (entries.size() <= 3)
            continue;
        for (size_t i = 0; i < 3; ++i) {
            const QString path = dir.filePath(entries[i].name);
            if (group == SNAPSHOTS) {
                try {
                    // Thrown into the handler just below, so an empty ZIP gives the same IoError
                    // as a damaged one.
                    if (verify_zip(path).empty())
                        throw ZipChecksumError(QStringLiteral("empty"), path);
                } catch (const ZipChecksumError &) {
                    throw IoError(QStringLiteral("Invalid log backup ZIP: ") + entries[i].name, path);
                }
            } else {
                // Called only for its exceptions; the text is not used.
                lf::checked_file_text(lf::read_all(path));
            }
        }
        for (size_t i = 3; i < entries.size(); ++i)
            marked.push_back(entries[i].name);
    }

    // 4. Only now: remove.
    int removed = 0;
    for (const QString &name : marked) {
        const QString path = dir.filePath(name);
        // Looked at again, since the entry may have been replaced since the scan.
        if (lf::is_link(path))
            throw IoError(QStringLiteral("Linked log backup: ") + name, path);
        lf::remove_file(path);
        diagnostics::event("update", QStringLiteral("Removed old log backup ") + name);
        ++removed;
    }
    return removed;
}

void prune_after_success(const QString &log_dir)
{
    try {
        prune_log_backups(log_dir);
    } catch (const Error &e) {
        // The exception ends here, so the caller carries on without learning of the failure.
        diagnostics::event("update", QStringLiteral("Log backup cleanup failed"), e.text());
    } catch (const std::exception &e) {
        diagnostics::event("update", QStringLiteral("Log backup cleanup failed"), QString::fromLocal8Bit(e.what()));
    }
}

} // namespace ravelk
