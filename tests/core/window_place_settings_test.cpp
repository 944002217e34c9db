// The windows' places in the `ui` section: which stored trees hold a place
// for a window, and that storing one writes its key alone.
#include "core/window_place_settings.h"

#include <gtest/gtest.h>

namespace ravelk {
namespace {

Json parsed(const char *text) { return Json::parse(text); }

const char *const GEOMETRY = R"({"x": 10, "y": 20, "w": 400, "h": 300, "maximized": false})";

TEST(WindowPlaceSettings, EachWindowKeepsItsStoredKey)
{
    // The keys are what settings files written before hold: they never change.
    const struct {
        WindowPlace which;
        const char *key;
    } cases[] = {
        {WindowPlace::Main, "window"},
        {WindowPlace::Scope, "scope_window"},
        {WindowPlace::SubDecode, "sub_window"},
        {WindowPlace::Control, "control_window"},
        {WindowPlace::Rit, "rit_window"},
        {WindowPlace::Direct, "direct_window"},
        {WindowPlace::Shortcuts, "shortcut_window"},
        {WindowPlace::RySkimmer, "ry_skimmer_window"},
        {WindowPlace::RyRadar, "ry_radar_window"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(place_key(c.which), c.key);
        // Each window reads its own key and no other.
        const Json tree = {{"ui", {{c.key, parsed(GEOMETRY)}}}};
        const Json *place = stored_place(tree, c.which);
        ASSERT_NE(place, nullptr) << c.key;
        EXPECT_EQ(place, &tree["ui"][c.key]) << c.key;
        for (const auto &other : cases) {
            if (other.which != c.which) {
                EXPECT_EQ(stored_place(tree, other.which), nullptr) << c.key << " read as " << other.key;
            }
        }
    }
}

TEST(WindowPlaceSettings, StoredTreeToPlace)
{
    // nullptr is "no saved place"; a value of another kind is handed over as
    // stored, and the placement treats it as no place.
    const struct {
        const char *name;
        const char *tree;
        const char *place; // the value read, or nullptr for none
    } cases[] = {
        {"null tree", "null", nullptr},
        {"tree not a map", R"([{"ui": {"rit_window": {"x": 1}}}])", nullptr},
        {"ui missing", R"({"radio": {"rit_window": {"x": 1}}})", nullptr},
        {"ui null", R"({"ui": null})", nullptr},
        {"ui a text", R"({"ui": "rit_window"})", nullptr},
        {"ui a list", R"({"ui": ["rit_window", {"x": 1}]})", nullptr},
        {"key missing", R"({"ui": {"language": "en"}})", nullptr},
        {"another window's place", R"({"ui": {"window": {"x": 1, "y": 2, "w": 3, "h": 4}}})", nullptr},
        {"key of another case", R"({"ui": {"RIT_WINDOW": {"x": 1}}})", nullptr},
        {"place null", R"({"ui": {"rit_window": null}})", "null"},
        {"place a text", R"({"ui": {"rit_window": "10,20,400,300"}})", R"("10,20,400,300")"},
        {"place a list", R"({"ui": {"rit_window": [10, 20, 400, 300]}})", "[10, 20, 400, 300]"},
        {"place partial", R"({"ui": {"rit_window": {"x": 1.5, "y": "2"}}})", R"({"x": 1.5, "y": "2"})"},
        {"stored place", R"({"ui": {"language": "en", "rit_window": {"x": 10, "y": 20, "w": 400, "h": 300,
                            "maximized": false}, "window": {"x": 0}}})",
         GEOMETRY},
    };
    for (const auto &c : cases) {
        const Json tree = parsed(c.tree);
        const Json *place = stored_place(tree, WindowPlace::Rit);
        if (!c.place) {
            EXPECT_EQ(place, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(place, nullptr) << c.name;
        // dump() compares the kinds too (1.5 stays a fraction, "2" a text).
        EXPECT_EQ(place->dump(), parsed(c.place).dump()) << c.name;
    }
}

TEST(WindowPlaceSettings, StoreWritesItsKeyAlone)
{
    // The stored text after the store: the other keys keep their values,
    // kinds and order; a place already stored keeps its position.
    const struct {
        const char *name;
        const char *tree;
        const char *after;
    } cases[] = {
        {"null tree", "null", R"({"ui": {"rit_window": GEO}})"},
        {"ui missing", R"({"radio": {"model": "X"}, "version": "1"})",
         R"({"radio": {"model": "X"}, "version": "1", "ui": {"rit_window": GEO}})"},
        {"ui null", R"({"a": 1, "ui": null, "z": 2})", R"({"a": 1, "ui": {"rit_window": GEO}, "z": 2})"},
        {"ui empty", R"({"ui": {}})", R"({"ui": {"rit_window": GEO}})"},
        {"new key comes last", R"({"ui": {"z": 1, "a": 2.0, "window": {"x": 5}}})",
         R"({"ui": {"z": 1, "a": 2.0, "window": {"x": 5}, "rit_window": GEO}})"},
        {"stored place replaced where it is",
         R"({"ui": {"z": 1, "rit_window": {"x": 1.5, "old": true}, "a": "t", "control_window": [1]}})",
         R"({"ui": {"z": 1, "rit_window": GEO, "a": "t", "control_window": [1]}})"},
        {"place of another kind replaced", R"({"ui": {"rit_window": "text", "b": false}})",
         R"({"ui": {"rit_window": GEO, "b": false}})"},
    };
    for (const auto &c : cases) {
        Json tree = parsed(c.tree);
        store_place(tree, WindowPlace::Rit, parsed(GEOMETRY));
        std::string after = c.after;
        after.replace(after.find("GEO"), 3, GEOMETRY);
        EXPECT_EQ(tree.dump(), parsed(after.c_str()).dump()) << c.name;
    }
}

TEST(WindowPlaceSettings, StoreIntoSomethingNotAMapThrowsAndChangesNothing)
{
    // As a write by path: a `ui` (or tree) of another kind is not replaced.
    for (const char *text : {R"({"ui": "text", "a": 1})", R"({"ui": [1, 2]})", R"({"ui": 3})", R"({"ui": false})",
                             R"([{"ui": {}}])", R"("tree")"}) {
        Json tree = parsed(text);
        EXPECT_THROW(store_place(tree, WindowPlace::Main, parsed(GEOMETRY)), Json::type_error) << text;
        EXPECT_EQ(tree.dump(), parsed(text).dump()) << text;
    }
}

} // namespace
} // namespace ravelk
