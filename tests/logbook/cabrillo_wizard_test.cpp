// The Cabrillo wizard: the export copy and its filter, the page flow and
// contest-step rules on their own, and whole runs of the wizard for a JARL
// and a CQ WW log against a real log folder.
#include "core/config.h"
#include "core/i18n.h"
#include "core/timebase.h"
#include "core/ui/prompts.h"
#include "logbook/adif.h"
#include "logbook/cabrillo.h"
#include "logbook/export_support.h"
#include "logbook/logbook_support.h"
#include "logbook/ui/cabrillo_dialog.h"
#include "logbook/ui/cabrillo_selection.h"
#include "logbook/ui/cabrillo_steps.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <gtest/gtest.h>

using namespace ravelk;
using namespace ravelk::test;
namespace steps = ravelk::cabrillo_steps;

namespace {

// The end gets 59,999 ms on top of 23:59, so a QSO logged at 23:59:30 still lies within the day.
// An empty station and band "ALL" leave those two conditions open.
CabrilloFilter whole_day(int y, int m, int d, const QString &station = {}, const QString &band = "ALL")
{
    return {utc_at(y, m, d, 0, 0), utc_at(y, m, d, 23, 59).addMSecs(59'999), station, band};
}

QModelIndex cell(CabrilloSelection &s, int row, int column) { return s.index(row, column); }

} // namespace

// The cell shows minutes only, so the seconds survive just as long as the text stays as loaded.
// Unchanged "12:34" gives back 12:34:56, while a retyped "12:35" means second zero.
TEST(CabrilloSelection, RowTimesKeepLoggedSecondsUntilRetyped)
{
    CabrilloSelection s("UTC");
    s.load({make_qso("QX1ABC").at(utc_at(2026, 9, 26, 12, 34, 56)).freq(14'085'000)}, {});
    EXPECT_EQ(s.states()[0].values[0], "2026-09-26 12:34");
    EXPECT_EQ(s.row_datetime(0, "2026-09-26 12:34"), utc_at(2026, 9, 26, 12, 34, 56));
    EXPECT_EQ(s.row_datetime(0, "2026-09-26 12:35"), utc_at(2026, 9, 26, 12, 35, 0));
    // In turn: a month without its leading zero, a T separator, a day that does not exist, hour 24
    // and empty text. They all fail with the same message, so the format is strict and nothing is
    // rounded to a near date.
    for (const char *bad : {"2026-9-26 12:35", "2026-09-26T12:35", "2026-02-30 12:00", "2026-09-26 24:00", ""})
        EXPECT_EQ(error_of([&] { s.row_datetime(0, bad); }), "日時の入力形式") << bad;
    // JST is nine hours ahead of UTC: 12:34 UTC shows as 21:34, and a typed 21:40 is read back as
    // 12:40 UTC.
    CabrilloSelection jst("JST");
    jst.load({make_qso("QX1ABC").at(utc_at(2026, 9, 26, 12, 34, 56)).freq(14'085'000)}, {});
    EXPECT_EQ(jst.states()[0].values[0], "2026-09-26 21:34");
    EXPECT_EQ(jst.row_datetime(0, "2026-09-26 21:40"), utc_at(2026, 9, 26, 12, 40));
}

// A row that lacks a value the filter asks about stays in view for the operator to complete. A row
// whose value is known and differs is hidden, but keeps its edits and ticks.
TEST(CabrilloSelection, FilterKeepsRowsForReviewAndHiddenRowsKeepTheirEdits)
{
    QSORecord no_time = make_qso("QX1NOT").at(QDateTime()).freq(14'085'000).station("QX1OWN");
    // Leaves the optional itself empty, whatever the builder stored for the null QDateTime, so
    // this row stands for a QSO without a time.
    no_time.when_utc.reset();
    std::vector<QSORecord> records = {
        make_qso("QX1AAA").at(utc_at(2026, 9, 26, 1, 0)).freq(14'085'000).station("QX1OWN"),
        make_qso("QX1BBB").at(utc_at(2026, 9, 26, 2, 0)).freq(7'045'000).station("QX1OWN"),
        make_qso("QX1CCC").at(utc_at(2026, 9, 26, 3, 0)).freq(14'085'000).station("QX9ELSE"),
        make_qso("QX1DDD").at(utc_at(2026, 9, 26, 4, 0)).freq(14'085'000),
        make_qso("QX1EEE").at(utc_at(2026, 9, 26, 5, 0)).freq(std::nullopt).station("QX1OWN"),
        make_qso("QX1FFF").at(utc_at(2026, 9, 27, 5, 0)).freq(14'085'000).station("QX1OWN"),
        no_time,
    };
    CabrilloSelection s("UTC");
    s.load(records, {});
    // visible() holds indices into records(), so the shown calls are looked up through them and
    // compared in load order.
    const auto shown = [&] {
        QStringList calls;
        for (int i : s.visible())
            calls << s.records()[size_t(i)].call;
        return calls;
    };
    // BBB is on 40 m, CCC has another station and FFF is a day late, so these three drop out. DDD
    // has no station, EEE no frequency and the last one no time, and they stay.
    EXPECT_EQ(s.apply_filter(whole_day(2026, 9, 26, "QX1OWN", "20M"), "generic"), "");
    EXPECT_EQ(shown(), QStringList({"QX1AAA", "QX1DDD", "QX1EEE", "QX1NOT"}));
    // With the cqww profile the row without a time is dropped, although the generic profile keeps
    // it. Five of the seven loaded rows remain.
    EXPECT_EQ(s.apply_filter(whole_day(2026, 9, 26), "cqww"), "");
    EXPECT_EQ(shown(), QStringList({"QX1AAA", "QX1BBB", "QX1CCC", "QX1DDD", "QX1EEE"}));
    EXPECT_EQ(s.count_text(), "選択 5件 / 表示 5件 / 読込 7件");

    // Edit and untick a row, hide it, show it again.
    ASSERT_TRUE(s.setData(cell(s, 1, CabrilloSelection::Rcvd), "05 MA"));
    ASSERT_TRUE(s.setData(cell(s, 1, CabrilloSelection::Export), Qt::Unchecked, Qt::CheckStateRole));
    // The 20M filter hides the edited 40 m row. The wider filter that follows must bring it back
    // with the typed exchange and the cleared tick, not with the loaded values.
    s.apply_filter(whole_day(2026, 9, 26, "", "20M"), "cqww");
    EXPECT_FALSE(shown().contains("QX1BBB"));
    s.apply_filter(whole_day(2026, 9, 26), "cqww");
    EXPECT_EQ(cell(s, 1, CabrilloSelection::Rcvd).data().toString(), "05 MA");
    EXPECT_EQ(cell(s, 1, CabrilloSelection::Export).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_EQ(s.count_text(), "選択 4件 / 表示 5件 / 読込 7件");

    // A start later than the end changes nothing.
    const std::vector<int> before = s.visible();
    CabrilloFilter backwards = whole_day(2026, 9, 26);
    std::swap(backwards.start, backwards.end);
    // Replaces the swapped end with one a minute before the start, so the refusal is tested with a
    // small reversal and not with a whole day.
    backwards.end = backwards.start.addSecs(-60);
    EXPECT_EQ(s.apply_filter(backwards, "generic"), "開始日時は終了日時以前にしてください。");
    EXPECT_EQ(s.visible(), before);

    // Bulk ticks touch only the shown rows.
    s.apply_filter(whole_day(2026, 9, 26, "", "40M"), "generic");
    s.check_all(false);
    s.apply_filter(whole_day(2026, 9, 26), "generic");
    EXPECT_EQ(s.ticked_shown(), 4); // the 40m row and the row without a band were cleared
    // Rows 0 and 2 are named with a gap between them, so row 1 staying empty shows that the number
    // goes to the listed rows and not to the range they span.
    s.set_tx({0, 2}, "1");
    EXPECT_EQ(cell(s, 0, CabrilloSelection::TxNo).data().toString(), "1");
    EXPECT_EQ(cell(s, 1, CabrilloSelection::TxNo).data().toString(), "");
}

// One call checks all the ticked rows and returns a message for each bad one, so the operator can
// correct them together. Each of the seven rows gets a different fault, apart from the two
// frequencies that share a message.
TEST(CabrilloSelection, SelectedEntriesMarkEveryBadCell)
{
    std::vector<QSORecord> records;
    for (int i = 0; i < 7; ++i)
        records.push_back(make_qso(QStringLiteral("QX1A%1").arg(QChar(u'A' + i)))
                              .at(utc_at(2026, 9, 26, 1, i))
                              .freq(14'085'000)
                              .sent("25")
                              .rcvd("05")
                              .station("QX1OWN"));
    CabrilloSelection s("UTC");
    s.load(records, {});
    // This filter is handed to selected_entries again below. Edited cells are checked against it,
    // because an edit can move a row out of the band, period or station it was extracted for.
    const CabrilloFilter f = whole_day(2026, 9, 26, "QX1OWN", "20M");
    s.apply_filter(f, "generic");
    // ASSERT_TRUE returns from the lambda only, so a refused edit is recorded as a failure but the
    // test goes on with the next row.
    const auto set = [&](int row, int column, const QString &text) {
        ASSERT_TRUE(s.setData(cell(s, row, column), text));
    };
    set(0, CabrilloSelection::MHz, "14.0851234");
    set(1, CabrilloSelection::MHz, "14,085");
    set(2, CabrilloSelection::MHz, "0");
    set(3, CabrilloSelection::MHz, "7");
    set(4, CabrilloSelection::When, "");
    set(5, CabrilloSelection::When, "2026-09-27 01:00");
    set(6, CabrilloSelection::Station, "qx9else");
    set(6, CabrilloSelection::Call, " qx1zz ");
    QStringList logged;
    // The edits above give seven decimals, a comma, zero, a 40 m frequency, an empty time, the
    // next day and another station. A frequency of 7 is readable by itself and fails only because
    // the filter says 20M.
    const CabrilloSelection::Selected out =
        s.selected_entries(f, [&](const QString &context, const QString &error) { logged << context + "|" + error; });
    // No row is valid here, so there are no entries beside the seven errors.
    EXPECT_TRUE(out.entries.empty());
    ASSERT_EQ(out.errors.size(), 7);
    EXPECT_EQ(out.errors[0], "一覧 1行 [QX1AA]：周波数は0より大きいMHz値を、小数点以下6桁以内で入力してください。例：14.085");
    EXPECT_EQ(out.errors[1], "一覧 2行 [QX1AB]：周波数は半角数字で入力してください。例：14.085");
    EXPECT_EQ(out.errors[2], "一覧 3行 [QX1AC]：周波数は0より大きいMHz値を、小数点以下6桁以内で入力してください。例：14.085");
    EXPECT_EQ(out.errors[3], "一覧 4行 [QX1AD]：周波数が抽出バンドと異なります。再抽出してください。");
    EXPECT_EQ(out.errors[4], "一覧 5行 [QX1AE]：日時を入力してください。例：2026-09-26 09:00");
    EXPECT_EQ(out.errors[5], "一覧 6行 [QX1AF]：日時が抽出期間外です。開始・終了を修正して再抽出してください。");
    // The call appears as typed but without its outer spaces. The station difference is found
    // although "qx9else" was entered in lower case.
    EXPECT_EQ(out.errors[6], "一覧 7行 [qx1zz]：自局CALLが抽出条件と異なります。再抽出してください。");
    // The callback gets the technical text of the one value that could not be parsed, "14,085".
    // The other six faults are plain rule failures and go to the error list alone.
    EXPECT_EQ(logged, QStringList({"一覧 2行 周波数|MHz must use decimal digits"}));
    // The cell carries the message without the row number and call, which the list needs to point
    // at the row but the tooltip does not.
    EXPECT_EQ(cell(s, 1, CabrilloSelection::MHz).data(Qt::ToolTipRole).toString(),
              "周波数は半角数字で入力してください。例：14.085");
    EXPECT_TRUE(cell(s, 1, CabrilloSelection::MHz).data(Qt::BackgroundRole).isValid());
    // Retyping a cell clears its mark and the row's status.
    set(1, CabrilloSelection::MHz, "14.085");
    EXPECT_FALSE(cell(s, 1, CabrilloSelection::MHz).data(Qt::BackgroundRole).isValid());
    EXPECT_EQ(cell(s, 1, CabrilloSelection::Status).data().toString(), "");

    // Corrected rows give entries: upper-cased calls, exact hertz, the
    // logged seconds, the TX number and the X-QSO tick.
    set(3, CabrilloSelection::MHz, "14.1");
    set(3, CabrilloSelection::TxNo, "0");
    // XQso and Export are separate ticks: the row is still exported, and its entry carries the
    // X-QSO mark.
    ASSERT_TRUE(s.setData(cell(s, 3, CabrilloSelection::XQso), Qt::Checked, Qt::CheckStateRole));
    // Unticks the other six rows, three of which still hold bad values. An unticked row is not
    // checked, so the result has one entry and no errors.
    for (int row : {0, 1, 2, 4, 5, 6})
        ASSERT_TRUE(s.setData(cell(s, row, CabrilloSelection::Export), Qt::Unchecked, Qt::CheckStateRole));
    // No callback is given, which is allowed while no value fails to parse. 14.1 MHz must become
    // exactly 14,100,000 Hz.
    const CabrilloSelection::Selected good = s.selected_entries(f, {});
    ASSERT_TRUE(good.errors.isEmpty()) << good.errors.join('\n').toStdString();
    ASSERT_EQ(good.entries.size(), 1u);
    EXPECT_EQ(good.entries[0].record.freq_hz, 14'100'000);
    EXPECT_EQ(good.entries[0].record.when_utc, utc_at(2026, 9, 26, 1, 3));
    EXPECT_EQ(good.entries[0].extra.txid, "0");
    EXPECT_TRUE(good.entries[0].extra.xqso);
}

// The zone is a matter of display: a switch rewrites the text of the time cells so that each
// readable one still means the same moment.
TEST(CabrilloSelection, ZoneSwitchMovesEveryReadableTime)
{
    CabrilloSelection s("JST");
    s.load({make_qso("QX1AAA").at(utc_at(2026, 9, 26, 1, 0)).freq(14'085'000),
            make_qso("QX1BBB").at(utc_at(2026, 9, 26, 2, 0)).freq(14'085'000)},
           {});
    // The filter ends at 01:30 UTC, so the second QSO at 02:00 is hidden before the switch.
    s.apply_filter({utc_at(2026, 9, 26, 1, 0), utc_at(2026, 9, 26, 1, 30), {}, "ALL"}, "generic");
    ASSERT_EQ(s.visible().size(), 1u);
    // The model accepts unreadable text in a time cell, and the switch must leave it as typed,
    // since there is no moment to convert.
    ASSERT_TRUE(s.setData(cell(s, 0, CabrilloSelection::When), "not a time"));
    s.change_zone("UTC");
    EXPECT_EQ(s.states()[0].values[0], "not a time");
    // states() covers hidden rows as well. This one read 11:00 in JST and becomes 02:00.
    EXPECT_EQ(s.states()[1].values[0], "2026-09-26 02:00"); // hidden row moved too
    EXPECT_EQ(s.headerData(CabrilloSelection::When, Qt::Horizontal).toString(), "日時（UTC）");
}

// These rules are plain functions of their arguments, so they are tested without opening a dialog.
TEST(CabrilloSteps, BackPagesErrorsAndContestChecks)
{
    using P = steps::Page;
    // The way back depends on the profile. From Qsos it leads to CqSetup for cqww but straight to
    // Format for jarl, and from Required to the score page for jarl but to Qsos for generic.
    struct Back {
        int from;
        const char *profile;
        int to;
    } backs[] = {{P::CqSetup, "cqww", P::Format}, {P::Qsos, "cqww", P::CqSetup}, {P::Qsos, "jarl", P::Format},
                 {P::JarlCategory, "jarl", P::Qsos}, {P::JarlLocation, "jarl", P::JarlCategory},
                 {P::JarlScore, "jarl", P::JarlLocation}, {P::Required, "jarl", P::JarlScore},
                 {P::Required, "generic", P::Qsos}, {P::Optional, "cqww", P::Required}, {P::Review, "generic", P::Optional}};
    for (const Back &b : backs)
        EXPECT_EQ(steps::back_page(b.from, b.profile), b.to) << b.from << " " << b.profile;

    // Eleven errors exceed the block's limit of eight lines. The remaining 11 - 8 = 3 are counted
    // on an extra line only when the second argument asks for it.
    QStringList eleven;
    for (int i = 1; i <= 11; ++i)
        eleven << QString::number(i);
    EXPECT_EQ(steps::error_block(eleven), "1\n2\n3\n4\n5\n6\n7\n8");
    EXPECT_EQ(steps::error_block(eleven, true), "1\n2\n3\n4\n5\n6\n7\n8\nほか3件");

    // The cases sit on the edges: LOW ends at 100 W, HIGH starts at 101 W and QRP ends at 5 W. QRP
    // is also refused for MULTI-OP, even at 5 W.
    struct Power {
        const char *op, *power;
        int watts;
        bool ok;
    } powers[] = {{"SINGLE-OP", "LOW", 100, true}, {"SINGLE-OP", "HIGH", 100, false}, {"SINGLE-OP", "HIGH", 101, true},
                  {"SINGLE-OP", "QRP", 6, false}, {"SINGLE-OP", "QRP", 5, true}, {"MULTI-OP", "QRP", 5, false},
                  {"SINGLE-OP", "LOW", 101, false}};
    for (const Power &p : powers)
        EXPECT_EQ(steps::jarl_category_ok(p.op, p.power, p.watts), p.ok) << p.power << p.watts;

    // The first flag asks for an overseas entity, the second for a prefecture. Thirteen letters
    // are too long and a hyphen is refused, while a slash passes. A prefecture of one space counts
    // as missing, and with both flags off nothing is required.
    EXPECT_EQ(steps::jarl_location_error(true, "ABCDEFGHIJKLM", false, ""), "海外の運用エンティティを入力してください。");
    EXPECT_EQ(steps::jarl_location_error(true, "H-L", false, ""), "海外の運用エンティティを入力してください。");
    EXPECT_EQ(steps::jarl_location_error(true, "KH6/W", false, ""), "");
    EXPECT_EQ(steps::jarl_location_error(false, "", true, " "), "移動運用地の都道府県をローマ字で入力してください。");
    EXPECT_EQ(steps::jarl_location_error(false, "", false, ""), "");

    const auto entry = [](const char *sent, const char *station) {
        cabrillo::Entry e;
        e.record = make_qso("QX1AAA")
                       .at(utc_at(2026, 9, 26, 1, 0))
                       .freq(14'085'000)
                       .sent(sent)
                       .rcvd("05")
                       .station(station);
        return e;
    };
    // "25 " is trimmed and an empty exchange is skipped, so a single zone remains. With 25 and 24
    // there is no single answer, and the result is empty instead of a pick.
    EXPECT_EQ(steps::cq_zone({entry("25", "QX1OWN"), entry("25 ", "QX1OWN"), entry("", "QX1OWN")}), "25");
    EXPECT_FALSE(steps::cq_zone({entry("25", "QX1OWN"), entry("24", "QX1OWN")}).has_value());
    // Calls are compared without regard to case. Differing ones are listed in sorted order with 空欄
    // for an empty station, whatever the order of the QSOs.
    EXPECT_EQ(steps::station_warning({entry("25", "QX1OWN"), entry("25", "qx1own")}, "QX1OWN"), "");
    EXPECT_EQ(steps::station_warning({entry("25", "QX9B"), entry("25", ""), entry("25", "QX9A")}, "QX1OWN"),
              "注意：選択した交信に異なる自局CALLが含まれます：空欄, QX9A, QX9B。提出CALLと対象を確認してください。");

    // The count of 3 already includes the X-QSO. Times are cut to the minute, so an end of
    // 23:59:59 prints as 23:59.
    EXPECT_EQ(steps::summary({"JARL", "QX1OWN", "SINGLE-OP", "LOW", "ALL", 3, 1, utc_at(2026, 10, 17, 0, 0),
                              utc_at(2026, 10, 18, 23, 59, 59)}),
              "JARL ／ QX1OWN ／ SINGLE-OP・LOW・ALL\n出力 3件（X-QSO 1件を含む）／日時はUTC、モードはRY\n"
              "期間：2026-10-17 00:00 ～ 2026-10-18 23:59 UTC");
}

namespace {

// Runs the real dialog against a real log and settings store, replacing just the prompts, the save
// dialog and the opening of links. Tests drive it through go_next and go_back, as the buttons
// would, and read its widgets and the files it writes.
class CabrilloWizard : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_prompts(&quiet);
        adif = std::make_unique<ADIFLog>(root.path("logdata"));
        store = std::make_unique<ConfigStore>();
        // Stored in lower case on purpose: the JARL run expects JX1OWN in the proposed file name
        // and in the summary. The fixed UTC zone keeps the expected times independent of the
        // machine.
        store->data["station_callsign"] = "jx1own";
        store->data["ui"]["time_zone"] = "UTC";
    }
    // quiet is a member of the fixture, so the global pointer to it is taken back before the
    // fixture is destroyed.
    void TearDown() override { set_prompts(nullptr); }

    // Both hooks capture the fixture, so the dialog must not outlive the test. The destination is
    // read when the save path is asked for, and a test can therefore change it between two calls
    // of go_next on the same dialog.
    std::unique_ptr<CabrilloDialog> open()
    {
        auto dialog = std::make_unique<CabrilloDialog>(*adif, *store, nullptr, root.path("station-var"));
        dialog->ask_save_path = [this](QWidget *, const QString &, const QString &name, const QString &) {
            proposed = name;
            return destination;
        };
        dialog->open_url = [this](const QUrl &url) {
            opened << url;
            return true;
        };
        return dialog;
    }
    // Leaves the page check to the caller, because the page after Format differs: CqSetup for
    // cqww, Qsos for jarl.
    void choose(CabrilloDialog &d, const char *profile)
    {
        for (QAbstractButton *b : d.format_group->buttons())
            if (b->property("profile").toString() == profile)
                b->setChecked(true);
        d.go_next();
    }
    // For steps that must succeed. A page that refuses to advance leaves its reason in the error
    // label, which is printed on failure. The assertion ends this helper only, not the test that
    // called it.
    static void next_to(CabrilloDialog &d, int page)
    {
        d.go_next();
        ASSERT_EQ(d.pages->currentIndex(), page) << d.error->text().toStdString();
    }

    // Swallows messages and answers every question with no, so a run cannot stop at a modal box
    // and nothing is confirmed unseen.
    struct Quiet : Prompts {
        void message(Kind, QWidget *, const QString &, const QString &) override {}
        bool question(QWidget *, const QString &, const QString &, bool) override { return false; }
    } quiet;
    // Declared before adif so that it is destroyed after it, since the log works in a folder below
    // this root.
    ScratchRoot root;
    std::unique_ptr<ADIFLog> adif;
    std::unique_ptr<ConfigStore> store;
    QString destination;
    QString proposed;
    QList<QUrl> opened;
};

} // namespace

// Walks through all the JARL pages and tries a refusal on several of them first. A refusal must
// keep the page and the entries, so that the same dialog can go on after the correction.
TEST_F(CabrilloWizard, JarlRunScoresSavesAndRemembersTheHeader)
{
    adif->append(make_qso("K1ABC")
                     .at(utc_at(2026, 10, 17, 1, 0, 30))
                     .freq(7'045'000)
                     .sent("45")
                     .rcvd("33")
                     .station("JX1OWN"));
    adif->append(make_qso("QX9ZZZ")
                     .at(utc_at(2026, 10, 17, 2, 0))
                     .freq(14'085'000)
                     .sent("45")
                     .rcvd("28")
                     .station("JX1OWN"));
    adif->append(make_qso("K2XYZ")
                     .at(utc_at(2026, 9, 1, 2, 0))
                     .freq(14'085'000)
                     .sent("45")
                     .rcvd("28")
                     .station("JX1OWN")); // outside
    auto d = open();
    choose(*d, "jarl");
    ASSERT_EQ(d->pages->currentIndex(), steps::Qsos);
    d->year->setValue(2026);
    // Fills in the contest weekend for the chosen year: for 2026, Saturday 17 and Sunday 18
    // October.
    d->set_period();
    EXPECT_EQ(d->start->dateTime(), QDateTime(QDate(2026, 10, 17), QTime(0, 0)));
    EXPECT_EQ(d->end->dateTime(), QDateTime(QDate(2026, 10, 18), QTime(23, 59)));
    // A changed filter must be applied before going on.
    d->end->setDateTime(d->end->dateTime().addSecs(-60));
    d->go_next();
    EXPECT_EQ(d->error->text(), "抽出条件を変更しています。［抽出］を押して一覧を確認してください。");
    d->end->setDateTime(QDateTime(QDate(2026, 10, 18), QTime(23, 59)));
    d->apply_filter();
    // Two of the three logged QSOs remain, as the one from 1 September lies outside the period.
    EXPECT_EQ(d->selection->visible().size(), 2u);
    next_to(*d, steps::JarlCategory);

    // The power in watts is left at its preset 100, as the saved settings show at the end. HIGH
    // needs more than that and is refused, LOW fits.
    d->jarl_power->setCurrentText("HIGH");
    d->go_next();
    EXPECT_EQ(d->error->text(), "出力部門と最大出力（W）、マルチオペの区分を確認してください。");
    d->jarl_power->setCurrentText("LOW");
    d->jarl_op->setCurrentText("MULTI-OP");
    next_to(*d, steps::JarlLocation);
    // The transmitter category follows from the choice of MULTI-OP and is not entered by hand.
    EXPECT_EQ(d->value("CATEGORY-TRANSMITTER"), "UNLIMITED");
    // Being away from home requires the prefecture. It becomes the LOCATION in upper case, and the
    // portable mark is set along with it.
    d->jarl_away->setChecked(true);
    d->jarl_prefecture->setText("saitama");
    next_to(*d, steps::JarlScore);
    EXPECT_EQ(d->value("LOCATION"), "SAITAMA");
    EXPECT_TRUE(d->jarl_portable->isChecked());

    // The fictional prefix has no location: assign it by hand.
    ASSERT_EQ(d->score_table->rowCount(), 1);
    EXPECT_EQ(d->score_table->item(0, 0)->text(), "QX9ZZZ");
    d->go_next();
    EXPECT_EQ(d->pages->currentIndex(), steps::JarlScore);
    EXPECT_EQ(d->error->text(), "未判定局の運用地を入力して再計算してください。");
    // Column 1 takes the entity and column 3 the multiplier. Both are needed: with the entity
    // alone the page still refuses to go on.
    d->score_table->item(0, 1)->setText("Testland");
    d->go_next(); // entity without multiplier
    EXPECT_EQ(d->pages->currentIndex(), steps::JarlScore);
    EXPECT_FALSE(d->error->text().isEmpty());
    d->score_table->item(0, 3)->setText("tl");
    next_to(*d, steps::Required);
    ASSERT_TRUE(d->jarl_score_result.has_value());
    EXPECT_EQ(d->value("CLAIMED-SCORE"), QString::number(d->jarl_score_result->total));
    EXPECT_GT(d->jarl_score_result->total, 0);
    d->set_value("OPERATORS", "JX1OWN JX2OWN");
    d->set_value("EMAIL", "op@example.jp");
    next_to(*d, steps::Optional);
    // The header field can be edited on this page, but going on to Review puts the confirmed total
    // back, in the field as well as in the body.
    d->set_value("CLAIMED-SCORE", "999999"); // replaced by the confirmed total
    next_to(*d, steps::Review);
    EXPECT_EQ(d->value("CLAIMED-SCORE"), QString::number(d->jarl_score_result->total));
    EXPECT_TRUE(d->body.contains("CONTEST: JARL-WW-RTTY"));
    EXPECT_TRUE(d->body.contains("CLAIMED-SCORE: " + QString::number(d->jarl_score_result->total)));
    EXPECT_TRUE(d->summary->text().startsWith(tr("JARL World Wide RTTY用Cabrillo形式") + " ／ JX1OWN ／ MULTI-OP・LOW・ALL"));

    // The declaration, then a protected target, then a good one.
    destination = root.path("out.log");
    d->go_next();
    EXPECT_EQ(d->error->text(), "JARLの規約と提出内容を確認し、宣誓に同意してください。");
    EXPECT_FALSE(QFile::exists(destination));
    d->declaration->setChecked(true);
    // Aims the export at the October month file of the log itself. Its bytes are kept for
    // comparison, because the refusal must come before anything is written.
    const QByteArray month = read_file(root.path("logdata/202610.adi"));
    destination = root.path("logdata/202610.adi");
    d->go_next();
    EXPECT_FALSE(d->error->text().isEmpty());
    EXPECT_EQ(read_file(root.path("logdata/202610.adi")), month);
    // Header values are stored only after a successful export, so neither of the two refused
    // attempts may leave a "cabrillo" section.
    EXPECT_FALSE(store->data.contains("cabrillo"));
    // The refusal is recorded in the var folder the dialog was given.
    const QStringList records = QDir(root.path("station-var")).entryList({QStringLiteral("cabrillo_*.log")}, QDir::Files);
    ASSERT_EQ(records.size(), 1);
    EXPECT_TRUE(read_file(root.path("station-var/" + records.first())).contains("Cabrillo"));
    destination = root.path("out.log");
    // The same dialog saves once the target is changed, without going back through the pages, and
    // the earlier error text is cleared.
    d->go_next();
    EXPECT_EQ(d->error->text(), "");
    EXPECT_EQ(proposed, "JX1OWN_JARL-WW-RTTY.log");
    // The file must match the body shown for review byte for byte, encoded as Latin-1.
    EXPECT_EQ(read_file(destination), d->body.toLatin1());
    EXPECT_TRUE(d->folder_button->isEnabled());
    // Reads the settings file from disk, as the values in the store's memory would not prove that
    // they were saved.
    const Json saved = Json::parse(read_file(store->config_path()).toStdString());
    EXPECT_EQ(saved["cabrillo"]["jarl"]["JARL-MAX-POWER"], "100");
    EXPECT_EQ(saved["cabrillo"]["jarl"]["EMAIL"], "op@example.jp");
    EXPECT_EQ(saved["cabrillo"]["jarl"]["JARL-PORTABLE"], "YES");

    // A new run restores the saved header values for the profile.
    auto again = open();
    choose(*again, "jarl");
    EXPECT_EQ(again->value("EMAIL"), "op@example.jp");
    EXPECT_EQ(again->value("OPERATORS"), "JX1OWN JX2OWN");
    EXPECT_TRUE(again->jarl_portable->isChecked());
}

// The CQ WW path has its own setup page, which fixes the period and the call before the list is
// shown.
TEST_F(CabrilloWizard, CqwwRunSetsZoneAndWarnsOfOtherStations)
{
    adif->append(make_qso("K1ABC")
                     .at(utc_at(2026, 9, 26, 1, 0))
                     .freq(14'085'000)
                     .sent("25")
                     .rcvd("05 MA")
                     .station("JX1OWN"));
    adif->append(make_qso("DL1ABC")
                     .at(utc_at(2026, 9, 26, 2, 0))
                     .freq(7'045'000)
                     .sent("25")
                     .rcvd("14")
                     .station("JX9OTHER"));
    auto d = open();
    choose(*d, "cqww");
    ASSERT_EQ(d->pages->currentIndex(), steps::CqSetup);
    // Changing the year is enough to move the period. In 2028 the last Saturday of September is
    // the 30th, but its Sunday falls in October, so the full weekend is 23 and 24 September.
    d->cq_year->setValue(2028);
    EXPECT_EQ(d->cq_start->dateTime(), QDateTime(QDate(2028, 9, 23), QTime(0, 0)));
    EXPECT_EQ(d->cq_end->dateTime(), QDateTime(QDate(2028, 9, 24), QTime(23, 59)));
    // The log holds only QSOs from 2026, so the setup page stops here instead of leading to an
    // empty list.
    d->go_next();
    EXPECT_EQ(d->error->text(), "指定期間に対象交信がありません。期間を確認してください。");
    d->cq_year->setValue(2026);
    d->cq_call->clear();
    d->go_next();
    EXPECT_EQ(d->error->text(), "提出する自局CALLを入力してください。");
    d->cq_call->setText("jx1own");
    next_to(*d, steps::Qsos);
    // Station and band cannot be narrowed for this contest. The QSO logged under JX9OTHER
    // therefore stays selected and causes the warning checked below.
    EXPECT_FALSE(d->station_filter->isEnabled());
    EXPECT_FALSE(d->band_filter->isEnabled());
    EXPECT_EQ(d->value("LOCATION"), "DX");
    next_to(*d, steps::Required);
    // Both QSOs sent 25, so the zone is clear and gets filled in.
    EXPECT_EQ(d->value("MY-CQ-ZONE"), "25");
    // The other station is a warning and not an error: the run goes on to the export with both
    // QSOs.
    EXPECT_EQ(d->cq_warning->text(),
              "注意：選択した交信に異なる自局CALLが含まれます：JX9OTHER。提出CALLと対象を確認してください。");
    d->set_value("CATEGORY-BAND", "ALL");
    d->set_value("EMAIL", "op@example.jp");
    next_to(*d, steps::Optional);
    next_to(*d, steps::Review);
    EXPECT_TRUE(d->body.contains("CONTEST: CQ-WW-RTTY"));
    EXPECT_TRUE(d->body.contains("K1ABC"));
    destination = root.path("cq.log");
    // Saves directly from Review, with no declaration to tick as in the JARL run.
    d->go_next();
    EXPECT_EQ(read_file(destination), d->body.toLatin1());
    EXPECT_TRUE(d->saved->text().endsWith(tr("\n出力したファイルをCQ WW RTTY公式提出フォームから送信してください。")));
    EXPECT_TRUE(d->submit_button->isEnabled());
    // The click ends in the open_url hook, so no browser starts. Only the scheme is compared,
    // which leaves the address free to change.
    d->submit_button->click();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].scheme(), "https");
}

