// The macro editor: its working copy, template application, save and
// cancel, and the main window's macro buttons and SENT field afterwards.
#include "station/send/macro_editor.h"

#include "core/config.h"
#include "core/error.h"
#include "core/i18n.h"
#include "core/macros.h"
#include "core/ui/prompts.h"
#include "station/main_window_probe.h"
#include "station/startup_support.h"
#include "station/send/ui/macro_dialog.h"
#include "support/test_support.h"
#include "support/ui_text.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <gtest/gtest.h>

using ravelk::test::ui_text_beginning;

namespace ravelk {
namespace {

// Keeps each message as "title|text" so that a test can check the warning without a box on the
// screen. Questions are answered from answer and not recorded.
class RecordingPrompts : public Prompts {
public:
    void message(Kind, QWidget *, const QString &title, const QString &text) override { shown << title + u'|' + text; }
    bool question(QWidget *, const QString &, const QString &, bool) override { return answer; }
    QStringList shown;
    bool answer = false;
};

class MacroEditorTest : public ::testing::Test {
protected:
    // Has to run before the ConfigStore or window that is to read these settings is created.
    void write_config(const QByteArray &json)
    {
        test::write_file(dir.filePath(QStringLiteral("config/ravelk.json")), json);
    }
    // The savers are checked through the files and not the store, so a value changed only in
    // memory does not count as saved.
    Json saved_settings() const
    {
        return Json::parse(test::read_file(dir.filePath(QStringLiteral("config/ravelk.json"))).toStdString());
    }
    Json saved_macros() const
    {
        return Json::parse(test::read_file(dir.filePath(QStringLiteral("config/macros.json"))).toStdString());
    }
    // Both settings reach beyond the fixture, so they are cleared even for tests that never set
    // them.
    void TearDown() override
    {
        set_prompts(nullptr);
        ConfigStore::set_write_fault_for_tests(nullptr);
    }
    test::TemporaryRoot dir;
};

TEST_F(MacroEditorTest, OpensOnACopyWithTheStoredTemplateAndSent)
{
    struct Case {
        const char *config;
        int selected;
        QString applied;
        QString sent;
        bool fixed;
    };
    // An empty configuration gives the normal template, SENT 001 and Fixed switched on. The second
    // case differs in each of these, so a default used by mistake would show.
    const std::vector<Case> cases = {
        {"{}", 0, NORMAL_TEMPLATE_NAME, QStringLiteral("001"), true},
        {R"({"macro_template": "CQ WW RTTY DXコンテスト", "qso": {"sent": "25", "sent_fixed": false}})", 3,
         CQWW_TEMPLATE_NAME, QStringLiteral("25"), false},
        // An unknown stored name selects the first entry and stays the
        // applied name.
        {R"({"macro_template": "my own"})", 0, QStringLiteral("my own"), QStringLiteral("001"), true},
    };
    for (const Case &c : cases) {
        write_config(c.config);
        ConfigStore store;
        const MacroEditor editor(store);
        EXPECT_EQ(editor.selected_index(), c.selected) << c.config;
        EXPECT_EQ(editor.applied_template, c.applied) << c.config;
        EXPECT_EQ(editor.sent, c.sent) << c.config;
        EXPECT_EQ(editor.sent_fixed, c.fixed) << c.config;
        const auto rows = editor.rows();
        // The rows are read by index next, so a wrong count must stop the test here.
        ASSERT_EQ(rows.size(), 9u);
        EXPECT_EQ(rows[0].key, QStringLiteral("F1"));
        EXPECT_EQ(rows[0].text, QStringLiteral("CQ CQ DE {MYCALL} {MYCALL} K"));
        // F4 is the record that completes a contact in the default set.
        EXPECT_TRUE(rows[3].completes_qso);
        EXPECT_FALSE(rows[0].completes_qso);
    }
}

TEST_F(MacroEditorTest, ApplySetsRecordsSentAndFixedPerTemplate)
{
    struct Case {
        int index;
        QString sent;
        QString f1;
    };
    // Templates 0 and 1 clear SENT, 2 sets 01 and 3 sets 25. The stored 123 must not survive in
    // any of them.
    const std::vector<Case> cases = {
        {0, QString(), QStringLiteral("CQ CQ DE {MYCALL} {MYCALL} K")},
        {1, QString(), QStringLiteral("CQ DE {MYCALL} K")},
        {2, QStringLiteral("01"), QStringLiteral("CQ TEST {MYCALL} {MYCALL} K")},
        {3, QStringLiteral("25"), QStringLiteral("CQ TEST {MYCALL} {MYCALL} K")},
    };
    write_config(R"({"qso": {"sent": "123", "sent_fixed": false}})");
    for (const Case &c : cases) {
        ConfigStore store;
        // The flag is moved from F4 to F1 in the store. Finding it on row 3 afterwards proves that
        // the template put it there.
        store.macros[3]["completes_qso"] = false;
        store.macros[0]["completes_qso"] = true;
        MacroEditor editor(store);
        editor.apply_template(c.index);
        EXPECT_EQ(editor.applied_template, MacroEditor::template_names()[c.index]);
        EXPECT_EQ(editor.sent, c.sent) << c.index;
        EXPECT_TRUE(editor.sent_fixed);
        const auto rows = editor.rows();
        EXPECT_EQ(rows[0].text, c.f1);
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(rows[std::size_t(i)].completes_qso, i == 3) << c.index << " row " << i;
        EXPECT_EQ(store.macros[0]["completes_qso"], true) << "apply touches only the copy";
    }
}

TEST_F(MacroEditorTest, SaveStripsNamesKeepsTextsAndWritesEverythingAtOnce)
{
    write_config("{}");
    ConfigStore store;
    MacroEditor editor(store);
    editor.apply_template(0);
    // rows is a separate copy. Its edits count only because it is handed to save() below, in the
    // way a table hands over its contents.
    auto rows = editor.rows();
    rows[1].name = QStringLiteral("  CALL ME  ");
    rows[1].text = QStringLiteral("  {HISCALL} DE {MYCALL}  ");
    rows[8].completes_qso = true;
    // SENT keeps its blanks as typed, and the false given here wins over the Fixed flag that the
    // template switched on.
    editor.save(store, rows, QStringLiteral(" 05 "), false);
    const Json macros = saved_macros();
    ASSERT_EQ(macros.size(), 9u);
    EXPECT_EQ(macros[1]["name"], "CALL ME");
    EXPECT_EQ(macros[1]["text"], "  {HISCALL} DE {MYCALL}  ");
    EXPECT_EQ(macros[6]["text"], "QTH {MYQTH} {MYJCCJCG}\n{MYTXT}\n{HISCALL} DE {MYCALL} K")
        << "the three-line F7 keeps its line breaks";
    EXPECT_EQ(macros[8]["completes_qso"], true);
    // The key was not edited, so F9 must come through the save unchanged.
    EXPECT_EQ(macros[8]["key"], "F9");
    const Json settings = saved_settings();
    EXPECT_EQ(settings["macro_template"], NORMAL_TEMPLATE_NAME.toStdString());
    EXPECT_EQ(settings["qso"]["sent"], " 05 ");
    EXPECT_EQ(settings["qso"]["sent_fixed"], false);
}

TEST_F(MacroEditorTest, ChoosingWithoutApplyKeepsMacrosAndWritesThePreviousTemplate)
{
    write_config(R"({"qso": {"sent": "777"}})");
    ConfigStore store;
    // Changed in memory only. Finding it in the file later shows that the dialog took its copy
    // from the store and that saving wrote that copy.
    store.macros[0]["text"] = "MY OWN CQ";
    MacroDialog dialog(store);
    dialog.template_list->setCurrentIndex(3);
    EXPECT_EQ(dialog.template_help->text(), ui_text_beginning(u"The exchange is RST + CQ Zone number."))
        << "help follows the selection";
    dialog._save();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(saved_macros()[0]["text"], "MY OWN CQ");
    // The configuration named no template, so the normal one is still the applied one although
    // entry 3 is selected.
    EXPECT_EQ(saved_settings()["macro_template"], NORMAL_TEMPLATE_NAME.toStdString());
    EXPECT_EQ(saved_settings()["qso"]["sent"], "777");
}

TEST_F(MacroEditorTest, DialogApplyFillsTheTableAndSaveStoresTheCqWwName)
{
    write_config("{}");
    ConfigStore store;
    MacroDialog dialog(store);
    dialog.template_list->setCurrentIndex(3);
    dialog.apply_button->click();
    // Column 0 holds the key, 1 the name and 2 the text; column 3 is hidden. This template sends
    // SENT twice in the exchange.
    EXPECT_EQ(dialog.table->item(2, 2)->text(), QStringLiteral("{HISCALL} 599 {SENT}-{SENT} DE {MYCALL} K"));
    EXPECT_EQ(dialog.table->item(2, 0)->text(), QStringLiteral("F3"));
    EXPECT_FALSE(dialog.table->item(0, 0)->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(dialog.table->isColumnHidden(3));
    EXPECT_EQ(dialog.sent_edit->text(), QStringLiteral("25"));
    EXPECT_TRUE(dialog.fixed_box->isChecked());
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("config/macros.json")))) << "apply writes nothing";
    // Clicks the real button, so the connection from the button to the save is tested as well.
    dialog.save_button->click();
    EXPECT_EQ(saved_settings()["macro_template"], "CQ WW RTTY DXコンテスト");
    EXPECT_EQ(saved_macros()[2]["name"], "EXCHANGE");
}

