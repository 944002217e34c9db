/*
 * Lists the logged QSOs in a table and lets the user edit or delete one, or delete all logs after
 * repeated confirmation. Editing and single deletion both end in apply_change, which has the ADIF
 * log replace or remove the record, then reloads the table and emits changed. delete_all instead
 * takes a snapshot of the log folder, asks its questions and passes that snapshot to the deletion.
 * The editor and the consent question are called through run_editor and ask_consent, which the
 * constructor fills. Failures end as warnings to the user instead of leaving the button handlers
 * as exceptions.
 */
#include "logbook/ui/qso_log_dialog.h"

#include "core/error.h"
#include "core/error_text.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/timebase.h"
#include "core/ui/prompts.h"
#include "logbook/log_delete.h"
#include "logbook/ui/qso_log_model.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace ravelk {
namespace {

} // namespace

// ---- editor -----------------------------------------------------------------

QSOEditDialog::QSOEditDialog(const QSORecord &r, QWidget *parent)
    : QDialog(parent), record(r), zone_name(timebase::zone_name(parent)), zone(timebase::display_zone(zone_name))
{
    setWindowTitle(ravelk::tr("QSOログ編集"));
    resize(400, 360);
    auto *column = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    column->addLayout(form);
    // The texts are made for the display zone, and save applies them with the same zone; using
    // different zones would shift the time of an entry nobody touched.
    const QSOEditForm initial = QSOEditForm::from_record(record, zone);
    // The first string of each row is both the object name and the key in fields. save looks the
    // inputs up by the same keys, so a renamed or removed row has to be changed there too.
    const std::pair<const char *, std::pair<QString, QString>> rows[] = {
        {"when", {format(ravelk::tr("日時（{zone}）"), arg("zone", zone_name)), initial.when}},
        {"call", {QStringLiteral("CALL"), initial.call}},
        {"freq", {ravelk::tr("周波数（MHz）"), initial.freq}},
        {"rst_sent", {QStringLiteral("RST-S"), initial.rst_sent}},
        {"rst_rcvd", {QStringLiteral("RST-R"), initial.rst_rcvd}},
        {"sent", {QStringLiteral("SENT"), initial.sent}},
        {"rcvd", {QStringLiteral("RCVD"), initial.rcvd}},
    };
    for (const auto &[name, label_text] : rows) {
        auto *edit = new QLineEdit(label_text.second, this);
        edit->setObjectName(QString::fromLatin1(name));
        form->addRow(label_text.first, edit);
        fields[QString::fromLatin1(name)] = edit;
    }
    fields[QStringLiteral("when")]->setPlaceholderText(ravelk::tr("2026-09-24 17:45 または秒付き"));
    auto *band_note = new QLabel(ravelk::tr("BANDは周波数から自動設定します。"), this);
    band_note->setWordWrap(true);
    column->addWidget(band_note);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    column->addWidget(buttons);
    // save handles ValueError itself. This outer catch takes other exceptions, because Qt does not
    // support letting one escape from a slot.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        try {
            save();
        } catch (const std::exception &e) {
            prompts().warning(this, ravelk::tr("入力の確認"), error_text(e));
        }
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void QSOEditDialog::save()
{
    QSOEditForm form;
    form.when = fields[QStringLiteral("when")]->text();
    form.call = fields[QStringLiteral("call")]->text();
    form.freq = fields[QStringLiteral("freq")]->text();
    form.rst_sent = fields[QStringLiteral("rst_sent")]->text();
    form.rst_rcvd = fields[QStringLiteral("rst_rcvd")]->text();
    form.sent = fields[QStringLiteral("sent")]->text();
    form.rcvd = fields[QStringLiteral("rcvd")]->text();
    try {
        // The form is applied to the record the dialog was opened with. On a ValueError
        // result_record is not assigned and the dialog stays open, so the user can correct the
        // entries; accept runs only after a successful apply.
        result_record = form.apply(record, zone);
    } catch (const ValueError &e) {
        prompts().warning(this, ravelk::tr("入力の確認"),
                          format(ravelk::tr("日時・周波数・CALLを確認してください。\n{0}"), error_text(e)));
        return;
    }
    accept();
}

// ---- consent ----------------------------------------------------------------

