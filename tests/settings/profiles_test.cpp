// The working copies and the profile rules of the settings dialog, without
// widgets.
#include "core/config.h"
#include "settings/profiles.h"
#include "support/settings_tree.h"
#include "support/ui_text.h"

#include <gtest/gtest.h>

using ravelk::test::profile_record;
using ravelk::test::settings_tree;
using ravelk::test::ui_key;

namespace ravelk::settings {
namespace {

TEST(ProfileModel, TheActiveRecordTakesTheNewerTopLevelSections)
{
    Json data = settings_tree({profile_record("Profile1"), profile_record("Contest")}, 1);
    // Changed at the top level alone, so the record of profile 1 is older than the tree when the
    // model is built. The model must bring it into that record and into the working copy, and
    // leave profile 0 as it was.
    data["station_callsign"] = "JA1NEW";  // typed in the main window just before opening
    const ProfileModel model(data);
    EXPECT_EQ(model.profile_index, 1);
    EXPECT_EQ(model.active_profile_index, 1);
    EXPECT_EQ(model.profiles[1]["station_callsign"], "JA1NEW");
    EXPECT_EQ(model.working["station_callsign"], "JA1NEW");
    EXPECT_EQ(model.profiles[0]["station_callsign"], "");
}

TEST(ProfileModel, NamesFollowTheRuleAndAreUniqueWithoutRegardToCase)
{
    const ProfileModel model(settings_tree({profile_record("Profile1"), profile_record("Profile2")}, 0));
    struct Case {
        QString name;
        int index;
        QString problem;
    };
    // The index is that of the profile being named, which is left out of the duplicate search:
    // "Profile2" is free for index 1, while "profile2" is taken for index 0. An empty result means
    // the name is accepted. "ABCDEFGHIJK" has 11 letters, one over the limit, and "日本" shows that
    // letters outside the Latin alphabet are refused.
    const std::vector<Case> cases = {
        {"Contest", 0, ""},
        {"JA1/ABC-1", 0, ""},
        {"", 0, ui_key(u"Use up to 10 letters, digits, - or /.")},
        {"Too long name", 0, ui_key(u"Use up to 10 letters, digits, - or /.")},
        {"ABCDEFGHIJK", 0, ui_key(u"Use up to 10 letters, digits, - or /.")},
        {"sp ace", 0, ui_key(u"Use up to 10 letters, digits, - or /.")},
        {"日本", 0, ui_key(u"Use up to 10 letters, digits, - or /.")},
        {"profile2", 0, ui_key(u"A profile with this name already exists.")},
        {"PROFILE2", 0, ui_key(u"A profile with this name already exists.")},
        {"Profile2", 1, ""}, // its own name
    };
    for (const Case &c : cases)
        EXPECT_EQ(model.name_problem(c.name, c.index), c.problem) << c.name.toStdString();
}

TEST(ProfileModel, AddCopiesTheShownProfileAsANewAfskProfileWithoutDevices)
{
    // The source is an FSK profile with a device and a calibration, so that each reset in the new
    // profile is visible as a change from what was copied.
    Json shown = profile_record("Profile1", "fsk");
    shown["audio"]["input_device"] = Json::object({{"backend", "alsa"}, {"id", "x"}, {"kind", "input"}, {"name", "In"}});
    shown["audio"]["alc_calibration"] = Json::object({{"onset", 40}, {"signature", Json::array()}});
    shown["rx_tones"] = Json::array({2000, 2170});
    shown["station_callsign"] = "JA1ABC";
    // With two profiles stored, numbering by count would give "Profile3", which clashes with
    // "profile3" when case is ignored. The free name is "Profile2".
    ProfileModel model(settings_tree({shown, profile_record("profile3")}, 0));
    EXPECT_EQ(model.new_profile_name(), "Profile2");
    const int index = model.add_profile();
    // Stops here if the profile was not appended, since the reference below would otherwise index
    // past the end of the list.
    ASSERT_EQ(index, 2);
    const Json &added = model.profiles[2];
    EXPECT_EQ(added["name"], "Profile2");
    EXPECT_EQ(added["radio"]["tx_method"], "afsk");
    EXPECT_EQ(added["audio"]["input_device"], "UNSET");
    EXPECT_EQ(added["audio"]["output_device"], "UNSET");
    // The calibration is removed as a key rather than emptied, together with the devices it was
    // measured on. Tones and callsign are ordinary settings and are carried over.
    EXPECT_FALSE(added["audio"].contains("alc_calibration"));
    EXPECT_EQ(added["rx_tones"], Json::array({2000, 2170}));
    EXPECT_EQ(added["station_callsign"], "JA1ABC");
}

TEST(ProfileModel, TheLimitIsSixAndALongerStoredListIsKeptWhole)
{
    std::vector<Json> six, eight;
    // Fills both lists in one pass: P1 to P6 go into both, P7 and P8 into the longer one alone.
    for (int i = 1; i <= 8; ++i) {
        const Json r = profile_record("P" + std::to_string(i));
        if (i <= 6)
            six.push_back(r);
        eight.push_back(r);
    }
    EXPECT_TRUE(ProfileModel(settings_tree(six, 0)).at_limit());
    std::vector<Json> five(six.begin(), six.begin() + 5);
    EXPECT_FALSE(ProfileModel(settings_tree(five, 0)).at_limit());
    // Eight records are over the limit of six, yet none is cut off and the active index 7 stays
    // valid. The limit test must therefore hold for counts above six as well, not just for six
    // itself.
    const ProfileModel model(settings_tree(eight, 7));
    EXPECT_EQ(model.count(), 8);
    EXPECT_TRUE(model.at_limit());
    EXPECT_EQ(model.active_profile_index, 7);
}

TEST(ProfileModel, TheFirstAndTheActiveProfileAreNeverDeleted)
{
    // The active profile is the last one, so the two refusals come from different rules and each
    // has its own message. The middle profile meets neither rule and gives an empty string.
    const ProfileModel model(
        settings_tree({profile_record("A"), profile_record("B"), profile_record("C")}, 2));
    EXPECT_EQ(model.delete_problem(0), ui_key(u"The first profile cannot be deleted."));
    EXPECT_EQ(model.delete_problem(2),
              ui_key(u"This profile is active. Select another profile in the main window first."));
    EXPECT_EQ(model.delete_problem(1), "");
}

TEST(ProfileModel, DeletingBeforeTheActiveProfileKeepsItActiveAtALowerIndex)
{
    const Json data = settings_tree({profile_record("P1"), profile_record("P2"), profile_record("P3"),
                                     profile_record("P4"), profile_record("P5")},
                                    4);
    ProfileModel model(data);
    // Shows the profile that is about to be deleted, so the removal must also choose another one
    // to show; it goes back to index 0, not to the active profile.
    model.show(2, data);
    // P5 is active at index 4. Removing index 2 moves it down to 3, so the active index has to
    // drop by one or it would point past the four remaining records.
    model.remove_profile(2, data);
    EXPECT_EQ(model.active_profile_index, 3);
    EXPECT_EQ(model.profile_index, 0);
    EXPECT_EQ(model.names(), QStringList({"P1", "P2", "P4", "P5"}));
    Json out = data;
    // Without a callsign argument the write still carries the list and the active index into the
    // tree. Both must agree, which the name at index 3 confirms.
    model.write_to(out, std::nullopt);
    EXPECT_EQ(out["active_profile"], 3);
    EXPECT_EQ(out["profiles"].size(), 4u);
    EXPECT_EQ(out["profiles"][3]["name"], "P5");
    // Deleting after the active profile leaves its index alone.
    ProfileModel other(settings_tree({profile_record("P1"), profile_record("P2"), profile_record("P3")}, 1));
    other.remove_profile(2, data);
    EXPECT_EQ(other.active_profile_index, 1);
}

TEST(ProfileModel, ShowingAnotherProfileWorksOnItsSectionsOverTheStoreTree)
{
    Json second = profile_record("DX");
    second["advanced"]["mark_hz"] = 1275;
    const Json data = settings_tree({profile_record("P1"), second}, 0);
    ProfileModel model(data);
    // Changes the working copy without store_shown, so the edit is in no record. Switching to DX
    // and back then reads 2125 from the record again, and the 999 is lost.
    model.working["advanced"]["mark_hz"] = 999;  // uncommitted edit of the shown profile
    model.show(1, data);
    EXPECT_EQ(model.working["advanced"]["mark_hz"], 1275);
    // Sections outside the profile come from the tree passed to show, not from the profile record.
    EXPECT_EQ(model.working["printer"], data["printer"]);
    model.show(0, data);
    EXPECT_EQ(model.working["advanced"]["mark_hz"], 2125);
}

TEST(ProfileModel, WritingTakesTheCallsignAskedForAndTheActiveSections)
{
    Json second = profile_record("Two");
    second["station"]["qth"] = "Tokyo";
    const Json data = settings_tree({profile_record("One"), second}, 1);
    ProfileModel model(data);
    model.working["station"]["qth"] = "Osaka";
    // Commits the working copy to the shown record under the given name. This has to come before
    // write_to, which takes the top-level sections from the active record; without it "Tokyo"
    // would be written.
    model.store_shown("Two");
    Json out = data;
    // The callsign argument goes to the top level and to the active record. The other profile
    // keeps its empty callsign.
    model.write_to(out, QStringLiteral("JA1XYZ"));
    EXPECT_EQ(out["station"]["qth"], "Osaka");
    EXPECT_EQ(out["station_callsign"], "JA1XYZ");
    EXPECT_EQ(out["profiles"][1]["station_callsign"], "JA1XYZ");
    EXPECT_EQ(out["profiles"][0]["station_callsign"], "");
}

// The View menu and the RIT window change two advanced keys of the active
// profile while the dialog is open; Save must not put them back.
TEST(ProfileModel, LiveAdvancedKeysChangedMeanwhileSurviveTheSave)
{
    Json data = settings_tree({profile_record("One")}, 0);
    data["advanced"]["rit_step_hz"] = 10;
    // The record and the top level start with the same step, so the 50 set later is a change made
    // after the model took its copy.
    data["profiles"][0]["advanced"]["rit_step_hz"] = 10;
    ProfileModel model(data);
    Json store = data;
    store["advanced"]["spectrum_width_hz"] = 3000;  // the View menu
    store["advanced"]["rit_step_hz"] = 50;          // the RIT window
    // The write goes into the current store tree, not the one the model was built from. The model
    // still holds 10 for the step, and since the dialog did not edit it, the 50 in the tree stays.
    Json out = store;
    model.write_to(out, std::nullopt);
    EXPECT_EQ(out["advanced"]["spectrum_width_hz"], 3000);
    EXPECT_EQ(out["advanced"]["rit_step_hz"], 50);
    // The live value has to reach the active record too, otherwise the next switch of profile
    // would bring the old span back.
    EXPECT_EQ(out["profiles"][0]["advanced"]["spectrum_width_hz"], 3000);

    // A span the dialog itself changed wins.
    ProfileModel edited(data);
    // The working value now differs from the one at opening, which marks this key as edited here:
    // 500 beats the 3000 in the tree. The step was not touched, so it still follows the tree, key
    // by key.
    edited.working["advanced"]["spectrum_width_hz"] = 500;
    edited.store_shown("One");
    // Starts again from the untouched store, because the first write has already changed out.
    out = store;
    edited.write_to(out, std::nullopt);
    EXPECT_EQ(out["advanced"]["spectrum_width_hz"], 500);
    EXPECT_EQ(out["advanced"]["rit_step_hz"], 50);
}

} // namespace
} // namespace ravelk::settings
