/*
 * Shows the F1 to F9 macros in a table and saves them together with the SENT value and its fixed
 * flag. editor_ supplies the starting values and the templates, but edits made in the widgets stay
 * there until _save collects them and passes them to the editor and the store. fill_table creates
 * the table items once in the constructor; table_rows and _apply_template then use those same
 * items, so it has to run before either of them.
 */
#include "station/send/ui/macro_dialog.h"

#include "core/config.h"
#include "core/diagnostics.h"
#include "core/error_text.h"
#include "station/window/guarded.h"
#include "core/i18n.h"
#include "core/ui/prompts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

namespace ravelk {
namespace {

// The values are table column numbers, so their order must match the header labels and the column
// count given to the table.
enum Column { KEY, NAME, TEXT, COMPLETE };

// TX texts may hold line breaks: they are edited in a small plain-text
// editor instead of a one-line field.
class MultiLineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        auto *editor = new QPlainTextEdit(parent);
        // Tab leaves the editor as it would in a one-line field, and no tab character gets into
        // the text to be sent.
        editor->setTabChangesFocus(true);
        return editor;
    }
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        // The cast relies on createEditor above, which makes nothing but QPlainTextEdit. Plain
        // text is used in both directions, so line breaks survive and markup-like characters are
        // kept as typed.
        static_cast<QPlainTextEdit *>(editor)->setPlainText(index.data(Qt::EditRole).toString());
    }
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        model->setData(index, static_cast<QPlainTextEdit *>(editor)->toPlainText(), Qt::EditRole);
    }
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        QRect area = option.rect;
        // The editor is at least three text lines high, even over a one-line row: with a font
        // height of 16 and a row of 30 it becomes 3 * 16 + 8 = 56 and overlaps the rows below. A
        // taller row keeps its own height.
        area.setHeight(std::max(area.height(), 3 * option.fontMetrics.height() + 8));
        editor->setGeometry(area);
    }
};

