/*
 * Runs a four-page export wizard for ADIF or HAMLOG CSV, with the kind fixed at construction. The
 * widgets only gather input: go_next hands each page's input to the model, stays on the page when
 * the model returns a refusal text, and otherwise fills the next page from the model. The model's
 * steps build on each other, so going forward again after Back repeats them and rebuilds the later
 * pages. On the last page save asks for a path and starts the export; busy_ blocks page changes
 * until its completion callback has run.
 */
#include "logbook/ui/adif_export_dialog.h"

#include "core/config.h"
#include "core/error.h"
#include "core/error_text.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/station_settings.h"
#include "logbook/adif.h"
#include "logbook/ui/export_formats.h"
#include "logbook/zlog_export.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace ravelk {
namespace {

// Indexed by page number, in the order build adds the pages. The texts are translated in set_page,
// when they are shown.
const char *const HEADINGS[] = {"① 期間・自局コール", "② バンド選択", "③ 対象交信の選択", "④ 確認・保存"};

QLabel *wrapped(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

ADIFExportDialog::ADIFExportDialog(ADIFLog &adif, ConfigStore &store, QWidget *parent)
    : ADIFExportDialog(adif, store, parent, Kind::Adif)
{
}

ADIFExportDialog::ADIFExportDialog(ADIFLog &adif, ConfigStore &store, QWidget *parent, Kind kind)
    : QDialog(parent), model(UiPreferences::of(store.data).time_zone), adif_(adif), store_(store),
      kind_(kind)
{
    // The file dialog and the opening of a folder go through replaceable members, so a caller can
    // substitute them after construction. An empty path from ask_save_path means cancelled.
    ask_save_path = [](QWidget *owner, const QString &title, const QString &proposed, const QString &filter) {
        return QFileDialog::getSaveFileName(owner, title, proposed, filter);
    };
    open_url = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    // build comes first because set_page uses the pages, the heading and the buttons it creates.
    build();
    set_page(0);
}

HamlogExportDialog::HamlogExportDialog(ADIFLog &adif, ConfigStore &store, QWidget *parent)
    : ADIFExportDialog(adif, store, parent, Kind::Hamlog)
{
}

// Creates every widget once. The order of the pages->addWidget calls fixes the indexes 0 to 3 that
// set_page and go_next rely on, so a page added or moved here needs both changed.
void ADIFExportDialog::build()
{
    const bool hamlog = kind_ == Kind::Hamlog;
    setWindowTitle(hamlog ? ravelk::tr("HAMLOG-CSV出力") : ravelk::tr("ADIFファイル出力"));
    resize(930, 620);
    const QString zone = model.zone_name();
    auto *column = new QVBoxLayout(this);
    heading = new QLabel(this);
    QFont heading_font = heading->font();
    heading_font.setBold(true);
    heading_font.setPointSizeF(heading_font.pointSizeF() * 1.2);
    heading->setFont(heading_font);
    column->addWidget(heading);

    // Only the ADIF kind has the profile box, so profile may be used only where kind_ is not
    // Hamlog, as export_format does.
    if (!hamlog) {
        auto *profile_row = new QHBoxLayout;
        profile = new QComboBox(this);
        // The translated label is for display; the untranslated key travels as item data and is
        // what export_format reads.
        for (const auto &p : zlog_export::PROFILES)
            profile->addItem(ravelk::tr(p.label), QString::fromLatin1(p.key));
        profile_row->addWidget(profile);
        profile_row->addStretch(1);
        column->addLayout(profile_row);
        profile_note = wrapped(ravelk::tr("zLog対応対象：3.0.4.0。CQ WW RTTYの州・地域は取り込み後に受信番号とマルチを確認してください。"
                                  "元の交換番号は備考に残します。"),
                               this);
        column->addWidget(profile_note);
    }

    pages = new QStackedWidget(this);
    column->addWidget(pages, 1);

    // Page 1: period and station callsign.
    {
        // The page has no parent yet; the stacked widget takes ownership when it is added at the
        // end of the block.
        auto *page = new QWidget;
        auto *v = new QVBoxLayout(page);
        v->addWidget(wrapped(ravelk::tr("抽出する交信期間と、運用した自局コールサインを指定してください。"), page));
        auto *form = new QFormLayout;
        const auto [first, last] = model.default_period(QDateTime::currentDateTimeUtc());
        auto make_field = [page](const QDateTime &value) {
            auto *field = new QDateTimeEdit(page);
            field->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
            field->setCalendarPopup(true);
            // Rebuilding the value from its date and time makes it a local time with the same
            // digits. The edit field then shows those digits as they are, without converting them
            // from another time zone.
            field->setDateTime(QDateTime(value.date(), value.time()));
            return field;
        };
        start = make_field(first);
        end = make_field(last);
        station = new QLineEdit(StationIdentity::of(store_.data).callsign.trimmed().toUpper(), page);
        form->addRow(format(ravelk::tr("開始（{zone}）"), arg("zone", zone)), start);
        form->addRow(format(ravelk::tr("終了（{zone}、指定分を含む）"), arg("zone", zone)), end);
        form->addRow(ravelk::tr("運用自局コールサイン"), station);
        v->addLayout(form);
        v->addStretch(1);
        pages->addWidget(page);
    }
    // Page 2: bands.
    {
        auto *page = new QWidget;
        auto *v = new QVBoxLayout(page);
        v->addWidget(wrapped(ravelk::tr("対象の期間・自局コールのログにあるバンドから選択してください。"), page));
        auto *scroll = new QScrollArea(page);
        scroll->setWidgetResizable(true);
        auto *inner = new QWidget;
        band_box = new QVBoxLayout(inner);
        // The stretch is the layout's last item. go_next inserts the band boxes from index 0,
        // ahead of it, which keeps them packed at the top.
        band_box->addStretch(1);
        scroll->setWidget(inner);
        v->addWidget(scroll, 1);
        pages->addWidget(page);
    }
    // Page 3: QSOs.
    {
        auto *page = new QWidget;
        auto *v = new QVBoxLayout(page);
        v->addWidget(wrapped(hamlog ? ravelk::tr("CSVに含める交信にチェックを入れてください。元のログは変更しません。")
                                    : ravelk::tr("ADIFに含める交信にチェックを入れてください。元のログは変更しません。"),
                             page));
        // Column 0 holds the tick and the other six take the texts of row_texts in order, so the
        // headings must follow the same order.
        table = new QTableWidget(0, 7, page);
        table->setHorizontalHeaderLabels({ravelk::tr("出力"), format(ravelk::tr("日時（{zone}）"), arg("zone", zone)), ravelk::tr("自局CALL"),
                                          ravelk::tr("相手CALL"), ravelk::tr("バンド"), QStringLiteral("MHz"), ravelk::tr("受信番号")});
        table->verticalHeader()->setVisible(false);
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
        table->horizontalHeader()->setStretchLastSection(true);
        v->addWidget(table, 1);
        auto *row = new QHBoxLayout;
        auto *all = new QPushButton(ravelk::tr("全選択"), page);
        auto *none = new QPushButton(ravelk::tr("全解除"), page);
        count_label = new QLabel(page);
        row->addWidget(all);
        row->addWidget(none);
        row->addStretch(1);
        row->addWidget(count_label);
        v->addLayout(row);
        connect(all, &QPushButton::clicked, this, [this] { check_all(true); });
        connect(none, &QPushButton::clicked, this, [this] { check_all(false); });
        // Keeps the count current when the user ticks a row. The signal also fires for changes
        // made by code, which is why go_next blocks it while filling the table.
        connect(table, &QTableWidget::itemChanged, this, [this] { update_count(); });
        pages->addWidget(page);
    }
    // Page 4: confirm and save.
    {
        auto *page = new QWidget;
        auto *v = new QVBoxLayout(page);
        summary = wrapped(QString(), page);
        v->addWidget(summary);
        if (hamlog) {
            // Created for the Hamlog kind only; export_format reads it only there.
            include_station = new QCheckBox(ravelk::tr("Remarks2に自局CALLを出力する"), page);
            include_station->setChecked(true);
            v->addWidget(include_station);
            v->addWidget(wrapped(ravelk::tr("HAMLOG V5形式・15項目・ヘッダーなし。日時はJST（時刻末尾J）です。\n"
                                    "Remarks1：SENT／RCVD、Remarks2：MYCALL。未記録のCode・GL・QSL・名前・QTH・DXは空欄です。"),
                                 page));
        }
        saved = wrapped(QString(), page);
        // Lets the user select and copy the path of the saved file.
        saved->setTextInteractionFlags(Qt::TextSelectableByMouse);
        v->addWidget(saved);
        progress = new QProgressBar(page);
        progress->setVisible(false);
        v->addWidget(progress);
        auto *row = new QHBoxLayout;
        open_folder = new QPushButton(ravelk::tr("保存先フォルダーを開く"), page);
        // Stays disabled until a save has succeeded, since there is no folder to open before that.
        open_folder->setEnabled(false);
        row->addWidget(open_folder);
        row->addStretch(1);
        v->addLayout(row);
        v->addStretch(1);
        connect(open_folder, &QPushButton::clicked, this, [this] {
            if (!saved_path.isEmpty())
                open_url(QUrl::fromLocalFile(QFileInfo(saved_path).absolutePath()));
        });
        pages->addWidget(page);
    }

    // One message line below the pages serves them all, for the model's refusals as well as for
    // export errors.
    message = wrapped(QString(), this);
    message->setStyleSheet(QStringLiteral("color: #b3261e;"));
    column->addWidget(message);
    auto *buttons = new QHBoxLayout;
    back_button = new QPushButton(ravelk::tr("戻る"), this);
    next_button = new QPushButton(ravelk::tr("次へ"), this);
    close_button = new QPushButton(ravelk::tr("閉じる"), this);
    // As the default button, it is pressed by the Enter key.
    next_button->setDefault(true);
    buttons->addWidget(back_button);
    buttons->addStretch(1);
    buttons->addWidget(next_button);
    buttons->addWidget(close_button);
    column->addLayout(buttons);
    connect(back_button, &QPushButton::clicked, this, [this] { go_back(); });
    connect(next_button, &QPushButton::clicked, this, [this] { go_next(); });
    connect(close_button, &QPushButton::clicked, this, &QDialog::reject);
}

// Switches the page and what depends on it: heading, Back, and the text of the Next button, which
// becomes the save button on page 3. It neither checks nor changes the model; go_next does that
// beforehand.
void ADIFExportDialog::set_page(int index)
{
    pages->setCurrentIndex(index);
    heading->setText(ravelk::tr(HEADINGS[index]));
    back_button->setEnabled(index > 0 && !busy_);
    if (index == 3)
        next_button->setText(kind_ == Kind::Hamlog ? ravelk::tr("HAMLOG-CSVに保存") : ravelk::tr("ADIFファイルに保存"));
    else
        next_button->setText(ravelk::tr("次へ"));
    // A refusal belongs to the page that was left, so it must not show on the new one.
    message->clear();
}

// Changes only the page shown. Input on earlier pages remains, but pressing Next again recreates
// the band boxes and the table, so their former ticks are lost.
void ADIFExportDialog::go_back()
{
    if (busy_ || pages->currentIndex() == 0)
        return;
    set_page(pages->currentIndex() - 1);
}

void ADIFExportDialog::check_all(bool checked)
{
    // Column 0 has an item in each row because go_next fills the table completely before showing
    // it.
    for (int row = 0; row < table->rowCount(); ++row)
        table->item(row, 0)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    // Rows that change recount through itemChanged; this call also covers the case where no tick
    // changed.
    update_count();
}

void ADIFExportDialog::update_count()
{
    int ticked = 0;
    // A row without an item in column 0 counts as not ticked.
    for (int row = 0; row < table->rowCount(); ++row)
        if (table->item(row, 0) && table->item(row, 0)->checkState() == Qt::Checked)
            ++ticked;
    count_label->setText(ExportWizardModel::count_text(ticked, table->rowCount()));
}

void ADIFExportDialog::go_next()
{
    if (busy_)
        return;
    message->clear();
    const int page = pages->currentIndex();
    if (page == 0) {
        // The choose_ methods of the model return an empty text when they accept the input.
        // Otherwise the text is the reason, and returning here keeps the user on the page.
        const QString refusal = model.choose_period(adif_, start->dateTime(), end->dateTime(), station->text());
        if (!refusal.isEmpty()) {
            message->setText(ravelk::tr(refusal));
            return;
        }
        // Deleting a box also takes it out of band_box, so the new boxes can start again at index
        // 0. The list must be cleared as well, or it would keep dangling pointers.
        for (QCheckBox *box : band_checks)
            delete box;
        band_checks.clear();
        int at = 0;
        for (const auto &[band, count] : model.band_counts()) {
            auto *box = new QCheckBox(model.band_label(band));
            // The band itself is kept as a property, because the visible text is a label from
            // band_label and is not meant to be read back.
            box->setProperty("band", band);
            band_box->insertWidget(at++, box);
            band_checks.push_back(box);
        }
        set_page(1);
    } else if (page == 1) {
        QStringList bands;
        for (QCheckBox *box : band_checks)
            if (box->isChecked())
                bands << box->property("band").toString();
        const QString refusal = model.choose_bands(bands);
        if (!refusal.isEmpty()) {
            message->setText(ravelk::tr(refusal));
            return;
        }
        // Each item set below would emit itemChanged and recount the whole table. The blocker
        // silences the table widget only, not its internal model, so the view still updates;
        // update_count is called by hand afterwards.
        const QSignalBlocker block(table);
        // Going through zero rows discards the old items before the new rows are made.
        table->setRowCount(0);
        table->setRowCount(int(model.candidates().size()));
        for (int row = 0; row < table->rowCount(); ++row) {
            auto *tick = new QTableWidgetItem;
            tick->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
            // Rows start ticked, so the user removes what should not be exported.
            tick->setCheckState(Qt::Checked);
            table->setItem(row, 0, tick);
            // Table row n stands for candidates()[n]. choose_rows receives the ticks by position,
            // so the rows must not be sorted or moved.
            const QStringList texts = model.row_texts(model.candidates()[size_t(row)]);
            for (int c = 0; c < texts.size(); ++c) {
                auto *item = new QTableWidgetItem(texts[c]);
                item->setFlags(Qt::ItemIsEnabled);
                table->setItem(row, c + 1, item);
            }
        }
        update_count();
        set_page(2);
    } else if (page == 2) {
        // One entry for each row, unticked ones included, so that positions still agree with the
        // candidates.
        std::vector<bool> ticked;
        for (int row = 0; row < table->rowCount(); ++row)
            ticked.push_back(table->item(row, 0)->checkState() == Qt::Checked);
        const QString refusal = model.choose_rows(ticked);
        if (!refusal.isEmpty()) {
            message->setText(ravelk::tr(refusal));
            return;
        }
        summary->setText(model.summary(kind_ == Kind::Hamlog));
        // The saved text and the folder button describe an earlier save, so they are reset for the
        // new selection.
        saved->clear();
        open_folder->setEnabled(false);
        set_page(3);
    } else {
        save();
    }
}

// Built anew for each save, so it takes the checkbox or the profile as set at that moment.
std::shared_ptr<const ExportFormat> ADIFExportDialog::export_format() const
{
    if (kind_ == Kind::Hamlog)
        return std::make_shared<HamlogExportFormat>(include_station->isChecked());
    return std::make_shared<AdifExportFormat>(profile->currentData().toString(), adif_.log_dir());
}

void ADIFExportDialog::save()
{
    const bool hamlog = kind_ == Kind::Hamlog;
    // The proposed name and the file filter depend on the kind. Cancelling leaves the dialog as it
    // was, because nothing has been changed up to here.
    const QString path = hamlog ? ask_save_path(this, ravelk::tr("HAMLOG-CSVを保存"), model.proposed_name(QStringLiteral("_hamlog.csv")),
                                                QStringLiteral("CSV (*.csv)"))
                                : ask_save_path(this, ravelk::tr("ADIFを保存"), model.proposed_name(QStringLiteral("_selected.adi")),
                                                QStringLiteral("ADIF (*.adi *.adif)"));
    if (path.isEmpty())
        return;
    // Set before the export starts, so go_next and go_back refuse while it runs; the disabled
    // buttons show the same to the user.
    busy_ = true;
    next_button->setEnabled(false);
    back_button->setEnabled(false);
    // The bar's full value is the number of selected QSOs: with 250 selected, a done value of 125
    // shows half.
    progress->setRange(0, int(model.selected().size()));
    progress->setValue(0);
    progress->setVisible(true);
    auto relay = make_progress_relay();
    // Connected before start_export so that no early progress is missed. With the bar as context
    // object, the connection ends with the bar and the update runs in the bar's thread.
    connect(relay.get(), &ExportProgressRelay::progress, progress,
            [bar = progress](qint64 done, qint64) { bar->setValue(int(done)); });
    start_export(this, export_format(), path, model.selected(), model.protected_paths(), relay,
                 [this, path](std::exception_ptr error) {
                     // The state is released before the error is looked at, so the user can try
                     // again after a failure.
                     busy_ = false;
                     next_button->setEnabled(true);
                     back_button->setEnabled(true);
                     progress->setVisible(false);
                     // After a failure saved_path, the saved text and the folder button keep what
                     // an earlier successful save left there.
                     if (error) {
                         message->setText(error_text(error));
                         return;
                     }
                     // Stored only on success; the folder button opens the directory of this path.
                     saved_path = path;
                     message->clear();
                     saved->setText(ravelk::tr("保存しました：") + QDir::toNativeSeparators(path));
                     open_folder->setEnabled(true);
                 });
}

} // namespace ravelk
