/*
 * Drives the dialog for the second audio output through its widgets and looks at what it hands to
 * its save callback. The fixture supplies a fixed device list, a callback that records or throws,
 * and a warning hook that records, so no sound device, settings file or message box is involved.
 * Stored JSON goes through SecondaryAudioSettings into the controls, and saving turns the controls
 * back into JSON. Gains are fractions in the settings and per cent on the slider.
 */
#include "modem/ui/secondary_audio_dialog.h"

#include "core/error.h"
#include "modem/ui/windows_volume.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

using namespace ravelk;

namespace {

Json record(const char *id, const char *name)
{
    // Two records that differ only in name still stand for the same device in these cases, because
    // the id decides.
    return Json{{"backend", "alsa"}, {"id", id}, {"kind", "output"}, {"name", name}};
}

// Primary: "Speakers"; the other active outputs: "Headset" and "Monitor".
SecondaryChoices listing(const Json &primary)
{
    // The primary goes into the excluded list first, even if no listed device matches it. A listed
    // match is added as well, so with the default primary that list holds hw:0 twice.
    SecondaryChoices out;
    out.excluded.push_back(primary);
    for (const Json &r : {record("hw:0", "Speakers"), record("hw:1", "Headset"), record("hw:2", "Monitor")}) {
        if (same_device_selection(r, primary))
            out.excluded.push_back(r);
        else
            out.choices.emplace_back(r, QString::fromStdString(r["name"].get<std::string>()));
    }
    return out;
}

// Each case gets a fresh fixture, so the records start empty and saving succeeds until
// save_failure is set. The dialog's callbacks capture the fixture by pointer, so a dialog must not
// outlive the case that opened it.
struct DialogFixture : ::testing::Test {
    std::vector<Json> saved;
    std::vector<std::pair<QString, QString>> warnings;
    std::optional<std::string> save_failure;
    Json primary = record("hw:0", "Speakers");

    std::unique_ptr<SecondaryAudioDialog> open(const Json &settings)
    {
        auto dialog = std::make_unique<SecondaryAudioDialog>(
            SecondaryAudioSettings::from_json(settings),
            [this](const SecondaryAudioSettings &values) {
                // Throwing before the push keeps saved empty after a failure, which lets a case
                // tell a refused save from a completed one.
                if (save_failure)
                    throw Error(*save_failure);
                saved.push_back(values.to_json());
            },
            nullptr, primary, listing);
        // Replaced only after construction, so an error thrown by the constructor does not pass
        // through this hook.
        dialog->warn = [this](const QString &title, const QString &text) { warnings.emplace_back(title, text); };
        return dialog;
    }
    static Json current(const SecondaryAudioDialog &d)
    {
        // Goes through the item's data rather than its text, since the text can carry a suffix for
        // a missing device.
        return selection_from_item_data(d.device_choice()->currentData());
    }
};

} // namespace

TEST_F(DialogFixture, ListsTheOtherDevicesAndShowsTheStoredOne)
{
    auto dialog = open(Json{{"enabled", true}, {"device", record("hw:1", "Headset")}, {"gain", 0.5}});
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("第二AudioOUTの設定"));
    EXPECT_EQ(dialog->size(), QSize(520, 260));
    // Three entries: the "not set" item, Headset and Monitor. Speakers is left out because it is
    // the primary output.
    ASSERT_EQ(dialog->device_choice()->count(), 3);
    EXPECT_EQ(dialog->device_choice()->itemText(0), QStringLiteral("未設定"));
    EXPECT_EQ(dialog->device_choice()->itemText(1), QStringLiteral("Headset"));
    EXPECT_EQ(dialog->device_choice()->itemText(2), QStringLiteral("Monitor"));
    EXPECT_EQ(current(*dialog), record("hw:1", "Headset"));
    EXPECT_TRUE(dialog->enable_box()->isChecked());
    EXPECT_EQ(dialog->gain_slider()->value(), 50);
    EXPECT_EQ(dialog->gain_label()->text(), QStringLiteral("50%"));
}

