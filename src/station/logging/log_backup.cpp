/*
 * Packs the log folder into a ZIP archive and tells the operator how it went. A run creates the
 * archive first, then sets the stored count of pending QSOs to zero and saves the settings, and
 * reports last. A run that fails or finds nothing to pack returns before the count is touched, so
 * the QSOs counted so far stay counted.
 */
#include "station/logging/log_backup.h"

#include "core/config.h"
#include "core/error_text.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/station_settings.h"
#include "core/ui/prompts.h"
#include "logbook/backup.h"

#include <QFileInfo>
#include <optional>

namespace ravelk {

namespace {

// Keys of the texts shown here.
const char *const BACKUP_TITLE = "ui.f9dba065577dd6a4";      // "Log backup"
const char *const BACKUP_FAILED = "ui.77ce740f953c5157";     // "Backup failed. Source logs are preserved.\n{0}"
const char *const NOTHING_TO_BACK_UP = "ui.b60b79f592617bb5";
const char *const COUNT_NOT_SAVED = "ui.392047a64a641755";   // "{0}{1}\nCould not save the count setting: {2}"
const char *const BACKUP_KEPT = "ui.248e03bd37c52285";       // "Backup already saved: "
const char *const BACKUP_SAVED_STATUS = "ui.0e4c5f67e02d013e"; // "Backup saved: "
const char *const BACKUP_SAVED_BOX = "ui.ca0b6e04451c0fa1";  // "Backup saved.\n{0}"

} // namespace

LogBackup::LogBackup(ConfigStore &store, QString log_dir, std::function<QWidget *()> dialog_parent,
                     std::function<void(const QString &, int)> show_status)
    : store_(store), log_dir_(std::move(log_dir)), dialog_parent_(std::move(dialog_parent)),
      show_status_(std::move(show_status))
{
}

bool LogBackup::backup_logs(bool manual)
{
    // Asked for on each run instead of being kept; without a callback the boxes simply have no
    // parent.
    QWidget *parent = dialog_parent_ ? dialog_parent_() : nullptr;
    const QString title = ravelk::tr(BACKUP_TITLE);
    std::optional<QString> zip;
    try {
        zip = create_log_backup(log_dir_);
    } catch (const std::exception &e) {
        prompts().warning(parent, title, format(ravelk::tr(BACKUP_FAILED), error_text(e)));
        return false;
    }
    // No archive and no exception means there was nothing to pack. That counts as success, and
    // only a manual run mentions it.
    if (!zip) {
        if (manual)
            prompts().information(parent, title, ravelk::tr(NOTHING_TO_BACK_UP));
        return true;
    }
    // Only reached once the archive exists, so a failed backup never loses the count.
    BackupPreferences::store_pending_qsos(store_.data, 0);
    try {
        store_.save();
    } catch (const std::exception &e) {
        // The archive is already written, so a failed save is a warning that names it, and the run
        // still returns true.
        prompts().warning(parent, title,
                          format(ravelk::tr(COUNT_NOT_SAVED), ravelk::tr(BACKUP_KEPT), *zip, error_text(e)));
    }
    // The status line gets the bare file name, while the manual box shows the whole path.
    if (show_status_)
        show_status_(ravelk::tr(BACKUP_SAVED_STATUS) + QFileInfo(*zip).fileName(), 10000);
    if (manual)
        prompts().information(parent, title, format(ravelk::tr(BACKUP_SAVED_BOX), *zip));
    return true;
}

} // namespace ravelk
