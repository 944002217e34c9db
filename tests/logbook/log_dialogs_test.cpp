// The QSO log list and editor, the backup settings and the ADIF / HAMLOG
// export wizards: their models on their own, and the dialogs driven as an
// operator would, against a real log folder.
#include "core/config.h"
#include "core/error.h"
#include "core/i18n.h"
#include "core/timebase.h"
#include "core/ui/prompts.h"
#include "logbook/adif.h"
#include "logbook/export_support.h"
#include "logbook/hamlog_csv.h"
#include "logbook/log_files.h"
#include "logbook/logbook_support.h"
#include "logbook/ui/adif_export_dialog.h"
#include "logbook/ui/backup_dialog.h"
#include "logbook/ui/backup_settings.h"
#include "logbook/ui/export_wizard_model.h"
#include "logbook/ui/qso_log_dialog.h"
#include "logbook/ui/qso_log_model.h"
#include "support/ui_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableView>
#include <QTableWidget>
#include <gtest/gtest.h>

using namespace ravelk;
using namespace ravelk::test;

namespace {

// Answers questions as told and records every message.
struct ScriptedPrompts : Prompts {
    // Stays in force for later questions until a test changes it.
    bool answer = true;
    QStringList messages; // "<title>|<text>"
    QStringList questions;
    // Returns at once where a real message box would block the test. The kind is not recorded;
    // tests compare the title and text.
    void message(Kind, QWidget *, const QString &title, const QString &text) override
    {
        messages << title + u'|' + text;
    }
    bool question(QWidget *, const QString &title, const QString &text, bool) override
    {
        questions << title + u'|' + text;
        return answer;
    }
};

// Runs the dialogs against a real log store in a scratch folder. Prompts go to the recorder
// instead of the screen, so an error message can be checked like any other value.
class LogDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_prompts(&prompts);
        adif = std::make_unique<ADIFLog>(root.path("logdata"));
    }
    void TearDown() override
    {
        // The global pointer must be withdrawn before the fixture, and the recorder inside it, is
        // destroyed.
        set_prompts(nullptr);
        // The failed-save test leaves its write fault installed, and it would break saves in later
        // tests.
        ConfigStore::set_write_fault_for_tests({});
    }
    // Takes any name inside the log folder, so it also serves for transcripts and the backups
    // folder.
    QString month(const QString &name) const { return root.path("logdata/" + name); }
    void append(const QSORecord &q) { adif->append(q); }

    // Declared before the store and therefore destroyed after it.
    ScratchRoot root;
    ScriptedPrompts prompts;
    std::unique_ptr<ADIFLog> adif;
};

} // namespace

// ---- QSO log ----------------------------------------------------------------

