#pragma once
// The QSO log list (every QSO of every month, newest first) with its
// editor, delete and the guarded delete-all, and the editor of one QSO.
// Both change the log only through the log store and the delete-all
// operation.
#include "logbook/adif.h"

#include <QDialog>
#include <QString>
#include <QTimeZone>
#include <functional>
#include <map>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace ravelk {

class QSOLogModel;

class QSOEditDialog : public QDialog {
    Q_OBJECT
public:
    explicit QSOEditDialog(const QSORecord &record, QWidget *parent = nullptr);

    // Save: reads the fields; a fault is shown in a warning and the dialog
    // stays open.
    void save();

    QSORecord record;
    std::optional<QSORecord> result_record;
    QString zone_name;
    QTimeZone zone;
    std::map<QString, QLineEdit *> fields;
};

class QSOLogDialog : public QDialog {
    Q_OBJECT
public:
    explicit QSOLogDialog(ADIFLog &adif, QWidget *parent = nullptr);

    void reload();
    std::optional<QSORecord> selected() const;
    void selection_changed();
    void edit_selected();
    void delete_selected();
    void delete_all();
    bool apply_change(const QSORecord &original, const std::optional<QSORecord> &replacement);

    // Asks the consent of delete-all (the dialog with its check box); tests
    // replace it.
    std::function<bool(QWidget *parent, int count, int files)> ask_consent;
    // Runs the editor of one record; gives the edited copy or none. Tests
    // replace it.
    std::function<std::optional<QSORecord>(const QSORecord &record, QWidget *parent)> run_editor;

    QSOLogModel *model = nullptr;
    QTableView *table = nullptr;
    QPushButton *edit_button = nullptr;
    QPushButton *delete_button = nullptr;
    QPushButton *refresh_button = nullptr;
    QLabel *note = nullptr;
    QPushButton *delete_all_button = nullptr;
    QCheckBox *delete_all_enable = nullptr;

signals:
    void changed();

protected:
    void showEvent(QShowEvent *event) override;

private:
    ADIFLog &adif_;
};

// The consent dialog of delete-all: true when Continue was pressed with the
// box ticked.
bool ask_delete_all_consent(QWidget *parent, int count, int files);

} // namespace ravelk
