// The typed settings records: a stored tree read with the tolerant rules of
// the settings files, and written back without losing the section's other
// keys or a number's kind.
#include "core/config.h"
#include "core/station_settings.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace ravelk {
namespace {

struct ReadCase {
    const char *name;
    Json tree;
    RadioSettings radio;
    FskSettings fsk;
    ToneSettings tones;
    UiPreferences ui;
};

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
    const RadioSettings default_radio = radio("afsk", "", "CI-V", "AUTO");
    const FskSettings default_fsk = fsk("RADIO", "DTR", false, "RTTY");
    const ToneSettings default_tones = tones_of(45.45, 2125, 2295, 170, false);
    const UiPreferences default_ui = ui("JST", "ja");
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
    struct Case {
        const char *name;
        Json tree;
        QString cat_baud, civ_baud, civ_address, fsk_mode;
        bool auto_data_mode, auto_usb_mod_input, ptt_stored, mode_stored;
        QString data_mode;
        double keying_baud;  // NaN: refused by the keying check
    };
    const double refused = std::nan("");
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
        EXPECT_EQ(r.stored_ptt(QStringLiteral("fallback")), c.ptt_stored ? r.ptt : QStringLiteral("fallback"));
        EXPECT_EQ(FskSettings::of(c.tree).mode_stored, c.mode_stored);
        const ToneSettings t = ToneSettings::of(c.tree);
        EXPECT_EQ(t.data_mode, c.data_mode);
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
    struct Case {
        const char *name;
        Json tree;
        QString cat_baud_shown, civ_baud_shown;
        bool auto_data_mode_shown;
        std::optional<int> stopbits;
        double spectrum_width_hz, auto_tune_tolerance_hz;
        bool show_swr, show_pwr;
    };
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

TEST(StationSettings, WritingBackKeepsOtherKeysAndTheKindOfNumbers)
{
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

    Json radio_section = {{"civ_address", "94"}, {"tx_method", "afsk"}};
    RadioSettings r = RadioSettings::from_json(radio_section);
    r.tx_method = RadioSettings::FSK;
    r.to_json(radio_section);
    EXPECT_EQ(radio_section["civ_address"], "94");
    EXPECT_EQ(radio_section["tx_method"], "fsk");
    EXPECT_TRUE(RadioSettings::from_json(radio_section).fsk());

    Json not_a_section = 5;
    FskSettings f;
    f.port = QStringLiteral("/dev/ttyUSB2");
    f.to_json(not_a_section);
    ASSERT_TRUE(not_a_section.is_object());
    EXPECT_EQ(FskSettings::from_json(not_a_section).port, "/dev/ttyUSB2");
    EXPECT_FALSE(FskSettings::from_json(not_a_section).shares_radio_port());
}

// Devices are kept as stored, whatever their kind; levels fall back by kind
// and the rate to its default unless it is a positive whole number.
TEST(StationSettings, ReadsTheAudioSection)
{
    struct Case {
        const char *name;
        Json tree;
        Json input, output;
        double rx_gain, tx_gain;
        int rate;
    };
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
    const AudioSettings defaults = AudioSettings::of(default_config());
    EXPECT_EQ(defaults.input_device, AudioSettings().input_device);
    EXPECT_EQ(defaults.output_device, AudioSettings().output_device);
    EXPECT_DOUBLE_EQ(defaults.rx_gain, AudioSettings().rx_gain);
    EXPECT_DOUBLE_EQ(defaults.tx_gain, AudioSettings().tx_gain);
    EXPECT_EQ(defaults.sample_rate, AudioSettings().sample_rate);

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
    Json section = {{"auto_save", "yes"}, {"note", 1}};
    HamlogSettings {true, false}.to_json(section);
    EXPECT_EQ(section, (Json {{"auto_save", false}, {"note", 1}, {"enabled", true}}));
}

// The external line: the keyer's reading and the stricter facts the check
// and the settings page need.
TEST(StationSettings, ReadsTheExternalLine)
{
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
    EXPECT_TRUE(defaults.line_stored && defaults.delay_stored);

    Json written = {{"note", "kept"}};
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
    struct Case {
        const char *name;
        Json port;  // discarded: the key is missing
        QString radio_text;
        QString fsk_text;
        QString external_text;
    };
    const Json missing(Json::value_t::discarded);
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
        Json tree = {{"radio", Json::object()}, {"fsk", Json::object()}, {"external", Json::object()}};
        if (!c.port.is_discarded()) {
            tree["radio"]["com_port"] = c.port;
            tree["fsk"]["port"] = c.port;
            tree["external"]["com_port"] = c.port;
        }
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
    EXPECT_FALSE(RadioSettings::of(Json {{"radio", "COM3"}}).com_port_as_stored);
}

TEST(StationSettings, ListsTheProfileRecordsThatAreMaps)
{
    const Json first = {{"radio", {{"model", "IC-7300"}}}};
    const Json second = Json::object();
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
        for (const Json *record : profile_records(c.tree))
            records.push_back(*record);
        EXPECT_EQ(records, c.records);
    }
}

