/*
 * Runs a paged wizard that turns selected log QSOs into a Cabrillo file. The constructor builds
 * all pages up front; go_next() then checks the current page, copies its results into the shared
 * header fields and picks the next page by profile. QSO edits live in the selection model, and
 * filter fields take effect only through apply_filter(), which has to match them before the QSO
 * page lets go. build_preview() stores the finished text in `body`, and save_file() writes exactly
 * that text, then remembers the header values for the next run.
 */
#include "logbook/ui/cabrillo_dialog.h"

#include "core/config.h"
#include "core/error.h"
#include "core/error_text.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/station_settings.h"
#include "core/timebase.h"
#include "core/ui/prompts.h"
#include "logbook/adif.h"
#include "logbook/cabrillo_settings.h"
#include "logbook/club_database.h"
#include "logbook/ui/cabrillo_steps.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>

namespace ravelk {
namespace {

namespace steps = cabrillo_steps;

const char *const RED = "#b3261e";
const char *const SUBMISSION_PAGE = "https://www.cqwwrtty.com/logcheck/";

// Indexed by page number, so the order must match the order in which the build functions add pages
// to the stack. It is not the visiting order: page 3 comes before page 2.
const char *const TITLES[] = {"① 出力形式", "対象QSOの選択・出力用編集", "任意項目", "必須項目", "確認・保存",
                              "② CQ WW運用地・期間", "JARL 参加部門・最大出力", "JARL 運用地", "JARL 得点確認"};

// Describes one header field. `page` is the stack index of its form, 2 for optional and 3 for
// required. A List row with no choices depends on the profile and is filled by
// configure_profile(). `placeholder` may be null.
struct FieldRow {
    const char *key;
    int page;
    CabrilloDialog::Field::Kind kind;
    const char *label;
    std::vector<const char *> choices;
    const char *placeholder;
};

using K = CabrilloDialog::Field::Kind;

// Row order is screen order. The key names the value in info() and in the remembered settings, so
// renaming one loses what was stored under it.
const std::vector<FieldRow> &field_rows()
{
    // The first choice of a List row is its starting value, because configure_profile() selects
    // index 0: a fresh form begins with SINGLE-OP and LOW, while an empty first choice begins
    // blank.
    static const std::vector<FieldRow> rows = {
        {"CONTEST", 3, K::Line, "大会識別名 CONTEST ＊", {}, nullptr},
        {"CALLSIGN", 3, K::Line, "提出する自局CALL ＊", {}, nullptr},
        {"CATEGORY-OPERATOR", 3, K::List, "参加部門 ＊", {"SINGLE-OP", "MULTI-OP", "CHECKLOG"}, nullptr},
        {"CATEGORY-POWER", 3, K::List, "出力区分 ＊", {"LOW", "HIGH", "QRP"}, nullptr},
        {"CATEGORY-BAND", 3, K::List, "参加バンド ＊", {}, nullptr},
        {"CATEGORY-ASSISTED", 3, K::List, "アシステッド区分", {"NON-ASSISTED", "ASSISTED"}, nullptr},
        {"CATEGORY-TRANSMITTER", 3, K::List, "送信機区分（マルチオペ必須）", {}, nullptr},
        {"CATEGORY-STATION", 3, K::List, "運用形態",
         {"FIXED", "PORTABLE", "MOBILE", "EXPEDITION", "DISTRIBUTED", "ROVER", "HQ", "SCHOOL"}, nullptr},
        {"CATEGORY-OVERLAY", 3, K::List, "オーバーレイ", {}, nullptr},
        {"BIRTHDATE", 3, K::Line, "YOUTH：生年月日（CQ WW必須）", {}, "YYYY-MM-DD"},
        {"LICENSE-DATE", 3, K::Line, "ROOKIE：初免許年月日（CQ WW必須）", {}, "YYYY-MM-DD"},
        {"CATEGORY-TIME", 3, K::List, "運用時間部門（汎用のみ）", {"", "6-HOURS", "8-HOURS", "12-HOURS", "24-HOURS"},
         nullptr},
        {"LOCATION", 3, K::Line, "運用地 LOCATION（CQ WW必須）", {}, "CQ WW：DX または州/地域 ／ JARL移動：都道府県をローマ字"},
        {"MY-CQ-ZONE", 3, K::Line, "自局CQゾーン（CQ WW）", {}, "SENTから読み取った値を確認してください。"},
        {"OPERATORS", 3, K::Line, "運用者一覧（マルチオペ必須）", {},
         "例：JA1ABC JA1XYZ（JARLは無資格運用者のローマ字氏名も可）"},
        {"NAME", 2, K::Line, "氏名 NAME（推奨）", {}, nullptr},
        {"EMAIL", 2, K::Line, "連絡先 EMAIL（推奨）", {}, nullptr},
        {"ADDRESS", 2, K::Multi, "住所 ADDRESS（推奨・45文字×6行まで）", {}, nullptr},
        {"ADDRESS-CITY", 2, K::Line, "市区町村（任意）", {}, nullptr},
        {"ADDRESS-STATE-PROVINCE", 2, K::Line, "都道府県・州（任意）", {}, nullptr},
        {"ADDRESS-POSTALCODE", 2, K::Line, "郵便番号（任意）", {}, nullptr},
        {"ADDRESS-COUNTRY", 2, K::Line, "国名（CQ WWの米国外郵送先は必要）", {}, nullptr},
        {"GRID-LOCATOR", 2, K::Line, "グリッド（任意）", {}, nullptr},
        {"CLUB", 2, K::Line, "CLUB 登録番号（必要時）", {}, nullptr},
        {"CLAIMED-SCORE", 2, K::Line, "申告得点（任意・整数）", {}, "自動計算はしません。空欄なら省略。"},
        {"CERTIFICATE", 2, K::List, "紙の賞状希望（任意・主催者の対応による）", {"", "YES", "NO"}, nullptr},
        {"OFFTIME", 2, K::Multi, "休止時間（任意・UTC）", {}, "2026-09-26 1200 2026-09-26 1300"},
        {"SOAPBOX", 2, K::Multi, "コメント（任意）", {}, nullptr},
        {"LAYOUT", 3, K::Multi, "汎用QSOの並び ＊", {}, nullptr},
    };
    return rows;
}

// Gives the entries of the three combo boxes that vary by profile; other keys yield an empty list.
// An entry missing here also cannot be restored from remembered values, since set_value() ignores
// text it does not find.
QStringList choices_for(const QString &key, const QString &profile)
{
    QStringList out;
    if (key == u"CATEGORY-BAND") {
        if (profile == u"jarl")
            return {QStringLiteral("ALL")};
        if (profile == u"cqww") {
            for (const char *b : cabrillo::HF_BANDS)
                out << QString::fromLatin1(b);
            return out;
        }
        for (const char *b : cabrillo::BANDS)
            out << QString::fromLatin1(b);
        return out;
    }
    if (key == u"CATEGORY-OVERLAY") {
        if (profile == u"jarl")
            return {QString(), QStringLiteral("YOUTH")};
        if (profile == u"cqww")
            return {QString(), QStringLiteral("CLASSIC"), QStringLiteral("ROOKIE"), QStringLiteral("YOUTH")};
        return {QString(), QStringLiteral("CLASSIC"), QStringLiteral("ROOKIE"), QStringLiteral("YOUTH"),
                QStringLiteral("TB-WIRES"), QStringLiteral("YL")};
    }
    if (key == u"CATEGORY-TRANSMITTER") {
        // The blank comes first, but configure_profile() selects ONE right after filling the list,
        // so ONE has to stay available to every profile.
        out = {QString(), QStringLiteral("ONE"), QStringLiteral("TWO"), QStringLiteral("UNLIMITED")};
        if (profile == u"generic")
            out << QStringLiteral("LIMITED");
        return out;
    }
    return out;
}

// A profile with no fixed contest gives an empty string, which leaves CONTEST blank in the form.
QString contest_id(const QString &profile)
{
    for (const auto &[key, id] : cabrillo::CONTESTS)
        if (profile == QLatin1String(key))
            return QString::fromLatin1(id);
    return {};
}

// Falls back to the raw key, so the review summary still names a profile that the table lacks.
QString profile_title(const QString &profile)
{
    for (const auto &p : cabrillo::PROFILES)
        if (profile == QLatin1String(p.key))
            return ravelk::tr(p.label);
    return profile;
}

// A label whose "＊" (or the English " *") is shown in red.
QLabel *field_label(const QString &text)
{
    // Escaped before the star is inserted: markup characters in a label then show as text, while
    // the added span is still read as HTML.
    QString html = text.toHtmlEscaped();
    const QString star = QStringLiteral("<span style=\"color:%1\">＊</span>").arg(QLatin1String(RED));
    // The full-width star is coloured wherever it stands. The ASCII one counts only at the end
    // after a space, so "NAME *" is marked and an asterisk inside a label stays plain.
    if (html.contains(u'＊'))
        html.replace(u'＊', star);
    else if (html.endsWith(QStringLiteral(" *")))
        html = html.left(html.size() - 1) + QStringLiteral("<span style=\"color:%1\">*</span>").arg(QLatin1String(RED));
    auto *label = new QLabel(html);
    label->setTextFormat(Qt::RichText);
    return label;
}

QLabel *wrapped(const QString &text)
{
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    return label;
}

// Seconds are not displayed, so the functions that read these fields rebuild the time from hour
// and minute; otherwise an invisible remainder could shift a range.
QDateTimeEdit *minute_field(QWidget *parent)
{
    auto *field = new QDateTimeEdit(parent);
    field->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
    field->setCalendarPopup(true);
    return field;
}

// Gives the exception kind written to the diagnostics. ValidationError is tested first so that it
// keeps its own name even if it also counts as one of the broader kinds.
QString kind_of(const std::exception &e)
{
    if (dynamic_cast<const cabrillo::ValidationError *>(&e))
        return QStringLiteral("ValidationError");
    if (dynamic_cast<const ValueError *>(&e))
        return QStringLiteral("ValueError");
    if (dynamic_cast<const IoError *>(&e))
        return QStringLiteral("OSError");
    return QStringLiteral("Error");
}

} // namespace

// The log and the store are held by reference, so both must outlive the dialog. A non-empty
// `var_dir` replaces the default folder for diagnostics.
CabrilloDialog::CabrilloDialog(ADIFLog &adif, ConfigStore &store, QWidget *parent, QString var_dir)
    : QDialog(parent), adif_(adif), store_(store), var_dir_(std::move(var_dir))
{
    // The handlers look these callables up when they run, so one assigned after construction takes
    // effect.
    ask_save_path = [](QWidget *owner, const QString &title, const QString &proposed, const QString &filters) {
        return QFileDialog::getSaveFileName(owner, title, proposed, filters);
    };
    open_url = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    ask_reload = [](QWidget *owner, const QString &title, const QString &text) {
        return prompts().question(owner, title, text, false);
    };
    // The selection model holds the display zone, so it has to exist before build_qso_page() reads
    // zone() and fills its date fields.
    const QString zone = timebase::zone_name(UiPreferences::of(store.data).time_zone);
    selection = new CabrilloSelection(zone, this);
    setWindowTitle(ravelk::tr("Cabrilloファイル出力"));
    resize(1080, 720);
    auto *column = new QVBoxLayout(this);
    heading = new QLabel(this);
    QFont font = heading->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.2);
    heading->setFont(font);
    column->addWidget(heading);
    pages = new QStackedWidget(this);
    column->addWidget(pages, 1);
    // Kept apart from `error`, which is cleared on page changes: the station warning must stay
    // readable through the form and review pages.
    cq_warning = wrapped(QString());
    cq_warning->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(RED)));
    error = wrapped(QString());
    error->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(RED)));
    column->addWidget(cq_warning);
    column->addWidget(error);
    auto *buttons = new QHBoxLayout;
    back_button = new QPushButton(ravelk::tr("戻る"), this);
    next_button = new QPushButton(ravelk::tr("次へ"), this);
    close_button = new QPushButton(ravelk::tr("閉じる"), this);
    buttons->addWidget(back_button);
    buttons->addStretch(1);
    buttons->addWidget(next_button);
    buttons->addWidget(close_button);
    column->addLayout(buttons);
    // Every handler keeps its errors inside the wizard.
    auto safe = [this](std::function<void()> f) {
        // `f` is captured by value because the parameter is gone by the time of the click. An
        // exception that escaped a slot would pass into Qt's event loop, which does not support
        // that.
        return [this, f] {
            try {
                f();
            } catch (const std::exception &e) {
                set_error(error_text(e, ForeignText::Verbatim));
            }
        };
    };
    connect(back_button, &QPushButton::clicked, this, safe([this] { go_back(); }));
    connect(next_button, &QPushButton::clicked, this, safe([this] { go_next(); }));
    connect(close_button, &QPushButton::clicked, this, &QDialog::reject);

    // Each call appends to the stack, so their order fixes the page numbers: 0, 1, then 2 and 3
    // together, 4, 5, and 6 to 8 from the last call.
    build_format_page();
    build_qso_page();
    build_form_pages();
    build_review_page();
    build_cq_page();
    build_jarl_pages();
    // From here on a changed category refreshes the form at once and set_period() asks the user to
    // filter again; while the flag is set, both stay quiet.
    building_ = false;
    _set_page(steps::Format);
}