TEST(QSOEditForm, ReadsTheSevenTexts)
{
    QSORecord base = make_qso("QX1ABC").at(utc_at(2026, 9, 24, 8, 45, 10)).freq(7'041'000);
    // These four do not appear in the form. They tie the record to its place in the file, so apply
    // has to hand them over unchanged.
    base.source_path = "/x/202609.adi";
    base.source_index = 3;
    base.source_hash = "abc";
    base.stored_band = "40m";
    const QString bad_time = ui_key(u"Enter the date and time as YYYY-MM-DD HH:MM.");
    // clang-format off
    struct Case {
        const char *zone;
        // The first three texts are time, call and frequency in MHz. A frequency may be left empty
        // and is then stored as none, but 0, 15000 and a seventh decimal are refused rather than
        // rounded. Empty reports are accepted as they are. The JST case crosses midnight: 08:30 on
        // the 24th is 23:30 UTC on the 23rd.
        QSOEditForm form;
        std::optional<std::int64_t> hz; // expected when no error
        QDateTime when;
        QString error; // empty: accepted
    } cases[] = {
        {"UTC", {"2026-09-24 17:45", " qx9zz ", "7.0415", "599", "579", "001", "123"}, 7'041'500,
         utc_at(2026, 9, 24, 17, 45), ""},
        {"UTC", {"2026-09-24 17:45:30", "QX9ZZ", "", "599", "599", "", ""}, std::nullopt,
         utc_at(2026, 9, 24, 17, 45, 30), ""},
        {"JST", {"2026-09-24 08:30", "QX9ZZ", "14", "", "", "", ""}, 14'000'000, utc_at(2026, 9, 23, 23, 30), ""},
        {"UTC", {"2026-09-24 17:45", "  ", "7", "", "", "", ""}, {}, {}, "CALLを入力してください。"},
        {"UTC", {"", "QX9ZZ", "7", "", "", "", ""}, {}, {}, bad_time},
        {"UTC", {"2026-02-30 17:45", "QX9ZZ", "7", "", "", "", ""}, {}, {}, bad_time},
        {"UTC", {"2026-09-24 17:45", "QX9ZZ", "7.0000001", "", "", "", ""}, {}, {},
         "周波数をMHzで入力してください（小数点以下6桁まで）。"},
        {"UTC", {"2026-09-24 17:45", "QX9ZZ", "0", "", "", "", ""}, {}, {},
         "周波数をMHzで入力してください（小数点以下6桁まで）。"},
        {"UTC", {"2026-09-24 17:45", "QX9ZZ", "15000", "", "", "", ""}, {}, {},
         "周波数をMHzで入力してください（小数点以下6桁まで）。"},
        {"UTC", {"2026-09-24 17:45", "QX9ZZ", "seven", "", "", "", ""}, {}, {},
         "周波数をMHzで入力してください（小数点以下6桁まで）。"},
        // The callsign is checked before the time.
        {"UTC", {"bad", "", "bad", "", "", "", ""}, {}, {}, "CALLを入力してください。"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.form.when.toStdString() + " / " + c.form.freq.toStdString());
        const QTimeZone zone = timebase::display_zone(c.zone);
        // Refused forms return no record, so the other expected values of these rows are
        // placeholders and are skipped.
        if (!c.error.isEmpty()) {
            EXPECT_EQ(error_of([&] { c.form.apply(base, zone); }), c.error);
            continue;
        }
        const QSORecord r = c.form.apply(base, zone);
        EXPECT_EQ(r.call, c.form.call.trimmed().toUpper());
        // A time typed without seconds means second 0. The 10 seconds of the base record are not
        // carried over.
        EXPECT_EQ(r.when_utc, c.when);
        EXPECT_EQ(r.freq_hz, c.hz);
        EXPECT_EQ(r.rst_rcvd, c.form.rst_rcvd);
        EXPECT_EQ(r.rcvd, c.form.rcvd);
        EXPECT_EQ(r.source_path, base.source_path);
        EXPECT_EQ(r.source_index, 3);
        EXPECT_EQ(r.source_hash, "abc");
        EXPECT_EQ(r.stored_band, "40m");
    }
    // The editor starts from the record, seconds shown.
    const QSOEditForm start = QSOEditForm::from_record(base, timebase::display_zone("JST"));
    // 08:45:10 UTC shown nine hours later. The frequency comes without trailing zeros, in the form
    // that apply reads back.
    EXPECT_EQ(start.when, "2026-09-24 17:45:10");
    EXPECT_EQ(start.freq, "7.041");
}

TEST_F(LogDialogs, ModelListsNewestFirstWithoutTimeLastAndNamesUnreadableFiles)
{
    // Appended oldest first, so that the expected order cannot come from the order in the files.
    append(make_qso("QX1AAA").at(utc_at(2026, 8, 1, 10, 0)).freq(7'041'000).sent("001").rcvd("45"));
    append(make_qso("QX1BBB").at(utc_at(2026, 9, 1, 10, 0)).freq(14'080'000));
    // A record without a time, written by another logger.
    write_file(month("other.adi"), "<CALL:6>QX1CCC <EOR>\r\n");
    // The tag promises 20 characters and 2 follow, which makes the file unreadable.
    write_file(month("broken.adi"), "<CALL:20>QX");

    QSOLogModel model("UTC");
    model.reload(*adif);
    // Three rows although one file is broken: a bad file is reported in the note and does not hide
    // the others. The assertion also protects the record pointers dereferenced below.
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.record(0)->call, "QX1BBB");
    EXPECT_EQ(model.record(1)->call, "QX1AAA");
    EXPECT_EQ(model.record(2)->call, "QX1CCC");
    const auto cell = [&](int row, int column) { return model.index(row, column).data().toString(); };
    EXPECT_EQ(cell(1, QSOLogModel::When), "2026-08-01 10:00");
    // The list groups the frequency down to the hertz, "7.041.000", while the editor shows
    // "7.041".
    EXPECT_EQ(cell(1, QSOLogModel::Freq), "7.041.000");
    EXPECT_EQ(cell(1, QSOLogModel::Sent), "001");
    EXPECT_EQ(cell(2, QSOLogModel::When), "");
    EXPECT_EQ(cell(2, QSOLogModel::Freq), "");
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "日時（UTC）");
    EXPECT_TRUE(model.note().startsWith("読み込めないファイルがあります：broken.adi: ")) << model.note().toStdString();
    // Without a time and band the question still names the call, with a text in place of the time.
    EXPECT_EQ(model.delete_question(*model.record(2)), "日時不明  QX1CCC  \nこのQSOを削除しますか？");

    QSOLogModel jst("JST");
    jst.reload(*adif);
    // 10:00 UTC is 19:00 in Japan.
    EXPECT_EQ(jst.index(0, 0).data().toString(), "2026-09-01 19:00");
}

