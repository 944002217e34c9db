#pragma once
// The stored value of the macro buttons' colour sets (`ui.macro_colors`):
// the record, its defaults, and its reading and writing. A hand-edited value
// is repaired as it is read, so the record is always complete.
#include "core/json.h"

#include <QString>
#include <array>

namespace ravelk::macro_colors {

// The keys of the stored value: the selection, the list of presets, and in
// each preset its name and its rows of colours.
namespace key {
inline constexpr const char *SELECTED = "selected";
inline constexpr const char *PRESETS = "presets";
inline constexpr const char *NAME = "name";
inline constexpr const char *COLORS = "colors";
inline constexpr const char *TEXT = "text";
inline constexpr const char *BACKGROUND = "background";
} // namespace key

struct Row {
    QString text;
    QString background;
    bool operator==(const Row &) const = default;
};
using Rows = std::array<Row, 9>;

struct Preset {
    QString name;
    Rows colors;
    bool operator==(const Preset &) const = default;
};

struct Settings {
    int selected = 0; // 0 Standard, 1-3 a preset
    std::array<Preset, 3> presets;
    bool operator==(const Settings &) const = default;
};

inline constexpr int NAME_LIMIT = 30;

// STANDARD: the main window's own button colours for every key.
const Rows &standard();
// "#" and exactly six hexadecimal digits, either case.
bool color(const Json &value);
bool color(const QString &value);
// Always a complete setting; broken stored values are repaired.
Settings normalize(const Json *value);
Json to_json(const Settings &settings);

} // namespace ravelk::macro_colors
