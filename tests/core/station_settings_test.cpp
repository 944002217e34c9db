// The typed settings records: a stored tree read with the tolerant rules of
// the settings files, and written back without losing the section's other
// keys or a number's kind.
#include "core/config.h"
#include "core/station_settings.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace ravelk {
namespace {

// One stored tree with the four records expected from it. A row names whole records, but the test
// compares just the members that the helper functions below fill in.
struct ReadCase {
    const char *name;
    Json tree;
    RadioSettings radio;
    FskSettings fsk;
    ToneSettings tones;
    UiPreferences ui;
};

// Members not named here keep the record's own defaults; other tests cover them.
RadioSettings radio(QString method, QString model, QString ptt, QString port)
{
    RadioSettings r;
    r.tx_method = method;
    r.model = model;
    r.ptt = ptt;
    r.com_port = port;
    return r;
}

FskSettings fsk(QString port, QString line, bool invert, QString mode)
{
    FskSettings f;
    f.port = port;
    f.line = line;
    f.invert = invert;
    f.mode = mode;
    return f;
}

// The order is speed, mark, space, shift, reversal, as the rows below write it: tones_of(50,
// 1275.5, 1445, 170, true).
ToneSettings tones_of(double baud, double mark, double space, double shift, bool invert)
{
    ToneSettings t;
    t.rtty_baud = baud;
    t.mark_hz = mark;
    t.space_hz = space;
    t.shift_hz = shift;
    t.invert = invert;
    return t;
}

UiPreferences ui(QString zone, QString language)
{
    UiPreferences u;
    u.time_zone = zone;
    u.language = language;
    return u;
}

TEST(StationSettings, ReadsStoredTreesWithTheTolerantRules)
{
    // The defaults are written out as plain values and not taken from RadioSettings() and its
    // like, so a changed member initialiser fails here instead of changing both sides together.
    const RadioSettings default_radio = radio("afsk", "", "CI-V", "AUTO");
    const FskSettings default_fsk = fsk("RADIO", "DTR", false, "RTTY");
    const ToneSettings default_tones = tones_of(45.45, 2125, 2295, 170, false);
    const UiPreferences default_ui = ui("JST", "ja");
    // A section or value of the wrong kind reads as if it were missing, and nothing is converted:
    // the model 7300 does not become text, the speed "50" is not parsed and an invert of 1 is not
    // true. Whole numbers are fine where a fraction is expected, so a stored rtty_baud of 50 reads
    // as 50.0. The last row leaves shift_hz out, which gives 170 as well.
    const std::vector<ReadCase> cases = {
        {"empty tree", Json::object(), default_radio, default_fsk, default_tones, default_ui},
        {"not a tree", Json::array({1, 2}), default_radio, default_fsk, default_tones, default_ui},
        {"sections of the wrong kind",
         Json {{"radio", "fsk"}, {"fsk", 3}, {"advanced", Json::array()}, {"ui", nullptr}},
         default_radio, default_fsk, default_tones, default_ui},
        {"values as stored",
         Json {{"radio", {{"tx_method", "fsk"}, {"model", "IC-7300"}, {"ptt", "外部接続"}, {"com_port", "/dev/ttyUSB0"}}},
               {"fsk", {{"port", "/dev/ttyUSB1"}, {"line", "RTS"}, {"invert", true}, {"mode", "RTTY-R"}}},
               {"advanced", {{"rtty_baud", 50}, {"mark_hz", 1275.5}, {"space_hz", 1445}, {"shift_hz", 170}, {"invert", true}}},
               {"ui", {{"time_zone", "UTC"}, {"language", "en"}}}},
         radio("fsk", "IC-7300", "外部接続", "/dev/ttyUSB0"), fsk("/dev/ttyUSB1", "RTS", true, "RTTY-R"),
         tones_of(50, 1275.5, 1445, 170, true), ui("UTC", "en")},
        {"values of the wrong kind",
         Json {{"radio", {{"tx_method", true}, {"model", 7300}, {"ptt", nullptr}, {"com_port", Json::array()}}},
               {"fsk", {{"port", 1}, {"line", false}, {"invert", "yes"}, {"mode", Json::object()}}},
               {"advanced", {{"rtty_baud", "50"}, {"mark_hz", true}, {"space_hz", nullptr}, {"invert", 1}}},
               {"ui", {{"time_zone", 9}, {"language", Json::array()}}}},
         default_radio, default_fsk, default_tones, default_ui},
    };
    // Each record reads its own section from the same whole tree, so one broken section cannot
    // disturb the others.
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        const RadioSettings r = RadioSettings::of(c.tree);
        EXPECT_EQ(r.tx_method, c.radio.tx_method);
        EXPECT_EQ(r.model, c.radio.model);
        EXPECT_EQ(r.ptt, c.radio.ptt);
        EXPECT_EQ(r.com_port, c.radio.com_port);
        const FskSettings f = FskSettings::of(c.tree);
        EXPECT_EQ(f.port, c.fsk.port);
        EXPECT_EQ(f.line, c.fsk.line);
        EXPECT_EQ(f.invert, c.fsk.invert);
        EXPECT_EQ(f.mode, c.fsk.mode);
        const ToneSettings t = ToneSettings::of(c.tree);
        EXPECT_DOUBLE_EQ(t.rtty_baud, c.tones.rtty_baud);
        EXPECT_DOUBLE_EQ(t.mark_hz, c.tones.mark_hz);
        EXPECT_DOUBLE_EQ(t.space_hz, c.tones.space_hz);
        EXPECT_DOUBLE_EQ(t.shift_hz, c.tones.shift_hz);
        EXPECT_EQ(t.invert, c.tones.invert);
        const UiPreferences u = UiPreferences::of(c.tree);
        EXPECT_EQ(u.time_zone, c.ui.time_zone);
        EXPECT_EQ(u.language, c.ui.language);
    }
}

// The values the radio connection and FSK keying read: a missing or
// wrong-kind value reads as its default, and whether the PTT choice and the
// FSK mode were stored at all is kept for the fallbacks that depend on it.
TEST(StationSettings, ReadsTheConnectionAndKeyingValues)
{
    // Here the speed is read a second way, as keying_baud. Where rtty_baud quietly falls back to
    // 45.45, this value tells a missing speed, which gives 45.45, from one that is stored but
    // unusable, which gives NaN so that keying can refuse it.
    struct Case {
        const char *name;
        Json tree;
        QString cat_baud, civ_baud, civ_address, fsk_mode;
        bool auto_data_mode, auto_usb_mod_input, ptt_stored, mode_stored;
        QString data_mode;
        double keying_baud;  // NaN: refused by the keying check
    };
    const double refused = std::nan("");
    // An empty text counts as stored: a ptt of "" sets ptt_stored, while the number 1 does not.
    // The speed " 75 " is parsed as 75 with its blanks ignored, but "fast", true and null are
    // refused. An auto_data_mode of 0 is not a switch value, so it reads as the default true.
    const std::vector<Case> cases = {
        {"empty tree", Json::object(), "AUTO", "AUTO", "", "RTTY", true, false, false, false, "LSB-D", 45.45},
        {"values as stored",
         Json {{"radio",
                {{"cat_baud", "38400"}, {"civ_baud", "19200"}, {"civ_address", "a4"}, {"fsk_mode", "RTTY-R"},
                 {"auto_data_mode", false}, {"auto_usb_mod_input", true}, {"ptt", "CAT"}}},
               {"fsk", {{"mode", "RTTY-R"}}},
               {"advanced", {{"data_mode", "USB-D"}, {"rtty_baud", 50}}}},
         "38400", "19200", "a4", "RTTY-R", false, true, true, true, "USB-D", 50},
        {"empty texts are stored values",
         Json {{"radio", {{"ptt", ""}, {"civ_address", ""}}}, {"fsk", {{"mode", ""}}}}, "AUTO", "AUTO", "", "RTTY",
         true, false, true, true, "LSB-D", 45.45},
        {"values of the wrong kind",
         Json {{"radio",
                {{"cat_baud", 38400}, {"civ_baud", nullptr}, {"civ_address", 148}, {"fsk_mode", true},
                 {"auto_data_mode", 0}, {"auto_usb_mod_input", "yes"}, {"ptt", 1}}},
               {"fsk", {{"mode", Json::array()}}},
               {"advanced", {{"data_mode", 3}, {"rtty_baud", true}}}},
         "AUTO", "AUTO", "", "RTTY", true, false, false, false, "LSB-D", refused},
        {"speed as numeric text", Json {{"advanced", {{"rtty_baud", " 75 "}}}}, "AUTO", "AUTO", "", "RTTY", true, false,
         false, false, "LSB-D", 75},
        {"speed as other text", Json {{"advanced", {{"rtty_baud", "fast"}}}}, "AUTO", "AUTO", "", "RTTY", true, false,
         false, false, "LSB-D", refused},
        {"speed stored as null", Json {{"advanced", {{"rtty_baud", nullptr}}}}, "AUTO", "AUTO", "", "RTTY", true,
         false, false, false, "LSB-D", refused},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const RadioSettings r = RadioSettings::of(c.tree);
        EXPECT_EQ(r.cat_baud, c.cat_baud);
        EXPECT_EQ(r.civ_baud, c.civ_baud);
        EXPECT_EQ(r.civ_address, c.civ_address);
        EXPECT_EQ(r.fsk_mode, c.fsk_mode);
        EXPECT_EQ(r.auto_data_mode, c.auto_data_mode);
        EXPECT_EQ(r.auto_usb_mod_input, c.auto_usb_mod_input);
        EXPECT_EQ(r.ptt_stored, c.ptt_stored);
        // A stored choice wins over the fallback even when it is an empty text; the fallback
        // serves for a missing or wrong-kind value.
        EXPECT_EQ(r.stored_ptt(QStringLiteral("fallback")), c.ptt_stored ? r.ptt : QStringLiteral("fallback"));
        EXPECT_EQ(FskSettings::of(c.tree).mode_stored, c.mode_stored);
        const ToneSettings t = ToneSettings::of(c.tree);
        EXPECT_EQ(t.data_mode, c.data_mode);
        // NaN is not equal to itself, so a refused speed cannot be checked with the comparison
        // used for the others.
        if (std::isnan(c.keying_baud))
            EXPECT_TRUE(std::isnan(t.keying_baud)) << t.keying_baud;
        else
            EXPECT_DOUBLE_EQ(t.keying_baud, c.keying_baud);
    }
}

// The values the settings pages show: a speed stored as a number shows its
// whole digits, the automatic data-mode switch is off for any stored value but
// true, the stop bits count only as a whole number, and the spectrum, tuning
// and meter preferences fall back by kind.
TEST(StationSettings, ReadsTheValuesTheSettingsPagesShow)
{
    // The members ending in shown can differ from the plain ones for the same stored value. An
    // auto_data_mode of "yes" or null shows as off, although the plain member reads a value of the
    // wrong kind as true.
    struct Case {
        const char *name;
        Json tree;
        QString cat_baud_shown, civ_baud_shown;
        bool auto_data_mode_shown;
        std::optional<int> stopbits;
        double spectrum_width_hz, auto_tune_tolerance_hz;
        bool show_swr, show_pwr;
    };
    // Speeds stored as numbers are cut, not rounded: 4800.7 shows as 4800, and 9600 as 9600. A
    // speed of true or null shows AUTO. The stop bits are kept for 2 but not for 1.5 or the text
    // "2", and a missing value gives nullopt rather than a number. A width given as the text
    // "2000" falls back to 1000.
    const std::vector<Case> cases = {
        {"empty tree", Json::object(), "AUTO", "AUTO", true, std::nullopt, 1000, 90, true, true},
        {"values as stored",
         Json {{"radio", {{"cat_baud", "38400"}, {"civ_baud", "19200"}, {"auto_data_mode", false}, {"cat_stopbits", 2}}},
               {"advanced",
                {{"spectrum_width_hz", 2000}, {"auto_tune_tolerance_hz", 45.5}, {"show_swr", false}, {"show_pwr", false}}}},
         "38400", "19200", false, 2, 2000, 45.5, false, false},
        {"speeds stored as numbers", Json {{"radio", {{"cat_baud", 9600}, {"civ_baud", 4800.7}, {"auto_data_mode", true}}}},
         "9600", "4800", true, std::nullopt, 1000, 90, true, true},
        {"values of the wrong kind",
         Json {{"radio", {{"cat_baud", nullptr}, {"civ_baud", true}, {"auto_data_mode", "yes"}, {"cat_stopbits", 1.5}}},
               {"advanced",
                {{"spectrum_width_hz", "2000"}, {"auto_tune_tolerance_hz", nullptr}, {"show_swr", 0}, {"show_pwr", "no"}}}},
         "AUTO", "AUTO", false, std::nullopt, 1000, 90, true, true},
        {"switch stored as null", Json {{"radio", {{"auto_data_mode", nullptr}, {"cat_stopbits", "2"}}}}, "AUTO", "AUTO",
         false, std::nullopt, 1000, 90, true, true},
    };
    // Both records are read from the same tree, as cat and switch values come from radio and the
    // widths and meters from advanced.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const RadioSettings r = RadioSettings::of(c.tree);
        EXPECT_EQ(r.cat_baud_shown, c.cat_baud_shown);
        EXPECT_EQ(r.civ_baud_shown, c.civ_baud_shown);
        EXPECT_EQ(r.auto_data_mode_shown, c.auto_data_mode_shown);
        EXPECT_EQ(r.cat_stopbits, c.stopbits);
        const ToneSettings t = ToneSettings::of(c.tree);
        EXPECT_DOUBLE_EQ(t.spectrum_width_hz, c.spectrum_width_hz);
        EXPECT_DOUBLE_EQ(t.auto_tune_tolerance_hz, c.auto_tune_tolerance_hz);
        EXPECT_EQ(t.show_swr, c.show_swr);
        EXPECT_EQ(t.show_pwr, c.show_pwr);
    }
}