TEST_F(LogDialogs, EditAndDeleteGoThroughTheStoreAndAnnounceTheChange)
{
    append(make_qso("QX1AAA").at(utc_at(2026, 9, 1, 10, 0)).freq(7'041'000));
    append(make_qso("QX1BBB").at(utc_at(2026, 9, 2, 10, 0)).freq(7'041'000));
    QSOLogDialog dialog(*adif);
    // Other windows learn of a changed log through this signal, so the counts below also check
    // that a refused or declined action stays silent.
    QSignalSpy changed(&dialog, &QSOLogDialog::changed);
    EXPECT_FALSE(dialog.edit_button->isEnabled());
    EXPECT_FALSE(dialog.delete_all_button->isEnabled());

    // Edit the newest QSO (row 0): the editor's copy reaches the file.
    dialog.run_editor = [](const QSORecord &r, QWidget *) -> std::optional<QSORecord> {
        // Changing a copy keeps the source fields of the record, as the real editor does.
        QSORecord edited = r;
        edited.rcvd = "123";
        return edited;
    };
    dialog.table->selectRow(0);
    EXPECT_TRUE(dialog.edit_button->isEnabled());
    dialog.edit_selected();
    // The store is checked on disk and the list in memory, since the dialog has to write first and
    // then reload.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(read_file(month("202609.adi")).contains("<CALL:6>QX1BBB"));
    EXPECT_TRUE(read_file(month("202609.adi")).contains("<SRX_STRING:3>123"));
    EXPECT_EQ(dialog.model->record(0)->rcvd, "123");
    EXPECT_FALSE(dialog.edit_button->isEnabled()) << "the selection is cleared after the reload";

    // A file changed after the list was read: refused, list kept, no signal.
    append(make_qso("QX1CCC").at(utc_at(2026, 9, 3, 10, 0)).freq(7'041'000));
    // Taken after the extra QSO was appended, so it is the state that the refused deletion must
    // leave untouched.
    const QByteArray before = read_file(month("202609.adi"));
    dialog.table->selectRow(1);
    // The operator says yes here, so it is the store that refuses, not the question.
    prompts.answer = true;
    dialog.delete_selected();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(read_file(month("202609.adi")), before);
    ASSERT_FALSE(prompts.messages.isEmpty());
    EXPECT_EQ(prompts.messages.last(),
              "ログを変更できませんでした|ログが変更されています。一覧を更新してから再操作してください。");
    // The list still shows the two QSOs it was read with; it does not reload by itself after a
    // refusal.
    EXPECT_EQ(dialog.model->rowCount(), 2);

    // Refresh, then delete with No and with Yes.
    dialog.reload();
    ASSERT_EQ(dialog.model->rowCount(), 3);
    // Newest first, the rows are now QX1CCC, QX1BBB and QX1AAA.
    dialog.table->selectRow(2); // QX1AAA
    prompts.answer = false;
    dialog.delete_selected();
    EXPECT_EQ(dialog.model->rowCount(), 3);
    // The dialog has no settings parent, so 10:00 UTC is shown in JST.
    EXPECT_EQ(prompts.questions.last(), "QSOの削除|2026-09-01 19:00  QX1AAA  40m / 7MHz\nこのQSOを削除しますか？");
    prompts.answer = true;
    dialog.table->selectRow(2);
    dialog.delete_selected();
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(dialog.model->rowCount(), 2);
    EXPECT_FALSE(read_file(month("202609.adi")).contains("QX1AAA"));
    // Every change left its copy.
    EXPECT_EQ(QDir(month("backups")).entryList({"202609.adi.*.bak"}, QDir::Files).size(), 2);
}

TEST_F(LogDialogs, ReportsClearedInTheEditorStayClearedAfterTheReload)
{
    QSORecord logged = make_qso("QX1AAA").at(utc_at(2026, 9, 1, 10, 0)).freq(7'041'000);
    // Neither report is 599, so a default slipping in at any stage would show.
    logged.rst_sent = "579";
    logged.rst_rcvd = "559";
    append(logged);
    QSOLogDialog dialog(*adif);
    // The real editor, its two report fields emptied by the operator.
    dialog.run_editor = [](const QSORecord &r, QWidget *parent) -> std::optional<QSORecord> {
        // The editor is not shown modally: save() is called directly and the result read from it.
        // The dialog's hook therefore returns just what a closed editor would have left.
        QSOEditDialog editor(r, parent);
        editor.fields["rst_sent"]->clear();
        // Blanks count as cleared, the same as an empty field.
        editor.fields["rst_rcvd"]->setText("  ");
        editor.save();
        return editor.result_record;
    };
    dialog.table->selectRow(0);
    dialog.edit_selected();
    ASSERT_EQ(dialog.model->rowCount(), 1);
    EXPECT_EQ(dialog.model->record(0)->rst_sent, "");
    EXPECT_EQ(dialog.model->record(0)->rst_rcvd, "");
    EXPECT_EQ(dialog.model->index(0, QSOLogModel::RstSent).data().toString(), "");

    // A fresh read of the file gives the same: nothing came back as 599.
    QSOLogDialog again(*adif);
    // The second dialog has its own list, read from the folder, so what it shows has passed
    // through the file and not just through memory.
    ASSERT_EQ(again.model->rowCount(), 1);
    EXPECT_EQ(again.model->record(0)->rst_sent, "");
    EXPECT_EQ(again.model->record(0)->rst_rcvd, "");
    EXPECT_EQ(again.model->record(0)->call, "QX1AAA");
}