TEST_F(DialogFixture, ThePrimaryDeviceOpensAsNotSet)
{
    // Same id as the primary under another name, so a comparison of whole records would miss the
    // match.
    Json same = record("hw:0", "Old speakers name");
    auto dialog = open(Json{{"enabled", true}, {"device", same}});
    EXPECT_EQ(dialog->device_choice()->currentIndex(), 0);
    EXPECT_EQ(current(*dialog), Json("UNSET"));
}

TEST_F(DialogFixture, AMissingDeviceIsShownAndKept)
{
    auto dialog = open(Json{{"enabled", true}, {"device", record("usb:9", "USB Codec")}, {"gain", 1.2}});
    // The stored device is added to the three usual entries instead of being replaced by "not
    // set".
    ASSERT_EQ(dialog->device_choice()->count(), 4);
    EXPECT_EQ(dialog->device_choice()->currentText(), QStringLiteral("USB Codec（未接続／無効）"));
    dialog->save();
    ASSERT_EQ(saved.size(), 1u);
    // The suffix belongs to the display only; the saved record keeps the plain name, so the device
    // can be matched again when it returns.
    EXPECT_EQ(saved[0]["device"], record("usb:9", "USB Codec"));
    EXPECT_EQ(saved[0]["enabled"], true);
    EXPECT_DOUBLE_EQ(saved[0]["gain"].get<double>(), 1.2);
    EXPECT_EQ(dialog->status_line()->text(), QStringLiteral("第二AudioOUTの設定を保存しました。"));
}

TEST_F(DialogFixture, EnabledWithoutADeviceAsksForOneAndCallsNothing)
{
    // Null settings give the defaults: switched off, with no device chosen.
    auto dialog = open(Json());
    EXPECT_FALSE(dialog->enable_box()->isChecked());
    EXPECT_FALSE(dialog->device_choice()->isEnabled());
    dialog->enable_box()->setChecked(true);
    EXPECT_TRUE(dialog->device_choice()->isEnabled());
    EXPECT_TRUE(dialog->gain_slider()->isEnabled());
    const auto buttons = dialog->findChildren<QPushButton *>();
    QPushButton *save_button = nullptr;
    // Found by its caption, so changing the button's text breaks this case.
    for (QPushButton *b : buttons)
        if (b->text() == QStringLiteral("保存"))
            save_button = b;
    ASSERT_TRUE(save_button);
    // A real click also covers the button's connection, which the cases calling save() directly do
    // not.
    QTest::mouseClick(save_button, Qt::LeftButton);
    EXPECT_TRUE(saved.empty());
    EXPECT_EQ(dialog->status_line()->text(), QStringLiteral("第二AudioOUTの出力先を選択してください。"));
}

TEST_F(DialogFixture, UntickedKeepsTheChoicesAndSavesThem)
{
    auto dialog = open(Json{{"enabled", true}, {"device", record("hw:2", "Monitor")}, {"gain", 1.5}});
    // Unticking disables the other controls but must not clear them, or the device and gain would
    // be lost on saving.
    dialog->enable_box()->setChecked(false);
    EXPECT_FALSE(dialog->device_choice()->isEnabled());
    EXPECT_FALSE(dialog->gain_slider()->isEnabled());
    dialog->save();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0], (Json{{"enabled", false}, {"device", record("hw:2", "Monitor")}, {"gain", 1.5}}));
}

TEST_F(DialogFixture, AFailedSaveWarnsAndKeepsTheDialogAsItIs)
{
    auto dialog = open(Json{{"enabled", true}, {"device", record("hw:1", "Headset")}});
    // Shown first, because the later check that the dialog is still visible would mean nothing on
    // a hidden one.
    dialog->show();
    save_failure = "設定ファイルを書き込めません";
    dialog->save();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].first, QStringLiteral("第二AudioOUTの設定"));
    EXPECT_EQ(warnings[0].second, QStringLiteral("設定ファイルを書き込めません"));
    EXPECT_TRUE(dialog->status_line()->text().isEmpty());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(current(*dialog), record("hw:1", "Headset"));
}