// The General page's values: each text reads as empty unless stored as text,
// and writing them back keeps every other key of the tree and the section.
TEST(StationSettings, ReadsAndWritesTheStationIdentity)
{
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
    Json tree = {{"radio", {{"model", "IC-7300"}}}, {"station", {{"qth", "Tokyo"}, {"grid", "PM95"}}}};
    id.to_json(tree);
    // The tree keeps its key order; a new key goes last.
    EXPECT_EQ(tree, (Json {{"radio", {{"model", "IC-7300"}}},
                           {"station",
                            {{"qth", "Osaka"}, {"grid", "PM95"}, {"jcc_jcg", "2501"}, {"text", "RIG 50W"}}},
                           {"station_callsign", "JA1XYZ"}}));
    Json replaced = {{"station", 5}};
    id.to_json(replaced);
    EXPECT_EQ(replaced["station"], (Json {{"qth", "Osaka"}, {"jcc_jcg", "2501"}, {"text", "RIG 50W"}}));
}

TEST(StationSettings, ReadsTheProfileName)
{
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

// The few-key writes change only the keys they name: every other key keeps
// its value and place, new keys follow in the order named, and a number
// keeps the kind it is given. The dump is what the settings file holds.
TEST(StationSettings, FewKeyWritesKeepTheRestOfTheSection)
{
    const Json device = {{"backend", "ALSA"}, {"id", "ALSA:3:USB"}, {"kind", "output"}, {"name", "USB"}};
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
        {"FSK mode copied as stored", Json {{"fsk_mode", "RTTY"}, {"model", "FT-991"}},
         [](Json &s) { FskSettings::copy_mode_to_radio(Json {{"mode", 7}}, s); },
         R"({"fsk_mode":7,"model":"FT-991"})"},
        {"FSK mode missing copies RTTY", Json {{"model", "FT-991"}},
         [](Json &s) { FskSettings::copy_mode_to_radio(Json {{"port", "COM3"}}, s); },
         R"({"model":"FT-991","fsk_mode":"RTTY"})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Json section = c.section;
        c.write(section);
        EXPECT_EQ(section.dump(), c.dump);
    }
}

// The stored profile names, in order, as the dialog compares them with its
// own list before writing into a record.
TEST(StationSettings, ListsTheStoredProfileNames)
{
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
    stored_profile(tree, 1)["audio"] = Json::object();
    EXPECT_EQ(tree.dump(), R"({"profiles":[{"name":"A"},{"name":"B","audio":{}}]})");
}

// The profile list and the active index as the profile dialog takes them
// from a whole tree, and a section read only when it is a map.
TEST(StationSettings, ReadsAndWritesTheProfileList)
{
    const Json record = {{"name", "A"}};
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
        EXPECT_EQ(stored_map(c.tree, ToneSettings::SECTION) != nullptr, c.advanced_map);
    }
    Json tree = {{"active_profile", 0}, {"radio", Json::object()}};
    store_profiles(tree, Json::array({record, record}), 1);
    EXPECT_EQ(tree.dump(), R"({"active_profile":1,"radio":{},"profiles":[{"name":"A"},{"name":"A"}]})");
}

// The second output and the ALC calibration are kept exactly as stored;
// a device choice's texts read as empty unless stored as text.
TEST(StationSettings, KeepsTheAudioValuesOtherModulesCheck)
{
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
        const AudioDeviceChoice d = AudioDeviceChoice::from_json(c.choice);
        EXPECT_EQ(d.name, QString::fromUtf8(c.device));
        EXPECT_EQ(d.backend, QString::fromUtf8(c.backend));
        EXPECT_EQ(d.kind, QString::fromUtf8(c.kind));
        EXPECT_EQ(d.id, c.id);
    }
}

// The Advanced page writes its values in its own order and, unlike to_json,
// writes a whole value of a new key as a whole number; a key the file held
// as a fraction stays one.
TEST(StationSettings, TheAdvancedPageWriteKeepsItsOrderAndKinds)
{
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
        t.store_page_values(section, c.with_data_mode);
        EXPECT_EQ(section.dump(), c.dump);
    }
}

} // namespace
} // namespace ravelk
