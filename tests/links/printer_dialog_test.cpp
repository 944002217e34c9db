// The printer settings dialog: filled from the stored section, its values
// handed to the save callback, refusals shown in its error line.
#include "links/ui/printer_dialog.h"

#include "core/config.h"
#include "core/diagnostics.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "links/printer.h"
#include "links/settings_checks.h"
#include "support/ui_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using ravelk::test::ui_text;

namespace ravelk::printer {
namespace {

// Drives the printer settings dialog against a real settings store kept in a temporary directory.
// A test puts values into the stored printer section, opens the dialog on it, works the controls,
// and then reads the result either straight from the dialog or from what the save callback
// received. The store, the received sections and the callback's answer are fixture members, so a
// test can change them while its dialog is open, and loops over several cases must reset them.
class PrinterDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no test works with paths under
        // a directory that was not created.
        ASSERT_TRUE(dir.isValid());
        paths::override_root(dir.path());
        diagnostics::configure(dir.filePath(QStringLiteral("var/diagnostics")));
        install_settings_checks();
        store = std::make_unique<ConfigStore>(dir.filePath("config/ravelk.json"), dir.filePath("config/macros.json"));
    }

    // Merges the changes into the stored section key by key, so keys not named keep what an
    // earlier call left there. Without a callback of its own, a test gets one that records each
    // section and replies with the current answer.
    std::unique_ptr<PrinterDialog> open(const Json &changes,
                                        std::function<QString(const PrinterSettings &)> apply = {})
    {
        for (auto it = changes.begin(); it != changes.end(); ++it)
            store->data["printer"][it.key()] = *it;
        if (!apply)
            apply = [this](const PrinterSettings &values) {
                handed.push_back(values.to_json());
                return answer;
            };
        // The section is passed as a function, not a copy, so the dialog can see edits made to the
        // store after it opened. Both lambdas hold the fixture's address, so the dialog must not
        // outlive the test.
        return std::make_unique<PrinterDialog>([this] { return PrinterSettings::of(store->data); }, apply, nullptr,
                                               choices);
    }

    QTemporaryDir dir;
    std::unique_ptr<ConfigStore> store;
    // Device first, shown label second. The dialog puts a blank entry ahead of these, so index 1
    // is /dev/ttyUSB0 and index 2 is /dev/ttyS1.
    PrinterDialog::PortChoices choices {{"/dev/ttyUSB0", "/dev/ttyUSB0 — USB printer"}, {"/dev/ttyS1", "/dev/ttyS1"}};
    std::vector<Json> handed;
    // What the default callback returns: empty accepts the save, any other text refuses it and is
    // shown as the reason.
    QString answer;
};

TEST_F(PrinterDialogTest, ShowsTheStoredSection)
{
    auto dialog = open({{"port", "/dev/ttyUSB0"}, {"baud", 4800}, {"ignore_short", false}, {"min_chars", 7},
                        {"columns", 48}, {"line_delay", 1.25}, {"ack", false}, {"ack_timeout", 12.5},
                        {"max_jobs", 40}, {"timestamps", false}, {"target", "TX"}});
    EXPECT_EQ(dialog->windowTitle(), ui_text(u"Printer settings"));
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(dialog->size(), QSize(610, 500));
    EXPECT_EQ(dialog->port_choice()->count(), 3);
    EXPECT_EQ(dialog->port_choice()->itemText(0), QString());
    EXPECT_EQ(dialog->port_choice()->currentIndex(), 1);
    EXPECT_EQ(dialog->port_choice()->currentText(), "/dev/ttyUSB0 — USB printer");
    QStringList rates;
    for (int i = 0; i < dialog->baud_choice()->count(); ++i)
        rates << dialog->baud_choice()->itemText(i);
    // The stored 4800 is not among the five offered rates, so it is appended after them instead of
    // being sorted in or replaced.
    EXPECT_EQ(rates, (QStringList {"9600", "19200", "38400", "57600", "115200", "4800"}));
    EXPECT_EQ(dialog->baud_choice()->currentText(), "4800");
    EXPECT_FALSE(dialog->ignore_short_box()->isChecked());
    EXPECT_FALSE(dialog->min_chars_box()->isEnabled());
    // A disabled box still holds its stored number, so switching the option off does not lose it.
    EXPECT_EQ(dialog->min_chars_box()->value(), 7);
    EXPECT_FALSE(dialog->ack_timeout_box()->isEnabled());
    EXPECT_EQ(dialog->line_delay_box()->suffix(), ui_text(u" sec"));
    dialog->ignore_short_box()->setChecked(true);
    dialog->ack_box()->setChecked(true);
    EXPECT_TRUE(dialog->min_chars_box()->isEnabled());
    EXPECT_TRUE(dialog->ack_timeout_box()->isEnabled());

    // Equal to the stored section except for ignore_short and ack, the two boxes ticked above.
    const Json expected = {{"port", "/dev/ttyUSB0"}, {"baud", 4800}, {"target", "TX"}, {"ignore_short", true},
                           {"min_chars", 7}, {"columns", 48}, {"line_delay", 1.25}, {"ack", true},
                           {"ack_timeout", 12.5}, {"max_jobs", 40}, {"timestamps", false}};
    EXPECT_EQ(dialog->values().to_json(), expected);
}