TEST_F(LogDialogs, EditorDialogStaysOpenOnBadInputAndGivesTheCopy)
{
    QSORecord r = make_qso("QX1AAA").at(utc_at(2026, 9, 1, 10, 0, 5)).freq(7'041'000);
    QSOEditDialog editor(r);
    // The seconds have to be visible here, because a time saved without them would become second
    // 0.
    EXPECT_EQ(editor.fields["when"]->text(), "2026-09-01 19:00:05"); // no settings parent: JST
    editor.fields["freq"]->setText("7.0000001");
    editor.save();
    // A refused save leaves no result. The same editor is then corrected and saved again, so the
    // operator does not lose the other fields.
    EXPECT_FALSE(editor.result_record.has_value());
    EXPECT_EQ(prompts.messages.last(),
              "入力の確認|日時・周波数・CALLを確認してください。\n周波数をMHzで入力してください（小数点以下6桁まで）。");
    editor.fields["freq"]->setText("14.08");
    editor.save();
    ASSERT_TRUE(editor.result_record.has_value());
    EXPECT_EQ(editor.result_record->freq_hz, 14'080'000);
    // The time was not touched. It went to JST text and back to UTC without losing its 5 seconds.
    EXPECT_EQ(editor.result_record->when_utc, utc_at(2026, 9, 1, 10, 0, 5));
    EXPECT_EQ(editor.result(), QDialog::Accepted);
}

TEST_F(LogDialogs, DeleteAllIsGuardedAndBacksUpFirst)
{
    append(make_qso("QX1AAA").at(utc_at(2026, 8, 1, 10, 0)).freq(7'041'000));
    append(make_qso("QX1BBB").at(utc_at(2026, 9, 1, 10, 0)).freq(7'041'000));
    // A transcript in the log folder. It must not be counted among the files to delete, and it
    // must still be there at the end.
    write_file(month("20260901_all.txt"), "transcript\n");
    QSOLogDialog dialog(*adif);
    QSignalSpy changed(&dialog, &QSOLogDialog::changed);
    int consent_asked = 0;
    bool consent = false;
    // Replaces the consent window and checks on each call that it is told of 2 QSOs in 2 files.
    dialog.ask_consent = [&](QWidget *, int count, int files) {
        ++consent_asked;
        EXPECT_EQ(count, 2);
        EXPECT_EQ(files, 2);
        return consent;
    };

    // The button does nothing without the box, and the box is unticked by
    // every press and every showing.
    dialog.delete_all();
    EXPECT_EQ(consent_asked, 0);
    // There are three barriers in this order: the box, the consent, and a final question. The
    // steps below stop at one after another before letting all of them pass.
    dialog.delete_all_enable->setChecked(true);
    EXPECT_TRUE(dialog.delete_all_button->isEnabled());
    dialog.delete_all(); // consent refused
    EXPECT_EQ(consent_asked, 1);
    // The box is cleared although consent was refused, so a second press needs a fresh tick.
    EXPECT_FALSE(dialog.delete_all_enable->isChecked());
    EXPECT_FALSE(dialog.delete_all_button->isEnabled());
    dialog.delete_all_enable->setChecked(true);
    // Showing the window clears the tick as well, so one left from an earlier visit cannot arm the
    // button.
    dialog.show();
    EXPECT_FALSE(dialog.delete_all_enable->isChecked());
    dialog.hide();

    // Consent given, final question answered No: nothing deleted.
    consent = true;
    prompts.answer = false;
    dialog.delete_all_enable->setChecked(true);
    dialog.delete_all();
    EXPECT_TRUE(QFile::exists(month("202608.adi")));
    // Declining the last question sends no signal.
    EXPECT_EQ(changed.count(), 0);

    // Yes: backed up, deleted, transcript kept.
    prompts.answer = true;
    dialog.delete_all_enable->setChecked(true);
    dialog.delete_all();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(QFile::exists(month("202608.adi")));
    EXPECT_FALSE(QFile::exists(month("202609.adi")));
    EXPECT_TRUE(QFile::exists(month("20260901_all.txt")));
    EXPECT_EQ(dialog.model->rowCount(), 0);
    ASSERT_TRUE(prompts.messages.last().startsWith("v117.delete_all|") ||
                prompts.messages.last().contains(".zip"))
        << prompts.messages.last().toStdString();
    const QStringList zips = QDir(month("backups")).entryList({"RAVELK_logs_*.zip"}, QDir::Files);
    // One archive for the whole run: the two earlier attempts that were turned down made none.
    ASSERT_EQ(zips.size(), 1);
    EXPECT_TRUE(prompts.messages.last().contains(zips.first()));
    QProcess unzip;
    // An outside program tests the archive, so a fault in the program's own ZIP writer cannot hide
    // itself.
    unzip.start("unzip", {"-t", month("backups/" + zips.first())});
    ASSERT_TRUE(unzip.waitForFinished(20000));
    EXPECT_EQ(unzip.exitCode(), 0) << unzip.readAll().toStdString();

    // With no logs left, nothing is asked.
    dialog.delete_all_enable->setChecked(true);
    dialog.delete_all();
    // Asked three times: refused once, agreed before the No, agreed before the Yes. The press with
    // an empty folder adds nothing.
    EXPECT_EQ(consent_asked, 3);
    EXPECT_TRUE(prompts.messages.last().endsWith("|" + tr("v117.no_logs")));
}

