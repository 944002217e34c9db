#pragma once
// Colour sets for the nine macro buttons: the read-only Standard set and
// three named user presets, stored as one global setting ui.macro_colors,
// and the working state of the colour dialog.
#include "core/json.h"

#include <QString>
#include <array>
#include <optional>

namespace ravelk {

class ConfigStore;

namespace macro_colors {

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
// The style sheet of one button coloured from `row`.
QString style_sheet(const Row &row);
// The style sheets of the nine buttons (empty: the window's own style).
std::array<QString, 9> button_styles(const Json *value);

// The colour dialog's state: `saved` as last stored, `working` with the
// names typed and presets saved so far, `index` the entry shown.
class Editor {
public:
    explicit Editor(const ConfigStore &store);

    Settings saved;
    Settings working;
    int index = 0;

    // The list's labels: "Standard", "Preset n" with " (name)" when named.
    QStringList labels() const;
    // The colours shown for the current entry (Standard: STANDARD).
    Preset shown() const;
    bool editable() const { return index > 0; }
    // A preset is shown and `current` differs from its saved state.
    bool dirty(const Preset &current) const;
    // Stores a typed name in the shown preset of `working`.
    void rename(const QString &name);
    // Shows another entry; the preset shown until now gets its saved state
    // back in `working`.
    void change(int new_index);
    // Checks the shown preset (every colour valid, else false and nothing
    // changes), makes it and the selection part of `working`, and saves.
    // On a failing save the stored setting is put back and the error
    // rethrown.
    bool save(ConfigStore &store, const Preset &current);
};

} // namespace macro_colors
} // namespace ravelk