TEST_F(MacroEditorTest, FailedSaveWarnsAndStaysOpen)
{
    write_config("{}");
    RecordingPrompts recorded;
    // recorded is declared before the dialog, so it is still there while the dialog is being
    // destroyed.
    set_prompts(&recorded);
    ConfigStore store;
    MacroDialog dialog(store);
    dialog.table->item(0, 1)->setText(QStringLiteral("NEW"));
    // Set after the store and the dialog exist, so only the save below meets the error.
    ConfigStore::set_write_fault_for_tests([](const QString &) { throw IoError(QStringLiteral("disk full")); });
    dialog._save();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(recorded.shown.size(), 1);
    EXPECT_TRUE(recorded.shown[0].contains(QStringLiteral("disk full"))) << recorded.shown[0].toStdString();
    // Unlike the colour dialog, which puts the old value back, a failed macro save leaves the new
    // records in the store.
    EXPECT_EQ(store.macros[0]["name"], "NEW") << "kept in memory for the next save";
}

// Runs `step` on the modal dialog once it is shown.
void on_modal(const std::function<void(QWidget *)> &step)
{
    // Call this before the call that opens the dialog: that call blocks, and the timer fires
    // inside the dialog's own event loop. step is captured by value because on_modal has returned
    // by then.
    QTimer::singleShot(0, [step] {
        test::wait_until([] { return QApplication::activeModalWidget() != nullptr; });
        step(QApplication::activeModalWidget());
    });
}

