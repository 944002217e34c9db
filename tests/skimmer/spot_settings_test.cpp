// The spot tools' switches as a record: the `ui` section read with the
// tolerant rules, and written back key by key without touching the rest.
#include "core/config.h"
#include "skimmer/spot_settings.h"

#include <gtest/gtest.h>

namespace ravelk::ry {
namespace {

// Checks how SpotSettings turns a settings tree into typed switches and writes them back. Reading
// starts from a whole tree with of() or from the ui section alone with from_json(), and a switch
// of the wrong kind falls back to its default instead of failing. Writing with to_json() touches
// the keys asked for, or the whole record when no list is given, and section() finds or creates
// the object to write into. Written trees are partly compared as text, so key order and number
// format count too.
TEST(SpotRecord, ReadsTheUiSectionOfATree)
{
    struct Case {
        const char *name;
        Json tree;
        bool mode_link, skimmer_ja, radar_ja;
        std::vector<double> bands;
        Json rtl_input;  // the saved input of "rtl"
    };
    const std::vector<double> defaults = {3.5, 7, 14, 21, 28};
    // Fallback works value by value. A switch stored as 0, "no" or null is not a boolean and takes
    // its default, and a band list stored as text is replaced by the default bands. A real list is
    // filtered instead: 7, "14", true, null, 21.0 and [] leave 7 and 21. An empty list stays
    // empty, so showing no bands is a choice that survives.
    const std::vector<Case> cases = {
        {"no section", Json::object(), true, true, true, defaults, Json()},
        {"tree of the wrong kind", Json::array(), true, true, true, defaults, Json()},
        {"section of the wrong kind", Json {{"ui", "compact"}}, true, true, true, defaults, Json()},
        {"values as stored",
         Json {{"ui",
                {{"ry_mode_link", false}, {"ry_skimmer_ja_only", false}, {"ry_radar_ja_only", true},
                 {"ry_radar_bands", {1.8, 14}}, {"ry_skimmer_inputs", {{"rtl", {{"span", 40000}}}}}}}},
         false, false, true, {1.8, 14}, Json {{"span", 40000}}},
        {"values of the wrong kind",
         Json {{"ui",
                {{"ry_mode_link", 0}, {"ry_skimmer_ja_only", "no"}, {"ry_radar_ja_only", nullptr},
                 {"ry_radar_bands", "14"}, {"ry_skimmer_inputs", Json::array({1})}}}},
         true, true, true, defaults, Json()},
        {"band list keeps its numbers only",
         Json {{"ui", {{"ry_radar_bands", {7, "14", true, nullptr, 21.0, Json::array()}}}}}, true, true, true, {7, 21},
         Json()},
        {"empty band list", Json {{"ui", {{"ry_radar_bands", Json::array()}}}}, true, true, true, {}, Json()},
        {"saved inputs of another method", Json {{"ui", {{"ry_skimmer_inputs", {{"file", {{"file", "a.wav"}}}}}}}}, true,
         true, true, defaults, Json()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const SpotSettings s = SpotSettings::of(c.tree);
        EXPECT_EQ(s.mode_link, c.mode_link);
        EXPECT_EQ(s.skimmer_ja_only, c.skimmer_ja);
        EXPECT_EQ(s.radar_ja_only, c.radar_ja);
        // The lookup by key must agree with the plain field, since callers may use either.
        EXPECT_EQ(s.ja_only(SpotSettings::SKIMMER_JA_ONLY), c.skimmer_ja);
        EXPECT_EQ(s.ja_only(SpotSettings::RADAR_JA_ONLY), c.radar_ja);
        EXPECT_EQ(s.radar_bands, c.bands);
        // Gives null when the method has no saved input, even if another method has one.
        EXPECT_EQ(s.saved_input(QStringLiteral("rtl")), c.rtl_input);
    }
    // The default of the mode link lives both in the default configuration and in the struct;
    // these checks fail when only one of them is changed.
    const SpotSettings fresh = SpotSettings::of(default_config());
    EXPECT_EQ(fresh.mode_link, SpotSettings().mode_link);
    EXPECT_EQ(default_config()["ui"]["ry_mode_link"], SpotSettings().mode_link);
}

TEST(SpotRecord, WritesBackOnlyTheKeysAsked)
{
    // The section holds keys the record does not know and lacks some that it does, so keeping,
    // replacing and appending are all exercised.
    const Json ui = {{"language", "en"}, {"ry_mode_link", true}, {"ry_radar_window", {{"x", 10}}}};
    SpotSettings s = SpotSettings::from_json(ui);
    s.mode_link = false;
    s.set_ja_only(SpotSettings::RADAR_JA_ONLY, false);
    s.radar_bands = {3.5, 14, 50.0};
    s.skimmer_inputs["sound"] = {{"rate", 96000}};

    struct Case {
        const char *name;
        std::vector<std::string_view> keys;
        Json expected;
    };
    const std::vector<Case> cases = {
        {"one switch", {SpotSettings::RADAR_JA_ONLY},
         {{"language", "en"}, {"ry_mode_link", true}, {"ry_radar_window", {{"x", 10}}}, {"ry_radar_ja_only", false}}},
        {"the mode link in its place", {SpotSettings::MODE_LINK},
         {{"language", "en"}, {"ry_mode_link", false}, {"ry_radar_window", {{"x", 10}}}}},
        {"whole labels as whole numbers", {SpotSettings::RADAR_BANDS},
         {{"language", "en"}, {"ry_mode_link", true}, {"ry_radar_window", {{"x", 10}}}, {"ry_radar_bands", {3.5, 14, 50}}}},
        {"an unknown key is no key", {"ry_unknown"}, ui},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy, so keys written by one case cannot hide a fault in
        // the next.
        Json written = ui;
        s.to_json(written, c.keys);
        // Comparing the dumped text is stricter than comparing the values: it notices a moved key,
        // and 50.0 where 50 is expected, although the two numbers compare equal.
        EXPECT_EQ(written.dump(), c.expected.dump());
    }
    Json all = ui;
    s.to_json(all);
    EXPECT_EQ(all["language"], "en");
    EXPECT_EQ(all["ry_radar_window"], (Json {{"x", 10}}));
    // Reading the result back closes the loop. The JA switch of the skimmer was never in the
    // section, so it comes back as its default, true.
    const SpotSettings again = SpotSettings::from_json(all);
    EXPECT_FALSE(again.mode_link);
    EXPECT_TRUE(again.skimmer_ja_only);
    EXPECT_FALSE(again.radar_ja_only);
    EXPECT_EQ(again.radar_bands, (std::vector<double> {3.5, 14, 50}));
    EXPECT_EQ(again.saved_input(QStringLiteral("sound")), (Json {{"rate", 96000}}));

    // Given a value that is not an object, to_json() replaces it with a new object holding the
    // asked key. section() is stricter and throws for a list.
    Json not_a_section = 3;
    s.to_json(not_a_section, {SpotSettings::MODE_LINK});
    EXPECT_EQ(not_a_section, (Json {{"ry_mode_link", false}}));
}

// The windows write into the tree's own `ui` section: the one there is
// written in place with its other keys kept, a missing one is added after
// the other sections, and a tree that is no map refuses the write unchanged.
TEST(SpotRecord, WritesIntoTheTreesUiSection)
{
    SpotSettings s;
    s.mode_link = false;
    // A null tree counts as empty and becomes an object. The expected strings also pin the order:
    // a new section goes last, an existing one keeps its place.
    const struct {
        const char *name;
        Json tree;
        const char *expected;
    } cases[] = {
        {"ui there", Json {{"ui", {{"language", "en"}}}, {"audio", Json::object()}},
         R"({"ui":{"language":"en","ry_mode_link":false},"audio":{}})"},
        {"ui missing", Json {{"audio", Json::object()}}, R"({"audio":{},"ui":{"ry_mode_link":false}})"},
        {"empty tree", Json(), R"({"ui":{"ry_mode_link":false}})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Json tree = c.tree;
        // section() gives access to the object inside the tree, so the write shows up in the tree
        // itself.
        s.to_json(SpotSettings::section(tree), {SpotSettings::MODE_LINK});
        EXPECT_EQ(tree.dump(), c.expected);
    }
    Json list = Json::array({1});
    // The refusal has to come before any change, which the comparison after it confirms.
    EXPECT_THROW(SpotSettings::section(list), Json::type_error);
    EXPECT_EQ(list, Json::array({1}));
}

} // namespace
} // namespace ravelk::ry
