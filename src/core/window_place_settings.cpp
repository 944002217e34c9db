/*
 * Maps each window to a fixed key and reads or writes its record at that path in the settings
 * tree.
 */
#include "core/window_place_settings.h"

#include "core/settings_value.h"

#include <string>

namespace ravelk {
namespace {

constexpr std::string_view PLACES_SECTION = "ui";

} // namespace

// These strings are stored in the settings, so changing one leaves places saved under the old key
// unfound.
std::string_view place_key(WindowPlace which)
{
    switch (which) {
    case WindowPlace::Main:
        return "window";
    case WindowPlace::Scope:
        return "scope_window";
    case WindowPlace::SubDecode:
        return "sub_window";
    case WindowPlace::Control:
        return "control_window";
    case WindowPlace::Rit:
        return "rit_window";
    case WindowPlace::Direct:
        return "direct_window";
    case WindowPlace::Shortcuts:
        return "shortcut_window";
    case WindowPlace::RySkimmer:
        return "ry_skimmer_window";
    case WindowPlace::RyRadar:
        return "ry_radar_window";
    }
    return {};
}

const Json *stored_place(const Json &tree, WindowPlace which)
{
    return settings_value::find(tree, {PLACES_SECTION, place_key(which)});
}

void store_place(Json &tree, WindowPlace which, Json geometry)
{
    // The new record replaces the old one whole, without merging. With Rit and a null tree the
    // result is {"ui": {"rit_window": geometry}}.
    tree[std::string(PLACES_SECTION)][std::string(place_key(which))] = std::move(geometry);
}

} // namespace ravelk
