#pragma once
// The log-backup settings: back up on exit, back up after every N newly
// logged QSOs, and a button that backs up at once.
#include <QDialog>
#include <functional>

class QCheckBox;
class QPushButton;
class QSpinBox;

namespace ravelk {

class ConfigStore;

class BackupDialog : public QDialog {
    Q_OBJECT
public:
    BackupDialog(ConfigStore &store, std::function<void()> backup_now, QWidget *parent = nullptr);

    // Save: stores the three values; a failed save is shown and the dialog
    // stays open.
    void save();

    QCheckBox *on_exit = nullptr;
    QCheckBox *every = nullptr;
    QSpinBox *count = nullptr;
    QPushButton *backup_button = nullptr;

private:
    ConfigStore &store_;
    std::function<void()> backup_now_;
};

} // namespace ravelk