TEST_F(PrinterDialogTest, PortTextTyped)
{
    struct Case {
        const char *label;
        const char *stored;
        std::function<void(QComboBox *)> edit;
        const char *port;
    };
    // Text matching an entry's label yields that entry's device; other text is taken as typed.
    // Adding "x" to the USB label breaks the match, so the whole label comes back and not
    // /dev/ttyUSB0.
    const Case cases[] = {
        {"a port not offered stays as text", "COM7", [](QComboBox *) {}, "COM7"},
        {"an offered entry gives its device", "", [](QComboBox *c) { c->setCurrentIndex(2); }, "/dev/ttyS1"},
        {"typed text is trimmed", "", [](QComboBox *c) { c->setEditText("  /dev/ttyACM0 "); }, "/dev/ttyACM0"},
        {"an entry's label edited by hand is taken as typed", "/dev/ttyUSB0",
         [](QComboBox *c) { c->setEditText(c->currentText() + "x"); }, "/dev/ttyUSB0 — USB printerx"},
        {"nothing", "", [](QComboBox *) {}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        auto dialog = open({{"port", c.stored}});
        c.edit(dialog->port_choice());
        EXPECT_EQ(dialog->values().to_json()["port"], c.port);
    }
}

// The section handed over, as the settings file's text: the record's keys in
// the file's order and kinds, the target as stored, nothing else the stored
// section held.
TEST_F(PrinterDialogTest, HandsTheSectionAsText)
{
    struct Case {
        const char *label;
        const char *stored;
        std::function<void(PrinterDialog &)> edit;
        // Compared as text so that key order and number kinds count too: 10.0 and 10 would be
        // equal as numbers but not here.
        const char *text;
    };
    // The second row's "extra" key is dropped while its target survives without a control. In the
    // third, port 7 becomes "7", baud "19200" becomes a number, line_delay 2 becomes 2.0 and
    // timestamps 0 becomes false.
    const Case cases[] = {
        {"an empty section", "{}", [](PrinterDialog &) {},
         R"({"port":"","baud":115200,"target":"RX","ignore_short":true,"min_chars":1,"columns":32,)"
         R"("line_delay":0.5,"ack":false,"ack_timeout":10.0,"max_jobs":500,"timestamps":true})"},
        {"every control changed", R"({"target":"RXTX","extra":1})",
         [](PrinterDialog &d) {
             d.port_choice()->setCurrentIndex(2);
             d.baud_choice()->setCurrentText("9600");
             d.ignore_short_box()->setChecked(false);
             // The box is disabled by the line above, but setting a value from code still works,
             // and the 0 must be handed over all the same.
             d.min_chars_box()->setValue(0);
             d.columns_box()->setValue(80);
             d.line_delay_box()->setValue(1.0);
             d.ack_box()->setChecked(true);
             d.ack_timeout_box()->setValue(60.0);
             d.max_jobs_box()->setValue(10);
             d.timestamps_box()->setChecked(false);
         },
         R"({"port":"/dev/ttyS1","baud":9600,"target":"RXTX","ignore_short":false,"min_chars":0,)"
         R"("columns":80,"line_delay":1.0,"ack":true,"ack_timeout":60.0,"max_jobs":10,"timestamps":false})"},
        {"stored of other kinds and order", R"({"timestamps":0,"port":7,"line_delay":2,"baud":"19200"})",
         [](PrinterDialog &) {},
         R"({"port":"7","baud":19200,"target":"RX","ignore_short":true,"min_chars":1,"columns":32,)"
         R"("line_delay":2.0,"ack":false,"ack_timeout":10.0,"max_jobs":500,"timestamps":false})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // open() only merges, so without this reset the RXTX target of the second row would still
        // be there in the third, which expects RX.
        store->data["printer"] = Json::object();
        auto dialog = open(Json::parse(c.stored));
        c.edit(*dialog);
        EXPECT_EQ(dialog->values().to_json().dump(), c.text);
        // Sections from earlier rows would otherwise be counted in the size check below.
        handed.clear();
        dialog->save();
        ASSERT_EQ(handed.size(), 1u);
        EXPECT_EQ(handed[0].dump(), c.text);
    }
}

TEST_F(PrinterDialogTest, RefusalStaysOpenWithItsReason)
{
    auto dialog = open({{"port", "/dev/ttyS1"}});
    dialog->show();
    // Set after the dialog opened, which works because the callback reads the member at each call.
    answer = ui_text(u"Turn output OFF and wait for printing to stop before saving.");
    dialog->save();
    // The callback did receive the section; it is its non-empty answer that keeps the dialog open.
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->error_line()->text(), answer);

    // The target is taken from the stored section at the time of saving.
    store->data["printer"]["target"] = "RXTX";
    // With the answer empty again, the same dialog's next save is accepted.
    answer.clear();
    // Looked up by its translated label, so that this second save goes through the button's own
    // connection and not a direct call as above.
    QPushButton *save_button = nullptr;
    for (auto *b : dialog->findChildren<QPushButton *>())
        if (b->text() == tr("保存"))
            save_button = b;
    ASSERT_NE(save_button, nullptr);
    save_button->click();
    ASSERT_EQ(handed.size(), 2u);
    // The target comes from the edited store, while the port still comes from the control.
    EXPECT_EQ(handed[1]["target"], "RXTX");
    EXPECT_EQ(handed[1]["port"], "/dev/ttyS1");
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(PrinterDialogTest, CancelSavesNothing)
{
    // No changes to merge, so the section stays as the store set it up.
    auto dialog = open({});
    dialog->show();
    for (auto *b : dialog->findChildren<QPushButton *>())
        if (b->text() == tr("キャンセル"))
            b->click();
    // Also shows that the button was found: had no label matched, nothing would have been clicked
    // and the dialog would still be visible. The result alone could not tell, since Rejected is
    // also a new dialog's initial result.
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_TRUE(handed.empty());
}

} // namespace
} // namespace ravelk::printer