// ---- backup settings --------------------------------------------------------

// The stored section read with the tolerant rules (a value of the wrong
// kind reads as its default, the count clamped), and written back as three
// keys that keep every other key and their places.
TEST(BackupSettingsRecord, ReadsAndWritesTheSection)
{
    // Kinds are matched strictly. 0 is not taken for false, "12" is not taken for a number, and
    // 12.0 is refused because it is not an integer; these give the defaults true, false and 30. An
    // integer out of range is kept but moved to the nearest end, so -4 becomes 1 and 5'000'000
    // becomes 1'000'000.
    const struct {
        const char *name;
        Json tree;
        bool on_exit, every_enabled;
        int every_count;
    } reads[] = {
        {"no section", Json::object(), true, false, 30},
        {"section of the wrong kind", Json {{"backup", "yes"}}, true, false, 30},
        {"stored values",
         Json {{"backup", {{"on_exit", false}, {"every_enabled", true}, {"every_count", 12}}}}, false, true,
         12},
        {"values of the wrong kind",
         Json {{"backup", {{"on_exit", 0}, {"every_enabled", "true"}, {"every_count", 12.0}}}}, true, false,
         30},
        {"count as text", Json {{"backup", {{"every_count", "12"}}}}, true, false, 30},
        {"count below the range", Json {{"backup", {{"every_count", -4}}}}, true, false, 1},
        {"count above the range", Json {{"backup", {{"every_count", 5'000'000}}}}, true, false, 1'000'000},
    };
    for (const auto &c : reads) {
        SCOPED_TRACE(c.name);
        const BackupSettings s = BackupSettings::of(c.tree);
        EXPECT_EQ(s.on_exit, c.on_exit);
        EXPECT_EQ(s.every_enabled, c.every_enabled);
        EXPECT_EQ(s.every_count, c.every_count);
    }

    // Compared as text because the order matters. Keys already there keep their places, so
    // every_count stays ahead of on_exit in the first case, and the missing every_enabled goes to
    // the end. A section that is no object is replaced.
    const struct {
        const char *name;
        Json section;
        const char *dump;
    } writes[] = {
        {"over stored keys", Json {{"pending_qsos", 7}, {"every_count", 3}, {"on_exit", true}},
         R"({"pending_qsos":7,"every_count":12,"on_exit":false,"every_enabled":true})"},
        {"into a null section", Json(), R"({"on_exit":false,"every_enabled":true,"every_count":12})"},
        {"over a section of the wrong kind", Json("x"),
         R"({"on_exit":false,"every_enabled":true,"every_count":12})"},
    };
    BackupSettings s;
    s.on_exit = false;
    s.every_enabled = true;
    s.every_count = 12;
    for (const auto &c : writes) {
        SCOPED_TRACE(c.name);
        // to_json changes the section in place, so it works on a copy.
        Json section = c.section;
        s.to_json(section);
        EXPECT_EQ(section.dump(), c.dump);
    }
    BackupSettings huge;
    huge.every_count = 2'000'000;
    Json section;
    huge.to_json(section);
    // The count is limited on writing too, not just on reading.
    EXPECT_EQ(section["every_count"], 1'000'000);
}

TEST_F(LogDialogs, BackupDialogSavesItsThreeKeysAndKeepsTheRest)
{
    ConfigStore store;
    store.data["backup"]["every_count"] = 5'000'000; // out of range: shown clamped
    store.data["backup"]["pending_qsos"] = 7;
    int backups = 0;
    // Plays the part of the window, whose backup resets the pending count while the dialog is
    // open.
    BackupDialog dialog(store, [&] {
        ++backups;
        store.data["backup"]["pending_qsos"] = 0; // what the window's backup does
    });
    EXPECT_TRUE(dialog.on_exit->isChecked());
    EXPECT_FALSE(dialog.every->isChecked());
    // The count can be edited while its checkbox is ticked, and not otherwise.
    EXPECT_FALSE(dialog.count->isEnabled());
    EXPECT_EQ(dialog.count->value(), 1'000'000);
    dialog.every->setChecked(true);
    EXPECT_TRUE(dialog.count->isEnabled());
    dialog.count->setValue(12);
    dialog.on_exit->setChecked(false);
    // The backup changes the section between opening and saving. If the dialog wrote back the
    // section it saw when it opened, the pending count would return to 7.
    dialog.backup_button->click();
    EXPECT_EQ(backups, 1);
    dialog.save();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Parsed from the file on disk, since the store in memory would look right even if nothing had
    // been written.
    const Json saved = Json::parse(read_file(store.config_path()).toStdString());
    EXPECT_EQ(saved["backup"]["on_exit"], false);
    EXPECT_EQ(saved["backup"]["every_enabled"], true);
    EXPECT_EQ(saved["backup"]["every_count"], 12);
    EXPECT_EQ(saved["backup"]["pending_qsos"], 0);
}

