#pragma once
// The log ZIP backup of the log folder, with its reports: after every N
// QSOs, when the program closes and from the Log menu.
#include "core/json.h"

#include <QString>
#include <functional>

class QWidget;

namespace ravelk {

class ConfigStore;

class LogBackup {
public:
    LogBackup(ConfigStore &store, QString log_dir, std::function<QWidget *()> dialog_parent,
              std::function<void(const QString &, int)> show_status);

    // One backup on the calling thread. False only when the backup failed;
    // with `manual` the outcome is also shown in a message box.
    bool backup_logs(bool manual = false);

private:
    ConfigStore &store_;
    QString log_dir_;
    std::function<QWidget *()> dialog_parent_;
    std::function<void(const QString &, int)> show_status_;
};

} // namespace ravelk
