#pragma once
// Colour sets for the nine macro buttons: the read-only Standard set and
// three named user presets, stored as one global setting ui.macro_colors
// (read and written in macro_color_settings.h), the buttons' style sheets
// and the working state of the colour dialog.
#include "core/json.h"
#include "station/send/macro_color_settings.h"

#include <QString>
#include <array>
#include <optional>

namespace ravelk {

class ConfigStore;

namespace macro_colors {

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
