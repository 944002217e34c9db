/*
 * Edits the colour presets of the nine macro buttons and applies stored colours to the buttons
 * themselves. The dialog keeps its working state in editor_: _load copies the shown preset into
 * the fields, _current reads the fields back, and _save gives that result to the editor together
 * with the store. Every change of a colour field, typed or set by code, runs through _preview.
 * Switching presets or leaving the dialog first compares the fields with the editor, so unsaved
 * edits are dropped only after a question.
 */
#include "station/send/ui/macro_colors_dialog.h"

#include "core/config.h"
#include "core/error_text.h"
#include "core/i18n.h"
#include "core/ui/prompts.h"

#include <QColorDialog>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace ravelk {

void apply_macro_colors(const std::array<QPushButton *, 9> &buttons, const Json *settings)
{
    // A null settings pointer is passed straight on, so the styles for an absent setting come from
    // button_styles. Null buttons are skipped without shifting the others.
    const auto styles = macro_colors::button_styles(settings);
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i])
            buttons[i]->setStyleSheet(styles[i]);
}

std::function<QString(QWidget *, const QString &)> &MacroColorsDialog::color_chooser()
{
    // The function lives in a static and is returned by reference, so assigning to it replaces the
    // chooser for every later dialog in the process.
    static std::function<QString(QWidget *, const QString &)> chooser = [](QWidget *parent, const QString &start) {
        const QColor chosen = QColorDialog::getColor(QColor(start), parent, ravelk::tr("colors.title"));
        return chosen.isValid() ? chosen.name(QColor::HexRgb) : QString();
    };
    return chooser;
}

