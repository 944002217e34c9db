// Macro button colour presets: normalisation of the stored setting, the
// colour dialog's working state and save, and the buttons styled from the
// stored choice after a restart.
#include "station/send/macro_colors.h"

#include "core/config.h"
#include "core/error.h"
#include "core/i18n.h"
#include "core/ui/prompts.h"
#include "station/main_window_probe.h"
#include "station/startup_support.h"
#include "station/send/ui/macro_colors_dialog.h"
#include "support/test_support.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

namespace ravelk {
namespace {

namespace mc = macro_colors;

// Takes the place of the message boxes, so no test waits for a user. Messages are kept as
// "title|text", questions by their text alone, and each question gets the current value of answer.
class ScriptedPrompts : public Prompts {
public:
    void message(Kind, QWidget *, const QString &title, const QString &text) override { shown << title + u'|' + text; }
    bool question(QWidget *, const QString &, const QString &text, bool) override
    {
        asked << text;
        return answer;
    }
    QStringList shown, asked;
    // False stands for No. Tests change it between steps to play both replies.
    bool answer = false;
};

Json parse(const char *text)
{
    return Json::parse(text);
}

// Whatever is stored, normalize must return three complete presets of nine rows. Each case looks
// at the selection and at one row of one preset.
TEST(MacroColorsNormalize, RepairsEveryKindOfBrokenValue)
{
    struct Case {
        const char *what;
        const char *stored; // nullptr: absent
        int selected;
        int preset;          // 1-3
        int row;             // 0-8
        const char *text;
        const char *background;
        const char *name;
    };
    // #2F241B on #F3B35C is the standard pair that replaces each unusable colour on its own, so
    // one bad value does not spoil its neighbour. A selection must lie in 0 to 3: 7 falls back to
    // 0, and 3.9 is cut to 3, where rounding would give 4 and leave the range.
    const std::vector<Case> cases = {
        {"absent", nullptr, 0, 1, 0, "#2F241B", "#F3B35C", ""},
        {"not a mapping", "[1, 2]", 0, 2, 8, "#2F241B", "#F3B35C", ""},
        {"selected out of range", R"({"selected": 7})", 0, 1, 0, "#2F241B", "#F3B35C", ""},
        {"selected text not a number", R"({"selected": "two"})", 0, 1, 0, "#2F241B", "#F3B35C", ""},
        {"selected digits as text", R"({"selected": "2"})", 2, 1, 0, "#2F241B", "#F3B35C", ""},
        {"selected fraction cut", R"({"selected": 3.9})", 3, 1, 0, "#2F241B", "#F3B35C", ""},
        {"lower case upper-cased", R"({"presets": [{"colors": [{"text": "#abcdef", "background": "#0a0b0c"}]}]})",
         0, 1, 0, "#ABCDEF", "#0A0B0C", ""},
        {"five digits, no hash, letter beyond F",
         R"({"presets": [{"colors": [{"text": "#12345", "background": "123456"}, {"text": "#12345G"}]}]})", 0, 1, 0,
         "#2F241B", "#F3B35C", ""},
        {"skipped row keeps its place",
         R"({"presets": [{}, {"colors": ["x", {"text": "#111111"}]}]})", 0, 2, 1, "#111111", "#F3B35C", ""},
        {"four rows: the rest standard", R"({"presets": [{"colors": [{}, {}, {}, {"text": "#000000"}]}]})", 0, 1, 4,
         "#2F241B", "#F3B35C", ""},
        {"name cut to 30", R"({"presets": [{"name": "1234567890123456789012345678901234567890"}]})", 0, 1, 0,
         "#2F241B", "#F3B35C", "123456789012345678901234567890"},
        {"name not text", R"({"presets": [{"name": 42}]})", 0, 1, 0, "#2F241B", "#F3B35C", "42"},
    };
    for (const Case &c : cases) {
        const Json stored = c.stored ? parse(c.stored) : Json();
        // An absent setting is passed as a null pointer, not as a JSON null; the empty Json above
        // only fills the variable.
        const mc::Settings s = mc::normalize(c.stored ? &stored : nullptr);
        EXPECT_EQ(s.selected, c.selected) << c.what;
        const mc::Preset &p = s.presets[std::size_t(c.preset - 1)];
        EXPECT_EQ(p.colors[std::size_t(c.row)].text, QString::fromUtf8(c.text)) << c.what;
        EXPECT_EQ(p.colors[std::size_t(c.row)].background, QString::fromUtf8(c.background)) << c.what;
        EXPECT_EQ(p.name, QString::fromUtf8(c.name)) << c.what;
    }
    // Twelve rows: only the first nine count.
    Json twelve = {{"selected", 1}, {"presets", Json::array({{{"colors", Json::array()}}})}};
    // Row i gets the last digit of i, so row 8 holds #000008 while rows 10 and 11 repeat the
    // colours of rows 0 and 1. A shifted row would show at once.
    for (int i = 0; i < 12; ++i)
        twelve["presets"][0]["colors"].push_back({{"text", "#00000" + std::to_string(i % 10)}, {"background", "#FFFFFF"}});
    const mc::Settings s = mc::normalize(&twelve);
    EXPECT_EQ(s.presets[0].colors[8].text, QStringLiteral("#000008"));
    // to_json writes the full shape, three presets of nine rows, although the input held a single
    // preset.
    EXPECT_EQ(mc::to_json(s)["presets"][0]["colors"].size(), 9u);
    EXPECT_EQ(mc::to_json(s)["presets"].size(), 3u);
}

TEST(MacroColorsNormalize, ButtonStylesFollowTheSelection)
{
    EXPECT_TRUE(mc::button_styles(nullptr)[0].isEmpty()) << "Standard leaves the window's own style";
    // Selections count from 1 because 0 is Standard, so 2 takes the second entry of the array.
    // That entry has one row, which leaves the other eight buttons on the standard pair.
    const Json stored = parse(R"({"selected": 2, "presets": [{}, {"colors": [{"text": "#010203", "background": "#a0b0c0"}]}]})");
    const auto styles = mc::button_styles(&stored);
    // The stored #a0b0c0 comes out in upper case because the setting is normalised before the
    // style is built.
    EXPECT_EQ(styles[0], QStringLiteral("QPushButton { background: #A0B0C0; color: #010203; }"
                                        "QPushButton:hover { border: 2px solid #9c4d08; }"
                                        "QPushButton:pressed { border: 3px solid #9c4d08; }"
                                        "QPushButton:disabled { background: #e5ded5; color: #9a9084; border-color: #c8bfb3; }"));
    EXPECT_TRUE(styles[1].contains(QStringLiteral("background: #F3B35C; color: #2F241B;")));
}

class MacroColorsDialogTest : public ::testing::Test {
protected:
    void SetUp() override { set_prompts(&prompts_); }
    // The prompts, the write fault and the colour chooser are shared by the whole test program.
    // Left in place they would reach the next test, and the prompts pointer would outlive the
    // fixture it points into.
    void TearDown() override
    {
        set_prompts(nullptr);
        ConfigStore::set_write_fault_for_tests(nullptr);
        MacroColorsDialog::color_chooser() = saved_chooser;
    }
    // Reads the file rather than the store in memory, so the checks see what was really written. A
    // null result means that the key is absent.
    Json stored_colors() const
    {
        const Json saved = Json::parse(test::read_file(dir.filePath(QStringLiteral("config/ravelk.json"))).toStdString());
        return saved["ui"].contains("macro_colors") ? saved["ui"]["macro_colors"] : Json();
    }
    // Part of the fixture, so the temporary root is there before a store is made in a test body
    // and outlives it.
    test::TemporaryRoot dir;
    ScriptedPrompts prompts_;
    // Copied while the fixture is built, before a test body can replace the chooser.
    std::function<QString(QWidget *, const QString &)> saved_chooser = MacroColorsDialog::color_chooser();
};

TEST_F(MacroColorsDialogTest, EditingAPresetSavesItAndTheSelection)
{
    ConfigStore store;
    // Puts a settings file on disk, which stored_colors() needs before the dialog has saved
    // anything.
    store.save();
    MacroColorsDialog dialog(store);
    // The dialog is not shown, so isVisible() would be false either way; isVisibleTo() tells
    // whether the row itself is hidden.
    EXPECT_FALSE(dialog.name_row->isVisibleTo(&dialog)) << "Standard has no name";
    EXPECT_TRUE(dialog.text_fields[0]->isReadOnly());
    // Standard takes index 0 of the list, so index 2 is preset 2.
    dialog.preset_list->setCurrentIndex(2);
    EXPECT_TRUE(dialog.name_row->isVisibleTo(&dialog));
    EXPECT_FALSE(dialog.text_fields[0]->isReadOnly());
    dialog.name_edit->setText(QStringLiteral("Contest"));
    // setText() does not send textEdited, which Qt keeps for typing, so the signal is sent by
    // hand.
    emit dialog.name_edit->textEdited(QStringLiteral("Contest"));
    EXPECT_EQ(dialog.preset_list->itemText(2), tr("colors.preset").replace(QStringLiteral("{number}"), QStringLiteral("2")) +
                                                   QStringLiteral(" (Contest)"))
        << "the list shows a typed name at once";
    // Replaces the colour window. It checks that the choice starts from the current colour and
    // answers in lower case, so the upper case below must come from the dialog.
    MacroColorsDialog::color_chooser() = [](QWidget *, const QString &start) {
        EXPECT_EQ(start, QStringLiteral("#F3B35C"));
        return QStringLiteral("#a1b2c3");
    };
    dialog.background_samples[4]->click();
    EXPECT_EQ(dialog.background_fields[4]->text(), QStringLiteral("#A1B2C3"));
    EXPECT_TRUE(dialog.background_samples[4]->styleSheet().contains(QStringLiteral("#A1B2C3")));

    // An invalid colour is framed and refused at save.
    dialog.text_fields[0]->setText(QStringLiteral("#12"));
    EXPECT_TRUE(dialog.text_fields[0]->styleSheet().contains(QStringLiteral("#c00000")));
    dialog._save();
    EXPECT_EQ(prompts_.shown, QStringList{tr("colors.title") + u'|' + tr("colors.invalid")});
    EXPECT_TRUE(stored_colors().is_null()) << "nothing written";
    dialog.text_fields[0]->setText(QStringLiteral("#000000"));
    dialog._save();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const Json saved = stored_colors();
    EXPECT_EQ(saved["selected"], 2);
    EXPECT_EQ(saved["presets"][1]["name"], "Contest");
    EXPECT_EQ(saved["presets"][1]["colors"][4]["background"], "#A1B2C3");
    // The presets that were not touched are written too, with an empty name.
    EXPECT_EQ(saved["presets"][0]["name"], "");
}

TEST_F(MacroColorsDialogTest, UnsavedChangesAskBeforeTheyAreDropped)
{
    ConfigStore store;
    store.data["ui"]["macro_colors"] = {{"selected", 2}, {"presets", Json::array({{}, {{"name", "B"}}})}};
    store.save();
    {
        // This dialog has its own block, so it is gone, unsaved, before the second one opens on
        // the same store.
        MacroColorsDialog dialog(store);
        EXPECT_EQ(dialog.preset_list->currentIndex(), 2);
        dialog.name_edit->setText(QStringLiteral("typed"));
        emit dialog.name_edit->textEdited(QStringLiteral("typed"));
        prompts_.answer = false;
        // The change of index asks at once, inside this call. After No the list goes back to 2,
        // and the count of one shows that going back does not ask again.
        dialog.preset_list->setCurrentIndex(1);
        EXPECT_EQ(prompts_.asked.size(), 1);
        EXPECT_EQ(dialog.preset_list->currentIndex(), 2) << "No keeps the shown preset";
        prompts_.answer = true;
        dialog.preset_list->setCurrentIndex(1);
        EXPECT_EQ(dialog.editor().working.presets[1].name, QStringLiteral("B")) << "the dropped name is forgotten";
    }
    // Standard chosen over a saved preset: Cancel asks, Save stores 0 and
    // keeps the presets.
    MacroColorsDialog dialog(store);
    // Two questions are left from the first dialog. Moving to Standard without an edit must add
    // none, so the count of one below belongs to Cancel alone.
    prompts_.asked.clear();
    dialog.preset_list->setCurrentIndex(0);
    bool finished = false;
    // The result of an open dialog equals Rejected from the start, so only the finished signal
    // tells that it has closed.
    QObject::connect(&dialog, &QDialog::finished, [&] { finished = true; });
    prompts_.answer = false;
    dialog.cancel_button->click();
    EXPECT_EQ(prompts_.asked.size(), 1);
    EXPECT_FALSE(finished) << "No keeps the dialog open";
    dialog._save();
    EXPECT_EQ(stored_colors()["selected"], 0);
    EXPECT_EQ(stored_colors()["presets"][1]["name"], "B");
}

TEST_F(MacroColorsDialogTest, FailedSaveRestoresTheStoredValueAndWarns)
{
    ConfigStore store;
    store.save();
    MacroColorsDialog dialog(store);
    dialog.preset_list->setCurrentIndex(1);
    // Set after the first save, which has to succeed. From here on each write throws as a full
    // disk would.
    ConfigStore::set_write_fault_for_tests([](const QString &) { throw IoError(QStringLiteral("disk full")); });
    dialog._save();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(prompts_.shown.size(), 1);
    EXPECT_TRUE(prompts_.shown[0].contains(QStringLiteral("disk full")));
    // Undoing the change must remove the key again; an empty or null entry would not do.
    EXPECT_FALSE(store.data["ui"].contains("macro_colors")) << "the absent key stays absent";
}

TEST_F(MacroColorsDialogTest, StoredPresetColoursTheButtonsAfterARestart)
{
    // The file has to exist before the window is built, since the window takes its colours from it
    // at the start. Only the first row of preset 3 is given, so button 0 gets that pair and button
    // 8 the standard one.
    test::write_file(dir.filePath(QStringLiteral("config/ravelk.json")),
                     R"({"ui": {"macro_colors": {"selected": 3, "presets": [{}, {}, {"colors": [{"text": "#112233", "background": "#445566"}]}]}}})");
    MainWindowProbe window(true);
    EXPECT_TRUE(window.macro_buttons[0]->styleSheet().contains(QStringLiteral("background: #445566; color: #112233;")))
        << window.macro_buttons[0]->styleSheet().toStdString();
    EXPECT_TRUE(window.macro_buttons[8]->styleSheet().contains(QStringLiteral("#F3B35C")));
    // Back to Standard: the buttons lose their own style.
    window.store->data["ui"]["macro_colors"]["selected"] = 0;
    // The selection was changed in memory only; the refresh reads it from there.
    window._refresh_macros();
    EXPECT_TRUE(window.macro_buttons[0]->styleSheet().isEmpty());
}

} // namespace
} // namespace ravelk