bool ask_delete_all_consent(QWidget *parent, int count, int files)
{
    // The dialog lives on the stack and owns the widgets created below, so they go with it on
    // return.
    QDialog dialog(parent);
    dialog.setWindowTitle(ravelk::tr("v117.delete_all"));
    auto *column = new QVBoxLayout(&dialog);
    auto *text = new QLabel(format(ravelk::tr("v117.delete_detail"), arg("count", count), arg("files", files)), &dialog);
    text->setWordWrap(true);
    column->addWidget(text);
    auto *consent = new QCheckBox(ravelk::tr("v117.delete_consent"), &dialog);
    column->addWidget(consent);
    auto *buttons = new QDialogButtonBox(&dialog);
    QPushButton *proceed = buttons->addButton(ravelk::tr("v117.proceed"), QDialogButtonBox::AcceptRole);
    buttons->addButton(ravelk::tr("キャンセル"), QDialogButtonBox::RejectRole);
    proceed->setEnabled(false);
    // Follows the box both ways: unticking it disables the proceed button again.
    QObject::connect(consent, &QCheckBox::toggled, proceed, &QPushButton::setEnabled);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    column->addWidget(buttons);
    // Closing the dialog or cancelling gives false; acceptance counts only while the box is still
    // ticked.
    return dialog.exec() == QDialog::Accepted && consent->isChecked();
}

// ---- list -------------------------------------------------------------------

QSOLogDialog::QSOLogDialog(ADIFLog &adif, QWidget *parent) : QDialog(parent), adif_(adif)
{
    ask_consent = ask_delete_all_consent;
    // Gives the edited record, or nothing when the editor was cancelled. The result is copied out
    // before the local editor is destroyed.
    run_editor = [](const QSORecord &record, QWidget *owner) -> std::optional<QSORecord> {
        QSOEditDialog editor(record, owner);
        if (editor.exec() != QDialog::Accepted)
            return std::nullopt;
        return editor.result_record;
    };
    setWindowTitle(ravelk::tr("QSOログ"));
    resize(1080, 520);
    model = new QSOLogModel(timebase::zone_name(parent), this);

    auto *column = new QVBoxLayout(this);
    table = new QTableView(this);
    table->setModel(model);
    // One whole row at a time, because selected() looks only at the first selected row. Editing in
    // place is off so that changes pass through the editor and apply_change.
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->setVisible(false);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setStretchLastSection(true);
    column->addWidget(table, 1);

    auto *row = new QHBoxLayout;
    edit_button = new QPushButton(ravelk::tr("編集"), this);
    delete_button = new QPushButton(ravelk::tr("削除"), this);
    refresh_button = new QPushButton(ravelk::tr("更新"), this);
    auto *close_button = new QPushButton(ravelk::tr("閉じる"), this);
    row->addWidget(edit_button);
    row->addWidget(delete_button);
    row->addWidget(refresh_button);
    row->addStretch(1);
    row->addWidget(close_button);
    column->addLayout(row);

    note = new QLabel(this);
    note->setWordWrap(true);
    column->addWidget(note);

    auto *danger = new QHBoxLayout;
    delete_all_button = new QPushButton(ravelk::tr("v117.delete_all"), this);
    delete_all_button->setEnabled(false);
    delete_all_enable = new QCheckBox(ravelk::tr("v117.delete_enable"), this);
    danger->addWidget(delete_all_button);
    danger->addWidget(delete_all_enable);
    danger->addStretch(1);
    column->addLayout(danger);

    // Every handler keeps its errors inside the dialog.
    auto safe = [this](auto member) {
        // The returned slot takes no arguments, so Qt drops the ones from clicked and
        // doubleClicked. A double click therefore edits the selected row and does not use the
        // index it was given.
        return [this, member] {
            try {
                (this->*member)();
            } catch (const std::exception &e) {
                prompts().warning(this, ravelk::tr("ログを変更できませんでした"), error_text(e));
            }
        };
    };
    connect(edit_button, &QPushButton::clicked, this, safe(&QSOLogDialog::edit_selected));
    connect(delete_button, &QPushButton::clicked, this, safe(&QSOLogDialog::delete_selected));
    connect(refresh_button, &QPushButton::clicked, this, safe(&QSOLogDialog::reload));
    connect(close_button, &QPushButton::clicked, this, &QDialog::accept);
    connect(table, &QTableView::doubleClicked, this, safe(&QSOLogDialog::edit_selected));
    // The button starts disabled and follows this box, so deleting everything takes a separate
    // step before the first question appears.
    connect(delete_all_enable, &QCheckBox::toggled, delete_all_button, &QPushButton::setEnabled);
    connect(delete_all_button, &QPushButton::clicked, this, safe(&QSOLogDialog::delete_all));
    // Must come after setModel, which gives the view a new selection model; a connection made
    // earlier would stay on the old one.
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { selection_changed(); });
    // Comes last because reload writes to the note and the buttons, which have to exist by then.
    reload();
}