// The records' defaults are the defaults a new settings file is written with.
TEST(StationSettings, DefaultsAgreeWithANewSettingsFile)
{
    // The comparison goes through the tolerant reading, which is how the program sees a new file;
    // the next test compares the raw stored values.
    const Json tree = default_config();
    const RadioSettings r = RadioSettings::of(tree);
    EXPECT_EQ(r.tx_method, RadioSettings().tx_method);
    EXPECT_EQ(r.ptt, RadioSettings().ptt);
    EXPECT_EQ(r.com_port, RadioSettings().com_port);
    EXPECT_EQ(r.civ_baud, RadioSettings().civ_baud);
    EXPECT_EQ(r.civ_address, RadioSettings().civ_address);
    EXPECT_EQ(r.auto_data_mode, RadioSettings().auto_data_mode);
    const FskSettings f = FskSettings::of(tree);
    EXPECT_EQ(f.port, FskSettings().port);
    EXPECT_EQ(f.line, FskSettings().line);
    EXPECT_EQ(f.mode, FskSettings().mode);
    const ToneSettings t = ToneSettings::of(tree);
    EXPECT_DOUBLE_EQ(t.rtty_baud, ToneSettings().rtty_baud);
    EXPECT_DOUBLE_EQ(t.mark_hz, ToneSettings().mark_hz);
    EXPECT_DOUBLE_EQ(t.space_hz, ToneSettings().space_hz);
    EXPECT_DOUBLE_EQ(t.shift_hz, ToneSettings().shift_hz);
    EXPECT_EQ(t.data_mode, ToneSettings().data_mode);
    EXPECT_DOUBLE_EQ(t.keying_baud, ToneSettings().keying_baud);
    EXPECT_DOUBLE_EQ(t.spectrum_width_hz, ToneSettings().spectrum_width_hz);
    EXPECT_DOUBLE_EQ(t.auto_tune_tolerance_hz, ToneSettings().auto_tune_tolerance_hz);
    EXPECT_EQ(t.show_swr, ToneSettings().show_swr);
    EXPECT_EQ(t.show_pwr, ToneSettings().show_pwr);
    EXPECT_EQ(UiPreferences::of(tree).time_zone, UiPreferences().time_zone);
    EXPECT_EQ(UiPreferences::of(tree).language, UiPreferences().language);
}

// A key a record writes starts, in a new settings file, at the record's own
// default: the first-start file and the member initialisers cannot drift
// apart. One switch differs by design: a new file turns the USB modulation
// input on, while a missing or unreadable value reads as off.
TEST(StationSettings, TheFirstStartFileHoldsEachRecordsDefaults)
{
    // The writers are stored as functions because the records have different types and share
    // nothing but a to_json that takes the section.
    struct Case {
        const char *section;
        std::function<void(Json &)> write_defaults;
    };
    const std::vector<Case> cases = {
        {"radio", [](Json &s) { RadioSettings().to_json(s); }},
        {"fsk", [](Json &s) { FskSettings().to_json(s); }},
        {"advanced", [](Json &s) { ToneSettings().to_json(s); }},
        {"ui", [](Json &s) { UiPreferences().to_json(s); }},
        {"qso", [](Json &s) { QsoOptions().to_json(s); }},
        {"auto_cq", [](Json &s) { AutoCqSettings().to_json(s); }},
        {"backup", [](Json &s) { BackupPreferences().to_json(s); }},
        {"audio", [](Json &s) { AudioSettings().to_json(s); }},
        {"hamlog", [](Json &s) { HamlogSettings().to_json(s); }},
        {"external", [](Json &s) { ExternalControlSettings().to_json(s); }},
    };
    // A section missing from the new file makes at() below throw, so the test stops there instead
    // of passing by default.
    const Json &tree = default_config();
    for (const auto &c : cases) {
        // Starting from an empty map means that written holds exactly what the record puts there.
        Json written = Json::object();
        c.write_defaults(written);
        const Json &stored = tree.at(c.section);
        int shared = 0;
        for (const auto &[key, value] : written.items()) {
            // A key that the record writes but a new file lacks has nothing to be compared with.
            // The exception applies to one key of the radio section; the section name is a C
            // string, hence strcmp.
            if (!stored.contains(key) || (std::strcmp(c.section, "radio") == 0 && key == RadioSettings::AUTO_USB_MOD_INPUT))
                continue;
            ++shared;
            EXPECT_EQ(stored.at(key), value) << c.section << "." << key;
        }
        // If the section and the record had no key in common, the loop would compare nothing and
        // pass; this count prevents that.
        EXPECT_GT(shared, 0) << c.section;
    }
}

TEST(StationSettings, WritingBackKeepsOtherKeysAndTheKindOfNumbers)
{
    // The kinds are mixed on purpose: rtty_baud is stored as a fraction, mark_hz and space_hz as
    // whole numbers. Writing 50 keeps the first a fraction, 50.0. Writing 1275 keeps the second
    // whole. Writing 1445.5 has to turn the third into a fraction, because a whole number could
    // not hold it.
    Json advanced = {{"data_mode", "USB-D"}, {"rtty_baud", 45.45}, {"mark_hz", 2125}, {"space_hz", 2295}};
    ToneSettings t = ToneSettings::from_json(advanced);
    t.mark_hz = 1275;
    t.space_hz = 1445.5;
    t.rtty_baud = 50;
    t.to_json(advanced);
    EXPECT_EQ(advanced["data_mode"], "USB-D");
    EXPECT_TRUE(advanced["mark_hz"].is_number_integer());
    EXPECT_EQ(advanced["mark_hz"], 1275);
    EXPECT_TRUE(advanced["space_hz"].is_number_float());
    EXPECT_DOUBLE_EQ(advanced["space_hz"].get<double>(), 1445.5);
    EXPECT_TRUE(advanced["rtty_baud"].is_number_float());
    EXPECT_DOUBLE_EQ(advanced["rtty_baud"].get<double>(), 50.0);

    // The record is read from the section before it is changed, so its other members carry the
    // stored values when to_json writes them back.
    Json radio_section = {{"civ_address", "94"}, {"tx_method", "afsk"}};
    RadioSettings r = RadioSettings::from_json(radio_section);
    r.tx_method = RadioSettings::FSK;
    r.to_json(radio_section);
    EXPECT_EQ(radio_section["civ_address"], "94");
    EXPECT_EQ(radio_section["tx_method"], "fsk");
    EXPECT_TRUE(RadioSettings::from_json(radio_section).fsk());

    // A section that is not a map is replaced by one, so that a broken file can be repaired by
    // saving.
    Json not_a_section = 5;
    FskSettings f;
    f.port = QStringLiteral("/dev/ttyUSB2");
    f.to_json(not_a_section);
    ASSERT_TRUE(not_a_section.is_object());
    EXPECT_EQ(FskSettings::from_json(not_a_section).port, "/dev/ttyUSB2");
    // A port of its own means that keying does not go through the radio's port; the default port
    // text RADIO stands for sharing.
    EXPECT_FALSE(FskSettings::from_json(not_a_section).shares_radio_port());
}