QLabel *wrapped(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // A QLabel otherwise guesses the format, and a text containing tags would be rendered as
    // markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

MacroDialog::MacroDialog(ConfigStore &store, QWidget *parent) : QDialog(parent), store_(store), editor_(store)
{
    setWindowTitle(ravelk::tr("ui.e48ef08ab23993c9"));
    setModal(true);
    resize(820, 590);
    auto *layout = new QVBoxLayout(this);

    layout->addWidget(wrapped(ravelk::tr("ui.a5e498c4b446e65b"), this));

    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(ravelk::tr("ui.ee5b8eef33fb2c2d"), this));
    template_list = new QComboBox(this);
    // Each entry shows the translated name and keeps the untranslated one as data. The entries
    // must stay in the order of template_names, since the list index is what help_text and
    // apply_template are called with.
    for (const QString &name : MacroEditor::template_names())
        template_list->addItem(ravelk::tr(name), name);
    row->addWidget(template_list, 1);
    apply_button = new QPushButton(ravelk::tr("ui.edf99ff4e1cb3cdc"), this);
    row->addWidget(apply_button);
    layout->addLayout(row);

    layout->addWidget(wrapped(ravelk::tr("ui.d55b709679b093a7"), this));
    layout->addWidget(wrapped(ravelk::tr("ui.2aedd9acecd6817d"), this));

    table = new QTableWidget(MacroEditor::ROWS, 4, this);
    table->setHorizontalHeaderLabels({ravelk::tr("ui.1771ccbd34bfe4b9"), ravelk::tr("ui.d44e9b3d3b31d37b"),
                                      ravelk::tr("ui.54f1b4626a1b7e56"), ravelk::tr("ui.77aef86700ba00ae")});
    // The column is hidden but its items exist, so each row's completes_qso value passes through
    // the table and back into a save.
    table->setColumnHidden(COMPLETE, true);
    table->verticalHeader()->setVisible(false);
    table->horizontalHeader()->setSectionResizeMode(KEY, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(NAME, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(TEXT, QHeaderView::Stretch);
    // A view does not take ownership of a delegate, so the table is made its parent to have it
    // deleted.
    table->setItemDelegateForColumn(TEXT, new MultiLineDelegate(table));
    layout->addWidget(table);

    template_help = new QLabel(this);
    template_help->setTextFormat(Qt::PlainText);
    template_help->setWordWrap(true);
    template_help->setStyleSheet(QStringLiteral("color: #1459a0;"));
    // Room for four lines is reserved, for instance 4 * 15 + 8 = 68 at a line spacing of 15, so
    // the layout stays put when a template with a longer help text of up to four lines is chosen.
    template_help->setMinimumHeight(4 * template_help->fontMetrics().lineSpacing() + 8);
    layout->addWidget(template_help);

    auto *sent_row = new QHBoxLayout;
    sent_row->addStretch(1);
    sent_row->addWidget(new QLabel(QStringLiteral("SENT"), this));
    sent_edit = new QLineEdit(editor_.sent, this);
    sent_edit->setFixedWidth(140);
    sent_row->addWidget(sent_edit);
    fixed_box = new QCheckBox(ravelk::tr("ui.d4b3f49cd2e4254f"), this);
    fixed_box->setChecked(editor_.sent_fixed);
    fixed_box->setToolTip(ravelk::tr("ui.31139339921c3334"));
    sent_row->addWidget(fixed_box);
    layout->addLayout(sent_row);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    save_button = new QPushButton(ravelk::tr("ui.a3030bf8f16dc63c"), this);
    cancel_button = new QPushButton(ravelk::tr("ui.bca84ea5c65fee0e"), this);
    buttons->addWidget(save_button);
    buttons->addWidget(cancel_button);
    layout->addLayout(buttons);

    // indexOf gives -1 when the applied template is not among the names; the first entry is
    // selected then.
    const int selected = int(MacroEditor::template_names().indexOf(editor_.applied_template));
    template_list->setCurrentIndex(selected < 0 ? 0 : selected);
    fill_table();
    // Called directly because the list is not connected yet, and selecting entry 0 would not emit
    // a change in any case.
    _update_template_help();

    connect(template_list, &QComboBox::currentIndexChanged, this, [this] { _update_template_help(); });
    connect(apply_button, &QPushButton::clicked, this, [this] { _apply_template(); });
    connect(save_button, &QPushButton::clicked, this, guarded([this] { _save(); }));
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
}

void MacroDialog::fill_table()
{
    // The loop indexes without a check, so the editor has to deliver at least ROWS rows.
    const std::vector<MacroRow> rows = editor_.rows();
    for (int i = 0; i < MacroEditor::ROWS; ++i) {
        const MacroRow &row = rows[std::size_t(i)];
        auto *key = new QTableWidgetItem(row.key);
        // The key names the button of this row and stays fixed; only name and text can be typed
        // over.
        key->setFlags(key->flags() & ~Qt::ItemIsEditable);
        table->setItem(i, KEY, key);
        table->setItem(i, NAME, new QTableWidgetItem(row.name));
        table->setItem(i, TEXT, new QTableWidgetItem(row.text));
        auto *done = new QTableWidgetItem;
        // These flags replace the defaults, so the item can be ticked but has no editable text.
        done->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        done->setCheckState(row.completes_qso ? Qt::Checked : Qt::Unchecked);
        done->setToolTip(ravelk::tr("ui.fe56233372f95b70"));
        table->setItem(i, COMPLETE, done);
    }
}

std::vector<MacroRow> MacroDialog::table_rows() const
{
    std::vector<MacroRow> rows;
    for (int i = 0; i < MacroEditor::ROWS; ++i) {
        MacroRow row;
        // Items are read without a null check, which holds because fill_table has set every cell.
        // Text still open in a cell editor is not included until the delegate has written it to
        // the model.
        row.key = table->item(i, KEY)->text();
        row.name = table->item(i, NAME)->text();
        row.text = table->item(i, TEXT)->text();
        row.completes_qso = table->item(i, COMPLETE)->checkState() == Qt::Checked;
        rows.push_back(row);
    }
    return rows;
}

void MacroDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The height is fixed to fit all rows without scrolling: a header of 24, a frame of 1 and nine
    // rows of 30 give 24 + 2 + 4 + 270 = 300. It is worked out only when the dialog is shown, so
    // rows that grow later do not enlarge the table.
    int height = table->horizontalHeader()->height() + 2 * table->frameWidth() + 4;
    for (int i = 0; i < table->rowCount(); ++i)
        height += table->rowHeight(i);
    table->setFixedHeight(height);
}

void MacroDialog::_update_template_help()
{
    const QString help = MacroEditor::help_text(template_list->currentIndex());
    // An empty key means the template has no help; the label is cleared without asking for a
    // translation.
    template_help->setText(help.isEmpty() ? QString() : ravelk::tr(help));
}

void MacroDialog::_apply_template()
{
    // Only the editor and the widgets change here, nothing is stored. The template goes into the
    // editor first and the rows are read back from it, so names and texts typed into the table
    // since opening are overwritten.
    editor_.apply_template(template_list->currentIndex());
    const std::vector<MacroRow> rows = editor_.rows();
    for (int i = 0; i < MacroEditor::ROWS; ++i) {
        // The existing items are updated in place, which keeps the flags and tooltips set by
        // fill_table. The key column is left alone.
        table->item(i, NAME)->setText(rows[std::size_t(i)].name);
        table->item(i, TEXT)->setText(rows[std::size_t(i)].text);
        table->item(i, COMPLETE)->setCheckState(rows[std::size_t(i)].completes_qso ? Qt::Checked : Qt::Unchecked);
    }
    sent_edit->setText(editor_.sent);
    fixed_box->setChecked(editor_.sent_fixed);
}

void MacroDialog::_save()
{
    try {
        // Reaching accept means this call did not throw, so a dialog result of accepted implies a
        // completed save.
        editor_.save(store_, table_rows(), sent_edit->text(), fixed_box->isChecked());
    } catch (const std::exception &error) {
        // The store keeps the new values in memory; the operator learns that
        // they were not written and may try again.
        diagnostics::report_unhandled(std::current_exception());
        prompts().warning(this, ravelk::tr("ui.e48ef08ab23993c9"),
                          ravelk::tr("ui.ae3f75d4c4aa2850") + QChar(u'\n') + error_text(error));
        return;
    }
    accept();
}

} // namespace ravelk