// Normalised the same way as calls typed into the wizard, so that comparisons and filters see one
// spelling.
QString CabrilloDialog::store_call(const ConfigStore &store)
{
    return StationIdentity::of(store.data).callsign.trimmed().toUpper();
}

void CabrilloDialog::set_error(const QString &text) { error->setText(text); }

// ---- pages --------------------------------------------------------------------

void CabrilloDialog::build_format_page()
{
    auto *page = new QWidget;
    auto *v = new QVBoxLayout(page);
    v->addWidget(wrapped(ravelk::tr("出力する形式を選んでください。")));
    format_group = new QButtonGroup(page);
    int id = 0;
    for (const auto &p : cabrillo::PROFILES) {
        auto *radio = new QRadioButton(ravelk::tr(p.label), page);
        // go_next() reads the profile from this property, which keeps it independent of the button
        // order and the translated label.
        radio->setProperty("profile", QString::fromLatin1(p.key));
        format_group->addButton(radio, id++);
        v->addWidget(radio);
    }
    // go_next() relies on some button being checked. In an exclusive group a click can move the
    // choice but not remove it.
    format_group->button(0)->setChecked(true);
    v->addWidget(wrapped(ravelk::tr("JARL・CQ WW用の形式は各大会の交換番号と部門を扱います。汎用形式では提出先の規約に合わせて"
                            "大会識別名とQSOの並びを指定できます。出力用の編集はADIFを変更しません。"
                            "Ravelkはファイルを作成しますが、提出はしません。")));
    v->addStretch(1);
    pages->addWidget(page);
}