// Devices are kept as stored, whatever their kind; levels fall back by kind
// and the rate to its default unless it is a positive whole number.
TEST(StationSettings, ReadsTheAudioSection)
{
    // Input and output are plain JSON values, since a device may be stored as a text, a number or
    // a record.
    struct Case {
        const char *name;
        Json tree;
        Json input, output;
        double rx_gain, tx_gain;
        int rate;
    };
    // A device stored as null stays null, which differs from a missing one that reads as UNSET. A
    // tx_gain of 1 reads as 1.0, but the text "0.8" and the value true fall back to 0.5 and 0.35.
    // The rates 44100.5, 0 and -8000 all give 48000, since a sample rate has to be a positive
    // whole number.
    const std::vector<Case> cases = {
        {"no section", Json::object(), "UNSET", "UNSET", 0.5, 0.35, 48000},
        {"section of the wrong kind", Json {{"audio", 3}}, "UNSET", "UNSET", 0.5, 0.35, 48000},
        {"values as stored",
         Json {{"audio",
                {{"input_device", "USB Audio CODEC"}, {"output_device", 4}, {"rx_gain", 0.8}, {"tx_gain", 1},
                 {"sample_rate", 44100}}}},
         "USB Audio CODEC", 4, 0.8, 1.0, 44100},
        {"devices of any kind are kept", Json {{"audio", {{"input_device", nullptr}, {"output_device", Json::array()}}}},
         nullptr, Json::array(), 0.5, 0.35, 48000},
        {"levels and rate of the wrong kind",
         Json {{"audio", {{"rx_gain", "0.8"}, {"tx_gain", true}, {"sample_rate", 44100.5}}}}, "UNSET", "UNSET", 0.5,
         0.35, 48000},
        {"rate not positive", Json {{"audio", {{"sample_rate", 0}}}}, "UNSET", "UNSET", 0.5, 0.35, 48000},
        {"negative rate", Json {{"audio", {{"sample_rate", -8000}}}}, "UNSET", "UNSET", 0.5, 0.35, 48000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const AudioSettings a = AudioSettings::of(c.tree);
        EXPECT_EQ(a.input_device, c.input);
        EXPECT_EQ(a.output_device, c.output);
        EXPECT_DOUBLE_EQ(a.rx_gain, c.rx_gain);
        EXPECT_DOUBLE_EQ(a.tx_gain, c.tx_gain);
        EXPECT_EQ(a.sample_rate, c.rate);
    }
    // A new settings file must read as the same devices, levels and rate as a record made in code,
    // or the first start would behave differently from a missing section.
    const AudioSettings defaults = AudioSettings::of(default_config());
    EXPECT_EQ(defaults.input_device, AudioSettings().input_device);
    EXPECT_EQ(defaults.output_device, AudioSettings().output_device);
    EXPECT_DOUBLE_EQ(defaults.rx_gain, AudioSettings().rx_gain);
    EXPECT_DOUBLE_EQ(defaults.tx_gain, AudioSettings().tx_gain);
    EXPECT_EQ(defaults.sample_rate, AudioSettings().sample_rate);

    // The record written here was not read from this section and knows nothing of the two maps in
    // it. They must still survive, because to_json leaves a key alone when the record has no value
    // for it.
    Json section = {{"secondary", {{"enabled", true}}}, {"alc_calibration", {{"onset", 0.4}}}};
    AudioSettings a;
    a.output_device = 2;
    a.tx_gain = 0.6;
    a.to_json(section);
    EXPECT_EQ(section["secondary"], (Json {{"enabled", true}}));
    EXPECT_EQ(section["alc_calibration"], (Json {{"onset", 0.4}}));
    EXPECT_EQ(AudioSettings::from_json(section).output_device, 2);
    EXPECT_DOUBLE_EQ(AudioSettings::from_json(section).tx_gain, 0.6);
}

// The link switches are on only when stored as true; writing them back keeps
// the section's other keys.
TEST(StationSettings, ReadsTheHamlogSwitches)
{
    struct Case {
        const char *name;
        Json tree;
        bool enabled, auto_save;
    };
    // There is no conversion from 1 or "true": a link to another program must not be switched on
    // by a value that merely looks like yes.
    const std::vector<Case> cases = {
        {"no section", Json::object(), false, false},
        {"section of the wrong kind", Json {{"hamlog", true}}, false, false},
        {"as stored", Json {{"hamlog", {{"enabled", true}, {"auto_save", true}}}}, true, true},
        {"only literal true", Json {{"hamlog", {{"enabled", 1}, {"auto_save", "true"}}}}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HamlogSettings::of(c.tree).enabled, c.enabled);
        EXPECT_EQ(HamlogSettings::of(c.tree).auto_save, c.auto_save);
    }
    EXPECT_EQ(HamlogSettings::of(default_config()).enabled, HamlogSettings().enabled);
    EXPECT_EQ(HamlogSettings::of(default_config()).auto_save, HamlogSettings().auto_save);
    // The unreadable "yes" is replaced by a real false in its place, the foreign key note stays
    // and the missing enabled is added.
    Json section = {{"auto_save", "yes"}, {"note", 1}};
    HamlogSettings {true, false}.to_json(section);
    EXPECT_EQ(section, (Json {{"auto_save", false}, {"note", 1}, {"enabled", true}}));
}

// The external line: the keyer's reading and the stricter facts the check
// and the settings page need.
TEST(StationSettings, ReadsTheExternalLine)
{
    // The lead time has two readings. delay is what the keyer uses and may be NaN, while
    // page_delay is what the settings page can show and is a usable number in each row. The two
    // stored flags tell a default apart from a value that was really in the file.
    struct Case {
        const char *name;
        Json tree;
        bool enabled;
        QString role, com_port, line;
        bool reversed;
        double delay;  // NaN: unreadable
        bool line_stored, delay_stored;
        double page_delay;
    };
    const double nan = std::nan("");
    // The text " 0.25 " gives the keyer 0.25, but the page shows 0.1 because it takes numbers
    // alone. A value of 12 is passed on unchanged by both, so that a later check can report it. A
    // lead time of null counts as stored and reads as NaN, whereas a missing one reads as 0.1 and
    // counts as not stored. An unknown line such as CTS is kept too.
    const std::vector<Case> cases = {
        {"no section", Json::object(), false, "prekey", "", "RTS", false, 0.1, false, false, 0.1},
        {"section of the wrong kind", Json {{"external", "COM5"}}, false, "prekey", "", "RTS", false, 0.1, false, false,
         0.1},
        {"values as stored",
         Json {{"external",
                {{"enabled", true}, {"role", "ptt"}, {"com_port", "COM5"}, {"line", "DTR"}, {"reversed", true},
                 {"delay_seconds", 2.5}}}},
         true, "ptt", "COM5", "DTR", true, 2.5, true, true, 2.5},
        {"whole lead time", Json {{"external", {{"line", "RTS"}, {"delay_seconds", 3}}}}, false, "prekey", "", "RTS",
         false, 3.0, true, true, 3.0},
        {"lead time as text", Json {{"external", {{"line", "CTS"}, {"delay_seconds", " 0.25 "}}}}, false, "prekey", "",
         "CTS", false, 0.25, true, true, 0.1},
        {"lead time as other text", Json {{"external", {{"delay_seconds", "soon"}}}}, false, "prekey", "", "RTS", false,
         nan, false, true, 0.1},
        {"lead time of the wrong kind", Json {{"external", {{"delay_seconds", true}}}}, false, "prekey", "", "RTS", false,
         nan, false, true, 0.1},
        {"out-of-range lead time is kept for the check", Json {{"external", {{"delay_seconds", 12}}}}, false, "prekey",
         "", "RTS", false, 12.0, false, true, 12.0},
        {"values of the wrong kind",
         Json {{"external",
                {{"enabled", 1}, {"role", 2}, {"com_port", nullptr}, {"line", false}, {"reversed", "yes"},
                 {"delay_seconds", nullptr}}}},
         false, "prekey", "", "RTS", false, nan, false, true, 0.1},
        {"empty texts stay empty", Json {{"external", {{"role", ""}, {"line", ""}}}}, false, "", "", "", false, 0.1,
         true, false, 0.1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ExternalControlSettings e = ExternalControlSettings::of(c.tree);
        EXPECT_EQ(e.enabled, c.enabled);
        EXPECT_EQ(e.role, c.role);
        EXPECT_EQ(e.com_port, c.com_port);
        EXPECT_EQ(e.line, c.line);
        EXPECT_EQ(e.reversed, c.reversed);
        // The unreadable rows expect NaN, which needs its own test because it does not compare
        // equal.
        if (std::isnan(c.delay))
            EXPECT_TRUE(std::isnan(e.delay_seconds)) << e.delay_seconds;
        else
            EXPECT_DOUBLE_EQ(e.delay_seconds, c.delay);
        EXPECT_EQ(e.line_stored, c.line_stored);
        EXPECT_EQ(e.delay_stored, c.delay_stored);
        EXPECT_DOUBLE_EQ(e.page_delay(), c.page_delay);
    }

    const ExternalControlSettings defaults = ExternalControlSettings::of(default_config());
    const ExternalControlSettings fresh;
    EXPECT_EQ(defaults.enabled, fresh.enabled);
    EXPECT_EQ(defaults.role, fresh.role);
    EXPECT_EQ(defaults.com_port, fresh.com_port);
    EXPECT_EQ(defaults.line, fresh.line);
    EXPECT_EQ(defaults.reversed, fresh.reversed);
    EXPECT_DOUBLE_EQ(defaults.delay_seconds, fresh.delay_seconds);
    // A new file spells out both values, so a check that insists on stored ones accepts it.
    EXPECT_TRUE(defaults.line_stored && defaults.delay_stored);

    Json written = {{"note", "kept"}};
    // A record made in code writes its untouched members too: reversed appears as false although
    // nothing set it.
    ExternalControlSettings e;
    e.enabled = true;
    e.role = ExternalControlSettings::PTT_ROLE;
    e.com_port = QStringLiteral("COM7");
    e.line = ExternalControlSettings::DTR;
    e.delay_seconds = 0.3;
    e.to_json(written);
    EXPECT_EQ(written, (Json {{"note", "kept"}, {"role", "ptt"}, {"enabled", true}, {"com_port", "COM7"},
                              {"line", "DTR"}, {"reversed", false}, {"delay_seconds", 0.3}}));
}

// The ports as the file holds them: any kind kept as it is, none only when
// the key is missing, next to the text reading that falls back to the default.
TEST(StationSettings, KeepsThePortsAsStored)
{
    // One value is tried in the three sections that hold a port. The text readings differ in their
    // defaults alone: AUTO for the radio, RADIO for keying and an empty text for the external
    // line.
    struct Case {
        const char *name;
        Json port;  // discarded: the key is missing
        QString radio_text;
        QString fsk_text;
        QString external_text;
    };
    // Null cannot mark a missing key, because null is itself one of the stored values tested. A
    // discarded value cannot come from a settings file, so it is free to serve as the mark.
    const Json missing(Json::value_t::discarded);
    // The number 3 shows the two readings side by side: the raw value stays 3 for a later check,
    // and the text reading falls back to AUTO, RADIO or empty. Only a port stored as text, such as
    // COM3, reads the same both ways.
    const std::vector<Case> cases = {
        {"missing", missing, "AUTO", "RADIO", ""},
        {"text", "COM3", "COM3", "COM3", "COM3"},
        {"whole number", 3, "AUTO", "RADIO", ""},
        {"fraction", 3.5, "AUTO", "RADIO", ""},
        {"true", true, "AUTO", "RADIO", ""},
        {"null", nullptr, "AUTO", "RADIO", ""},
        {"list", Json::array({"COM3"}), "AUTO", "RADIO", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The three sections exist even when the port is missing, so the row tests an absent key
        // and not an absent section.
        Json tree = {{"radio", Json::object()}, {"fsk", Json::object()}, {"external", Json::object()}};
        if (!c.port.is_discarded()) {
            tree["radio"]["com_port"] = c.port;
            tree["fsk"]["port"] = c.port;
            tree["external"]["com_port"] = c.port;
        }
        // A stored null becomes an optional that holds a null value, and that is not equal to
        // nullopt, which stands for the missing key.
        const std::optional<Json> expected = c.port.is_discarded() ? std::nullopt : std::optional<Json>(c.port);
        const RadioSettings radio = RadioSettings::of(tree);
        const FskSettings fsk = FskSettings::of(tree);
        const ExternalControlSettings external = ExternalControlSettings::of(tree);
        EXPECT_EQ(radio.com_port_as_stored, expected);
        EXPECT_EQ(fsk.port_as_stored, expected);
        EXPECT_EQ(external.com_port_as_stored, expected);
        EXPECT_EQ(radio.com_port, c.radio_text);
        EXPECT_EQ(fsk.port, c.fsk_text);
        EXPECT_EQ(external.com_port, c.external_text);
    }
    // With the whole section stored as a text there is no port to keep, even though that text
    // looks like one.
    EXPECT_FALSE(RadioSettings::of(Json {{"radio", "COM3"}}).com_port_as_stored);
}

// Skipped entries close the gap: from 1, first, "x", null, second the result is first, second. A
// position in this result is therefore not a position in the stored list.
TEST(StationSettings, ListsTheProfileRecordsThatAreMaps)
{
    const Json first = {{"radio", {{"model", "IC-7300"}}}};
    const Json second = Json::object();
    // A tree that is a list, or a profiles value that is a single map, gives no records at all;
    // neither is searched for something that looks like a profile.
    const struct {
        const char *name;
        Json tree;
        std::vector<Json> records;
    } cases[] = {
        {"no profiles", Json::object(), {}},
        {"not a tree", Json::array({first}), {}},
        {"profiles of the wrong kind", Json {{"profiles", first}}, {}},
        {"records in order", Json {{"profiles", Json::array({first, second})}}, {first, second}},
        {"records that are not maps left out", Json {{"profiles", Json::array({1, first, "x", nullptr, second})}},
         {first, second}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Json> records;
        // The function hands out pointers, so the records are copied here to compare their
        // contents and not their addresses.
        for (const Json *record : profile_records(c.tree))
            records.push_back(*record);
        EXPECT_EQ(records, c.records);
    }
}

// The lines a tree claims: the active sections at the top and each profile
// record that is a map, every port kept as stored.
TEST(StationSettings, ReadsThePortsOfTheActiveSectionsAndEveryProfile)
{
    // As in the port test above, a discarded value means that the key is left out, so that null
    // stays available as a stored value.
    const Json missing(Json::value_t::discarded);
    // Builds the three sections that can claim a line. The same shape serves as a whole tree and
    // as one profile record, because a profile holds its own copies of these sections.
    auto sections = [&](const Json &radio, const Json &external, const Json &fsk) {
        Json s = {{"radio", {{"model", "IC-7300"}}}, {"external", Json::object()}, {"fsk", Json::object()}};
        if (!radio.is_discarded())
            s["radio"]["com_port"] = radio;
        if (!external.is_discarded())
            s["external"]["com_port"] = external;
        if (!fsk.is_discarded())
            s["fsk"]["port"] = fsk;
        return s;
    };
    using Ports = std::vector<std::optional<Json>>;  // radio, external, fsk
    // Reduces a group of records to its raw ports in the order radio, external, fsk, so that one
    // comparison covers the three.
    auto stored = [](const PortSections &p) {
        return Ports {p.radio.com_port_as_stored, p.external.com_port_as_stored, p.fsk.port_as_stored};
    };
    const Json first = sections("COM3", "COM4", "COM5");
    // The second profile mixes a port of the wrong kind, a missing one and the text RADIO; the
    // expected row keeps 7, nullopt and RADIO.
    const Json second = sections(7, missing, "RADIO");
    const struct {
        const char *name;
        Json tree;
        Ports active;
        std::vector<Ports> profiles;
    } cases[] = {
        {"nothing stored", Json::object(), {std::nullopt, std::nullopt, std::nullopt}, {}},
        {"not a tree", Json::array({first}), {std::nullopt, std::nullopt, std::nullopt}, {}},
        {"active sections only", sections("COM1", 2.5, nullptr), {Json("COM1"), Json(2.5), Json()}, {}},
        {"profiles in order, those not maps left out",
         [&] {
             // Two of the four entries are no maps. The remaining profiles must come out as first
             // and then second, while the active sections keep their own COM9.
             Json t = sections(missing, "COM9", missing);
             t["profiles"] = Json::array({first, "x", second, nullptr});
             return t;
         }(),
         {std::nullopt, Json("COM9"), std::nullopt},
         {{Json("COM3"), Json("COM4"), Json("COM5")}, {Json(7), std::nullopt, Json("RADIO")}}},
        {"profiles of the wrong kind", Json {{"profiles", first}}, {std::nullopt, std::nullopt, std::nullopt}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const StationPorts ports = StationPorts::of(c.tree);
        // The active ports are compared apart from the profiles, since a mix-up of the two would
        // let a stored profile pass for the connection in use.
        EXPECT_EQ(stored(ports.active), c.active);
        std::vector<Ports> profiles;
        for (const PortSections &p : ports.profiles)
            profiles.push_back(stored(p));
        EXPECT_EQ(profiles, c.profiles);
    }
    // The rest of each record is read as its own section reads it.
    Json manual = sections("COM3", missing, missing);
    // This model marks a radio that is operated by hand, and manual() must recognise it inside a
    // profile just as in the active section.
    manual["radio"]["model"] = "EXTERNAL-MANUAL";
    const StationPorts ports = StationPorts::of(Json {{"radio", {{"model", "IC-705"}}}, {"profiles", {manual}}});
    EXPECT_EQ(ports.active.radio.model, "IC-705");
    ASSERT_EQ(ports.profiles.size(), 1u);
    EXPECT_TRUE(ports.profiles[0].radio.manual());
    // A profile without these ports gets the sections' own defaults and does not inherit those of
    // the active sections.
    EXPECT_EQ(ports.profiles[0].external.com_port, "");
    EXPECT_EQ(ports.profiles[0].fsk.port, FskSettings::SHARED_PORT);
}

// The General page's values: each text reads as empty unless stored as text,
// and writing them back keeps every other key of the tree and the section.
TEST(StationSettings, ReadsAndWritesTheStationIdentity)
{
    // Numbers are not turned into text here: a jcc_jcg of 100101 reads as empty.
    // StationPlaceholders, tested further down, writes the same number out as text, so the two
    // readings must not be swapped.
    const struct {
        const char *name;
        Json tree;
        const char *call, *qth, *jcc, *text;
    } cases[] = {
        {"empty tree", Json::object(), "", "", "", ""},
        {"not a tree", Json::array({"JA1XYZ"}), "", "", "", ""},
        {"stored as text",
         Json {{"station_callsign", "JA1XYZ"},
               {"station", {{"qth", "Tokyo"}, {"jcc_jcg", "100101"}, {"text", "73"}}}},
         "JA1XYZ", "Tokyo", "100101", "73"},
        {"wrong kinds",
         Json {{"station_callsign", 7},
               {"station", {{"qth", true}, {"jcc_jcg", 100101}, {"text", nullptr}}}},
         "", "", "", ""},
        {"station section of the wrong kind", Json {{"station_callsign", "JH1ABC"}, {"station", "Tokyo"}},
         "JH1ABC", "", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The callsign lies at the top of the tree and the other three values in station, which is
        // why a broken station section still leaves JH1ABC readable.
        const StationIdentity id = StationIdentity::of(c.tree);
        EXPECT_EQ(id.callsign, QString::fromUtf8(c.call));
        EXPECT_EQ(id.qth, QString::fromUtf8(c.qth));
        EXPECT_EQ(id.jcc_jcg, QString::fromUtf8(c.jcc));
        EXPECT_EQ(id.text, QString::fromUtf8(c.text));
    }

    StationIdentity id;
    id.callsign = QStringLiteral("JA1XYZ");
    id.qth = QStringLiteral("Osaka");
    id.jcc_jcg = QStringLiteral("2501");
    id.text = QStringLiteral("RIG 50W");
    // The grid value is unknown to the record and must stay, while qth is replaced in its place
    // and the two missing keys are added after grid.
    Json tree = {{"radio", {{"model", "IC-7300"}}}, {"station", {{"qth", "Tokyo"}, {"grid", "PM95"}}}};
    id.to_json(tree);
    // The tree keeps its key order; a new key goes last.
    EXPECT_EQ(tree, (Json {{"radio", {{"model", "IC-7300"}}},
                           {"station",
                            {{"qth", "Osaka"}, {"grid", "PM95"}, {"jcc_jcg", "2501"}, {"text", "RIG 50W"}}},
                           {"station_callsign", "JA1XYZ"}}));
    // The number 5 cannot hold keys, so the section is replaced by a new map with just the
    // record's own values.
    Json replaced = {{"station", 5}};
    id.to_json(replaced);
    EXPECT_EQ(replaced["station"], (Json {{"qth", "Osaka"}, {"jcc_jcg", "2501"}, {"text", "RIG 50W"}}));
}

// The preferences of sending, the tool windows and the profile switch: a
// stored tree read with the same fallbacks as the places that read it.
TEST(StationSettings, ReadsTheOperatingPreferences)
{
    // The results of several small records in one row. active_profile and macro_colors are
    // optional because for them a missing, an unusable and a stored value have to be told apart.
    struct Expected {
        QString template_name;
        QString sent;
        bool sent_fixed;
        QString qth, jcc_jcg, text;
        bool auto_tx;
        int idle_seconds;
        bool wheel_reverse;
        std::int64_t rit_step_hz;
        std::optional<int> active_profile;
        std::optional<Json> macro_colors;
    };
    const Expected defaults {NORMAL_TEMPLATE_NAME, "001", true, "", "", "", true, 2, false, 1, 0, std::nullopt};
    // A row states just what differs from the defaults, so a reader sees at once which stored
    // values had an effect.
    const auto with = [&](auto change) {
        Expected e = defaults;
        change(e);
        return e;
    };
    // The idle time has to be a whole number from 1 to 9: both 0 and 10 give the default 2 and are
    // not moved to the nearest limit, and 3.0 is refused as a fraction. The RIT step takes any
    // whole number, so -5 stays, while 2.5 gives 1. Blanks around a stored text are kept, as in "
    // Tokyo ".
    const struct {
        const char *name;
        Json tree;
        Expected expected;
    } cases[] = {
        {"empty tree", Json::object(), defaults},
        {"not a tree", Json::array({1, 2}), defaults},
        {"sections of the wrong kind",
         Json {{"qso", 5}, {"station", true}, {"ui", "x"}, {"advanced", Json::array()}, {"macro_template", 3}},
         defaults},
        {"values as stored",
         Json {{"macro_template", CQWW_TEMPLATE_NAME.toStdString()},
               {"qso", {{"sent", "25"}, {"sent_fixed", false}}},
               {"station", {{"qth", " Tokyo "}, {"jcc_jcg", "100101"}, {"text", "73"}}},
               {"ui",
                {{"direct_auto_tx", false},
                 {"direct_idle_seconds", 9},
                 {"wheel_reverse", true},
                 {"macro_colors", {{"selected", 1}}}}},
               {"advanced", {{"rit_step_hz", 50}}},
               {"active_profile", 3}},
         {CQWW_TEMPLATE_NAME, "25", false, " Tokyo ", "100101", "73", false, 9, true, 50, 3, Json {{"selected", 1}}}},
        {"values of the wrong kind",
         Json {{"macro_template", nullptr},
               {"qso", {{"sent", 25}, {"sent_fixed", "no"}}},
               {"station", {{"qth", nullptr}, {"jcc_jcg", Json::array({1})}, {"text", false}}},
               {"ui", {{"direct_auto_tx", 1}, {"direct_idle_seconds", "3"}, {"wheel_reverse", "yes"}, {"macro_colors", nullptr}}},
               {"advanced", {{"rit_step_hz", 2.5}}},
               {"active_profile", 1.0}},
         with([](Expected &e) {
             // A missing index reads as 0, but a stored one of the wrong kind, here 1.0, gives no
             // index at all. So a damaged value is not taken for the first profile.
             e.active_profile = std::nullopt;
             // Colours stored as null still count as stored: the optional holds a null value
             // instead of being empty.
             e.macro_colors = Json();
         })},
        {"station numbers written out",
         Json {{"station", {{"qth", 12}, {"jcc_jcg", 100101}, {"text", 1.5}}}},
         with([](Expected &e) {
             // Placeholders go into sent texts, so numbers are written out the way a person would
             // type them: 12 as "12" and 1.5 as "1.5". Lists, null and true or false give an empty
             // text instead.
             e.qth = "12";
             e.jcc_jcg = "100101";
             e.text = "1.5";
         })},
        {"idle time below the range", Json {{"ui", {{"direct_idle_seconds", 0}}}}, defaults},
        {"idle time above the range", Json {{"ui", {{"direct_idle_seconds", 10}}}}, defaults},
        {"idle time as a fraction", Json {{"ui", {{"direct_idle_seconds", 3.0}}}}, defaults},
        {"idle time as true", Json {{"ui", {{"direct_idle_seconds", true}}}}, defaults},
        {"lowest idle time", Json {{"ui", {{"direct_idle_seconds", 1}}}}, with([](Expected &e) { e.idle_seconds = 1; })},
        {"any whole step and profile",
         Json {{"advanced", {{"rit_step_hz", -5}}}, {"active_profile", -1}},
         with([](Expected &e) {
             // The index is not checked against the profile list, so -1 is passed on and the
             // caller has to test the range.
             e.rit_step_hz = -5;
             e.active_profile = -1;
         })},
        {"profile of the wrong kind", Json {{"active_profile", "1"}}, with([](Expected &e) { e.active_profile = std::nullopt; })},
        {"profile stored as null", Json {{"active_profile", nullptr}}, with([](Expected &e) { e.active_profile = std::nullopt; })},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Expected &e = c.expected;
        EXPECT_EQ(MacroSettings::of(c.tree).template_name, e.template_name);
        // cqww() compares the template's name, so it is true for the one row that stores that
        // name.
        EXPECT_EQ(MacroSettings::of(c.tree).cqww(), e.template_name == CQWW_TEMPLATE_NAME);
        const QsoOptions qso = QsoOptions::of(c.tree);
        EXPECT_EQ(qso.sent, e.sent);
        EXPECT_EQ(qso.sent_fixed, e.sent_fixed);
        const StationPlaceholders station = StationPlaceholders::of(c.tree);
        EXPECT_EQ(station.qth, e.qth);
        EXPECT_EQ(station.jcc_jcg, e.jcc_jcg);
        EXPECT_EQ(station.text, e.text);
        const DirectTxSettings direct = DirectTxSettings::of(c.tree);
        EXPECT_EQ(direct.auto_tx, e.auto_tx);
        EXPECT_EQ(direct.idle_seconds, e.idle_seconds);
        EXPECT_EQ(ControlPreferences::of(c.tree).wheel_reverse, e.wheel_reverse);
        EXPECT_EQ(RitSettings::of(c.tree).step_hz, e.rit_step_hz);
        EXPECT_EQ(ActiveProfile::of(c.tree).index, e.active_profile);
        const StoredMacroColors colors = StoredMacroColors::of(c.tree);
        EXPECT_EQ(colors.value, e.macro_colors);
        // The pointer is null just when the key is missing; a stored null gives a valid pointer to
        // a null value.
        EXPECT_EQ(colors.stored() != nullptr, e.macro_colors.has_value());
    }
}

TEST(StationSettings, ReadsAndWritesTheMacroRecords)
{
    // The row holds two keys: key is the stored text, and shown_key is what a button shows. Where
    // the stored key is empty, missing or not a text, the place decides: place 2, counted from
    // zero, shows F3.
    const struct {
        const char *name;
        Json record;
        const char *key, *shown_key, *macro_name, *text;
        bool completes_qso;
    } cases[] = {
        {"as stored", Json {{"key", "F4"}, {"name", "TU"}, {"text", "TU 73"}, {"completes_qso", true}},
         "F4", "F4", "TU", "TU 73", true},
        {"missing values", Json::object(), "", "F3", "", "", false},
        {"values of the wrong kind", Json {{"key", 4}, {"name", 1}, {"text", nullptr}, {"completes_qso", 1}},
         "", "F3", "", "", false},
        {"empty key", Json {{"key", ""}}, "", "F3", "", "", false},
        {"not a record", Json("CQ"), "", "F3", "", "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const MacroRecord r = MacroRecord::from_json(c.record);
        EXPECT_EQ(r.key, QString::fromUtf8(c.key));
        EXPECT_EQ(r.shown_key(2), QString::fromUtf8(c.shown_key));
        EXPECT_EQ(r.name, QString::fromUtf8(c.macro_name));
        EXPECT_EQ(r.text, QString::fromUtf8(c.text));
        EXPECT_EQ(r.completes_qso, c.completes_qso);
    }

    // The second entry is no record, and the indexes 3 and -1 lie outside the list. Each gives an
    // empty record, as does a map passed in place of the list, so a caller may ask for a place
    // without checking the list first.
    const Json macros = Json::array({Json {{"text", "CQ"}}, 5, Json {{"text", "599"}}});
    EXPECT_EQ(MacroRecord::at(macros, 0).text, "CQ");
    EXPECT_EQ(MacroRecord::at(macros, 1).text, "");
    EXPECT_EQ(MacroRecord::at(macros, 2).text, "599");
    EXPECT_EQ(MacroRecord::at(macros, 3).text, "");
    EXPECT_EQ(MacroRecord::at(macros, -1).text, "");
    EXPECT_EQ(MacroRecord::at(Json {{"text", "CQ"}}, 0).text, "");

    // The stored key F1 must win over the F9 in the record and over place 4, since both to_json
    // and give_key leave an existing key alone. In the dump text is changed in its place, and name
    // and completes_qso follow after extra.
    Json record = {{"key", "F1"}, {"text", "old"}, {"extra", 1}};
    MacroRecord written;
    written.key = QStringLiteral("F9"); // the key is never written over
    written.name = QStringLiteral("CQ");
    written.text = QStringLiteral("CQ DE {MYCALL}");
    written.completes_qso = true;
    written.to_json(record);
    MacroRecord::give_key(record, 4);
    EXPECT_EQ(record.dump(), R"({"key":"F1","text":"CQ DE {MYCALL}","extra":1,"name":"CQ","completes_qso":true})");

    // A record without a key gets the one of its place, first.
    Json keyless = Json::object();
    // The order of these two calls fixes the order in the file: the key goes in first, as F5 for
    // place 4, and the other values are added behind it.
    MacroRecord::give_key(keyless, 4);
    written.to_json(keyless);
    EXPECT_EQ(keyless.dump(), R"({"key":"F5","name":"CQ","text":"CQ DE {MYCALL}","completes_qso":true})");
    // Even a key of the wrong kind counts as present and stays 7, although from_json would read it
    // as empty.
    Json kept = {{"key", 7}};
    MacroRecord::give_key(kept, 0);
    EXPECT_EQ(kept.dump(), R"({"key":7})");
}

// Each write changes its own key only: the other keys, their order and the
// kind of every value stay as they were; a missing key or section goes last.
TEST(StationSettings, OneKeyWritesLeaveTheRestOfTheTree)
{
    // A fresh tree for each use, parsed from text. The values 1.0 and 2.0 are there because a
    // careless rewrite would turn them into 1 and 2, which the comparison of the dumps would show.
    const auto tree = [] {
        return Json::parse(R"({"station_callsign":"JA1XYZ","qso":{"sent":"001","sent_fixed":true,"x":1.0},)"
                           R"("ui":{"direct_auto_tx":true,"direct_idle_seconds":2,"wheel_reverse":false,"z":2.0},)"
                           R"("advanced":{"rit_step_hz":1,"mark_hz":2125},"macro_template":"N","version":"1"})");
    };
    // A row gives the written text before and after the change. For the idle time,
    // "direct_idle_seconds":2 becomes "direct_idle_seconds":7, and the rest of the dump has to
    // match character for character.
    const struct {
        const char *name;
        std::function<void(Json &)> write;
        const char *before;
        const char *after;
    } cases[] = {
        {"auto start", [](Json &t) { DirectTxSettings::store_auto_tx(t, false); },
         R"("direct_auto_tx":true)", R"("direct_auto_tx":false)"},
        {"idle time", [](Json &t) { DirectTxSettings::store_idle_seconds(t, 7); },
         R"("direct_idle_seconds":2)", R"("direct_idle_seconds":7)"},
        {"wheel direction", [](Json &t) { ControlPreferences::store_wheel_reverse(t, true); },
         R"("wheel_reverse":false)", R"("wheel_reverse":true)"},
        {"RIT step", [](Json &t) { RitSettings::store_step(t, 50); }, R"("rit_step_hz":1)", R"("rit_step_hz":50)"},
        {"station call", [](Json &t) { StationIdentity::store_callsign(t, QStringLiteral("JH1ABC")); },
         R"("station_callsign":"JA1XYZ")", R"("station_callsign":"JH1ABC")"},
        {"macro template", [](Json &t) { MacroSettings::store_template(t, QStringLiteral("C")); },
         R"("macro_template":"N")", R"("macro_template":"C")"},
        {"sent exchange",
         [](Json &t) {
             // The text and its switch belong together, so store_sent writes both keys in one
             // call.
             QsoOptions q;
             q.sent = QStringLiteral("25");
             q.sent_fixed = false;
             q.store_sent(t);
         },
         R"("sent":"001","sent_fixed":true)", R"("sent":"25","sent_fixed":false)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Json t = tree();
        c.write(t);
        // The expected text is the untouched dump with one piece exchanged, so a moved key or a
        // changed number kind anywhere else makes the comparison fail.
        std::string expected = tree().dump();
        const auto at = expected.find(c.before);
        // Without this a mistyped piece would not be found, and the replacement below would have
        // no valid position.
        ASSERT_NE(at, std::string::npos);
        expected.replace(at, std::strlen(c.before), c.after);
        EXPECT_EQ(t.dump(), expected);
    }

    // Missing keys and sections are added last.
    Json empty = Json::object();
    DirectTxSettings::store_idle_seconds(empty, 3);
    DirectTxSettings::store_auto_tx(empty, false);
    ControlPreferences::store_wheel_reverse(empty, true);
    RitSettings::store_step(empty, 10);
    StationIdentity::store_callsign(empty, QStringLiteral("JA1XYZ"));
    EXPECT_EQ(empty.dump(), R"({"ui":{"direct_idle_seconds":3,"direct_auto_tx":false,"wheel_reverse":true},)"
                            R"("advanced":{"rit_step_hz":10},"station_callsign":"JA1XYZ"})");

    // The template and the exchange make a tree or a `qso` that is not a
    // map into one; a `qso` replaced keeps its place.
    Json not_a_tree = Json::array();
    MacroSettings::store_template(not_a_tree, QStringLiteral("N"));
    QsoOptions {}.store_sent(not_a_tree);
    EXPECT_EQ(not_a_tree.dump(), R"({"macro_template":"N","qso":{"sent":"001","sent_fixed":true}})");
    // The text "x" is replaced by a map in the same place, so qso still stands before ui in the
    // dump.
    Json broken_qso = Json::parse(R"({"qso":"x","ui":{}})");
    QsoOptions {}.store_sent(broken_qso);
    EXPECT_EQ(broken_qso.dump(), R"({"qso":{"sent":"001","sent_fixed":true},"ui":{}})");
}

TEST(StationSettings, StoresAndRemovesTheMacroColours)
{
    // The colours lie between two other keys, and z is a fraction, so the text shows whether a
    // write moves a neighbour or changes its kind.
    const std::string stored = R"({"ui":{"a":1,"macro_colors":{"selected":2},"z":2.0},"version":"1"})";
    Json tree = Json::parse(stored);
    // The previous value is copied out before the change, so it can serve to undo it. An optional
    // with a value writes that value, and an empty one removes the key.
    const std::optional<Json> previous = StoredMacroColors::of(tree).value;
    StoredMacroColors::store(tree, Json {{"selected", 0}});
    EXPECT_EQ(tree.dump(), R"({"ui":{"a":1,"macro_colors":{"selected":0},"z":2.0},"version":"1"})");
    // Putting the old value back must give the original text exactly, which holds because the key
    // kept its place during the first write.
    StoredMacroColors::store(tree, previous);
    EXPECT_EQ(tree.dump(), stored);

    const std::string without = R"({"ui":{"a":1},"version":"1"})";
    Json other = Json::parse(without);
    const std::optional<Json> none = StoredMacroColors::of(other).value;
    // The undo below depends on this: had the missing key been read as a null value, storing it
    // would leave macro_colors behind as null.
    ASSERT_FALSE(none);
    StoredMacroColors::store(other, Json {{"selected", 1}});
    EXPECT_EQ(other.dump(), R"({"ui":{"a":1,"macro_colors":{"selected":1}},"version":"1"})");
    // The empty optional takes the key out again instead of writing null, so the file looks as if
    // nothing had been tried.
    StoredMacroColors::store(other, none);
    EXPECT_EQ(other.dump(), without);

    // A `ui` or a tree that is not a map becomes one.
    for (Json broken : {Json::parse(R"({"ui":5})"), Json(3)}) {
        StoredMacroColors::store(broken, Json {{"selected", 1}});
        EXPECT_EQ(broken.dump(), R"({"ui":{"macro_colors":{"selected":1}}})");
    }
}

// A calibration is compared with these sections later, so they are handed over unfiltered: the
// model 7 stays a number although RadioSettings would read it as empty.
TEST(StationSettings, KeepsTheSectionsACalibrationIsCheckedAgainst)
{
    // A missing section and one of the wrong kind both give an empty map, so code that compares
    // the sections can look up keys in the result without testing its kind first.
    const struct {
        const char *name;
        Json tree;
        Json audio, radio;
    } cases[] = {
        {"empty tree", Json::object(), Json::object(), Json::object()},
        {"not a tree", Json(5), Json::object(), Json::object()},
        {"sections of the wrong kind", Json {{"audio", "x"}, {"radio", nullptr}}, Json::object(), Json::object()},
        {"as stored",
         Json {{"audio", {{"output_device", 3}, {"alc_calibration", {{"onset", 40}}}}}, {"radio", {{"model", 7}}}},
         Json {{"output_device", 3}, {"alc_calibration", {{"onset", 40}}}}, Json {{"model", 7}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const CalibrationSections s = CalibrationSections::of(c.tree);
        EXPECT_EQ(s.audio, c.audio);
        EXPECT_EQ(s.radio, c.radio);
    }
}

TEST(StationSettings, ReadsTheProfileName)
{
    // A name has to be a text; the number 3 reads as empty here. checked_profile_names further
    // down does write out a whole number, so the two functions can give different names for one
    // record.
    const struct {
        const char *name;
        Json record;
        const char *expected;
    } cases[] = {
        {"named", Json {{"name", "CONTEST"}}, "CONTEST"},
        {"no name", Json::object(), ""},
        {"name of the wrong kind", Json {{"name", 3}}, ""},
        {"not a record", Json("CONTEST"), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stored_profile_name(c.record), QString::fromUtf8(c.expected));
    }
}

// The operating window's preferences in `ui`: each value falls back to its
// default unless stored with its kind, the squelch level is kept within 0-10,
// and the View menu's entries are ticked only for whole numbers.
TEST(StationSettings, ReadsTheWindowPreferences)
{
    using Tones = std::optional<std::pair<double, double>>;
    using Whole = std::optional<std::int64_t>;
    // The font size and the QSO count appear twice. font and latest have a default for drawing the
    // window, while font_whole and latest_whole stay empty unless a whole number was stored, so
    // that a menu does not tick an entry the user has not chosen.
    const struct {
        const char *name;
        Json tree;
        std::int64_t gain, sq;
        const char *display;
        std::int64_t ignore;
        bool auto_get, cq_only, auto_log, clear_on_frequency;
        std::int64_t font, latest;
        Whole font_whole, latest_whole;
        Tones tones;
    } cases[] = {
        {"empty tree", Json::object(), 0, 4, "buffered", 0, true, true, false, true, 12, 4, {}, {}, {}},
        {"ui of the wrong kind",
         Json{{"ui", "big"}},
         0,
         4,
         "buffered",
         0,
         true,
         true,
         false,
         true,
         12,
         4,
         {},
         {},
         {}},
        {"values as stored",
         Json{{"ui",
               {{"spectrum_gain_db", -12},
                {"decode_sq", 7},
                {"decode_display_mode", "live"},
                {"decode_ignore_chars", 3},
                {"auto_get_call", false},
                {"cq_only", false},
                {"auto_log", true},
                {"clear_on_frequency", false},
                {"rx_card_font_size", 16},
                {"latest_qso_count", 8},
                {"rx_tones", {1275, 1445.5}}}}},
         -12, 7, "live", 3, false, false, true, false, 16, 8, 16, 8, Tones({1275.0, 1445.5})},
        {"values of the wrong kind",
         Json{{"ui",
               {{"spectrum_gain_db", 3.5},
                {"decode_sq", "7"},
                {"decode_display_mode", 1},
                {"decode_ignore_chars", true},
                {"auto_get_call", 0},
                {"cq_only", "no"},
                {"auto_log", 1},
                {"clear_on_frequency", nullptr},
                {"rx_card_font_size", 14.0},
                {"latest_qso_count", "6"},
                {"rx_tones", {"1275", 1445}}}}},
         0,
         4,
         "buffered",
         0,
         true,
         true,
         false,
         true,
         12,
         4,
         {},
         {},
         {}},
        {"squelch out of range",
         Json{{"ui", {{"decode_sq", 11}}}},
         0,
         10,
         "buffered",
         0,
         true,
         true,
         false,
         true,
         12,
         4,
         {},
         {},
         {}},
        {"squelch below off",
         Json{{"ui", {{"decode_sq", -3}}}},
         0,
         0,
         "buffered",
         0,
         true,
         true,
         false,
         true,
         12,
         4,
         {},
         {},
         {}},
        {"other whole numbers kept as stored",
         Json{{"ui", {{"decode_ignore_chars", 25}, {"rx_card_font_size", 0}, {"latest_qso_count", -1}}}},
         0,
         4,
         "buffered",
         25,
         true,
         true,
         false,
         true,
         0,
         -1,
         0,
         -1,
         {}},
        {"unknown display mode kept",
         Json{{"ui", {{"decode_display_mode", "scroll"}}}},
         0,
         4,
         "scroll",
         0,
         true,
         true,
         false,
         true,
         12,
         4,
         {},
         {},
         {}},
        {"tones of the wrong length",
         Json{{"ui", {{"rx_tones", {1275, 1445, 1615}}}}},
         0,
         4,
         "buffered",
         0,
         true,
         true,
         false,
         true,
         12,
         4,
         {},
         {},
         {}},
        {"tones not a list",
         Json{{"ui", {{"rx_tones", {{"mark", 1275}}}}}},
         0,
         4,
         "buffered",
         0,
         true,
         true,
         false,
         true,
         12,
         4,
         {},
         {},
         {}},
    };
    // Traced on the rows: a squelch of 11 becomes 10 and -3 becomes 0, but the text "7" gives the
    // default 4. The font size 14.0 is a fraction, so it reads as 12 and ticks nothing. Other
    // whole numbers pass without a limit, even a size of 0 and a count of -1, so code that uses
    // them has to cope with such values.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const UiPreferences u = UiPreferences::of(c.tree);
        EXPECT_EQ(u.spectrum_gain_db, c.gain);
        EXPECT_EQ(u.decode_sq, c.sq);
        EXPECT_EQ(u.decode_display_mode, QString::fromUtf8(c.display));
        // Just the exact text for buffered display counts. An unknown mode such as scroll is kept
        // as text and then behaves as not buffered, while a missing one does read as buffered.
        EXPECT_EQ(u.buffered_display(), QString::fromUtf8(c.display) == UiPreferences::BUFFERED);
        EXPECT_EQ(u.decode_ignore_chars, c.ignore);
        EXPECT_EQ(u.auto_get_call, c.auto_get);
        EXPECT_EQ(u.cq_only, c.cq_only);
        EXPECT_EQ(u.auto_log, c.auto_log);
        EXPECT_EQ(u.clear_on_frequency, c.clear_on_frequency);
        EXPECT_EQ(u.rx_card_font_size, c.font);
        EXPECT_EQ(u.latest_qso_count, c.latest);
        EXPECT_EQ(u.rx_card_font_size_whole, c.font_whole);
        EXPECT_EQ(u.latest_qso_count_whole, c.latest_whole);
        // Two numbers are required, whole or not: 1275 and 1445.5 are taken. Three numbers, a text
        // among them or a map give no tones at all rather than a part of them.
        EXPECT_EQ(u.rx_tones, c.tones);
    }
}

// The shift as the receive panel first shows it is the stored text only; the
// View menu ticks a spectrum width only when it is a whole number.
TEST(StationSettings, ReadsTheShiftTextAndTheWholeSpectrumWidth)
{
    // A shift stored as the number 200 still shows 170, since shift_text takes a text alone; the
    // text "425" is shown as it is. The width 2000 is whole and can be ticked, but 1500.0 is
    // stored as a fraction and cannot, although its value is whole.
    const struct {
        const char *name;
        Json tree;
        const char *shift_text;
        std::optional<std::int64_t> width;
    } cases[] = {
        {"empty tree", Json::object(), "170", std::nullopt},
        {"numbers as a new file holds them",
         Json{{"advanced", {{"shift_hz", 200}, {"spectrum_width_hz", 2000}}}}, "170", 2000},
        {"shift stored as text", Json{{"advanced", {{"shift_hz", "425"}, {"spectrum_width_hz", 1500.0}}}},
         "425", std::nullopt},
        {"wrong kinds", Json{{"advanced", {{"shift_hz", true}, {"spectrum_width_hz", "1000"}}}}, "170",
         std::nullopt},
        {"advanced of the wrong kind", Json{{"advanced", 170}}, "170", std::nullopt},
    };
    // These two members exist beside shift_hz and spectrum_width_hz, which read numbers. Replacing
    // one by the other would change what the panel and the menu show for the same file.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ToneSettings t = ToneSettings::of(c.tree);
        EXPECT_EQ(t.shift_text, QString::fromUtf8(c.shift_text));
        EXPECT_EQ(t.spectrum_width_whole, c.width);
    }
}

// The SENT exchange, Auto CQ, the backup counters and the choices at the top
// of the tree, each read with its own tolerance.
TEST(StationSettings, ReadsTheQsoAutoCqBackupAndTopLevelChoices)
{
    // The backup counts are read more generously than the others. The text " 3 " gives 3 and 2.9
    // is cut to 2, while an Auto CQ count of 3.5 falls back to 10. After the conversion the period
    // is at least 1, so 0 and "-4" both give 1, and the pending count is at least 0, so -5 gives
    // 0. The text "often" gives the default 30.
    const struct {
        const char *name;
        Json tree;
        const char *sent;
        bool sent_fixed;
        std::int64_t count, interval;
        bool on_exit, every_enabled;
        std::int64_t every_count, pending;
        std::int64_t active;
        const char *macro_template;
    } cases[] = {
        {"empty tree", Json::object(), "001", true, 10, 7, true, false, 30, 0, 0, ""},
        {"not a tree", Json::array({1}), "001", true, 10, 7, true, false, 30, 0, 0, ""},
        {"sections of the wrong kind",
         Json{{"qso", "599"},
              {"auto_cq", 3},
              {"backup", true},
              {"active_profile", "2"},
              {"macro_template", 1}},
         "001", true, 10, 7, true, false, 30, 0, 0, ""},
        {"values as stored",
         Json{{"qso", {{"sent", "25"}, {"sent_fixed", false}}},
              {"auto_cq", {{"count", 3}, {"interval_seconds", 12}}},
              {"backup",
               {{"on_exit", false}, {"every_enabled", true}, {"every_count", 5}, {"pending_qsos", 4}}},
              {"active_profile", 2},
              {"macro_template", "CQ WW RTTY DXコンテスト"}},
         "25", false, 3, 12, false, true, 5, 4, 2, "CQ WW RTTY DXコンテスト"},
        {"values of the wrong kind",
         Json{{"qso", {{"sent", 25}, {"sent_fixed", "yes"}}},
              {"auto_cq", {{"count", 3.5}, {"interval_seconds", "12"}}},
              {"backup",
               {{"on_exit", 0}, {"every_enabled", 1}, {"every_count", "often"}, {"pending_qsos", nullptr}}},
              {"active_profile", 1.0}},
         "001", true, 10, 7, true, false, 30, 0, 0, ""},
        {"backup counts converted to whole numbers",
         Json{{"backup", {{"every_enabled", true}, {"every_count", " 3 "}, {"pending_qsos", 2.9}}}}, "001",
         true, 10, 7, true, true, 3, 2, 0, ""},
        {"backup counts out of range",
         Json{{"backup", {{"every_count", 0}, {"pending_qsos", -5}}}, {"active_profile", -1}}, "001", true,
         10, 7, true, false, 1, 0, -1, ""},
        {"negative period", Json{{"backup", {{"every_count", "-4"}}}}, "001", true, 10, 7, true, false, 1, 0,
         0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QsoOptions q = QsoOptions::of(c.tree);
        EXPECT_EQ(q.sent, QString::fromUtf8(c.sent));
        EXPECT_EQ(q.sent_fixed, c.sent_fixed);
        const AutoCqSettings a = AutoCqSettings::of(c.tree);
        EXPECT_EQ(a.count, c.count);
        EXPECT_EQ(a.interval_seconds, c.interval);
        const BackupPreferences b = BackupPreferences::of(c.tree);
        EXPECT_EQ(b.on_exit, c.on_exit);
        EXPECT_EQ(b.every_enabled, c.every_enabled);
        EXPECT_EQ(b.every_count, c.every_count);
        EXPECT_EQ(b.pending_qsos, c.pending);
        // number is the plain reading of the active profile: 1.0 and "2" give 0 here, whereas
        // index in the same record is empty for a wrong kind. A stored -1 is kept by both.
        EXPECT_EQ(ActiveProfile::of(c.tree).number, c.active);
        // The template name is compared as text with the one contest template; a missing name or
        // one of the wrong kind makes this false.
        EXPECT_EQ(MacroSettings::of(c.tree).cqww(), QString::fromUtf8(c.macro_template) == CQWW_TEMPLATE_NAME);
    }
}

// The new records' defaults are the defaults a new settings file is written
// with.
TEST(StationSettings, WindowPreferenceDefaultsAgreeWithANewSettingsFile)
{
    // The fresh record holds the member initialisers, and the tree goes through the tolerant
    // reading, so both ways of getting a default are compared.
    const Json tree = default_config();
    const UiPreferences u = UiPreferences::of(tree);
    const UiPreferences fresh;
    EXPECT_EQ(u.spectrum_gain_db, fresh.spectrum_gain_db);
    EXPECT_EQ(u.decode_sq, fresh.decode_sq);
    EXPECT_EQ(u.decode_display_mode, fresh.decode_display_mode);
    EXPECT_EQ(u.decode_ignore_chars, fresh.decode_ignore_chars);
    EXPECT_EQ(u.auto_get_call, fresh.auto_get_call);
    EXPECT_EQ(u.cq_only, fresh.cq_only);
    EXPECT_EQ(u.auto_log, fresh.auto_log);
    EXPECT_EQ(u.clear_on_frequency, fresh.clear_on_frequency);
    EXPECT_EQ(u.rx_card_font_size, fresh.rx_card_font_size);
    EXPECT_EQ(u.latest_qso_count, fresh.latest_qso_count);
    // A new file holds no tuned tones that read differently from those of a fresh record, so the
    // first start begins with the same tones either way.
    EXPECT_EQ(u.rx_tones, fresh.rx_tones);
    EXPECT_EQ(QsoOptions::of(tree).sent, QsoOptions().sent);
    EXPECT_EQ(QsoOptions::of(tree).sent_fixed, QsoOptions().sent_fixed);
    EXPECT_EQ(AutoCqSettings::of(tree).count, AutoCqSettings().count);
    EXPECT_EQ(AutoCqSettings::of(tree).interval_seconds, AutoCqSettings().interval_seconds);
    const BackupPreferences b = BackupPreferences::of(tree);
    EXPECT_EQ(b.on_exit, BackupPreferences().on_exit);
    EXPECT_EQ(b.every_enabled, BackupPreferences().every_enabled);
    EXPECT_EQ(b.every_count, BackupPreferences().every_count);
    EXPECT_EQ(b.pending_qsos, BackupPreferences().pending_qsos);
    EXPECT_EQ(ActiveProfile::of(tree).number, ActiveProfile().number);
    // This member is set just for a width stored as a whole number. A new file must therefore not
    // hold 1000.0, or the menu would start without a tick.
    EXPECT_EQ(ToneSettings::of(tree).spectrum_width_whole, std::int64_t(ToneSettings().spectrum_width_hz));
}

// A one-key write changes that key only: the file's other keys keep their
// values and order (the written text is compared), a key already there keeps
// its place, a new one goes last, and the value has the kind the window wrote.
TEST(StationSettings, OneKeyWritesLeaveTheRestOfTheFileAsItWas)
{
    // The tree is uneven on purpose: spectrum_width_hz is a fraction, sent_fixed and count are
    // missing, and note is a key no record knows. A write that tidied up any of these would show.
    const Json before = Json::parse(R"({"ui": {"language": "ja", "auto_log": false, "decode_sq": 4},
        "advanced": {"spectrum_width_hz": 1000.5, "shift_hz": 170}, "qso": {"note": 1, "sent": "001"},
        "auto_cq": {"interval_seconds": 7}, "backup": {"on_exit": true, "pending_qsos": 3},
        "station_callsign": "JA1XYZ", "active_profile": 0})");
    // after holds just the section or top-level key that changes; the loop below lays it over the
    // original tree to get the full expectation.
    const struct {
        const char *name;
        std::function<void(Json &)> write;
        const char *after;
    } cases[] = {
        {"switch", [](Json &t) { UiPreferences::put_flag(t, UiPreferences::AUTO_LOG, true); },
         R"({"ui": {"language": "ja", "auto_log": true, "decode_sq": 4}})"},
        {"new switch goes last", [](Json &t) { UiPreferences::put_flag(t, UiPreferences::CQ_ONLY, false); },
         R"({"ui": {"language": "ja", "auto_log": false, "decode_sq": 4, "cq_only": false}})"},
        {"whole number", [](Json &t) { UiPreferences::put_whole(t, UiPreferences::DECODE_SQ, 9); },
         R"({"ui": {"language": "ja", "auto_log": false, "decode_sq": 9}})"},
        {"text", [](Json &t) { UiPreferences::put_text(t, UiPreferences::LANGUAGE, QStringLiteral("en")); },
         R"({"ui": {"language": "en", "auto_log": false, "decode_sq": 4}})"},
        {"tuned tones", [](Json &t) { UiPreferences::store_rx_tones(t, 1275, 1445.5); },
         R"({"ui": {"language": "ja", "auto_log": false, "decode_sq": 4, "rx_tones": [1275.0, 1445.5]}})"},
        {"time zone", [](Json &t) { UiPreferences::store_time_zone(t, UiPreferences::UTC); },
         R"({"ui": {"language": "ja", "auto_log": false, "decode_sq": 4, "time_zone": "UTC"}})"},
        {"spectrum width: a fraction becomes whole",
         [](Json &t) { ToneSettings::store_spectrum_width(t, 2000); },
         R"({"advanced": {"spectrum_width_hz": 2000, "shift_hz": 170}})"},
        {"SENT and its switch",
         [](Json &t) {
             // sent exists and is changed in its place behind note, while the missing sent_fixed
             // goes to the end of the section.
             QsoOptions{QStringLiteral("002"), false}.store(t);
         },
         R"({"qso": {"note": 1, "sent": "002", "sent_fixed": false}})"},
        {"Auto CQ",
         [](Json &t) {
             // The record names count first, but the file already has interval_seconds. So 12 goes
             // into the existing place and the count of 3 follows behind it.
             AutoCqSettings{3, 12}.store(t);
         },
         R"({"auto_cq": {"interval_seconds": 12, "count": 3}})"},
        {"pending count", [](Json &t) { BackupPreferences::store_pending_qsos(t, 0); },
         R"({"backup": {"on_exit": true, "pending_qsos": 0}})"},
        {"callsign", [](Json &t) { StationIdentity::store_callsign(t, QStringLiteral("JH1ABC")); },
         R"({"station_callsign": "JH1ABC"})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Json tree = before;
        c.write(tree);
        Json expected = before;
        const Json changed = Json::parse(c.after);
        // Assigning to an existing key keeps its place at the top level, so the expected tree has
        // its sections in the original order.
        for (const auto &[key, value] : changed.items())
            expected[key] = value;
        // The written texts are compared because they also show the order of the keys and tell
        // 2000 from 2000.0. The width row relies on that: 1000.5 was a fraction, and the new value
        // is written whole.
        EXPECT_EQ(tree.dump(2), expected.dump(2));
    }
}

// Values written and then put back leave the section as it was; a key that
// was missing goes again.
TEST(StationSettings, WritesThatArePutBackLeaveTheSectionAsItWas)
{
    const Json before =
        Json::parse(R"({"ui": {"time_zone": "JST", "decode_ignore_chars": 2, "language": "ja"}})");
    const Json without = Json::parse(R"({"ui": {"language": "ja"}})");
    // The first row changes a value that exists, between two other keys; the second adds one that
    // does not. Both go through the same two calls, so the caller need not know which case it has.
    const struct {
        const char *name;
        Json tree;
        const char *key;
        Json value;
    } cases[] = {
        {"stored value put back", before, UiPreferences::DECODE_IGNORE_CHARS, 5},
        {"missing key removed again", without, UiPreferences::DECODE_DISPLAY_MODE, "live"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Json tree = c.tree;
        // The returned value has to tell put_back whether the key was there before. It is passed
        // on unchanged; a value rebuilt by the caller could turn a missing key into a stored one.
        const Json old = UiPreferences::replace(tree, c.key, c.value);
        EXPECT_EQ(tree["ui"][c.key], c.value);
        UiPreferences::put_back(tree, c.key, old);
        // Comparing the texts also proves the place: removing and adding the key again would have
        // moved decode_ignore_chars behind language.
        EXPECT_EQ(tree.dump(2), c.tree.dump(2));
    }
    for (const Json &tree_before : {before, without}) {
        Json tree = tree_before;
        // The time zone has its own pair of functions with an optional for the old value, where an
        // empty optional stands for a missing key.
        const std::optional<Json> old = UiPreferences::store_time_zone(tree, UiPreferences::UTC);
        EXPECT_TRUE(UiPreferences::of(tree).utc());
        UiPreferences::restore_time_zone(tree, old);
        EXPECT_EQ(tree.dump(2), tree_before.dump(2));
    }
    // A time zone stored as null is put back as null, not removed.
    Json null_zone = Json::parse(R"({"ui": {"time_zone": null, "language": "ja"}})");
    // The inner call runs first, because arguments are evaluated before the function starts. It
    // writes UTC and returns the old null, which the outer call then puts back.
    UiPreferences::restore_time_zone(null_zone,
                                     UiPreferences::store_time_zone(null_zone, UiPreferences::UTC));
    EXPECT_EQ(null_zone, Json::parse(R"({"ui": {"time_zone": null, "language": "ja"}})"));
}

// Removing the tuned tones touches nothing else, and reports whether there
// were any.
TEST(StationSettings, DropsTheTunedTones)
{
    Json tree = Json::parse(R"({"ui": {"rx_tones": [1275, 1445], "language": "ja"}, "radio": {}})");
    // The result is true the first time and false the second, when the key is already gone, so a
    // caller can skip saving if nothing changed.
    EXPECT_TRUE(UiPreferences::drop_rx_tones(tree));
    EXPECT_EQ(tree.dump(2), Json::parse(R"({"ui": {"language": "ja"}, "radio": {}})").dump(2));
    EXPECT_FALSE(UiPreferences::drop_rx_tones(tree));
    // A ui that is a text has no tones to remove. It is left as it is and not replaced by a map,
    // since a removal has no reason to create a section.
    Json not_a_map = Json{{"ui", "x"}};
    EXPECT_FALSE(UiPreferences::drop_rx_tones(not_a_map));
    EXPECT_EQ(not_a_map, (Json{{"ui", "x"}}));
}

// Where the section is missing, a one-key write creates it; the time zone and
// the pending count also replace a section that is not a map, while the other
// writes refuse one, as indexing such a section always has (the loader keeps
// every section a map, so the window never meets one).
TEST(StationSettings, OneKeyWritesIntoAMissingOrBrokenSection)
{
    // replaces_broken separates two groups of writes. The time zone and the pending count turn a
    // section that is a number into a map; the other four throw on it. Code that calls those four
    // must make sure beforehand that the section is a map.
    const struct {
        const char *name;
        std::function<void(Json &)> write;
        const char *section;
        Json value;
        bool replaces_broken;
    } cases[] = {
        {"switch", [](Json &t) { UiPreferences::put_flag(t, UiPreferences::AUTO_GET_CALL, false); }, "ui",
         Json{{"auto_get_call", false}}, false},
        {"time zone", [](Json &t) { UiPreferences::store_time_zone(t, UiPreferences::UTC); }, "ui",
         Json{{"time_zone", "UTC"}}, true},
        {"spectrum width", [](Json &t) { ToneSettings::store_spectrum_width(t, 500); }, "advanced",
         Json{{"spectrum_width_hz", 500}}, false},
        {"SENT", [](Json &t) { QsoOptions().store(t); }, "qso", Json{{"sent", "001"}, {"sent_fixed", true}},
         false},
        {"Auto CQ", [](Json &t) { AutoCqSettings().store(t); }, "auto_cq",
         Json{{"count", 10}, {"interval_seconds", 7}}, false},
        {"pending count", [](Json &t) { BackupPreferences::store_pending_qsos(t, 1); }, "backup",
         Json{{"pending_qsos", 1}}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Json missing = Json{{"other", 1}};
        c.write(missing);
        // The new section comes after the key that was there and holds nothing but the values
        // written, so a one-key write does not fill in the remaining defaults.
        EXPECT_EQ(missing, (Json{{"other", 1}, {c.section, c.value}}));
        Json broken = Json{{c.section, 5}};
        if (c.replaces_broken) {
            c.write(broken);
            EXPECT_EQ(broken, (Json{{c.section, c.value}}));
        } else {
            // A number cannot be indexed by a key, and the JSON library reports that with a
            // type_error that the write passes on to its caller.
            EXPECT_THROW(c.write(broken), nlohmann::json::type_error);
        }
    }
}

// Writing a whole record and reading it back gives the record.
TEST(StationSettings, WindowRecordsRoundTrip)
{
    // The values differ from the defaults, so a member that was not written, or not read back,
    // would show up as its default.
    UiPreferences u;
    u.time_zone = UiPreferences::UTC;
    u.decode_sq = 0;
    u.decode_display_mode = UiPreferences::LIVE;
    u.auto_log = true;
    u.latest_qso_count = 10;
    u.rx_tones = std::pair{1275.0, 1445.0};
    // A key that UiPreferences does not know stands first and must still be first after the write.
    Json ui = {{"ry_mode_link", true}};
    u.to_json(ui);
    EXPECT_EQ(ui.begin().key(), "ry_mode_link");
    const UiPreferences back = UiPreferences::from_json(ui);
    EXPECT_TRUE(back.utc());
    EXPECT_EQ(back.decode_sq, 0);
    EXPECT_FALSE(back.buffered_display());
    EXPECT_TRUE(back.auto_log);
    // The count was written as a whole number, so the strict reading used for the menu finds it as
    // well.
    EXPECT_EQ(back.latest_qso_count_whole, 10);
    EXPECT_EQ(back.rx_tones, u.rx_tones);

    // The section is a number before the write; to_json turns it into a map, unlike the one-key
    // store() in the test above, which throws for it.
    Json qso = 3;
    QsoOptions{QStringLiteral("100"), false}.to_json(qso);
    EXPECT_EQ(qso, (Json{{"sent", "100"}, {"sent_fixed", false}}));
    Json auto_cq = Json::object();
    AutoCqSettings{5, 30}.to_json(auto_cq);
    EXPECT_EQ(AutoCqSettings::from_json(auto_cq).interval_seconds, 30);
    // The stored 12 is replaced by 30, the default in a record that was not read from this section
    // first. To change one member and keep the others, read the record with from_json, alter it
    // and then write it.
    Json backup = {{"every_count", 12}};
    BackupPreferences b;
    b.every_enabled = true;
    b.pending_qsos = 6;
    b.to_json(backup);
    EXPECT_EQ(backup,
              (Json{{"every_count", 30}, {"on_exit", true}, {"every_enabled", true}, {"pending_qsos", 6}}));
}

// The few-key writes change only the keys they name: every other key keeps
// its value and place, new keys follow in the order named, and a number
// keeps the kind it is given. The dump is what the settings file holds.
TEST(StationSettings, FewKeyWritesKeepTheRestOfTheSection)
{
    // A device as the program lists it, with four texts. It is written into the section as a
    // whole, so its inner order also shows in the dump.
    const Json device = {{"backend", "ALSA"}, {"id", "ALSA:3:USB"}, {"kind", "output"}, {"name", "USB"}};
    // Sections are passed in directly here, without the tree around them, because the same writes
    // serve the active section and the one inside a profile. A null section becomes a map on the
    // first write.
    const struct {
        const char *name;
        Json section;
        std::function<void(Json &)> write;
        const char *dump;
    } cases[] = {
        {"transmit method over a stored one",
         Json {{"model", "IC-7300"}, {"tx_method", "afsk"}, {"ptt", "CAT"}},
         [](Json &s) { RadioSettings::store_tx_method(s, true); },
         R"({"model":"IC-7300","tx_method":"fsk","ptt":"CAT"})"},
        {"transmit method into a null section", Json(),
         [](Json &s) { RadioSettings::store_tx_method(s, false); }, R"({"tx_method":"afsk"})"},
        {"input side", Json {{"input_device", "UNSET"}, {"sample_rate", 48000}, {"rx_gain", 1}},
         [](Json &s) { AudioSettings::store_input(s, Json(2), 0.25); },
         R"({"input_device":2,"sample_rate":48000,"rx_gain":0.25})"},
        {"output side added at the end", Json {{"rx_gain", 0.5}},
         [&](Json &s) { AudioSettings::store_output(s, device, 0.35); },
         R"({"rx_gain":0.5,"output_device":{"backend":"ALSA","id":"ALSA:3:USB","kind":"output",)"
         R"("name":"USB"},"tx_gain":0.35})"},
        {"both sides in a profile's order", Json::object(),
         [](Json &s) { AudioSettings::store_devices(s, Json("UNSET"), 0.5, Json("AUTO"), 1.0); },
         R"({"input_device":"UNSET","output_device":"AUTO","rx_gain":0.5,"tx_gain":1.0})"},
        {"both sides over stored ones",
         Json {{"tx_gain", 0.1}, {"secondary", {{"enabled", false}}}, {"input_device", 1}},
         [](Json &s) { AudioSettings::store_devices(s, Json(4), 0.5, Json(5), 0.75); },
         R"({"tx_gain":0.75,"secondary":{"enabled":false},"input_device":4,"output_device":5,)"
         R"("rx_gain":0.5})"},
        {"secondary output", Json {{"secondary", 1}, {"tx_gain", 0.2}},
         [](Json &s) { AudioSettings::store_secondary(s, Json {{"enabled", true}}); },
         R"({"secondary":{"enabled":true},"tx_gain":0.2})"},
        {"ALC calibration", Json {{"tx_gain", 0.2}},
         [](Json &s) { AudioSettings::store_alc_calibration(s, Json {{"onset", 40}}); },
         R"({"tx_gain":0.2,"alc_calibration":{"onset":40}})"},
        {"a new profile's devices",
         Json {{"input_device", 3}, {"alc_calibration", {{"onset", 40}}}, {"tx_gain", 0.2}},
         [](Json &s) { AudioSettings::reset_devices(s); },
         R"({"input_device":"UNSET","tx_gain":0.2,"output_device":"UNSET"})"},
        {"keying port", Json {{"port", "RADIO"}, {"line", "RTS"}},
         [](Json &s) { FskSettings::store_port(s, QString()); }, R"({"port":"","line":"RTS"})"},
        {"data mode over a stored one", Json {{"data_mode", 4}, {"rtty_baud", 45.45}},
         [](Json &s) { ToneSettings::store_data_mode(s, QStringLiteral("USB-D")); },
         R"({"data_mode":"USB-D","rtty_baud":45.45})"},
        {"data mode into a null section", Json(),
         [](Json &s) { ToneSettings::store_data_mode(s, QStringLiteral("LSB")); }, R"({"data_mode":"LSB"})"},
        {"profile name over a stored one", Json {{"radio", Json::object()}, {"name", 3}},
         [](Json &s) { store_profile_name(s, QStringLiteral("Contest")); },
         R"({"radio":{},"name":"Contest"})"},
        {"profile name added at the end", Json {{"audio", {{"rx_gain", 0.5}}}},
         [](Json &s) { store_profile_name(s, QStringLiteral("Profile2")); },
         R"({"audio":{"rx_gain":0.5},"name":"Profile2"})"},
        {"profile name into a null record", Json(),
         [](Json &s) { store_profile_name(s, QStringLiteral("Profile1")); }, R"({"name":"Profile1"})"},
        {"FSK mode copied as stored", Json {{"fsk_mode", "RTTY"}, {"model", "FT-991"}},
         [](Json &s) { FskSettings::copy_mode_to_radio(Json {{"mode", 7}}, s); },
         R"({"fsk_mode":7,"model":"FT-991"})"},
        {"FSK mode missing copies RTTY", Json {{"model", "FT-991"}},
         [](Json &s) { FskSettings::copy_mode_to_radio(Json {{"port", "COM3"}}, s); },
         R"({"model":"FT-991","fsk_mode":"RTTY"})"},
    };
    // Some rows traced: store_devices adds its keys in the order input, output, rx_gain, tx_gain,
    // but in the row with stored keys tx_gain and input_device keep their places and just the two
    // missing ones are added. reset_devices sets both devices to UNSET and removes the ALC
    // calibration, while the level of 0.2 stays. copy_mode_to_radio copies the raw value 7 without
    // checking it and writes RTTY when the mode is missing.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Json section = c.section;
        c.write(section);
        EXPECT_EQ(section.dump(), c.dump);
    }
    // A profile record of another kind is not named: indexing it throws.
    Json text_record = "Profile1";
    EXPECT_THROW(store_profile_name(text_record, QStringLiteral("A")), Json::type_error);
    EXPECT_EQ(text_record, Json("Profile1"));
}

// The stored profile names, in order, as the dialog compares them with its
// own list before writing into a record.
TEST(StationSettings, ListsTheStoredProfileNames)
{
    // Each entry of the list gives one name, also when it is no map: 3, an empty record and "x"
    // give three empty texts before C. The positions therefore match those of the stored list,
    // unlike the result of profile_records, which leaves such entries out.
    const struct {
        const char *name;
        Json tree;
        QStringList names;
    } cases[] = {
        {"no profiles", Json::object(), {}},
        {"profiles of the wrong kind", Json {{"profiles", {{"name", "A"}}}}, {}},
        {"names in order", Json {{"profiles", Json::array({{{"name", "B"}}, {{"name", "a"}}})}},
         {QStringLiteral("B"), QStringLiteral("a")}},
        {"a record without a name as text counts as empty",
         Json {{"profiles", Json::array({{{"name", 3}}, Json::object(), "x", {{"name", "C"}}})}},
         {QString(), QString(), QString(), QStringLiteral("C")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stored_profile_names(c.tree), c.names);
    }
    Json tree = {{"profiles", Json::array({{{"name", "A"}}, {{"name", "B"}}})}};
    // The function returns a reference into the tree, so the assignment changes the second profile
    // in place and leaves the first alone.
    stored_profile(tree, 1)["audio"] = Json::object();
    EXPECT_EQ(tree.dump(), R"({"profiles":[{"name":"A"},{"name":"B","audio":{}}]})");
}

// The profile names as the window's profile buttons show them: each checked
// as a profile name, one entry for every record of the list, whatever it is.
TEST(StationSettings, ListsTheCheckedProfileNames)
{
    // The check accepts letters, digits, a hyphen and a slash, as in a-1/P, and refuses a name
    // with a blank or with the eleven letters of ABCDEFGHIJK. The whole number 73 is written out,
    // but 0 reads as empty, as do 1.5, true and null.
    const struct {
        const char *name;
        Json tree;
        QStringList names;
    } cases[] = {
        {"no profiles", Json::object(), {}},
        {"not a tree", Json::array({{{"profiles", Json::array({{{"name", "A"}}})}}}), {}},
        {"profiles of the wrong kind", Json {{"profiles", {{"name", "A"}}}}, {}},
        {"names in order", Json {{"profiles", Json::array({{{"name", "B"}}, {{"name", "a-1/P"}}})}},
         {QStringLiteral("B"), QStringLiteral("a-1/P")}},
        {"a whole number is written out", Json {{"profiles", Json::array({{{"name", 73}}, {{"name", 0}}})}},
         {QStringLiteral("73"), QString()}},
        {"names the check refuses read as empty",
         Json {{"profiles", Json::array({{{"name", "two words"}}, {{"name", "ABCDEFGHIJK"}}, {{"name", 1.5}},
                                         {{"name", true}}, {{"name", nullptr}}, {{"name", ""}}})}},
         {QString(), QString(), QString(), QString(), QString(), QString()}},
        {"a record that is not a map or has no name",
         Json {{"profiles", Json::array({"x", Json::object(), 3, {{"name", "C"}}})}},
         {QString(), QString(), QString(), QStringLiteral("C")}},
    };
    for (const auto &c : cases) {
        // A refused name leaves an empty text at its position instead of dropping the entry, so
        // the third button still belongs to the third record.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(checked_profile_names(c.tree), c.names);
    }
}

// The profile list and the active index as the profile dialog takes them
// from a whole tree, and a section read only when it is a map.
TEST(StationSettings, ReadsAndWritesTheProfileList)
{
    const Json record = {{"name", "A"}};
    // The list comes back unfiltered, with the number 3 still in it, and a value that is not a
    // list gives an empty list. The index is kept when it is a whole number, even 7 with no
    // profiles at all; 1.0, "1" and true give 0.
    const struct {
        const char *name;
        Json tree;
        Json list;
        int active;
        bool advanced_map;
    } cases[] = {
        {"empty tree", Json::object(), Json::array(), 0, false},
        {"not a tree", Json::array({record}), Json::array(), 0, false},
        {"list kept whole, records of any kind",
         Json {{"profiles", Json::array({record, 3})}, {"active_profile", 1}, {"advanced", Json::object()}},
         Json::array({record, 3}), 1, true},
        {"list of the wrong kind", Json {{"profiles", record}, {"advanced", "x"}}, Json::array(), 0, false},
        {"index out of range is left to the caller", Json {{"active_profile", 7}}, Json::array(), 7, false},
        {"index as a fraction", Json {{"active_profile", 1.0}}, Json::array(), 0, false},
        {"index as text", Json {{"active_profile", "1"}}, Json::array(), 0, false},
        {"index as true", Json {{"active_profile", true}}, Json::array(), 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stored_profile_list(c.tree), c.list);
        EXPECT_EQ(stored_active_profile(c.tree), c.active);
        // A null pointer stands both for a missing section and for one that is not a map, so the
        // caller has one case to handle.
        EXPECT_EQ(stored_map(c.tree, ToneSettings::SECTION) != nullptr, c.advanced_map);
    }
    Json tree = {{"active_profile", 0}, {"radio", Json::object()}};
    // The index exists and is changed in its place; the list is new and goes to the end, behind
    // radio.
    store_profiles(tree, Json::array({record, record}), 1);
    EXPECT_EQ(tree.dump(), R"({"active_profile":1,"radio":{},"profiles":[{"name":"A"},{"name":"A"}]})");
}

// The second output and the ALC calibration are kept exactly as stored;
// a device choice's texts read as empty unless stored as text.
TEST(StationSettings, KeepsTheAudioValuesOtherModulesCheck)
{
    // The values are optional because null can be stored: the third row expects a calibration that
    // holds null, while the first expects none at all. Modules that check these values need that
    // difference.
    const struct {
        const char *name;
        Json section;
        std::optional<Json> secondary, calibration;
    } cases[] = {
        {"missing", Json::object(), std::nullopt, std::nullopt},
        {"not a section", Json("x"), std::nullopt, std::nullopt},
        {"stored of any kind", Json {{"secondary", 3}, {"alc_calibration", nullptr}}, Json(3), Json()},
        {"maps", Json {{"secondary", {{"enabled", true}}}, {"alc_calibration", {{"onset", 40}}}},
         Json {{"enabled", true}}, Json {{"onset", 40}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const AudioSettings a = AudioSettings::from_json(c.section);
        EXPECT_EQ(a.secondary, c.secondary);
        EXPECT_EQ(a.alc_calibration, c.calibration);
    }

    // The id is kept with its kind, so the number 4 stays a number, and it is null when missing.
    // The three texts are empty unless stored as texts. A plain device number or the text UNSET
    // has no parts and gives an empty choice.
    const struct {
        const char *name;
        Json choice;
        const char *device, *backend, *kind;
        Json id;
    } choices[] = {
        {"listed device",
         Json {{"backend", "ALSA"}, {"id", "ALSA:3:USB"}, {"kind", "output"}, {"name", "USB"}},
         "USB", "ALSA", "output", Json("ALSA:3:USB")},
        {"texts of the wrong kind", Json {{"backend", 1}, {"id", 4}, {"kind", nullptr}, {"name", true}},
         "", "", "", Json(4)},
        {"no id", Json {{"name", "USB"}}, "USB", "", "", Json()},
        {"a device number", Json(3), "", "", "", Json()},
        {"unset", Json("UNSET"), "", "", "", Json()},
    };
    for (const auto &c : choices) {
        SCOPED_TRACE(c.name);
        // A choice can be passed in as it came from the audio section, since an unexpected kind
        // gives empty members and no exception.
        const AudioDeviceChoice d = AudioDeviceChoice::from_json(c.choice);
        EXPECT_EQ(d.name, QString::fromUtf8(c.device));
        EXPECT_EQ(d.backend, QString::fromUtf8(c.backend));
        EXPECT_EQ(d.kind, QString::fromUtf8(c.kind));
        EXPECT_EQ(d.id, c.id);
    }
}

// The second output's map: each value read as the player and its dialog
// always read it, and written back as the map the file holds.
TEST(StationSettings, ReadsAndWritesTheSecondOutput)
{
    const Json device = {{"backend", "ALSA"}, {"id", "ALSA:3:x"}, {"kind", "output"}, {"name", "x"}};
    // Marks the row where the key is left out, since null and other kinds are themselves possible
    // stored values.
    const Json missing(Json::value_t::discarded);
    // A JSON text has no way to write infinity, but a value made in code can hold it, so the
    // reading has to deal with it.
    const double inf = std::numeric_limits<double>::infinity();
    // The gain is moved into the range 0 to 2: 5 gives 2.0 and -1 gives 0.0. The text " 0.25 " is
    // parsed, and false counts as 0. What cannot be read as a finite number, such as "loud", null,
    // a list or infinity, gives 1.0. The switch is stricter: neither 1 nor "true" turns the second
    // output on.
    const struct {
        const char *name;
        Json secondary;  // audio.secondary; discarded: the key is missing
        bool enabled;
        Json device;
        double gain;
    } cases[] = {
        {"missing", missing, false, "UNSET", 1.0},
        {"not a map", Json::array({1, 2}), false, "UNSET", 1.0},
        {"empty map", Json::object(), false, "UNSET", 1.0},
        {"all stored", {{"enabled", true}, {"device", device}, {"gain", 0.5}}, true, device, 0.5},
        {"enabled only when exactly true", {{"enabled", 1}}, false, "UNSET", 1.0},
        {"enabled as text", {{"enabled", "true"}}, false, "UNSET", 1.0},
        {"device of any kind kept", {{"device", 3}}, false, 3, 1.0},
        {"device null kept", {{"device", nullptr}}, false, nullptr, 1.0},
        {"gain above the range", {{"gain", 5}}, false, "UNSET", 2.0},
        {"gain below the range", {{"gain", -1}}, false, "UNSET", 0.0},
        {"gain as numeric text", {{"gain", " 0.25 "}}, false, "UNSET", 0.25},
        {"gain as other text", {{"gain", "loud"}}, false, "UNSET", 1.0},
        {"gain true", {{"gain", true}}, false, "UNSET", 1.0},
        {"gain false", {{"gain", false}}, false, "UNSET", 0.0},
        {"gain null", {{"gain", nullptr}}, false, "UNSET", 1.0},
        {"gain not finite", {{"gain", inf}}, false, "UNSET", 1.0},
        {"gain a list", {{"gain", Json::array({1})}}, false, "UNSET", 1.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Json tree = {{"audio", {{"tx_gain", 0.2}}}};
        if (!c.secondary.is_discarded())
            tree["audio"]["secondary"] = c.secondary;
        const SecondaryAudioSettings s = SecondaryAudioSettings::of(tree);
        EXPECT_EQ(s.enabled, c.enabled);
        EXPECT_EQ(s.device, c.device);
        EXPECT_DOUBLE_EQ(s.gain, c.gain);
        if (!c.secondary.is_discarded()) {
            // Reading the map directly must give the same record as reading it through the tree,
            // because the dialog and the player may start from either.
            EXPECT_EQ(SecondaryAudioSettings::from_json(c.secondary).to_json(), s.to_json());
        }
    }
    // Wherever the path to the map breaks off, at the tree, at audio or at secondary itself, the
    // result is the default record. The written form is compared, which covers the three members
    // at once.
    for (const Json &tree : {Json::object(), Json {{"audio", "x"}}, Json {{"audio", {{"secondary", 1}}}}, Json(3)})
        EXPECT_EQ(SecondaryAudioSettings::of(tree).to_json(), SecondaryAudioSettings().to_json()) << tree.dump();

    // text is what to_json writes from the record as it stands, and repaired is what it writes
    // after repaired() has put the gain right. The gain of 3.5 is written unchanged by the first
    // and as 2.0 by the second, so to_json alone does not enforce the range. A whole gain is
    // written as 2.0 and not as 2.
    const struct {
        const char *name;
        SecondaryAudioSettings record;
        const char *text;
        const char *repaired;
    } writes[] = {
        {"defaults", {}, R"({"enabled":false,"device":"UNSET","gain":1.0})",
         R"({"enabled":false,"device":"UNSET","gain":1.0})"},
        {"a device record", {true, device, 1.5},
         R"({"enabled":true,"device":{"backend":"ALSA","id":"ALSA:3:x","kind":"output","name":"x"},"gain":1.5})",
         R"({"enabled":true,"device":{"backend":"ALSA","id":"ALSA:3:x","kind":"output","name":"x"},"gain":1.5})"},
        {"a whole gain as a fraction", {true, 2, 2.0}, R"({"enabled":true,"device":2,"gain":2.0})",
         R"({"enabled":true,"device":2,"gain":2.0})"},
        {"out of range made in code", {false, nullptr, 3.5}, R"({"enabled":false,"device":null,"gain":3.5})",
         R"({"enabled":false,"device":null,"gain":2.0})"},
        {"not finite made in code", {false, "AUTO", inf}, nullptr, R"({"enabled":false,"device":"AUTO","gain":1.0})"},
    };
    for (const auto &w : writes) {
        SCOPED_TRACE(w.name);
        // The row with an infinite gain has no expected text for the plain write, as JSON cannot
        // express that number; just its repaired form, with 1.0, is checked.
        if (w.text) {
            EXPECT_EQ(w.record.to_json().dump(), w.text);
        }
        EXPECT_EQ(w.record.repaired().to_json().dump(), w.repaired);
    }

    // Stored in place of the map the audio section held, every other key
    // keeping its place.
    Json audio = {{"tx_gain", 0.2}, {"secondary", {{"enabled", true}, {"extra", 1}}}, {"rx_gain", 0.5}};
    AudioSettings::store_secondary(audio, SecondaryAudioSettings {true, "AUTO", 0.75}.to_json());
    EXPECT_EQ(audio.dump(),
              R"({"tx_gain":0.2,"secondary":{"enabled":true,"device":"AUTO","gain":0.75},"rx_gain":0.5})");
}

// The Advanced page writes its values in its own order and, unlike to_json,
// writes a whole value of a new key as a whole number; a key the file held
// as a fraction stays one.
TEST(StationSettings, TheAdvancedPageWriteKeepsItsOrderAndKinds)
{
    // Apart from the speed the numbers are whole, which makes the difference visible between a key
    // stored as a fraction and a new one.
    ToneSettings t;
    t.data_mode = QStringLiteral("USB-D");
    t.rtty_baud = 45.45;
    t.shift_hz = 200;
    t.mark_hz = 1275;
    t.space_hz = 1475;
    t.invert = true;
    t.spectrum_width_hz = 2000;
    t.auto_tune_tolerance_hz = 60;
    t.show_swr = false;
    t.show_pwr = true;
    // In the third row mark_hz was stored as 2125.0, so 1275 is written as 1275.0. shift_hz was
    // whole and becomes 200, and space_hz was a text, which gives no kind to keep, so it becomes
    // the whole number 1475. Stored keys stay where they were, and the missing ones follow in the
    // order of the page.
    const struct {
        const char *name;
        Json section;
        bool with_data_mode;
        const char *dump;
    } cases[] = {
        {"new keys, AFSK", Json::object(), true,
         R"({"data_mode":"USB-D","rtty_baud":45.45,"shift_hz":200,"mark_hz":1275,"space_hz":1475,)"
         R"("invert":true,)"
         R"("spectrum_width_hz":2000,"auto_tune_tolerance_hz":60,"show_swr":false,"show_pwr":true})"},
        {"FSK leaves the data mode alone", Json {{"data_mode", "LSB-D"}}, false,
         R"({"data_mode":"LSB-D","rtty_baud":45.45,"shift_hz":200,"mark_hz":1275,"space_hz":1475,)"
         R"("invert":true,)"
         R"("spectrum_width_hz":2000,"auto_tune_tolerance_hz":60,"show_swr":false,"show_pwr":true})"},
        {"stored fractions stay fractions, stored places kept",
         Json {{"show_pwr", false}, {"mark_hz", 2125.0}, {"shift_hz", 170}, {"space_hz", "2295"}, {"x", 1}},
         false,
         R"({"show_pwr":true,"mark_hz":1275.0,"shift_hz":200,"space_hz":1475,"x":1,"rtty_baud":45.45,)"
         R"("invert":true,)"
         R"("spectrum_width_hz":2000,"auto_tune_tolerance_hz":60,"show_swr":false})"},
        {"not a section", Json(3), false,
         R"({"rtty_baud":45.45,"shift_hz":200,"mark_hz":1275,"space_hz":1475,"invert":true,)"
         R"("spectrum_width_hz":2000,"auto_tune_tolerance_hz":60,"show_swr":false,"show_pwr":true})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Json section = c.section;
        // The second argument decides whether the data mode is written at all. In FSK it is false,
        // and a stored LSB-D stays although the record holds USB-D.
        t.store_page_values(section, c.with_data_mode);
        EXPECT_EQ(section.dump(), c.dump);
    }
}

// The FSK page writes the port, the line, the reversal and the mode (only
// when it has one) in that order; stored keys keep their places.
TEST(StationSettings, TheFskPageWriteKeepsItsOrderAndKinds)
{
    // An empty optional means that the page has no mode to write, which is different from an empty
    // text: the stored RTTY is then left alone. In the third row each stored value has the wrong
    // kind, and each is replaced without being moved; just the missing line goes to the end.
    const struct {
        const char *name;
        Json section;
        const char *port, *line;
        bool invert;
        std::optional<QString> mode;
        const char *dump;
    } cases[] = {
        {"new keys with a mode", Json::object(), "RADIO", "DTR", false, QStringLiteral("RTTY-R"),
         R"({"port":"RADIO","line":"DTR","invert":false,"mode":"RTTY-R"})"},
        {"without a mode the stored one stays", Json {{"mode", "RTTY"}}, "/dev/ttyUSB1", "RTS", true,
         std::nullopt, R"({"mode":"RTTY","port":"/dev/ttyUSB1","line":"RTS","invert":true})"},
        {"stored keys of any kind keep their places",
         Json {{"invert", "yes"}, {"x", 1}, {"port", 3}, {"mode", nullptr}}, "", "DTR", true,
         QStringLiteral("RTTY"), R"({"invert":true,"x":1,"port":"","mode":"RTTY","line":"DTR"})"},
        {"a null section becomes a map", Json(), "COM4", "RTS", false, std::nullopt,
         R"({"port":"COM4","line":"RTS","invert":false})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Json section = c.section;
        // The function is static and takes the page's values directly, so no record has to be read
        // first, and keys it does not name, such as x, cannot be lost.
        FskSettings::store_page_values(section, QString::fromUtf8(c.port), QString::fromUtf8(c.line),
                                       c.invert, c.mode);
        EXPECT_EQ(section.dump(), c.dump);
    }
}

// The Radio tab's write: the form's keys in the page's order, the speed
// under the key of the radio's kind, the stop bits for a Hamlib radio only
// and the FSK mode only when given.
TEST(StationSettings, TheRadioPageWriteKeepsItsOrderAndKinds)
{
    // Builds the form's values with the members that matter to the rows as parameters; the rest is
    // the same in each row, so the dumps differ just where the parameters do.
    const auto values = [](const char *model, bool hamlib, const char *baud, std::optional<QString> mode) {
        RadioSettings::PageValues v;
        v.model = QString::fromUtf8(model);
        v.civ_address = QStringLiteral("94");
        v.com_port = QStringLiteral("/dev/ttyUSB0");
        v.ptt = QStringLiteral("CAT");
        v.auto_data_mode = false;
        v.auto_usb_mod_input = true;
        // This flag decides where baud goes: to cat_baud for a Hamlib radio and to civ_baud for a
        // CI-V one.
        v.hamlib = hamlib;
        v.baud = QString::fromUtf8(baud);
        // Set for both kinds of radio, so the CI-V rows show that the value is not written there.
        v.cat_stopbits = 1;
        v.fsk_mode = std::move(mode);
        return v;
    };
    // In the second row the section comes from another radio. The new speed AUTO goes to civ_baud,
    // while cat_baud 9600 and cat_stopbits 2 stay as they were, so switching back to that radio
    // finds its values again. In the third row a civ_baud stored as the number 19200 becomes the
    // text "19200" in the same place.
    const struct {
        const char *name;
        Json section;
        RadioSettings::PageValues values;
        const char *dump;
    } cases[] = {
        {"a Hamlib radio into an empty section", Json::object(), values("FTX-1", true, "38400", std::nullopt),
         R"({"model":"FTX-1","civ_address":"94","com_port":"/dev/ttyUSB0","ptt":"CAT",)"
         R"("auto_data_mode":false,"auto_usb_mod_input":true,"cat_baud":"38400","cat_stopbits":1})"},
        {"a CI-V radio in FSK keeps the CAT keys",
         Json {{"tx_method", "fsk"}, {"cat_baud", 9600}, {"cat_stopbits", 2}, {"model", "FT-991"}},
         values("IC-7300", false, "AUTO", QStringLiteral("RTTY-R")),
         R"({"tx_method":"fsk","cat_baud":9600,"cat_stopbits":2,"model":"IC-7300","civ_address":"94",)"
         R"("com_port":"/dev/ttyUSB0","ptt":"CAT","auto_data_mode":false,"auto_usb_mod_input":true,)"
         R"("civ_baud":"AUTO","fsk_mode":"RTTY-R"})"},
        {"stored keys of other kinds are replaced in place",
         Json {{"fsk_mode", 3}, {"civ_baud", 19200}, {"auto_data_mode", "no"}, {"ptt", nullptr}},
         values("IC-705", false, "19200", QStringLiteral("RTTY")),
         R"({"fsk_mode":"RTTY","civ_baud":"19200","auto_data_mode":false,"ptt":"CAT","model":"IC-705",)"
         R"("civ_address":"94","com_port":"/dev/ttyUSB0","auto_usb_mod_input":true})"},
        {"a null section becomes a map", Json(), values("", false, "AUTO", std::nullopt),
         R"({"model":"","civ_address":"94","com_port":"/dev/ttyUSB0","ptt":"CAT","auto_data_mode":false,)"
         R"("auto_usb_mod_input":true,"civ_baud":"AUTO"})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Json section = c.section;
        // The mode is written last and just when the optional holds one, so the first and last
        // rows have no fsk_mode in their dumps.
        RadioSettings::store_page_values(section, c.values);
        EXPECT_EQ(section.dump(), c.dump);
    }
}

} // namespace
} // namespace ravelk
