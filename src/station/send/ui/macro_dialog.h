#pragma once
// The macro editor: the nine F1-F9 macros in a table, the built-in
// templates, and SENT with its Fixed flag; accepted only by a good save.
#include "station/send/macro_editor.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace ravelk {

class ConfigStore;

class MacroDialog : public QDialog {
    Q_OBJECT
public:
    MacroDialog(ConfigStore &store, QWidget *parent = nullptr);

    // The rows as the table holds them now.
    std::vector<MacroRow> table_rows() const;

    QComboBox *template_list = nullptr;
    QPushButton *apply_button = nullptr;
    QTableWidget *table = nullptr;
    QLabel *template_help = nullptr;
    QLineEdit *sent_edit = nullptr;
    QCheckBox *fixed_box = nullptr;
    QPushButton *save_button = nullptr;
    QPushButton *cancel_button = nullptr;

    void _update_template_help();
    void _apply_template();
    void _save();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void fill_table();
    ConfigStore &store_;
    MacroEditor editor_;
};

} // namespace ravelk