TEST_F(LogDialogs, BackupDialogFailedSaveRestoresTheSectionAndStaysOpen)
{
    ConfigStore store;
    const Json before = store.data["backup"];
    BackupDialog dialog(store, nullptr);
    dialog.every->setChecked(true);
    dialog.count->setValue(3);
    ConfigStore::set_write_fault_for_tests([](const QString &) { throw IoError("disk full"); });
    dialog.save();
    // The section in memory has to go back too. Otherwise the next successful save from elsewhere
    // would write the settings that were reported as not saved.
    EXPECT_EQ(store.data["backup"], before);
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(prompts.messages.last(), "バックアップ設定|設定を保存できませんでした。\ndisk full");
    // The widgets keep what was typed, so the operator can try again at once.
    EXPECT_TRUE(dialog.every->isChecked());
    EXPECT_EQ(dialog.count->value(), 3);
}

// ---- export wizards ---------------------------------------------------------

TEST_F(LogDialogs, ExportModelPeriodStationAndBands)
{
    const QString own = "QX1OWN";
    // Seven QSOs around one minute, with a reason for each that is left out: QX1CCC is too late,
    // QX1DDD and QX1EEE have another station or none, and QX1FFF has no band. QX1GGG stays,
    // because the station is compared without regard to case.
    append(make_qso("QX1AAA").at(utc_at(2026, 9, 1, 3, 0, 0)).freq(14'080'000).station(own)); // 12:00 JST
    append(make_qso("QX1BBB").at(utc_at(2026, 9, 1, 3, 0, 59)).freq(7'041'000).station(own)); // same minute
    append(make_qso("QX1CCC").at(utc_at(2026, 9, 1, 3, 1, 0)).freq(7'041'000).station(own));  // next minute
    append(make_qso("QX1DDD").at(utc_at(2026, 9, 1, 3, 0, 30)).freq(7'041'000).station("QX9ELSE"));
    append(make_qso("QX1EEE").at(utc_at(2026, 9, 1, 3, 0, 30)).freq(7'041'000));
    append(make_qso("QX1FFF").at(utc_at(2026, 9, 1, 3, 0, 30)).freq(std::nullopt).station(own)); // no band
    append(make_qso("QX1GGG").at(utc_at(2026, 9, 1, 3, 0, 40)).freq(1'900'000).station("qx1own"));

    ExportWizardModel model("JST");
    // Has no zone of its own: the model reads it as a wall clock in its display zone, so 12:00
    // means 03:00 UTC here.
    const QDateTime noon(QDate(2026, 9, 1), QTime(12, 0));
    EXPECT_EQ(model.choose_period(*adif, noon, noon, ""), "運用自局コールサインを入力してください。");
    EXPECT_EQ(model.choose_period(*adif, noon.addSecs(60), noon, own), "開始日時は終了日時以前にしてください。");
    EXPECT_EQ(model.choose_period(*adif, noon.addDays(1), noon.addDays(1), own),
              "指定した期間と自局コールに該当する交信がありません。");
    // The start and end are the same and still select QSOs, because the last minute counts in
    // full: 03:00:59 is inside and 03:01:00 is not.
    ASSERT_EQ(model.choose_period(*adif, noon, noon, " qx1own "), "");
    const std::map<QString, int> expected = {{"160m", 1}, {"20m", 1}, {"40m", 1}};
    EXPECT_EQ(model.band_counts(), expected);
    EXPECT_EQ(model.band_label("40m"), "40m（1件）");

    EXPECT_EQ(model.choose_bands({}), "バンドを1つ以上選択してください。");
    ASSERT_EQ(model.choose_bands({"40m", "20m"}), "");
    ASSERT_EQ(model.candidates().size(), 2u);
    // Export candidates run from oldest to newest, the reverse of the log list.
    EXPECT_EQ(model.candidates()[0].call, "QX1AAA");
    EXPECT_EQ(model.candidates()[1].call, "QX1BBB");
    EXPECT_EQ(model.row_texts(model.candidates()[1]),
              QStringList({"2026-09-01 12:00", own, "QX1BBB", "40m", "7.041", ""}));
    // One flag per candidate, in their order.
    EXPECT_EQ(model.choose_rows({false, false}), "交信を1件以上選択してください。");
    ASSERT_EQ(model.choose_rows({true, true}), "");
    // The bands are named in frequency-list order, "20m, 40m", not in the order they were chosen.
    EXPECT_EQ(model.summary(false),
              "運用自局コール：QX1OWN\n期間：2026-09-01 12:00 ～ 2026-09-01 12:00 JST\nバンド：20m, 40m\nADIF出力：2件");
    EXPECT_TRUE(model.summary(true).endsWith("\nHAMLOG-CSV出力：2件"));
    EXPECT_EQ(model.proposed_name("_selected.adi"), "QX1OWN_selected.adi");
    // The file the QSOs came from, as a canonical path, so that another spelling or a link to it
    // can be recognised.
    EXPECT_EQ(model.protected_paths(), QStringList({QFileInfo(month("202609.adi")).canonicalFilePath()}));
    EXPECT_EQ(ExportWizardModel::count_text(1, 2), "選択 1件 / 対象 2件");

    // Unreadable files stop the export.
    write_file(month("broken.adi"), "<CALL:20>QX");
    // The same choice was accepted a moment ago. One unreadable file in the folder is now enough
    // to refuse it, since QSOs could be missing without notice.
    EXPECT_EQ(model.choose_period(*adif, noon, noon, own),
              "読み込めないADIFログがあります。ログファイルを確認してください。");
}

