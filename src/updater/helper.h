#pragma once
// The update helper: a copy of the installed program started from a stage
// folder after the program has ended. It backs the installation up,
// replaces the release files one by one, rolls everything back on any
// failure, and restarts the program with a one-time token.
#include "core/json.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <sys/types.h>

namespace ravelk::updater {

// [stage, root, pid] → 0 applied and restart confirmed, 1 failed (nothing
// or everything rolled back), 2 applied but the restart not confirmed.
int helper_main(const QStringList &arguments);

// Applies the staged release; returns the backup folder. Throws (after the
// rollback) on failure.
QString apply_update(const QString &stage, const QString &root, const QString &current_version);

// The settings migration hook; settings schema 1 needs nothing.
void migrate_settings(const QString &root, const QString &old_version, const QString &new_version);

// Copies source over target through target + ".update-tmp" with its file
// times and mode; a refused replacement is tried again every 0.1 s, 50
// times in all.
void atomic_copy(const QString &source, const QString &target);

struct Restarted {
    pid_t pid = -1;
    QString token;
};
// Starts the installed program with RAVELK_RESTART_TOKEN set.
Restarted restart_application(const QString &root);
// Waits for var/restart-ready.json with the process's token.
Json confirm_restart(const QString &root, const Restarted &process, double timeout_s = 45);

// Test seam: called with each managed file's target before it is replaced.
void set_replace_hook(std::function<void(const QString &target)> hook);
// Test seam: called with the payload folder once the managed files are
// extracted, before they are checked against the manifest.
void set_extracted_hook(std::function<void(const QString &payload)> hook);
// An apply that was cut off (power loss, kill) after its backup: every
// stage whose journal still says "backed_up" has its installation put back
// from that backup, and its journal says "rolled_back". Run under the
// installation lock, by the helper and at start-up. Returns the number of
// installations rolled back.
int recover_interrupted_updates(const QString &root);
// How the helper shows its outcome (default: the program's prompts, with a
// display of its own when it can have one).
void set_helper_message(std::function<void(const QString &title, const QString &text)> show);

} // namespace ravelk::updater