MacroColorsDialog::MacroColorsDialog(ConfigStore &store, QWidget *parent)
    : QDialog(parent), store_(store), editor_(store)
{
    setWindowTitle(ravelk::tr("colors.title"));
    setModal(true);
    resize(640, 600);
    auto *layout = new QVBoxLayout(this);

    preset_list = new QComboBox(this);
    layout->addWidget(preset_list);

    name_row = new QWidget(this);
    auto *name_layout = new QHBoxLayout(name_row);
    name_layout->setContentsMargins(0, 0, 0, 0);
    name_layout->addWidget(new QLabel(ravelk::tr("colors.name"), name_row));
    name_edit = new QLineEdit(name_row);
    name_edit->setMaxLength(macro_colors::NAME_LIMIT);
    name_layout->addWidget(name_edit, 1);
    layout->addWidget(name_row);

    auto *note = new QLabel(ravelk::tr("colors.note"), this);
    note->setWordWrap(true);
    layout->addWidget(note);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto *grid_host = new QWidget;
    auto *grid = new QGridLayout(grid_host);
    grid->setAlignment(Qt::AlignTop);
    const QString text_heading = ravelk::tr("colors.text");
    const QString background_heading = ravelk::tr("colors.background");
    grid->addWidget(new QLabel(text_heading), 0, 1, 1, 2);
    grid->addWidget(new QLabel(background_heading), 0, 3, 1, 2);
    // The pattern also accepts unfinished input such as "#1F", since a stricter one would block
    // typing. Whether the text is a complete colour is decided by macro_colors::color in _preview.
    static const QRegularExpression typing(QStringLiteral("#[0-9A-Fa-f]{0,6}"));
    for (int i = 0; i < 9; ++i) {
        const QString key = QStringLiteral("F%1").arg(i + 1);
        grid->addWidget(new QLabel(key), i + 1, 0);
        // Called twice per row: column 1 fills grid columns 1 and 2 with the text colour, column 3
        // fills 3 and 4 with the background.
        auto make = [&](int column, const QString &heading, QLineEdit *&field, QPushButton *&sample) {
            field = new QLineEdit;
            field->setMaxLength(7);
            field->setMinimumWidth(95);
            field->setValidator(new QRegularExpressionValidator(typing, field));
            sample = new QPushButton;
            sample->setFixedSize(48, 28);
            sample->setAccessibleName(key + QChar(u' ') + heading);
            grid->addWidget(field, i + 1, column);
            grid->addWidget(sample, i + 1, column + 1);
            // The slots outlive this call, so they hold copies of the two widget pointers and not
            // references to the parameters.
            QLineEdit *f = field;
            QPushButton *s = sample;
            connect(field, &QLineEdit::textChanged, this, [this, f, s] { _preview(f, s); });
            connect(sample, &QPushButton::clicked, this, [this, f] { _pick(f); });
        };
        make(1, text_heading, text_fields[std::size_t(i)], text_samples[std::size_t(i)]);
        make(3, background_heading, background_fields[std::size_t(i)], background_samples[std::size_t(i)]);
    }
    scroll->setWidget(grid_host);
    layout->addWidget(scroll, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_button = new QPushButton(ravelk::tr("colors.cancel"), this);
    save_button = new QPushButton(ravelk::tr("colors.save"), this);
    buttons->addWidget(cancel_button);
    buttons->addWidget(save_button);
    layout->addLayout(buttons);

    // The labels and fields are filled before the list and name signals are connected, so opening
    // the dialog does not count as a preset change. The colour fields are already connected and
    // get their samples painted by _load.
    _labels();
    _load();
    connect(preset_list, &QComboBox::currentIndexChanged, this, [this](int index) { _change(index); });
    connect(name_edit, &QLineEdit::textEdited, this, [this](const QString &text) { _rename(text); });
    connect(save_button, &QPushButton::clicked, this, [this] { _save(); });
    connect(cancel_button, &QPushButton::clicked, this, [this] { reject(); });
}

void MacroColorsDialog::_labels()
{
    // clear and setCurrentIndex would both emit currentIndexChanged, and _change would then run in
    // the middle of rebuilding the list.
    const QSignalBlocker block(preset_list);
    preset_list->clear();
    preset_list->addItems(editor_.labels());
    preset_list->setCurrentIndex(editor_.index);
}

void MacroColorsDialog::_load()
{
    // While this is set, _rename ignores input, so filling the name field cannot be taken for a
    // rename.
    loading_ = true;
    const macro_colors::Preset shown = editor_.shown();
    const bool editable = editor_.editable();
    name_row->setVisible(editable);
    name_edit->setText(shown.name);
    for (std::size_t i = 0; i < 9; ++i) {
        text_fields[i]->setText(shown.colors[i].text);
        background_fields[i]->setText(shown.colors[i].background);
        // Presets that cannot be edited stay readable: the fields become read-only, while the
        // sample buttons, which would open the chooser, are disabled.
        for (QLineEdit *field : {text_fields[i], background_fields[i]})
            field->setReadOnly(!editable);
        for (QPushButton *sample : {text_samples[i], background_samples[i]})
            sample->setEnabled(editable);
    }
    loading_ = false;
}

void MacroColorsDialog::_rename(const QString &text)
{
    if (loading_ || !editor_.editable())
        return;
    editor_.rename(text);
    // The list shows the preset names, so it is rebuilt on each keystroke to follow the name
    // field.
    _labels();
}

void MacroColorsDialog::_preview(QLineEdit *field, QPushButton *sample)
{
    const QString text = field->text();
    if (macro_colors::color(text)) {
        field->setStyleSheet(QString());
        sample->setStyleSheet(QStringLiteral("background: ") + text + QStringLiteral("; border: 1px solid #777;"));
    } else {
        // Only the field is marked. The sample keeps the last valid colour until the text is
        // complete again.
        field->setStyleSheet(QStringLiteral("border: 1px solid #c00000;"));
    }
}

void MacroColorsDialog::_pick(QLineEdit *field)
{
    // An unfinished or wrong text cannot start the chooser, so white is used in its place.
    const QString start = macro_colors::color(field->text()) ? field->text() : QStringLiteral("#FFFFFF");
    const QString chosen = color_chooser()(this, start);
    if (!chosen.isEmpty())
        field->setText(chosen.toUpper());
}

macro_colors::Preset MacroColorsDialog::_current() const
{
    macro_colors::Preset preset;
    preset.name = name_edit->text();
    // Colours are handed on in upper case, so "#ff8000" typed by hand becomes "#FF8000", the same
    // form that _pick writes.
    for (std::size_t i = 0; i < 9; ++i)
        preset.colors[i] = {text_fields[i]->text().toUpper(), background_fields[i]->text().toUpper()};
    return preset;
}

bool MacroColorsDialog::_dirty() const
{
    return editor_.dirty(_current());
}

bool MacroColorsDialog::_discard_ok()
{
    return prompts().question(this, ravelk::tr("colors.title"), ravelk::tr("colors.discard"), false);
}

void MacroColorsDialog::_change(int index)
{
    if (_dirty() && !_discard_ok()) {
        // The list already shows the new entry while editor_.index still holds the old one. With 1
        // being edited and 3 chosen, a refusal puts the list back to 1; the blocker keeps that
        // from calling _change again.
        const QSignalBlocker block(preset_list);
        preset_list->setCurrentIndex(editor_.index);
        return;
    }
    // The editor must switch first, because _labels and _load both read the preset from it.
    editor_.change(index);
    _labels();
    _load();
}

void MacroColorsDialog::_save()
{
    bool saved = false;
    try {
        // Two failures are told apart: an exception is shown with its own text, a false result as
        // invalid input. Both leave the dialog open with the fields untouched.
        saved = editor_.save(store_, _current());
    } catch (const std::exception &error) {
        prompts().warning(this, ravelk::tr("colors.title"), error_text(error));
        return;
    }
    if (!saved) {
        prompts().warning(this, ravelk::tr("colors.title"), ravelk::tr("colors.invalid"));
        return;
    }
    accept();
}

void MacroColorsDialog::reject()
{
    // Escape and the window's close button arrive here as well as Cancel. Having merely selected
    // another preset also counts as unsaved, even when no field was changed.
    if ((_dirty() || editor_.index != editor_.saved.selected) && !_discard_ok())
        return;
    QDialog::reject();
}

} // namespace ravelk
