#pragma once
// The update storage: the lease that keeps preparation, helper and
// retention apart, the owner marker that protects a prepared stage, the
// retention of var/updates/ and var/backups/, and the tidying of files that
// older releases left at the top of the installation.
#include "core/error.h"
#include "core/json.h"

#include <QString>
#include <functional>
#include <optional>

namespace ravelk::updater {

// A scoped lease on var/update-storage.lock of an installation: an
// exclusive, non-blocking lock on the whole file, tried every 0.1 s until
// timeout_s has passed (0: one attempt). Throws IoError "Linked storage
// lock" for a linked lock file or var/, StorageBusy "Updater/storage cleanup
// is running" when not obtained.
class StorageLease {
public:
    explicit StorageLease(const QString &root, double timeout_s = 0);
    ~StorageLease();
    StorageLease(const StorageLease &) = delete;
    StorageLease &operator=(const StorageLease &) = delete;

private:
    int fd_ = -1;
};

// The creation time of a process as the 22nd field of its status line
// (clock ticks since boot); none when it cannot be read.
std::optional<QString> process_start_time(qint64 pid);
// {pid, start} of the calling process. Throws IoError "Cannot identify
// update preparation process".
Json owner_marker();
// The stage's preparing process still runs (its request's owner marker
// names a living process).
bool owner_protects(const QString &stage);
// A helper started from this stage still runs. Throws StorageBusy when the
// running processes cannot be inspected.
bool helper_protects(const QString &stage);

// Storage retention: one update generation, two backup generations, each
// kept as a verified ZIP; then the log backups are pruned. Returns
// {"updates": {"kept", "removed"}, "backups": {"kept", "removed"}}.
Json maintain_storage(const QString &root);

// Moves an old root manifest into var/backups/legacy_manifest_<hex>/ once
// it is proven to belong to an older release of this installation.
void retire_legacy_manifest(const QString &root, const QString &current_version);
// Deletes the root copy of the distribution terms when it equals docs/'s.
void retire_compatibility_terms(const QString &root);

// Called once an archive has been written and tested, before its members
// are compared with the folder again (tests change a member there).
void set_archive_written_hook(std::function<void(const QString &folder)> hook);

} // namespace ravelk::updater