// Nothing is exported here, so the values can only come from what the dialog itself keeps for each
// profile during a run.
TEST_F(CabrilloWizard, ProfileSwitchKeepsEachFormWithinARun)
{
    auto d = open();
    choose(*d, "generic");
    d->set_value("CONTEST", "MY-TEST");
    d->set_value("EMAIL", "g@example.jp");
    // For the generic profile the page before Qsos is Format, so one step back is enough to choose
    // again.
    d->go_back();
    choose(*d, "jarl");
    EXPECT_EQ(d->value("CONTEST"), "JARL-WW-RTTY");
    // The address typed for the generic profile must not leak into the JARL form, which starts
    // empty.
    EXPECT_EQ(d->value("EMAIL"), "");
    d->set_value("EMAIL", "j@example.jp");
    d->go_back();
    d->go_back();
    d->go_back();
    // The first go_back already leads from Qsos to Format. Setting the page outright makes the
    // starting point certain, whatever the two further steps do.
    d->_set_page(steps::Format);
    choose(*d, "generic");
    EXPECT_EQ(d->value("CONTEST"), "MY-TEST");
    EXPECT_EQ(d->value("EMAIL"), "g@example.jp");
    d->_set_page(steps::Format);
    choose(*d, "generic"); // the same profile keeps every edit
    EXPECT_EQ(d->value("EMAIL"), "g@example.jp");
    d->_set_page(steps::Format);
    choose(*d, "jarl");
    EXPECT_EQ(d->value("EMAIL"), "j@example.jp");
}
