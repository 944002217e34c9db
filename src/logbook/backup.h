#pragma once
// Keeping the QSO logs safe on disk: the write probe of the log folder,
// the process-wide log-storage lock and the verified ZIP snapshot of all
// logs and daily transcripts.
#include "core/error.h"

#include <QString>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace ravelk {

// Creates the log folder with its parents when missing, then proves that a
// file can be created, written, flushed to disk and removed there (a probe
// file ".ravelk-write-<random>" holding "RAVELK write check" and a line feed,
// removed also when writing it failed). Throws IoError naming the failing
// path; nothing is left behind.
void check_log_writable(const QString &log_dir);

// The one re-entrant log-storage lock of the process. Taken by snapshots,
// edits and pruning, on the GUI thread and on the storage-retention thread.
std::recursive_mutex &log_storage_mutex();

// Runs an operation while holding the log-storage lock; arguments and
// result pass through unchanged.
template <typename F, typename... Args>
decltype(auto) log_storage_locked(F &&operation, Args &&...args)
{
    std::lock_guard guard(log_storage_mutex());
    return std::forward<F>(operation)(std::forward<Args>(args)...);
}

// Zips every *.adi (any letter case) and every *_all.txt directly in the log
// folder into backups/RAVELK_logs_<local stamp>_<8 hex>.zip through a
// verified, fsynced temporary file, then prunes the backups. None when the
// folder holds no such file. Throws IoError; nothing is left on failure.
std::optional<QString> create_log_backup(const QString &log_dir);

// One file to be written into a ZIP: its name inside the archive, the file
// it is read from, and whether it is stored as it is (else deflated at
// level 6). The file's modification time goes with it; a time before 1980
// is written as the earliest time a ZIP entry can hold.
struct ZipMember {
    QString name;
    QString source;
    bool store = false;
};

// Writes the members, in order, into a new ZIP at zip_path (an existing file
// there is replaced), UTF-8 names, ZIP64 where needed, no folder entries.
// Throws IoError with the ZIP writer's error; the file may then be left
// half-written for the caller to remove. Neither tests nor flushes it.
void write_zip(const QString &zip_path, const std::vector<ZipMember> &members);

// A ZIP member that failed its checksum test.
class ZipChecksumError : public IoError {
public:
    using IoError::IoError;
};

// Tests every member of a ZIP by reading it to its end (so that its CRC is
// checked) and returns the SHA-256 of each member by name. Throws IoError
// (the ZIP reader's error) for a file that is not a readable ZIP, and
// ZipChecksumError "バックアップZIPの検証に失敗しました。" for a member
// that fails its check.
std::vector<std::pair<QString, QString>> verify_zip(const QString &zip_path);

} // namespace ravelk