namespace {

// Drives a wizard through its first three pages with every band and QSO.
void walk_to_last_page(ADIFExportDialog &dialog, const QDateTime &from, const QDateTime &to, const QString &call)
{
    dialog.start->setDateTime(from);
    dialog.end->setDateTime(to);
    dialog.station->setText(call);
    dialog.go_next();
    // A failed assertion leaves just this helper and the caller goes on, so the message of the
    // wizard is printed here to show where it stopped.
    ASSERT_EQ(dialog.pages->currentIndex(), 1) << dialog.message->text().toStdString();
    for (QCheckBox *box : dialog.band_checks)
        box->setChecked(true);
    dialog.go_next();
    ASSERT_EQ(dialog.pages->currentIndex(), 2) << dialog.message->text().toStdString();
    // The rows are left alone because QSOs start out ticked.
    dialog.go_next();
    ASSERT_EQ(dialog.pages->currentIndex(), 3) << dialog.message->text().toStdString();
}

} // namespace

TEST_F(LogDialogs, AdifWizardSavesTheSelectionAndRefusesProtectedDestinations)
{
    const QString own = "QX1OWN";
    append(
        make_qso("QX1AAA").at(utc_at(2026, 9, 1, 3, 0)).freq(14'080'000).sent("001").rcvd("45").station(own));
    append(
        make_qso("QX1BBB").at(utc_at(2026, 9, 1, 4, 0)).freq(7'041'000).sent("002").rcvd("46").station(own));
    ConfigStore store;
    // The dates given to the wizard below are then UTC, as the QSOs are.
    store.data["ui"]["time_zone"] = "UTC";
    ADIFExportDialog dialog(*adif, store);
    QString destination;
    QString proposed;
    // Stands in for the file dialog. The destination is captured by reference, so each run can
    // choose another; an empty one means the operator cancelled.
    dialog.ask_save_path = [&](QWidget *, const QString &, const QString &name, const QString &) {
        proposed = name;
        return destination;
    };
    QUrl opened;
    // Keeps the address instead of opening a file manager.
    dialog.open_url = [&](const QUrl &url) {
        opened = url;
        return true;
    };
    walk_to_last_page(dialog, QDateTime(QDate(2026, 9, 1), QTime(0, 0)), QDateTime(QDate(2026, 9, 1), QTime(23, 59)),
                      own);
    // The second QSO only.
    dialog.go_back();
    // Row 0 is QX1AAA, the older QSO, and column 0 holds the tick.
    dialog.table->item(0, 0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(dialog.count_label->text(), "選択 1件 / 対象 2件");
    dialog.go_next();
    ASSERT_EQ(dialog.pages->currentIndex(), 3);
    EXPECT_FALSE(dialog.open_folder->isEnabled());

    // On the last page the next button saves. The work may still be going on when go_next returns,
    // so the checks wait until the dialog is no longer busy.
    const auto run = [&](const QString &path) {
        destination = path;
        dialog.go_next();
        EXPECT_TRUE(wait_until([&] { return !dialog.busy(); }, 10000));
    };
    // Cancelled: nothing happens.
    run({});
    EXPECT_EQ(proposed, "QX1OWN_selected.adi");
    EXPECT_TRUE(dialog.saved_path.isEmpty());

    // A month file, and any .adi in the log folder, is refused and left alone.
    const QByteArray month_bytes = read_file(month("202609.adi"));
    write_file(month("export.ADI"), "old");
    // The source itself, an existing file with an upper-case extension, and a file that does not
    // exist yet. The last is refused because an export saved there would be read as part of the
    // log.
    for (const QString &target : {month("202609.adi"), month("export.ADI"), month("new.adi")}) {
        run(target);
        EXPECT_EQ(dialog.message->text(), "元のADIFログには上書きできません。別の保存先を選んでください。")
            << target.toStdString();
        EXPECT_TRUE(dialog.saved_path.isEmpty());
    }
    EXPECT_EQ(read_file(month("202609.adi")), month_bytes);
    EXPECT_EQ(read_file(month("export.ADI")), "old");
    EXPECT_FALSE(QFile::exists(month("new.adi")));

    // An unwritable folder: a file where the folder should be.
    write_file(root.path("blocker"), "x");
    run(root.path("blocker/out.adi"));
    // The text comes from the system and varies, so it is enough that there is one.
    EXPECT_FALSE(dialog.message->text().isEmpty());
    EXPECT_TRUE(dialog.saved_path.isEmpty());

    // Saved: exactly the selected record as the export writes it.
    const QString out = root.path("out/QX1OWN.ADIF");
    QDir().mkpath(root.path("out"));
    run(out);
    EXPECT_EQ(dialog.saved_path, out);
    // The error of the failed attempt before has to be gone.
    EXPECT_EQ(dialog.message->text(), "");
    EXPECT_TRUE(dialog.saved->text().startsWith("保存しました："));
    EXPECT_TRUE(dialog.open_folder->isEnabled());
    const QByteArray bytes = read_file(out);
    // The expected bytes come from the same functions that the export uses. This checks the
    // selection and the framing by the header; the wording of a record has to be tested elsewhere.
    EXPECT_EQ(bytes, (adif_header() + adif_record(dialog.model.selected().at(0))).toUtf8());
    EXPECT_TRUE(bytes.contains("<CALL:6>QX1BBB"));
    EXPECT_FALSE(bytes.contains("QX1AAA"));
    dialog.open_folder->click();
    EXPECT_EQ(opened, QUrl::fromLocalFile(root.path("out")));

    // The zLog profile chosen at the moment of saving is used.
    dialog.profile->setCurrentIndex(dialog.profile->findData("zlog_jarl"));
    // The same path again: an earlier export may be overwritten, unlike a log. The received "46"
    // now appears as the AGE field.
    run(out);
    EXPECT_TRUE(read_file(out).contains("<AGE:2>46 <CONTEST_ID:12>JARL-WW-RTTY"));
}

TEST_F(LogDialogs, HamlogWizardWritesCp932Rows)
{
    // A slash cannot stand in a file name, so the proposed name has "_" in its place.
    const QString own = "QX1/OWN";
    append(make_qso("QX1AAA")
               .at(utc_at(2024, 1, 31, 15, 30))
               .freq(7'045'000)
               .sent("001")
               .rcvd("東京")
               .station(own));
    ConfigStore store;
    HamlogExportDialog dialog(*adif, store);
    // The ADIF profile has no meaning for HAMLOG, so this wizard has no such box and shared code
    // must expect a null pointer.
    EXPECT_EQ(dialog.profile, nullptr);
    QString proposed;
    const QString out = root.path("hamlog.csv");
    dialog.ask_save_path = [&](QWidget *, const QString &, const QString &name, const QString &) {
        proposed = name;
        return out;
    };
    // 15:30 UTC on 31 January is 00:30 on 1 February in JST, the default zone, and so falls into
    // this hour.
    walk_to_last_page(dialog, QDateTime(QDate(2024, 2, 1), QTime(0, 0)), QDateTime(QDate(2024, 2, 1), QTime(1, 0)),
                      own);
    EXPECT_TRUE(dialog.summary->text().endsWith("HAMLOG-CSV出力：1件"));
    EXPECT_EQ(dialog.next_button->text(), "HAMLOG-CSVに保存");
    // Without the station, the Remarks2 column has to be empty in the row below.
    dialog.include_station->setChecked(false);
    dialog.go_next();
    ASSERT_TRUE(wait_until([&] { return !dialog.busy(); }, 10000));
    EXPECT_EQ(proposed, "QX1_OWN_hamlog.csv");
    EXPECT_EQ(dialog.saved_path, out) << dialog.message->text().toStdString();
    QProcess iconv;
    // Decoded by an outside program, so an error shared by the project's own CP932 encoder and
    // decoder would still be seen.
    iconv.start("iconv", {"-f", "CP932", "-t", "UTF-8", out});
    ASSERT_TRUE(iconv.waitForFinished(10000));
    EXPECT_EQ(QString::fromUtf8(iconv.readAllStandardOutput()),
              "\"QX1AAA\",\"24/02/01\",\"00:30J\",\"599\",\"599\",\"7.045\",\"RTTY\",\"\",\"\",\"\",\"\",\"\","
              "\"SENT:001 RCVD:東京\",\"\",\"\"\r\n");
}