void CabrilloDialog::build_qso_page()
{
    auto *page = new QWidget;
    auto *v = new QVBoxLayout(page);
    auto *top = new QHBoxLayout;
    year = new QSpinBox(page);
    year->setRange(2000, 2100);
    year->setValue(QDate::currentDate().year());
    period_button = new QPushButton(page);
    zone_choice = new QComboBox(page);
    // Filled before its signal is connected further down, because change_zone() reads `start` and
    // `end`, which do not exist yet.
    zone_choice->addItems({timebase::JST_NAME, timebase::UTC_NAME});
    zone_choice->setCurrentText(selection->zone_name());
    top->addWidget(new QLabel(ravelk::tr("開催年"), page));
    top->addWidget(year);
    top->addWidget(period_button);
    top->addSpacing(12);
    top->addWidget(new QLabel(ravelk::tr("日時表示"), page));
    top->addWidget(zone_choice);
    top->addStretch(1);
    v->addLayout(top);
    // Follows the spin box through valueChanged. _cq_prepare_period() blocks that signal and
    // therefore writes the same text by hand.
    const auto update_period_label = [this] { period_button->setText(format(ravelk::tr("{0}年の大会期間を入力"), year->value())); };
    update_period_label();
    connect(year, &QSpinBox::valueChanged, this, update_period_label);
    connect(period_button, &QPushButton::clicked, this, [this] { set_period(); });
    connect(zone_choice, &QComboBox::currentTextChanged, this, [this](const QString &name) { change_zone(name); });

    period_note = wrapped(ravelk::tr("大会期間は現在の開催ルールから自動計算しています。公式日程を確認し、異なる場合は開始・終了を修正してください。"));
    period_note->setStyleSheet(QStringLiteral("color: #1565c0;"));
    v->addWidget(period_note);

    auto *range = new QHBoxLayout;
    start = minute_field(page);
    end = minute_field(page);
    // The initial range runs from the first of the current month to now, taken in the display
    // zone: at 14:37 on the 18th it ends on the 18th at 14:37. The fields hold bare wall-clock
    // digits; _read_datetime() attaches the zone later.
    const QDateTime now = timebase::in_zone(QDateTime::currentDateTimeUtc(), selection->zone());
    start->setDateTime(QDateTime(QDate(now.date().year(), now.date().month(), 1), QTime(0, 0)));
    end->setDateTime(QDateTime(now.date(), QTime(now.time().hour(), now.time().minute())));
    range->addWidget(new QLabel(ravelk::tr("開始"), page));
    range->addWidget(start);
    range->addSpacing(12);
    range->addWidget(new QLabel(ravelk::tr("終了（含む）"), page));
    range->addWidget(end);
    range->addStretch(1);
    v->addLayout(range);

    auto *filters = new QHBoxLayout;
    station_filter = new QLineEdit(store_call(store_), page);
    station_filter->setPlaceholderText(ravelk::tr("空欄＝全自局"));
    band_filter = new QComboBox(page);
    // The entry text goes into the filter as it is, so it must stay untranslated.
    // _cq_prepare_period() also selects ALL by this exact text.
    band_filter->addItems({"ALL", "80M", "40M", "20M", "15M", "10M", "160M", "6M", "2M", "70CM", "23CM"});
    auto *filter_button = new QPushButton(ravelk::tr("抽出"), page);
    auto *reload_button = new QPushButton(ravelk::tr("ADIF再読込"), page);
    filters->addWidget(new QLabel(ravelk::tr("自局CALL抽出"), page));
    filters->addWidget(station_filter);
    filters->addWidget(band_filter);
    filters->addWidget(filter_button);
    filters->addWidget(reload_button);
    filters->addStretch(1);
    v->addLayout(filters);
    // Editing the range, call or band does not refresh the list by itself, so go_next() compares
    // these fields with the applied filter before leaving the page.
    connect(filter_button, &QPushButton::clicked, this, [this] { apply_filter(); });
    connect(reload_button, &QPushButton::clicked, this, [this] { reload(); });

    filter_note = wrapped(ravelk::tr("日時のないQSO・自局CALL空欄も確認用に表示します。修正は出力用コピーだけに適用します。"));
    v->addWidget(filter_note);

    table = new QTableView(page);
    table->setModel(selection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->setVisible(false);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setStretchLastSection(true);
    v->addWidget(table, 1);

    auto *bulk = new QHBoxLayout;
    auto *all = new QPushButton(ravelk::tr("全選択"), page);
    auto *none = new QPushButton(ravelk::tr("全解除"), page);
    tx_choice = new QComboBox(page);
    tx_choice->addItems({QString(), QStringLiteral("0"), QStringLiteral("1")});
    auto *set_button = new QPushButton(ravelk::tr("設定"), page);
    count_label = new QLabel(page);
    bulk->addWidget(all);
    bulk->addWidget(none);
    bulk->addSpacing(12);
    bulk->addWidget(new QLabel(ravelk::tr("選択行のTX番号"), page));
    bulk->addWidget(tx_choice);
    bulk->addWidget(set_button);
    bulk->addStretch(1);
    bulk->addWidget(count_label);
    v->addLayout(bulk);
    v->addWidget(wrapped(ravelk::tr("TX番号：MULTI-ONE/TWOで使用。X-QSO：採点対象外として出力。SENT/RCVD例：CQ WW「25」「05 MA」、JARL「01」。")));
    connect(all, &QPushButton::clicked, this, [this] { selection->check_all(true); });
    connect(none, &QPushButton::clicked, this, [this] { selection->check_all(false); });
    connect(set_button, &QPushButton::clicked, this, [this] {
        // Works on the highlighted rows, not the ticked ones. With whole-row selection
        // selectedIndexes() returns one index per column, so repeated row numbers are dropped.
        QList<int> rows;
        for (const QModelIndex &index : table->selectionModel()->selectedIndexes())
            if (!rows.contains(index.row()))
                rows << index.row();
        selection->set_tx(rows, tx_choice->currentText());
    });
    connect(selection, &CabrilloSelection::countChanged, this, [this] { count_label->setText(selection->count_text()); });
    // The signal only reports later changes, so the first text is set by hand.
    count_label->setText(selection->count_text());
    pages->addWidget(page);
}

// Creates both form pages from field_rows(), the optional one first because it takes index 2.
// Extra rows are slipped in next to their field: the portable tick above OPERATORS, the club
// picker above CLUB and the layout help below LAYOUT.
void CabrilloDialog::build_form_pages()
{
    QWidget *form_pages[2];
    QFormLayout *forms[2];
    const char *intro[2] = {"任意の提出情報を入力してください。CQ WW用は半角英数字・記号のみ使用できます。",
                            "赤い＊は必須。条件付き項目は該当時に入力。文字は半角英数字（氏名・住所はローマ字）です。"};
    for (int i = 0; i < 2; ++i) {
        form_pages[i] = new QWidget;
        auto *v = new QVBoxLayout(form_pages[i]);
        v->addWidget(wrapped(ravelk::tr(intro[i])));
        auto *scroll = new QScrollArea(form_pages[i]);
        scroll->setWidgetResizable(true);
        auto *inner = new QWidget;
        forms[i] = new QFormLayout(inner);
        scroll->setWidget(inner);
        v->addWidget(scroll, 1);
    }
    // The club list stands above CLUB on the optional page.
    const ClubList clubs = load_clubs();
    for (const FieldRow &row : field_rows()) {
        QFormLayout *form = forms[row.page == 2 ? 0 : 1];
        const QString key = QString::fromLatin1(row.key);
        if (key == u"OPERATORS") {
            jarl_portable = new QCheckBox(ravelk::tr("JARL：常置場所と異なる場所で運用（LOCATION必須）"));
            form->addRow(jarl_portable);
        }
        if (key == u"CLUB") {
            QString note = ravelk::tr("v127.club_help");
            if (!clubs.checked_at.isEmpty())
                note += u'\n' + format(ravelk::tr("v127.club_date"), arg("date", clubs.checked_at));
            if (clubs.problem)
                note += u'\n' + ravelk::tr("v127.club_error");
            form->addRow(wrapped(note));
            club_list = new QComboBox;
            // Carries empty data, so returning to this entry clears CLUB. It is present even when
            // no clubs could be loaded, and the number can still be typed by hand.
            club_list->addItem(ravelk::tr("登録クラブを選択しない"), QString());
            for (const auto &[number, name] : clubs.rows)
                club_list->addItem(number + QChar(0x3000) + name, number);
            form->addRow(field_label(ravelk::tr("JARL登録クラブ（選択時は登録番号）")), club_list);
        }
        QWidget *widget = nullptr;
        if (row.kind == K::Line) {
            auto *edit = new QLineEdit;
            if (row.placeholder)
                edit->setPlaceholderText(ravelk::tr(row.placeholder));
            widget = edit;
        } else if (row.kind == K::Multi) {
            auto *edit = new QPlainTextEdit;
            edit->setMaximumHeight(85);
            if (row.placeholder)
                edit->setPlaceholderText(ravelk::tr(row.placeholder));
            widget = edit;
        } else {
            auto *list = new QComboBox;
            for (const char *c : row.choices)
                list->addItem(QString::fromLatin1(c));
            widget = list;
        }
        widget->setObjectName(key);
        // addRow() hands the widget over to the form's host widget, which then owns it; `fields`
        // keeps plain pointers. The form is stored as well, since hiding a row with its label goes
        // through the layout.
        form->addRow(field_label(ravelk::tr(row.label)), widget);
        fields.push_back(Field{key, row.page, row.kind, widget, form});
        if (key == u"LAYOUT") {
            layout_help = wrapped(ravelk::tr("置換項目：{FREQ} {MODE} {DATE} {TIME} {MYCALL} {RSTS} {SENT} {HISCALL} {RSTR} {RCVD} {TXID}\n"
                                     "QSO:は自動で付きます。TXID以外は必須。指定した並びで出力します。"));
            form->addRow(layout_help);
        }
    }
    // Works one way: picking a club overwrites CLUB, while typing a number leaves the picker
    // alone. Only the number enters info().
    connect(club_list, &QComboBox::currentIndexChanged, this,
            [this] { set_value(QStringLiteral("CLUB"), club_list->currentData().toString()); });
    // Has to follow the loop, as the widgets are found through `fields`. configure_profile()
    // changes both lists several times in a row and raises building_ to get a single refresh at
    // the end.
    for (const char *key : {"CATEGORY-OPERATOR", "CATEGORY-OVERLAY"})
        connect(static_cast<QComboBox *>(field(QString::fromLatin1(key))->widget), &QComboBox::currentTextChanged, this,
                [this] {
                    if (!building_)
                        category_changed();
                });
    pages->addWidget(form_pages[0]); // 2
    pages->addWidget(form_pages[1]); // 3
}

void CabrilloDialog::build_review_page()
{
    auto *page = new QWidget;
    auto *v = new QVBoxLayout(page);
    summary = wrapped(QString());
    warnings = new QPlainTextEdit(page);
    warnings->setReadOnly(true);
    warnings->setMaximumHeight(110);
    preview = new QPlainTextEdit(page);
    preview->setReadOnly(true);
    // Cabrillo is line-based, so wrapping would make one QSO look like two lines; the fixed-pitch
    // font keeps the columns aligned.
    preview->setLineWrapMode(QPlainTextEdit::NoWrap);
    preview->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    saved = wrapped(QString());
    saved->setTextInteractionFlags(Qt::TextSelectableByMouse);
    folder_button = new QPushButton(ravelk::tr("保存先フォルダーを開く"), page);
    submit_button = new QPushButton(ravelk::tr("CQ WW RTTY公式提出ページを開く"), page);
    declaration = new QCheckBox(ravelk::tr("JARL World Wide RTTYの規約と提出内容を確認し、提出に伴う宣誓に同意します"), page);
    v->addWidget(summary);
    v->addWidget(warnings);
    v->addWidget(preview, 1);
    v->addWidget(saved);
    auto *row = new QHBoxLayout;
    row->addWidget(folder_button);
    row->addWidget(submit_button);
    row->addStretch(1);
    v->addLayout(row);
    v->addWidget(declaration);
    // Enabled only by a successful save. build_preview() disables them again, so they never refer
    // to a file older than the text on screen.
    folder_button->setEnabled(false);
    submit_button->setEnabled(false);
    connect(folder_button, &QPushButton::clicked, this, [this] {
        if (!saved_path.isEmpty())
            open_url(QUrl::fromLocalFile(QFileInfo(saved_path).absolutePath()));
    });
    connect(submit_button, &QPushButton::clicked, this, [this] { open_url(QUrl(QString::fromLatin1(SUBMISSION_PAGE))); });
    pages->addWidget(page);
}

void CabrilloDialog::build_cq_page()
{
    auto *page = new QWidget;
    auto *v = new QVBoxLayout(page);
    v->addWidget(wrapped(ravelk::tr("CQ WW RTTYの運用地・期間・提出する自局コールを指定してください。")));
    auto *form = new QFormLayout;
    cq_region = new QComboBox(page);
    // The item data keeps the Japanese text whatever the label's language, because info() and
    // _cq_prepare_period() compare against it.
    for (const char *region : {"日本", "米国・カナダ", "その他"})
        cq_region->addItem(ravelk::tr(region), QString::fromUtf8(region));
    cq_year = new QSpinBox(page);
    cq_year->setRange(2000, 2100);
    cq_year->setValue(QDate::currentDate().year());
    cq_start = minute_field(page);
    cq_end = minute_field(page);
    cq_call = new QLineEdit(store_call(store_), page);
    form->addRow(ravelk::tr("運用地"), cq_region);
    form->addRow(ravelk::tr("開催年"), cq_year);
    form->addRow(ravelk::tr("開始（UTC）"), cq_start);
    form->addRow(ravelk::tr("終了（UTC、指定分を含む）"), cq_end);
    form->addRow(ravelk::tr("提出する自局CALL"), cq_call);
    v->addLayout(form);
    v->addStretch(1);
    // Changing the year replaces start and end, including times edited by hand. The call below
    // supplies the first period, since the year was set before this connection existed.
    connect(cq_year, &QSpinBox::valueChanged, this, [this] { _cq_default_period(); });
    _cq_default_period();
    pages->addWidget(page);
}

void CabrilloDialog::build_jarl_pages()
{
    {
        auto *page = new QWidget;
        auto *v = new QVBoxLayout(page);
        auto *form = new QFormLayout;
        jarl_op = new QComboBox(page);
        jarl_op->addItems({"SINGLE-OP", "MULTI-OP", "CHECKLOG"});
        jarl_power = new QComboBox(page);
        jarl_power->addItems({"LOW", "QRP", "HIGH"});
        jarl_watts = new QSpinBox(page);
        jarl_watts->setRange(1, 100000);
        // 100 W is the upper limit of LOW according to the note below, and LOW is the first entry,
        // so untouched values agree with each other.
        jarl_watts->setValue(100);
        form->addRow(ravelk::tr("参加部門"), jarl_op);
        form->addRow(ravelk::tr("出力部門"), jarl_power);
        form->addRow(ravelk::tr("最大出力（W）"), jarl_watts);
        v->addLayout(form);
        v->addWidget(wrapped(ravelk::tr("シングルオペ：1人で運用とログ記録を行い、同時に出す電波は1つです。"
                                "マルチオペ：同時に5バンドまで、各バンド1波です。"
                                "QRPは5 W以下、LOWは100 W以下、HIGHは免許の範囲で100 W超です。")));
        v->addStretch(1);
        pages->addWidget(page); // 6
    }
    {
        auto *page = new QWidget;
        auto *v = new QVBoxLayout(page);
        auto *form = new QFormLayout;
        jarl_site = new QComboBox(page);
        jarl_site->addItem(ravelk::tr("日本国内"), QStringLiteral("domestic"));
        jarl_site->addItem(ravelk::tr("海外"), QStringLiteral("overseas"));
        jarl_continent = new QComboBox(page);
        for (const char *c : CONTINENTS)
            jarl_continent->addItem(QString::fromLatin1(c));
        jarl_continent->setCurrentText(QStringLiteral("AS"));
        jarl_entity = new QLineEdit(page);
        jarl_entity->setPlaceholderText(ravelk::tr("例：HL、K、VK"));
        jarl_away = new QCheckBox(ravelk::tr("常置場所と異なる場所で運用"), page);
        jarl_prefecture = new QLineEdit(page);
        jarl_prefecture->setPlaceholderText(ravelk::tr("例：SAITAMA"));
        form->addRow(ravelk::tr("運用地"), jarl_site);
        form->addRow(ravelk::tr("海外運用の大陸"), jarl_continent);
        form->addRow(ravelk::tr("海外運用のエンティティ"), jarl_entity);
        form->addRow(jarl_away);
        form->addRow(ravelk::tr("移動運用地の都道府県（ローマ字）"), jarl_prefecture);
        v->addLayout(form);
        v->addWidget(wrapped(ravelk::tr("国内運用はアジア（AS）として計算します。JD1局（小笠原・南鳥島）と交信した場合は、"
                                "実際の運用地を確認して手動で割り当ててください。")));
        v->addStretch(1);
        connect(jarl_site, &QComboBox::currentIndexChanged, this, [this] { _jarl_site_changed(); });
        // The first entry was selected before the connection existed, so the matching enabled
        // states are set by hand.
        _jarl_site_changed();
        pages->addWidget(page); // 7
    }
    {
        auto *page = new QWidget;
        auto *v = new QVBoxLayout(page);
        v->addWidget(wrapped(ravelk::tr("未判定局は運用地を手動で割り当ててください。マルチは通常エンティティ名で、JA・W・VE・VKの本土は"
                                "JA3やVK0のようなコールエリアです。JD1：小笠原はJD/o（AS）、南鳥島はJD/m（OC）。"
                                "/MMは2点でマルチなしです。")));
        // The score functions address columns by number: call, entity, continent as an embedded
        // combo box, multiplier. Rows appear only for calls that need a manual location or already
        // have one.
        score_table = new QTableWidget(0, 4, page);
        score_table->setHorizontalHeaderLabels({ravelk::tr("相手CALL"), ravelk::tr("エンティティ"), ravelk::tr("大陸"), ravelk::tr("マルチ")});
        score_table->horizontalHeader()->setStretchLastSection(true);
        score_table->verticalHeader()->setVisible(false);
        v->addWidget(score_table, 1);
        auto *row = new QHBoxLayout;
        auto *calculate_button = new QPushButton(ravelk::tr("得点を計算"), page);
        score_result = new QLabel(page);
        row->addWidget(calculate_button);
        row->addWidget(score_result, 1);
        v->addLayout(row);
        score_details = new QPlainTextEdit(page);
        score_details->setReadOnly(true);
        v->addWidget(score_details, 1);
        connect(calculate_button, &QPushButton::clicked, this, [this] { _jarl_recalculate(); });
        pages->addWidget(page); // 8
    }
}

// ---- header fields ------------------------------------------------------------

const CabrilloDialog::Field *CabrilloDialog::field(const QString &key) const
{
    // The result points into the vector, so it stays valid as long as no field is added, which
    // happens only while the form pages are built. Unknown keys give null.
    for (const Field &f : fields)
        if (f.key == key)
            return &f;
    return nullptr;
}

// Returns the text untrimmed; info() and other users trim it themselves. The casts rely on `kind`
// matching the widget created in build_form_pages().
QString CabrilloDialog::value(const QString &key) const
{
    const Field *f = field(key);
    if (!f)
        return {};
    switch (f->kind) {
    case Field::Line: return static_cast<QLineEdit *>(f->widget)->text();
    case Field::Multi: return static_cast<QPlainTextEdit *>(f->widget)->toPlainText();
    case Field::List: return static_cast<QComboBox *>(f->widget)->currentText();
    }
    return {};
}

void CabrilloDialog::set_value(const QString &key, const QString &text)
{
    const Field *f = field(key);
    if (!f)
        return;
    switch (f->kind) {
    case Field::Line: static_cast<QLineEdit *>(f->widget)->setText(text); break;
    case Field::Multi: static_cast<QPlainTextEdit *>(f->widget)->setPlainText(text); break;
    case Field::List: {
        auto *list = static_cast<QComboBox *>(f->widget);
        // The match is exact and case-sensitive. Text that is not offered leaves the current
        // choice standing: a remembered 6M, for example, has no effect in a list that holds only
        // ALL.
        const int at = list->findText(text, Qt::MatchFixedString | Qt::MatchCaseSensitive);
        if (at >= 0)
            list->setCurrentIndex(at);
        break;
    }
    }
}

// Hides the row together with its label, but the value stays and still goes into info(). A value
// that must not apply has to be cleared separately.
void CabrilloDialog::set_field_visible(const QString &key, bool visible)
{
    if (const Field *f = field(key))
        f->form->setRowVisible(f->widget, visible);
}

// Snapshot of the header, hidden fields included. It feeds the file builder, the per-profile
// memory of this run and the settings remembered after a save.
cabrillo::Info CabrilloDialog::info() const
{
    cabrillo::Info out;
    for (const Field &f : fields)
        out[f.key] = value(f.key).trimmed();
    // These extra entries have no form field. On restore configure_profile() skips such names,
    // apart from JARL-PORTABLE, which it reads back into the tick.
    out[QStringLiteral("JARL-PORTABLE")] = jarl_portable->isChecked() ? QStringLiteral("YES") : QStringLiteral("NO");
    if (profile == u"jarl")
        out[QStringLiteral("JARL-MAX-POWER")] = QString::number(jarl_watts->value());
    if (profile == u"cqww") {
        const QString region = cq_region->currentData().toString();
        out[QStringLiteral("CQ-REGION")] = region == u"日本"       ? QStringLiteral("JA")
                                           : region == u"米国・カナダ" ? QStringLiteral("USVE")
                                                                     : QStringLiteral("OTHER");
    }
    return out;
}

// Switches the form to another profile: snapshot the old values, reset, fill in defaults, lay
// remembered values over them, then enforce the profile's fixed rules. Choosing the loaded profile
// again returns at once, so going back to the first page loses nothing.
void CabrilloDialog::configure_profile(const QString &key)
{
    if (loaded_profile && *loaded_profile == key)
        return;
    // Must happen before `profile` changes, because info() adds entries that belong to the profile
    // being left.
    if (loaded_profile)
        profile_forms[*loaded_profile] = info();
    profile = key;
    // The previous state is put back at the end rather than a plain false, so a call made during
    // construction would not end that phase early. Meanwhile the category handlers do not react to
    // a half-filled form.
    const bool was_building = building_;
    building_ = true;
    // Refilled before values are set, as set_value() can pick only entries that exist.
    for (const char *name : {"CATEGORY-BAND", "CATEGORY-OVERLAY", "CATEGORY-TRANSMITTER"}) {
        auto *list = static_cast<QComboBox *>(field(QString::fromLatin1(name))->widget);
        const QSignalBlocker block(list);
        list->clear();
        list->addItems(choices_for(QString::fromLatin1(name), key));
    }
    // Clears everything first, so that no value of the previous profile carries over where the new
    // one has neither a default nor a remembered value.
    for (const Field &f : fields) {
        if (f.kind == Field::List)
            static_cast<QComboBox *>(f.widget)->setCurrentIndex(0);
        else
            set_value(f.key, QString());
    }
    jarl_portable->setChecked(false);
    // Defaults go in before the remembered values, which then override them.
    set_value(QStringLiteral("CALLSIGN"), store_call(store_));
    set_value(QStringLiteral("CONTEST"), contest_id(key));
    set_value(QStringLiteral("LAYOUT"), QString::fromLatin1(cabrillo::DEFAULT_LAYOUT));
    set_value(QStringLiteral("CATEGORY-TRANSMITTER"), QStringLiteral("ONE"));
    set_value(QStringLiteral("LOCATION"), key == u"cqww" ? QStringLiteral("DX") : QString());
    // Remembered values: this run's snapshot, else the last successful save.
    std::optional<cabrillo::Info> remembered;
    // Edits survive a switch without being saved: change JARL fields, move to generic and come
    // back, and the JARL edits return. With neither source available the defaults stand.
    if (const auto it = profile_forms.find(key); it != profile_forms.end()) {
        remembered = it->second;
    } else {
        remembered = cabrillo::remembered_info(store_.data, key);
    }
    if (remembered) {
        for (const auto &[name, v] : *remembered)
            if (field(name))
                set_value(name, v);
        if (const auto it = remembered->find(QStringLiteral("JARL-PORTABLE")); it != remembered->end())
            jarl_portable->setChecked(it->second == u"YES");
    }
    const bool contest = key != u"generic";
    auto *contest_edit = static_cast<QLineEdit *>(field(QStringLiteral("CONTEST"))->widget);
    contest_edit->setReadOnly(contest);
    // Set again after the restore, so a remembered CONTEST cannot replace the fixed ID; the field
    // is read-only here and the user could not correct it.
    if (contest)
        set_value(QStringLiteral("CONTEST"), contest_id(key));
    set_field_visible(QStringLiteral("LAYOUT"), key == u"generic");
    field(QStringLiteral("LAYOUT"))->form->setRowVisible(layout_help, key == u"generic");
    set_field_visible(QStringLiteral("CATEGORY-TIME"), key == u"generic");
    // The restore above may have filled this hidden field, and info() would pass it on, so it is
    // emptied.
    if (key != u"generic")
        set_value(QStringLiteral("CATEGORY-TIME"), QString());
    set_field_visible(QStringLiteral("MY-CQ-ZONE"), key == u"cqww");
    field(QStringLiteral("OPERATORS"))->form->setRowVisible(jarl_portable, key == u"jarl");
    period_button->setEnabled(contest);
    period_button->setVisible(contest);
    period_note->setVisible(contest);
    // _cq_prepare_period() locks both filters, so leaving CQ WW has to unlock them. Their contents
    // stay as it left them: a blank call and ALL.
    if (key != u"cqww") {
        station_filter->setEnabled(true);
        band_filter->setEnabled(true);
        filter_note->setText(ravelk::tr("日時のないQSO・自局CALL空欄も確認用に表示します。修正は出力用コピーだけに適用します。"));
    }
    loaded_profile = key;
    building_ = was_building;
    // Replaces the refreshes held back above with one, now that profile and values agree.
    category_changed();
    // Overwrites any range entered before. The hint this shows is cleared again when go_next()
    // changes the page right afterwards.
    if (contest)
        set_period();
}

// Applies what follows from operator class and overlay. For JARL the transmitter category is
// derived, MULTI-OP giving UNLIMITED and the others ONE, so a manual choice there lasts only until
// either list changes.
void CabrilloDialog::category_changed()
{
    const QString op = value(QStringLiteral("CATEGORY-OPERATOR"));
    const QString overlay = value(QStringLiteral("CATEGORY-OVERLAY"));
    if (profile == u"jarl")
        set_value(QStringLiteral("CATEGORY-TRANSMITTER"), op == u"MULTI-OP" ? QStringLiteral("UNLIMITED") : QStringLiteral("ONE"));
    // Shown only for the overlay that uses the date. A date entered earlier stays in the hidden
    // field and in info().
    set_field_visible(QStringLiteral("BIRTHDATE"), profile == u"cqww" && overlay == u"YOUTH");
    set_field_visible(QStringLiteral("LICENSE-DATE"), profile == u"cqww" && overlay == u"ROOKIE");
}

// ---- page flow ----------------------------------------------------------------

void CabrilloDialog::_set_page(int index)
{
    pages->setCurrentIndex(index);
    heading->setText(ravelk::tr(TITLES[index]));
    back_button->setEnabled(index != steps::Format);
    next_button->setText(index == steps::Review ? ravelk::tr("ファイルに保存") : ravelk::tr("次へ"));
    // A message meant for the new page has to be set after this call, or it is wiped here.
    set_error(QString());
    const bool form_page = index == steps::Required || index == steps::Optional || index == steps::Review;
    // Decided from the text present now, so the warning must be written before the page changes,
    // as go_next() does when leaving the QSO page.
    cq_warning->setVisible(profile == u"cqww" && form_page && !cq_warning->text().isEmpty());
    submit_button->setVisible(profile == u"cqww" && index == steps::Review);
    declaration->setVisible(profile == u"jarl" && index == steps::Review);
}

// The previous page depends on the profile, because the contest pages sit at the end of the stack
// but are visited in the middle. Entered values are untouched.
void CabrilloDialog::go_back()
{
    _set_page(steps::back_page(pages->currentIndex(), profile));
}

// Builds the file text and reports whether it is free of errors. It runs when the required page is
// left and again after the optional page, since optional values can bring in errors of their own.
bool CabrilloDialog::build_preview()
{
    const CabrilloSelection::Selected picked = selected_entries();
    const cabrillo::BuildResult built = cabrillo::build_cabrillo(profile, info(), picked.entries);
    // QSO and header problems are gathered into one message, so the user sees both kinds at once.
    QStringList errors = picked.errors;
    for (const QString &e : built.errors)
        errors << cabrillo::error_text(e);
    if (!errors.isEmpty()) {
        set_error(steps::error_block(errors, pages->currentIndex() == steps::Optional));
        return false;
    }
    // From the required page the build serves only as a check. `body` and the preview are filled
    // once the optional values are in.
    if (pages->currentIndex() == steps::Required)
        return true;
    // save_file() writes this string without building again, so the file equals the preview. A
    // later change reaches it only by passing through here once more.
    body = built.text;
    preview->setPlainText(body);
    QStringList shown;
    for (const QString &w : built.warnings)
        shown << ravelk::tr(w);
    warnings->setPlainText(shown.isEmpty() ? ravelk::tr("確認事項なし") : shown.join(u'\n'));
    // X-QSOs are counted within the total: 120 picked with 3 marked gives the summary 120 and 3,
    // not 117.
    int xqso = 0;
    for (const auto &e : picked.entries)
        xqso += e.extra.xqso ? 1 : 0;
    summary->setText(steps::summary({profile_title(profile), value(QStringLiteral("CALLSIGN")).trimmed(),
                                     value(QStringLiteral("CATEGORY-OPERATOR")), value(QStringLiteral("CATEGORY-POWER")),
                                     value(QStringLiteral("CATEGORY-BAND")), int(picked.entries.size()), xqso,
                                     _read_datetime(start, false), _read_datetime(end, true)}));
    // An earlier save no longer matches the new text, so its path and both buttons are reset.
    saved->clear();
    saved_path.clear();
    folder_button->setEnabled(false);
    submit_button->setEnabled(false);
    return true;
}

// Checks the current page and moves on; a refusal shows a message and stays. Generic goes Format,
// Qsos, Required, Optional, Review. CQ WW puts CqSetup before Qsos, and JARL puts JarlCategory,
// JarlLocation and JarlScore between Qsos and Required.
void CabrilloDialog::go_next()
{
    set_error(QString());
    const int page = pages->currentIndex();
    switch (page) {
    case steps::Format: {
        configure_profile(format_group->checkedButton()->property("profile").toString());
        if (profile == u"cqww") {
            _set_page(steps::CqSetup);
            return;
        }
        // Shown before loading, because the page change clears messages and a read error has to
        // remain visible.
        _set_page(steps::Qsos);
        // The log is read on the first visit only. Later visits filter the loaded records again,
        // which spares the user the question about discarding edits.
        if (!selection->loaded())
            reload();
        else
            apply_filter();
        return;
    }
    case steps::CqSetup:
        if (_cq_prepare_period())
            _set_page(steps::Qsos);
        return;
    case steps::JarlCategory:
        if (!steps::jarl_category_ok(jarl_op->currentText(), jarl_power->currentText(), jarl_watts->value())) {
            set_error(ravelk::tr("出力部門と最大出力（W）、マルチオペの区分を確認してください。"));
            return;
        }
        // Copied because the file builder sees only the header fields. Changing CATEGORY-OPERATOR
        // also triggers category_changed(), which adjusts the transmitter category.
        set_value(QStringLiteral("CATEGORY-OPERATOR"), jarl_op->currentText());
        set_value(QStringLiteral("CATEGORY-POWER"), jarl_power->currentText());
        set_value(QStringLiteral("CATEGORY-BAND"), QStringLiteral("ALL"));
        _set_page(steps::JarlLocation);
        return;
    case steps::JarlLocation: {
        const bool overseas = jarl_site->currentData().toString() == u"overseas";
        const QString refusal = steps::jarl_location_error(overseas, jarl_entity->text(), jarl_away->isChecked(),
                                                           jarl_prefecture->text());
        if (!refusal.isEmpty()) {
            set_error(ravelk::tr(refusal));
            return;
        }
        // The tick may still be set after switching to overseas, as that only disables it.
        // Domestic, ticked and "saitama" gives LOCATION SAITAMA; the other cases leave it empty.
        const bool portable = jarl_away->isChecked() && !overseas;
        jarl_portable->setChecked(portable);
        set_value(QStringLiteral("LOCATION"), portable ? jarl_prefecture->text().trimmed().toUpper() : QString());
        // Run here so that the score page opens with the unknown calls already listed. The page
        // changes whatever the result, and leaving that page calculates again.
        _jarl_recalculate();
        _set_page(steps::JarlScore);
        return;
    }
    case steps::JarlScore: {
        // Calculated afresh, so table edits count even if the calculate button was not pressed. On
        // refusal the message comes from _jarl_recalculate() itself.
        const std::optional<Score> score = _jarl_recalculate();
        if (!score || !score->unknown.isEmpty())
            return;
        set_value(QStringLiteral("CLAIMED-SCORE"), QString::number(score->total));
        // Kept as the confirmed score, against which the optional page compares before the review.
        jarl_score_result = score;
        _set_page(steps::Required);
        return;
    }
    case steps::Qsos: {
        const CabrilloFilter current = current_filter();
        // selected_entries() works with the fields as they stand, so after an unapplied edit it
        // would judge the ticks by a range other than the one the list shows.
        if (!selection->applied_filter() || !(*selection->applied_filter() == current)) {
            set_error(ravelk::tr("抽出条件を変更しています。［抽出］を押して一覧を確認してください。"));
            return;
        }
        CabrilloSelection::Selected picked = selected_entries();
        QStringList errors = picked.errors;
        // One unreadable log file blocks the export even when the picked QSOs are fine, since the
        // list may lack some. It goes first, ahead of the errors of single rows.
        if (!selection->read_errors().isEmpty())
            errors.prepend(ravelk::tr("読み込みエラーのあるADIFを確認し、再読込してください。"));
        // Added only when nothing else is wrong; otherwise rejected rows may be why no entries are
        // left, and the advice would mislead.
        if (picked.entries.empty() && errors.isEmpty())
            errors << ravelk::tr("出力するQSOを選択してください。");
        if (!errors.isEmpty()) {
            set_error(steps::error_block(errors));
            return;
        }
        if (profile == u"jarl") {
            _set_page(steps::JarlCategory);
            return;
        }
        if (profile == u"cqww") {
            // Without a zone from the QSOs the field keeps what it held.
            if (const std::optional<QString> zone = steps::cq_zone(picked.entries))
                set_value(QStringLiteral("MY-CQ-ZONE"), *zone);
            cq_warning->setText(steps::station_warning(picked.entries, value(QStringLiteral("CALLSIGN"))));
        }
        _set_page(steps::Required);
        return;
    }
    case steps::Required:
        if (build_preview())
            _set_page(steps::Optional);
        return;
    case steps::Optional: {
        // The total must still equal the confirmed one: if 12000 was confirmed and 11800 comes out
        // now, the user has to confirm again. The message set here replaces the one from the
        // calculation.
        if (profile == u"jarl") {
            const std::optional<Score> score = _jarl_recalculate();
            if (!score || !score->unknown.isEmpty() || !jarl_score_result || score->total != jarl_score_result->total) {
                set_error(ravelk::tr("JARLの得点確認に戻って計算結果を確定してください。"));
                return;
            }
            // Replaces anything typed into the claimed score on this page, so a JARL file carries
            // the calculated total.
            set_value(QStringLiteral("CLAIMED-SCORE"), QString::number(score->total));
        }
        if (build_preview())
            _set_page(steps::Review);
        return;
    }
    case steps::Review:
        save_file();
        return;
    default:
        return;
    }
}

// ---- QSO page -----------------------------------------------------------------

void CabrilloDialog::_display_datetime(QDateTimeEdit *field_edit, const QDateTime &instant) const
{
    // Counterpart of _read_datetime(): an instant of 00:00 UTC appears as 09:00 when the display
    // zone is JST. Seconds are dropped, so a period ending at 23:59:59 shows 23:59.
    const QDateTime shown = timebase::in_zone(instant, selection->zone());
    field_edit->setDateTime(QDateTime(shown.date(), QTime(shown.time().hour(), shown.time().minute())));
}

QDateTime CabrilloDialog::_read_datetime(QDateTimeEdit *field_edit, bool is_end) const
{
    // The edit's own zone is ignored. Its digits are taken as time in the display zone, so 09:00
    // under JST becomes 00:00 UTC.
    const QDateTime local = field_edit->dateTime();
    QDateTime utc =
        QDateTime(local.date(), QTime(local.time().hour(), local.time().minute()), selection->zone()).toUTC();
    // The end minute is included: 12:30 becomes 12:30:59.999, so a QSO logged at 12:30:45 still
    // counts.
    if (is_end)
        utc = utc.addMSecs(59'999);
    return utc;
}

// Built anew from the widgets on each call, so it describes what the user sees, which may differ
// from the filter last applied.
CabrilloFilter CabrilloDialog::current_filter() const
{
    return CabrilloFilter{_read_datetime(start, false), _read_datetime(end, true),
                          station_filter->text().trimmed().toUpper(), band_filter->currentText()};
}

void CabrilloDialog::reload()
{
    // The first load needs no question, since there are no edits to lose yet.
    if (selection->loaded() &&
        !ask_reload(this, ravelk::tr("ADIF再読込"), ravelk::tr("出力用の編集と選択を破棄して、ADIFを読み直しますか？")))
        return;
    // Read into a local, so a failed read leaves the loaded records and their edits as they were.
    std::vector<QSORecord> records;
    try {
        records = adif_.load_recent({}, std::nullopt);
    } catch (const std::exception &e) {
        const auto *err = dynamic_cast<const Error *>(&e);
        // The technical text goes to the diagnostics and the user gets plain advice. Exceptions
        // from outside the program's own Error type offer only what(), which is decoded with the
        // local encoding.
        record_diagnostic(ravelk::tr("ADIF読込"), kind_of(e), err ? err->text() : QString::fromLocal8Bit(e.what()));
        set_error(ravelk::tr("ADIFを読み込めませんでした。ログフォルダーとファイルを確認して、再読込してください。"));
        return;
    }
    // Failures of single files do not throw; they come along as a list, which apply_filter()
    // reports.
    selection->load(std::move(records), adif_.read_errors());
    apply_filter();
}

void CabrilloDialog::apply_filter()
{
    const CabrilloFilter f = current_filter();
    // An empty result means the filter was accepted. Otherwise it is a message still to be
    // translated.
    const QString refusal = selection->apply_filter(f, profile);
    if (!refusal.isEmpty()) {
        set_error(ravelk::tr(refusal));
        return;
    }
    // Reported on each filter run and not just after loading, because the list stays incomplete
    // until a reload succeeds.
    if (!selection->read_errors().isEmpty()) {
        record_diagnostic(ravelk::tr("ADIF読込詳細"), QStringLiteral("OSError"), selection->read_errors().join(QStringLiteral(" / ")));
        set_error(ravelk::tr("読み込めないADIFがあります。ログファイルを確認して再読込してください。"));
    } else {
        set_error(QString());
    }
}

void CabrilloDialog::set_period()
{
    // The generic form has no contest calendar, so its range stays as entered.
    if (profile == u"generic")
        return;
    const auto [first, last] = cabrillo::period(profile, year->value());
    _display_datetime(start, first);
    _display_datetime(end, last);
    // Only the two fields have changed; the list still shows the old range until it is filtered.
    if (!building_)
        set_error(ravelk::tr("期間を変更しました。［抽出］で一覧に反映してください。"));
}

void CabrilloDialog::change_zone(const QString &name)
{
    // Both instants are read in the old zone before the switch and displayed in the new one after
    // it: 09:00 JST turns into 00:00 UTC. Reading them after the switch would move the range by
    // nine hours.
    const QDateTime from = _read_datetime(start, false);
    const QDateTime to = _read_datetime(end, false);
    selection->change_zone(name);
    _display_datetime(start, from);
    _display_datetime(end, to);
}

// Collects the picked entries under the current filter fields. Problems passed to the callback go
// to the diagnostics, while showing the returned errors is left to the caller.
CabrilloSelection::Selected CabrilloDialog::selected_entries()
{
    return selection->selected_entries(current_filter(), [this](const QString &context, const QString &message) {
        record_diagnostic(context, QStringLiteral("ValidationError"), message);
    });
}

// ---- contest pages ------------------------------------------------------------

void CabrilloDialog::_cq_default_period()
{
    // The digits are copied without conversion, because this page works in UTC as its labels say,
    // whatever zone the QSO page displays.
    const auto [first, last] = cabrillo::period(QStringLiteral("cqww"), cq_year->value());
    cq_start->setDateTime(QDateTime(first.date(), first.time()));
    cq_end->setDateTime(QDateTime(last.date(), QTime(last.time().hour(), last.time().minute())));
}

// Carries the CQ WW setup over to the QSO page: year, range, filters and header values, then loads
// or filters the log. False leaves the user on the setup page. Values already copied by then
// remain and are overwritten by the next attempt.
bool CabrilloDialog::_cq_prepare_period()
{
    const QString call = cq_call->text().trimmed().toUpper();
    if (call.isEmpty()) {
        set_error(ravelk::tr("提出する自局CALLを入力してください。"));
        return false;
    }
    // Marks the digits as UTC, unlike _read_datetime(), which takes them in the display zone.
    const auto utc_minute = [](QDateTimeEdit *f) {
        const QDateTime v = f->dateTime();
        return QDateTime(v.date(), QTime(v.time().hour(), v.time().minute()), QTimeZone::utc());
    };
    const QDateTime from = utc_minute(cq_start);
    const QDateTime to = utc_minute(cq_end);
    // Equal times are accepted: as the end minute is included, 00:00 to 00:00 covers one minute.
    if (from > to) {
        set_error(ravelk::tr("開始日時は終了日時以前にしてください。"));
        return false;
    }
    {
        const QSignalBlocker block(year);
        year->setValue(cq_year->value());
    }
    period_button->setText(format(ravelk::tr("{0}年の大会期間を入力"), year->value()));
    _display_datetime(start, from);
    _display_datetime(end, to);
    // QSOs under other calls are deliberately not filtered out; station_warning() points them out
    // on the next page. Both filters are locked so that this holds.
    station_filter->clear();
    station_filter->setEnabled(false);
    band_filter->setCurrentText(QStringLiteral("ALL"));
    band_filter->setEnabled(false);
    filter_note->setText(ravelk::tr("CQ WWは指定期間の全バンド・全自局CALLを表示します。異なる自局CALLは次の画面で警告します。"));
    set_value(QStringLiteral("CALLSIGN"), call);
    const bool usve = cq_region->currentData().toString() == u"米国・カナダ";
    // US and Canadian stations have to enter their own state or province, so the field is emptied
    // for them. This runs on each pass and replaces a location typed earlier.
    set_value(QStringLiteral("LOCATION"), usve ? QString() : QStringLiteral("DX"));
    if (usve)
        static_cast<QLineEdit *>(field(QStringLiteral("LOCATION"))->widget)->setPlaceholderText(ravelk::tr("州・地域略号（例：MA、ON）"));
    if (!selection->loaded())
        reload();
    else
        apply_filter();
    if (selection->visible().empty()) {
        set_error(ravelk::tr("指定期間に対象交信がありません。期間を確認してください。"));
        return false;
    }
    return true;
}

// Disabling keeps the contents, so switching back restores them. Code that uses these fields must
// therefore look at the site first.
void CabrilloDialog::_jarl_site_changed()
{
    const bool overseas = jarl_site->currentData().toString() == u"overseas";
    jarl_continent->setEnabled(overseas);
    jarl_entity->setEnabled(overseas);
    jarl_away->setEnabled(!overseas);
    jarl_prefecture->setEnabled(!overseas);
}

// Turns the table into manual locations keyed by call. A row without an entity is skipped, so a
// continent or multiplier alone has no effect.
LocationOverrides CabrilloDialog::_jarl_overrides() const
{
    LocationOverrides out;
    for (int row = 0; row < score_table->rowCount(); ++row) {
        const QString call = score_table->item(row, 0)->text();
        // item() is null for a cell that was never filled, hence the test before reading it.
        const QString entity = score_table->item(row, 1) ? score_table->item(row, 1)->text().trimmed() : QString();
        if (entity.isEmpty())
            continue;
        auto *continent = qobject_cast<QComboBox *>(score_table->cellWidget(row, 2));
        const QString multiplier =
            score_table->item(row, 3) ? score_table->item(row, 3)->text().trimmed().toUpper() : QString();
        Json location = Json::object();
        location["entity"] = entity.toStdString();
        location["continent"] = (continent ? continent->currentText() : QStringLiteral("AS")).toStdString();
        location["multiplier"] = multiplier.toStdString();
        out[call] = location;
    }
    return out;
}

// Scores the selected QSOs and rebuilds the location table around the result. nullopt means bad
// entries or a failed calculation, with the message shown and the table untouched. A returned
// Score can still hold undetermined calls, so callers must test `unknown` as well.
std::optional<Score> CabrilloDialog::_jarl_recalculate()
{
    const CabrilloSelection::Selected picked = selected_entries();
    if (!picked.errors.isEmpty()) {
        set_error(steps::error_block(picked.errors));
        return std::nullopt;
    }
    const bool overseas = jarl_site->currentData().toString() == u"overseas";
    // A domestic station always counts as AS; the disabled continent box may still show another
    // choice.
    const QString own = overseas ? jarl_continent->currentText() : QStringLiteral("AS");
    // What the table holds now, to keep it through the rebuild.
    std::map<QString, std::tuple<QString, QString, QString>> entered;
    // Also covers rows without an entity, which the overrides leave out, so a half-filled row of a
    // call that is still unknown keeps its continent and multiplier.
    for (int row = 0; row < score_table->rowCount(); ++row) {
        auto *continent = qobject_cast<QComboBox *>(score_table->cellWidget(row, 2));
        entered[score_table->item(row, 0)->text()] = {
            score_table->item(row, 1) ? score_table->item(row, 1)->text() : QString(),
            continent ? continent->currentText() : QStringLiteral("AS"),
            score_table->item(row, 3) ? score_table->item(row, 3)->text() : QString()};
    }
    // Has to be read before the rows are removed below, since that destroys the cells and combo
    // boxes.
    const LocationOverrides overrides = _jarl_overrides();
    std::vector<ScoreEntry> entries;
    for (const auto &e : picked.entries)
        entries.push_back({e.record, e.extra.xqso});
    Score score;
    try {
        score = calculate(entries, own, overrides);
    } catch (const Error &e) {
        set_error(error_text(e));
        return std::nullopt;
    }
    // Lists the calls still unknown together with those placed by hand: with A unknown and B
    // assigned, both get a row. Otherwise B would vanish once solved and lose its assignment on
    // the next calculation.
    QStringList calls = score.unknown;
    for (const auto &[call, location] : overrides)
        if (!calls.contains(call))
            calls << call;
    std::sort(calls.begin(), calls.end());
    // Going through zero rows deletes the old items and embedded combo boxes, so nothing stale
    // remains in rows that now hold another call.
    score_table->setRowCount(0);
    score_table->setRowCount(int(calls.size()));
    for (int row = 0; row < calls.size(); ++row) {
        const auto it = entered.find(calls[row]);
        auto *call_item = new QTableWidgetItem(calls[row]);
        // The call is the key under which the row's location is stored, so it must not be edited.
        call_item->setFlags(call_item->flags() & ~Qt::ItemIsEditable);
        score_table->setItem(row, 0, call_item);
        score_table->setItem(row, 1, new QTableWidgetItem(it != entered.end() ? std::get<0>(it->second) : QString()));
        auto *continent = new QComboBox;
        for (const char *c : CONTINENTS)
            continent->addItem(QString::fromLatin1(c));
        continent->setCurrentText(it != entered.end() ? std::get<1>(it->second) : QStringLiteral("AS"));
        score_table->setCellWidget(row, 2, continent);
        score_table->setItem(row, 3, new QTableWidgetItem(it != entered.end() ? std::get<2>(it->second) : QString()));
    }
    score_result->setText(format(ravelk::tr("得点 {0} × マルチ {1} ＝ {2} 点"), score.points, score.multipliers, score.total));
    QStringList lines;
    for (const ScoreDetail &d : score.details) {
        // Missing points mean the station is undetermined. This is shown in words so that it is
        // not taken for a real 0.
        QString line = format(ravelk::tr("{0} {1}：{2}点 / {3}"), d.call, d.band,
                              d.points ? QString::number(*d.points) : ravelk::tr("未判定"), ravelk::tr(d.note));
        const QString label = location_label(d.call, overrides);
        if (!label.isEmpty())
            line += QStringLiteral(" / ") + label;
        lines << line;
    }
    score_details->setPlainText(lines.join(u'\n'));
    // Clears an earlier message when all calls are known. A caller with a message of its own has
    // to set it afterwards.
    set_error(score.unknown.isEmpty() ? QString() : ravelk::tr("未判定局の運用地を入力して再計算してください。"));
    return score;
}

// ---- saving -------------------------------------------------------------------

QString CabrilloDialog::var_folder() const
{
    // The folder given to the constructor wins over `var` under the application root.
    if (!var_dir_.isEmpty())
        return var_dir_;
    return QDir(paths::app_root()).filePath(QStringLiteral("var"));
}

void CabrilloDialog::record_diagnostic(const QString &context, const QString &kind, const QString &message)
{
    steps::record_failure(var_folder(), context, kind, message);
}

// Writes the text of the last preview, then remembers the header values. The two can fail
// separately: a failed write leaves the earlier saved state alone, and a failure to remember does
// not undo the file.
void CabrilloDialog::save_file()
{
    set_error(QString());
    if (profile == u"jarl" && !declaration->isChecked()) {
        set_error(ravelk::tr("JARLの規約と提出内容を確認し、宣誓に同意してください。"));
        return;
    }
    // A slash in a portable call would act as a folder separator: CALL/3 with contest X is
    // proposed as CALL_3_X.log.
    const QString proposed = value(QStringLiteral("CALLSIGN")).trimmed().replace(u'/', u'_') + u'_' +
                             value(QStringLiteral("CONTEST")).trimmed() + QStringLiteral(".log");
    const QString path = ask_save_path(this, ravelk::tr("Cabrilloを保存"), proposed, ravelk::tr("Cabrillo (*.log);;テキスト (*.txt)"));
    if (path.isEmpty())
        return;
    // Gathers the source files of the selection's records, ticked or not, once each, as the paths
    // save_cabrillo() is told to protect.
    QStringList protected_paths;
    for (const QSORecord &r : selection->records())
        if (!r.source_path.isEmpty() && !protected_paths.contains(r.source_path))
            protected_paths << r.source_path;
    try {
        cabrillo::save_cabrillo(path, body, protected_paths);
    } catch (const std::exception &e) {
        const auto *err = dynamic_cast<const Error *>(&e);
        record_diagnostic(ravelk::tr("Cabrillo保存"), kind_of(e), err ? err->text() : QString::fromLocal8Bit(e.what()));
        // A validation message is shown as it is. Other failures get general advice, with the
        // technical text only in the diagnostics.
        if (dynamic_cast<const cabrillo::ValidationError *>(&e))
            set_error(error_text(e));
        else
            set_error(ravelk::tr("保存できませんでした。書き込み権限や空き容量、ファイルが開かれていないかを確認し、保存先を変更して再試行してください。"));
        return;
    }
    saved_path = path;
    QString text = ravelk::tr("保存しました：") + QDir::toNativeSeparators(path);
    if (profile == u"cqww")
        text += ravelk::tr("\n出力したファイルをCQ WW RTTY公式提出フォームから送信してください。");
    saved->setText(text);
    folder_button->setEnabled(true);
    submit_button->setEnabled(profile == u"cqww");
    // Remember the header values for the next run.
    Json remembered = cabrillo::with_remembered_info(store_.data, profile, info());
    // The Cabrillo file is already written at this point, so a failure here is reported as
    // partial: the saved path and the enabled buttons stay.
    try {
        save_section(store_, cabrillo::REMEMBERED_SECTION, std::move(remembered));
    } catch (const std::exception &e) {
        const auto *err = dynamic_cast<const Error *>(&e);
        record_diagnostic(ravelk::tr("提出情報保存"), kind_of(e), err ? err->text() : QString::fromLocal8Bit(e.what()));
        set_error(ravelk::tr("Cabrilloファイルは保存済みです。次回用の提出情報だけ保存できませんでした。設定フォルダーの書き込み権限や空き容量を確認してください。"));
    }
}

} // namespace ravelk