TEST_F(DialogFixture, VolumeColoursAndStoredGains)
{
    auto dialog = open(Json{{"gain", 3.0}});
    // A gain of 3.0 would be 300 %, but the slider ends at 200.
    EXPECT_EQ(dialog->gain_slider()->value(), 200);
    // The red colour starts just above 100 %. Exactly 100 must already be back to the other
    // colour.
    dialog->gain_slider()->setValue(101);
    EXPECT_TRUE(dialog->gain_label()->styleSheet().contains(QStringLiteral("#d32f2f")));
    EXPECT_TRUE(dialog->gain_slider()->styleSheet().contains(QStringLiteral("#d32f2f")));
    EXPECT_EQ(dialog->gain_label()->text(), QStringLiteral("101%"));
    dialog->gain_slider()->setValue(100);
    EXPECT_TRUE(dialog->gain_label()->styleSheet().contains(QStringLiteral("#d88724")));
    EXPECT_TRUE(dialog->gain_slider()->styleSheet().contains(QStringLiteral("#d88724")));
    EXPECT_EQ(open(Json{{"gain", "loud"}})->gain_slider()->value(), 100);
}

// The settings handed over, as the file's text: enabled, device and gain in
// that order, the gain a fraction of the volume in per cent.
TEST_F(DialogFixture, HandsTheSettingsAsTheFileHoldsThem)
{
    // Results are compared as text, so the key order and number form count too: a gain must appear
    // as 1.0, not 1.
    struct Case {
        const char *label;
        Json stored;
        std::function<void(SecondaryAudioDialog &)> edit;
        const char *text;
    };
    const Case cases[] = {
        {"nothing stored", Json(), [](SecondaryAudioDialog &) {},
         R"({"enabled":false,"device":"UNSET","gain":1.0})"},
        {"as stored", Json{{"enabled", true}, {"device", record("hw:1", "Headset")}, {"gain", 0.5}},
         [](SecondaryAudioDialog &) {},
         R"({"enabled":true,"device":{"backend":"alsa","id":"hw:1","kind":"output","name":"Headset"},"gain":0.5})"},
        {"every control changed", Json{{"gain", "1.25"}},
         [](SecondaryAudioDialog &d) {
             d.enable_box()->setChecked(true);
             // Index 2 is Monitor, since "not set" takes index 0 and the primary is absent.
             d.device_choice()->setCurrentIndex(2);
             d.gain_slider()->setValue(150);
         },
         R"({"enabled":true,"device":{"backend":"alsa","id":"hw:2","kind":"output","name":"Monitor"},"gain":1.5})"},
        {"a whole gain out of range", Json{{"gain", 7}, {"enabled", 1}}, [](SecondaryAudioDialog &) {},
         R"({"enabled":false,"device":"UNSET","gain":2.0})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        auto dialog = open(c.stored);
        c.edit(*dialog);
        // Read before saving as well, so both routes out of the dialog must agree. A missing
        // device is no obstacle to saving while the box is unticked.
        EXPECT_EQ(dialog->values().to_json().dump(), c.text);
        // The fixture's list lasts through all rounds of the loop, so it is emptied for the size
        // check to see this save alone.
        saved.clear();
        dialog->save();
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_EQ(saved[0].dump(), c.text);
    }
}

TEST_F(DialogFixture, AListingFailureReachesTheOpener)
{
    // The list is fetched during construction, so the error leaves the constructor and no dialog
    // exists to show it. The caller has to catch it.
    EXPECT_THROW(SecondaryAudioDialog(SecondaryAudioSettings(), [](const SecondaryAudioSettings &) {}, nullptr, "AUTO",
                                      [](const Json &) -> SecondaryChoices {
                                          throw Error("主AudioOUTの自動出力先を確認できません。出力先を明示して保存してください。");
                                      }),
                 Error);
}

TEST_F(DialogFixture, CloseDropsUnsavedChanges)
{
    auto dialog = open(Json{{"enabled", true}, {"device", record("hw:1", "Headset")}});
    dialog->show();
    dialog->gain_slider()->setValue(150);
    // QDialog answers Escape with reject(), which hides the dialog without going through save().
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_TRUE(saved.empty());
}