TEST_F(MacroEditorTest, MainWindowFollowsASaveAndIgnoresACancel)
{
    // SENT 001 and Fixed off differ from what template 2 sets, 01 and on, so the fields can be
    // seen to follow the save.
    write_config(R"({"station_callsign": "JA1ZZZ", "qso": {"sent": "001", "sent_fixed": false}})");
    MainWindowProbe window(true);
    const QString before = window.macro_buttons[0]->toolTip();

    // Cancel: nothing written, nothing changes.
    const QByteArray config_before = test::read_file(dir.filePath(QStringLiteral("config/ravelk.json")));
    on_modal([](QWidget *modal) {
        auto *dialog = qobject_cast<MacroDialog *>(modal);
        // The cast gives null both when no dialog appeared and when another kind of window is in
        // front.
        ASSERT_NE(dialog, nullptr);
        dialog->table->item(0, 2)->setText(QStringLiteral("CHANGED"));
        dialog->cancel_button->click();
    });
    // Returns only after the step queued above has closed the dialog, so the checks can follow
    // directly.
    window._edit_macros();
    EXPECT_EQ(window.macro_buttons[0]->toolTip(), before);
    // The bytes are compared, so even a rewrite with the same meaning but another layout would
    // count as a change.
    EXPECT_EQ(test::read_file(dir.filePath(QStringLiteral("config/ravelk.json"))), config_before);

    // Save: buttons, SENT and Fixed follow at once.
    on_modal([](QWidget *modal) {
        auto *dialog = qobject_cast<MacroDialog *>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->template_list->setCurrentIndex(2);
        dialog->apply_button->click();
        // Comes after the template is applied, because applying fills the table anew and would
        // overwrite this text. With SENT at 01 it expands to CQ JA JA1ZZZ 01.
        dialog->table->item(0, 2)->setText(QStringLiteral("CQ JA {MYCALL} {SENT}"));
        dialog->save_button->click();
    });
    window._edit_macros();
    // The tool tip holds the whole expansion (the button's line is elided).
    EXPECT_TRUE(window.macro_buttons[0]->toolTip().contains(QStringLiteral("CQ JA JA1ZZZ 01")))
        << window.macro_buttons[0]->toolTip().toStdString();
    EXPECT_EQ(window.sent->text(), QStringLiteral("01"));
    EXPECT_TRUE(window.sent_fixed->isChecked());
}

} // namespace
} // namespace ravelk
