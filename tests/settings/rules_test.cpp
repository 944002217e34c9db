// The Radio tab's rules, the audio rules and the Save checks, without widgets.
#include "core/config.h"
#include "core/i18n.h"
#include "settings/audio_rules.h"
#include "settings/radio_rules.h"
#include "settings/save_checks.h"
#include "support/settings_tree.h"
#include "support/ui_text.h"

#include <gtest/gtest.h>

using ravelk::test::ui_text;

namespace ravelk::settings {
namespace {

// Takes the second string of each pair, or the first where the second is empty, so a choice list
// can be compared with a plain list of strings.
QStringList texts(const std::vector<std::pair<QString, QString>> &choices)
{
    QStringList out;
    for (const auto &c : choices)
        out << (c.second.isEmpty() ? c.first : c.second);
    return out;
}

TEST(RadioRules, TheModelListHasItsGroupsInOrder)
{
    const auto entries = model_entries();
    // Guards the fixed indexes below, which would read past the end of a short list.
    ASSERT_GT(entries.size(), 60u);
    EXPECT_TRUE(entries[0].data.isEmpty());
    EXPECT_EQ(entries[1].data, MANUAL_MODEL);
    EXPECT_TRUE(entries[2].heading);
    EXPECT_EQ(entries[3].data, "IC-705");
    int headings = 0;
    QStringList data;
    for (const auto &e : entries) {
        // The flag adds 0 or 1, which counts the headings. Entries without data are kept out of
        // the list that the order checks use.
        headings += e.heading;
        if (!e.data.isEmpty())
            data << e.data;
    }
    EXPECT_EQ(headings, 3);
    // Checks that two models are neighbours across a group border. A missing left name gives -1 +
    // 1 = 0, and index 0 belongs to the manual entry, so a lost model fails rather than passing by
    // chance.
    EXPECT_EQ(data.indexOf("IC-9100") + 1, data.indexOf("IC-756PRO"));
    EXPECT_EQ(data.indexOf("IC-910 / IC-910H") + 1, data.indexOf("IC-706"));
    EXPECT_EQ(data.indexOf("IC-1275") + 1, data.indexOf(OTHER_ICOM));
    EXPECT_EQ(data.indexOf(OTHER_ICOM) + 1, data.indexOf("FT-817 / FT-817ND"));
    EXPECT_EQ(data.last(), "TS-990S");
    // The sum is 70: the manual entry, 13 models from IC-705 to IC-9100, 10 up to IC-910, 29 up to
    // IC-1275, the entry for other Icom radios, and 16 from FT-817 to TS-990S. A new model changes
    // the number of its group.
    EXPECT_EQ(data.size(), 1 + 13 + 10 + 29 + 1 + 16);
}

TEST(RadioRules, ChoicesByModel)
{
    const QStringList icom = {"CI-V", "RTS", "DTR", EXTERNAL_PTT};
    EXPECT_EQ(texts(ptt_choices("IC-7300")), icom);
    // This model has a default CI-V address below but no CI-V keying: having an address does not
    // imply that PTT can go over the same line.
    EXPECT_EQ(texts(ptt_choices("IC-706")), QStringList({EXTERNAL_PTT}));
    EXPECT_EQ(texts(ptt_choices(MANUAL_MODEL)), QStringList({EXTERNAL_PTT}));
    EXPECT_EQ(texts(ptt_choices("FT-991 / FT-991A")), QStringList({"CAT", EXTERNAL_PTT}));
    EXPECT_EQ(speed_choices("FT-891"), QStringList({"38400", "19200", "9600", "4800"}));
    EXPECT_EQ(speed_choices("TS-590SG"), QStringList({"115200", "38400", "19200", "9600", "4800"}));
    EXPECT_EQ(speed_choices("IC-7300"), QStringList({"115200", "57600", "38400", "19200", "9600", "4800"}));
    EXPECT_EQ(default_address("IC-7300"), "94");
    EXPECT_EQ(default_address("IC-706"), "48");
    EXPECT_EQ(default_address("IC-735"), "04");
    // An empty address means there is none to suggest, either because the model is not known
    // exactly or because it does not use CI-V.
    EXPECT_EQ(default_address(OTHER_ICOM), "");
    EXPECT_EQ(default_address(MANUAL_MODEL), "");
    EXPECT_EQ(default_address("FT-891"), "");
    const QStringList suggestions = address_suggestions();
    EXPECT_EQ(suggestions.size(), 52);
    EXPECT_EQ(suggestions.first(), "04");
    EXPECT_EQ(suggestions.last(), "B6");
    EXPECT_EQ(default_stopbits("FTX-1"), 1);
    EXPECT_EQ(default_stopbits("FT-710"), 2);
}

TEST(RadioRules, TabStateByModel)
{
    RadioTabRules r = radio_tab_rules("IC-7300", false);
    EXPECT_TRUE(r.model_chosen && r.usb_input && r.address_row);
    EXPECT_FALSE(r.cat_note || r.manual || r.untick_auto_mode);
    // The same model as above with the second argument set: that alone takes the USB input away.
    EXPECT_FALSE(radio_tab_rules("IC-7300", true).usb_input);
    r = radio_tab_rules("IC-706", false);
    // The automatic mode has to be unticked for this model, which also offers external PTT as its
    // sole keying choice.
    EXPECT_TRUE(r.untick_auto_mode);
    EXPECT_EQ(r.port_note_colour, "#075aa6");
    r = radio_tab_rules("FT-891", false);
    // Neither flag may be set. The FT-991 below is also a CAT radio but does get the note, so the
    // note depends on the model and not on the kind of control.
    EXPECT_FALSE(r.address_row || r.cat_note);
    EXPECT_EQ(r.speed_label, ui_text(u"CAT speed"));
    EXPECT_TRUE(radio_tab_rules("FT-991 / FT-991A", false).cat_note);
    r = radio_tab_rules(MANUAL_MODEL, false);
    EXPECT_TRUE(r.manual);
    EXPECT_FALSE(r.address_row);
    EXPECT_EQ(r.port_note, tr("v117.manual_note"));
    EXPECT_FALSE(radio_tab_rules("", false).model_chosen);
}

TEST(RadioRules, TheAutomaticModeCaptionNamesTheRadiosMode)
{
    struct Case {
        QString model, mode;
        bool fsk;
        QString fsk_mode, shown;
    };
    // The stored mode is translated to the name the radio itself uses: "LSB-D" reads "USER-L" on
    // an FT-450 and "DATA-L" on an FTX-1, while a plain "USB" stays. With FSK on, a data mode
    // gives way to the FSK mode, but a mode that is already RTTY is kept: "RTTY-R" is shown even
    // though "RTTY" is configured.
    const std::vector<Case> cases = {
        {"IC-7300", "LSB-D", false, "", "LSB-D"},  {"IC-7300", "USB-D", false, "", "USB-D"},
        {"FT-450", "LSB-D", false, "", "USER-L"},  {"FT-950", "USB-D", false, "", "PKT-USB"},
        {"TS-990S", "LSB-D", false, "", "LSB-D1"}, {"TS-590SG", "USB-D", false, "", "USB-DATA"},
        {"FTX-1", "LSB-D", false, "", "DATA-L"},   {"FT-710", "LSB-D", false, "", "DATA-LSB"},
        {"FT-710", "USB", false, "", "USB"},       {"IC-7300", "RTTY-R", true, "RTTY", "RTTY-R"},
        {"IC-7300", "LSB-D", true, "RTTY-R", "RTTY-R"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(caption_mode(c.model, c.mode, c.fsk, c.fsk_mode), c.shown) << c.model.toStdString();
}

TEST(RadioRules, TheRadioRecordReplacesOnlyTheFormsKeys)
{
    Json working = default_config()["radio"];
    // A value the CAT form does not own. It must still be there after the FT-991 record is built,
    // because that form writes its speed to cat_baud.
    working["civ_baud"] = "19200";
    RadioForm form;
    form.model = "FT-991 / FT-991A";
    form.com_port = "/dev/ttyUSB0";
    form.ptt = "CAT";
    form.baud = "38400";
    form.stopbits = 2;
    Json record = radio_values(working, form, false, "RTTY");
    EXPECT_EQ(record["cat_baud"], "38400");
    EXPECT_EQ(record["cat_stopbits"], 2);
    EXPECT_EQ(record["civ_baud"], "19200");
    EXPECT_EQ(record["tx_method"], "afsk");
    EXPECT_FALSE(record.contains("fsk_mode"));
    // The form is reused, so it still holds the two stop bits of the CAT radio. They must not end
    // up in the record of a CI-V radio.
    form.model = "IC-7300";
    // Spaces and lower case are as a user might type them; the record holds the trimmed upper-case
    // "9A".
    form.civ_address = " 9a ";
    // An empty speed is stored as "AUTO" and replaces the 19200 from the working section.
    form.baud = "";
    record = radio_values(working, form, true, "RTTY-R");
    EXPECT_EQ(record["civ_baud"], "AUTO");
    EXPECT_EQ(record["civ_address"], "9A");
    EXPECT_FALSE(record.contains("cat_stopbits"));
    EXPECT_EQ(record["fsk_mode"], "RTTY-R");
}

TEST(AudioRules, ToneCoupling)
{
    Tones t;
    // The mark starts at 2125, so the space becomes 2125 + 850 = 2975. Moving the mark to 1275
    // keeps the shift and moves the space to 2125.
    t.set_shift(850);
    EXPECT_EQ(t.space, 2975);
    t.set_mark(1275);
    EXPECT_EQ(t.space, 2125);
    Tones typed;
    // The distance counts, not the side: 2125 - 2000 gives a shift of 125, and the space becomes
    // 2125 + 125 = 2250.
    typed.set_space(2000);  // below the mark: mirrored above it
    EXPECT_EQ(typed.shift, 125);
    EXPECT_EQ(typed.space, 2250);
    Tones high;
    high.set_mark(3400);
    // 3400 + 200 would be 3600, but the space stops at 3500. The shift keeps the chosen 200, so
    // here it is not the difference of the two tones.
    high.set_shift(200);
    EXPECT_EQ(high.space, 3500);
    EXPECT_EQ(high.shift, 200);
    Tones narrow;
    narrow.set_space(2150);  // 25 Hz apart: the shift stops at 50
    // With the shift raised to 50 the space follows it to 2125 + 50 = 2175, and the typed 2150 is
    // not kept.
    EXPECT_EQ(narrow.shift, 50);
    EXPECT_EQ(narrow.space, 2175);
}

TEST(AudioRules, TheStoredGainStaysWhileTheSliderStaysAtItsLevel)
{
    // The slider has whole steps. Its neighbours give 0.336 and 0.36, with 0.348 midway, so
    // working the gain out again from level 54 could alter a stored 0.35. An unmoved slider
    // therefore returns the stored value itself.
    EXPECT_DOUBLE_EQ(tx_gain_value(54, 54, 0.35), 0.35);
    EXPECT_NEAR(tx_gain_value(55, 54, 0.35), 0.36, 1e-9);
    EXPECT_NEAR(tx_gain_value(53, 54, 0.35), 0.336, 1e-9);
}

// A device record in the stored form. The lists find a device by its identity, so tests can give
// two devices the same name under different ids.
Json device(const std::string &id, const std::string &name, const std::string &kind = "output")
{
    return Json::object({{"backend", "alsa"}, {"id", id}, {"kind", kind}, {"name", name}});
}

TEST(AudioRules, DeviceListsKeepAMissingDeviceAndNeverPickAnother)
{
    const DeviceLister two = [](const QString &) {
        return std::vector<std::pair<Json, QString>> {{device("1", "Speakers"), "Speakers"},
                                                      {device("2", "USB CODEC"), "USB CODEC"}};
    };
    // The stored id is found under a new name. The list has one fixed entry before the two
    // devices, so device "2" sits at index 2.
    DeviceList list = device_list("output", device("2", "Old name"), two);
    EXPECT_EQ(list.items.size(), 3u);
    EXPECT_EQ(list.current, 2);
    EXPECT_EQ(list.items[2].data["name"], "USB CODEC");  // the current name replaces the stored one

    // The name matches device "2" but the id does not. The missing device is added as a fourth,
    // stale entry and stays selected, so that sound does not move to another device unnoticed. The
    // match by name is merely offered, as index 2.
    list = device_list("output", device("9", "USB CODEC"), two);
    ASSERT_EQ(list.items.size(), 4u);
    EXPECT_EQ(list.current, 3);
    EXPECT_TRUE(is_stale(list.items[3]));
    EXPECT_EQ(list.items[3].text, "USB CODEC" + ui_text(u"(Disconnected / unavailable)"));
    EXPECT_EQ(matching_outputs(list.items, list.current), std::vector<int>({2}));

    // The old "AUTO" value gets an entry of its own right after the fixed one, which moves the
    // devices down by one.
    list = device_list("output", Json("AUTO"), two);
    EXPECT_EQ(list.items[1].text, tr("v115.legacy_auto"));
    EXPECT_EQ(list.current, 1);

    // A stored value of a type the list does not know is kept as the last entry with its value in
    // the text, so the user can see what has to be chosen again.
    list = device_list("output", Json(3), two);
    EXPECT_EQ(list.items.back().text,
              ui_text(u"Legacy setting [{selected}] (please reselect)").replace("{selected}", "3"));
    EXPECT_EQ(list.current, 3);

    // Two devices share the name of the missing one. Both are returned, so the caller can tell an
    // unclear match from a single one.
    const DeviceLister twins = [](const QString &) {
        return std::vector<std::pair<Json, QString>> {{device("1", "USB CODEC"), "USB CODEC"},
                                                      {device("2", "USB CODEC"), "USB CODEC"}};
    };
    list = device_list("output", device("9", "USB CODEC"), twins);
    EXPECT_EQ(matching_outputs(list.items, list.current).size(), 2u);

    const DeviceLister failing = [](const QString &) -> std::vector<std::pair<Json, QString>> {
        throw std::runtime_error("no sound library");
    };
    // An exception from the lister is caught and its text kept in error. The list still has its
    // fixed first entry, so "UNSET" has something to select.
    list = device_list("input", Json("UNSET"), failing);
    EXPECT_EQ(list.error, "no sound library");
    EXPECT_EQ(list.current, 0);
}

TEST(SaveChecks, RadioAndExternalProblemsNameTheirTab)
{
    Json radio = default_config()["radio"];
    EXPECT_FALSE(check_radio(radio));  // no model: no radio checks
    radio["model"] = "FT-991 / FT-991A";
    radio["ptt"] = "CAT";
    // "AUTO" is a valid stored value, but CAT needs a definite port and speed, so both are refused
    // with one message.
    radio["com_port"] = "AUTO";
    radio["cat_baud"] = "AUTO";
    auto problem = check_radio(radio);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->tab, RadioTab);
    EXPECT_EQ(problem->title, ui_text(u"Set"));
    EXPECT_EQ(problem->message, ui_text(u"Specify the COM port and CAT speed for Hamlib."));

    radio = default_config()["radio"];
    radio["model"] = "IC-7300";
    radio["civ_address"] = "94";
    // With external PTT the radio section passes by itself, and the need for a keying line moves
    // to the external section. That is why check_external also takes the radio record.
    radio["ptt"] = EXTERNAL_PTT.toStdString();
    EXPECT_FALSE(check_radio(radio));
    Json external = default_config()["external"];
    problem = check_external(external, radio);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->tab, ExternalTab);
    EXPECT_EQ(problem->message, ui_text(u"Enable radio PTT control in External control settings."));
    // The switch and the role are tested before the port. Once they are right, the next problem
    // reported is the missing port, so the user gets one message at a time.
    external["enabled"] = true;
    external["role"] = "ptt";
    problem = check_external(external, radio);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->message, ui_text(u"Select the external control COM port."));
    external["com_port"] = "/dev/ttyS1";
    EXPECT_FALSE(check_external(external, radio));
}

TEST(SaveChecks, AnyFskProfileCanBlockTheSave)
{
    Json fsk = test::profile_record("FSK", "fsk");
    fsk["radio"]["model"] = "IC-7600";
    fsk["fsk"]["port"] = "";
    // The faulty profile is second, behind a default one, so the check has to go through the whole
    // list. The index it returns tells which profile to open.
    Json profiles = Json::array({default_config()["profiles"][0], fsk});
    auto problem = check_fsk_profiles(profiles);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->profile, 1);
    EXPECT_EQ(problem->title, tr("fsk.title"));
    EXPECT_EQ(problem->message, tr("fsk.port_note"));
    // Changes the entry inside the array, because the array holds its own copy and a change to fsk
    // would not reach it.
    profiles[1]["fsk"]["port"] = "/dev/ttyS3";
    EXPECT_FALSE(check_fsk_profiles(profiles));
}

} // namespace
} // namespace ravelk::settings