void QSOLogDialog::showEvent(QShowEvent *event)
{
    // Each showing starts with the box unticked, and through the toggled connection with the
    // delete-all button disabled, even if the dialog was hidden while it was ticked.
    delete_all_enable->setChecked(false);
    QDialog::showEvent(event);
}

void QSOLogDialog::reload()
{
    // Errors are caught here as well because the constructor and apply_change call reload
    // directly, outside the wrapper used for the buttons. After a failure the note and the
    // selection are left alone.
    try {
        model->reload(adif_);
    } catch (const std::exception &e) {
        prompts().warning(this, ravelk::tr("ログ読み込み失敗"), error_text(e));
        return;
    }
    note->setText(model->note());
    table->clearSelection();
    // Called directly because clearSelection sends no signal when nothing was selected, and the
    // buttons must match the new contents in that case too.
    selection_changed();
}

std::optional<QSORecord> QSOLogDialog::selected() const
{
    const QModelIndexList rows = table->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return std::nullopt;
    // The model may have no record for the row, hence the null check. The caller gets a copy,
    // which stays valid when a later reload replaces the model's records.
    const QSORecord *r = model->record(rows.first().row());
    if (!r)
        return std::nullopt;
    return *r;
}

void QSOLogDialog::selection_changed()
{
    const bool any = selected().has_value();
    edit_button->setEnabled(any);
    delete_button->setEnabled(any);
}

void QSOLogDialog::edit_selected()
{
    const std::optional<QSORecord> record = selected();
    if (!record)
        return;
    // An empty result means the editor was cancelled, and the log is not touched. Otherwise the
    // copy taken before editing tells the log which record to replace.
    if (const std::optional<QSORecord> edited = run_editor(*record, this))
        apply_change(*record, *edited);
}

void QSOLogDialog::delete_selected()
{
    const std::optional<QSORecord> record = selected();
    if (!record)
        return;
    if (prompts().question(this, ravelk::tr("QSOの削除"), model->delete_question(*record), false))
        apply_change(*record, std::nullopt);
}

bool QSOLogDialog::apply_change(const QSORecord &original, const std::optional<QSORecord> &replacement)
{
    try {
        // If this throws, the table is not reloaded, changed is not emitted and the caller gets
        // false.
        adif_.modify(original, replacement);
    } catch (const std::exception &e) {
        prompts().warning(this, ravelk::tr("ログを変更できませんでした"), error_text(e));
        return false;
    }
    // Reload first, so that a listener to changed finds the table already up to date.
    reload();
    emit changed();
    return true;
}

void QSOLogDialog::delete_all()
{
    // The button is disabled while the box is clear, but a direct call to this method has to be
    // stopped as well.
    if (!delete_all_enable->isChecked())
        return;
    // Unticked before anything else, so each attempt, including a cancelled or failed one, needs a
    // new tick.
    delete_all_enable->setChecked(false);
    const QString title = ravelk::tr("v117.delete_all");
    LogSnapshot expected;
    int count = 0;
    try {
        // Taken before the questions, so the deletion is told which state of the folder the user
        // was asked about. A snapshot taken after them could include files written in the
        // meantime.
        expected = snapshot(adif_.log_dir());
        count = int(adif_.load_recent({}, std::nullopt).size());
    } catch (const std::exception &e) {
        prompts().warning(this, title, QString::fromUtf8(e.what()));
        return;
    }
    // Tests for files, not QSOs: log files without a single record still lead to the questions,
    // with a count of 0.
    if (expected.empty()) {
        prompts().information(this, title, ravelk::tr("v117.no_logs"));
        return;
    }
    // Two separate confirmations follow each other, and refusing either one ends the method with
    // the logs untouched.
    if (!ask_consent(this, count, int(expected.size())))
        return;
    if (!prompts().question(this, title, ravelk::tr("v117.delete_final"), false))
        return;
    std::optional<QString> zip;
    try {
        zip = delete_all_qso_logs(adif_.log_dir(), expected);
    } catch (const std::exception &e) {
        // The exception does not tell how far the deletion got, so the table is read again and
        // listeners are told, just as after a success.
        reload();
        emit changed();
        prompts().warning(this, title, format(ravelk::tr("v117.delete_failed"), arg("error", error_text(e))));
        return;
    }
    reload();
    emit changed();
    // Without a returned path the message is still shown, with an empty text in its place.
    prompts().information(this, title, format(ravelk::tr("v117.deleted"), arg("path", zip.value_or(QString()))));
}

} // namespace ravelk
