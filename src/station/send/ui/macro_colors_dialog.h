#pragma once
// The colour dialog of the macro buttons, and the styling of the buttons
// from the stored setting.
#include "station/send/macro_colors.h"

#include <QDialog>
#include <array>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace ravelk {

class ConfigStore;

// Styles the nine buttons, F1 to F9, from ui.macro_colors (null: absent).
void apply_macro_colors(const std::array<QPushButton *, 9> &buttons, const Json *settings);

class MacroColorsDialog : public QDialog {
    Q_OBJECT
public:
    MacroColorsDialog(ConfigStore &store, QWidget *parent = nullptr);

    // Opens the colour chooser for a field; tests replace it. Returns the
    // chosen colour, or an empty text when cancelled.
    static std::function<QString(QWidget *parent, const QString &start)> &color_chooser();

    QComboBox *preset_list = nullptr;
    QWidget *name_row = nullptr;
    QLineEdit *name_edit = nullptr;
    std::array<QLineEdit *, 9> text_fields{};
    std::array<QLineEdit *, 9> background_fields{};
    std::array<QPushButton *, 9> text_samples{};
    std::array<QPushButton *, 9> background_samples{};
    QPushButton *save_button = nullptr;
    QPushButton *cancel_button = nullptr;

    const macro_colors::Editor &editor() const { return editor_; }

    void _labels();
    void _load();
    void _rename(const QString &text);
    void _preview(QLineEdit *field, QPushButton *sample);
    void _pick(QLineEdit *field);
    macro_colors::Preset _current() const;
    bool _dirty() const;
    bool _discard_ok();
    void _change(int index);
    void _save();
    void reject() override;

private:
    ConfigStore &store_;
    macro_colors::Editor editor_;
    bool loading_ = false;
};

} // namespace ravelk
