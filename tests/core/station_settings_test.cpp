// The typed settings records: a stored tree read with the tolerant rules of
// the settings files, and written back without losing the section's other
// keys or a number's kind.
#include "core/config.h"
#include "core/station_settings.h"

#include <gtest/gtest.h>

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

// The records' defaults are the defaults a new settings file is written with.
TEST(StationSettings, DefaultsAgreeWithANewSettingsFile)
{
    const Json tree = default_config();
    const RadioSettings r = RadioSettings::of(tree);
    EXPECT_EQ(r.tx_method, RadioSettings().tx_method);
    EXPECT_EQ(r.ptt, RadioSettings().ptt);
    EXPECT_EQ(r.com_port, RadioSettings().com_port);
    const FskSettings f = FskSettings::of(tree);
    EXPECT_EQ(f.port, FskSettings().port);
    EXPECT_EQ(f.line, FskSettings().line);
    EXPECT_EQ(f.mode, FskSettings().mode);
    const ToneSettings t = ToneSettings::of(tree);
    EXPECT_DOUBLE_EQ(t.rtty_baud, ToneSettings().rtty_baud);
    EXPECT_DOUBLE_EQ(t.mark_hz, ToneSettings().mark_hz);
    EXPECT_DOUBLE_EQ(t.space_hz, ToneSettings().space_hz);
    EXPECT_DOUBLE_EQ(t.shift_hz, ToneSettings().shift_hz);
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

} // namespace
} // namespace ravelk
