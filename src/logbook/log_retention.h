#pragma once
// Pruning of logdata/backups/: three ZIP snapshots and three edit copies
// per monthly log are kept, each kept one verified before anything goes.
#include <QString>

namespace ravelk {

// Under the log-storage lock; returns the number of files removed. Throws
// IoError on a linked folder, an invalid managed entry or a damaged kept
// backup, and then removes nothing.
int prune_log_backups(const QString &log_dir);

// prune_log_backups that never throws: a failure becomes the diagnostics
// line "Log backup cleanup failed: <error>" (category update).
void prune_after_success(const QString &log_dir);

} // namespace ravelk
