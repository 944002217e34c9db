#pragma once
// The places of the windows kept in the `ui` section: each window saves its
// geometry record (see window_state::save_window) under its own key when it
// closes or hides, and is placed from it when it is shown again. The keys
// are written once, here; nothing else reads or writes them by path.
#include "core/json.h"

#include <string_view>

namespace ravelk {

enum class WindowPlace {
    Main,      // the operating window
    Scope,     // the cross scope
    SubDecode, // the sub-decoder
    Control,   // the radio control panel
    Rit,       // the RIT window
    Direct,    // direct typing
    Shortcuts, // the keyboard shortcut guide
    RySkimmer, // the RTTY skimmer
    RyRadar,   // the RTTY radar
};

// The key of the window's place in the `ui` section.
std::string_view place_key(WindowPlace which);

// The window's place as the file holds it, of whatever kind (the placement
// treats anything but a whole geometry record as no place), or nullptr when
// the tree is not a map, `ui` is missing or not a map, or `ui` holds no
// place for the window.
const Json *stored_place(const Json &tree, WindowPlace which);

// Writes the window's place under its key and nothing else: the other keys
// of `ui` and their order stay as they are (a key already there keeps its
// position, a new one comes last). A missing `ui`, or a null tree, becomes a
// map first; a `ui` (or tree) that is neither null nor a map is left alone
// and the store throws nlohmann's type_error, as a write by path into it
// does.
void store_place(Json &tree, WindowPlace which, Json geometry);

} // namespace ravelk
