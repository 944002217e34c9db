/*
 * Turns the colour setting into button style sheets and holds the editing state behind the colour
 * dialog. Both start from normalize(), so they can index presets and rows without checks. In
 * Editor, index 0 is the read-only Standard set and index n stands for presets[n - 1]; edits
 * gather in working, and saved follows only after a successful store.
 */
#include "station/send/macro_colors.h"

#include "core/config.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/station_settings.h"

namespace ravelk::macro_colors {

// Hover and pressed change only the border, so the chosen colours stay visible; the disabled rule
// replaces them, and a disabled button looks alike in every set.
QString style_sheet(const Row &row)
{
    return QStringLiteral("QPushButton { background: ") + row.background + QStringLiteral("; color: ") + row.text +
           QStringLiteral("; }QPushButton:hover { border: 2px solid #9c4d08; }"
                          "QPushButton:pressed { border: 3px solid #9c4d08; }"
                          "QPushButton:disabled { background: #e5ded5; color: #9a9084; border-color: #c8bfb3; }");
}

std::array<QString, 9> button_styles(const Json *value)
{
    const Settings settings = normalize(value);
    std::array<QString, 9> styles;
    // Standard leaves all nine strings empty. A selection of 2 reads presets[1].
    if (settings.selected == 0)
        return styles;
    const Preset &preset = settings.presets[std::size_t(settings.selected - 1)];
    for (std::size_t i = 0; i < 9; ++i)
        styles[i] = style_sheet(preset.colors[i]);
    return styles;
}

// ---- dialog state ------------------------------------------------------------

Editor::Editor(const ConfigStore &store)
    : saved(normalize(StoredMacroColors::of(store.data).stored())), working(saved), index(saved.selected)
{
}

// The position in the list equals index. Names come from working, so a rename shows before it is
// saved.
QStringList Editor::labels() const
{
    QStringList labels{ravelk::tr("colors.standard")};
    for (int i = 0; i < 3; ++i) {
        QString label = format(ravelk::tr("colors.preset"), arg(QStringLiteral("number"), i + 1));
        const QString &name = working.presets[std::size_t(i)].name;
        if (!name.isEmpty())
            label += QStringLiteral(" (") + name + QChar(u')');
        labels << label;
    }
    return labels;
}

Preset Editor::shown() const
{
    if (index == 0)
        return Preset{QString(), standard()};
    return working.presets[std::size_t(index - 1)];
}

bool Editor::dirty(const Preset &current) const
{
    if (index == 0)
        return false;
    // Saved colours are upper case, so "#aa00ff" typed over "#AA00FF" does not count as a change.
    Preset upper = current;
    for (Row &row : upper.colors) {
        row.text = row.text.toUpper();
        row.background = row.background.toUpper();
    }
    return !(upper == saved.presets[std::size_t(index - 1)]);
}

void Editor::rename(const QString &name)
{
    if (index > 0)
        working.presets[std::size_t(index - 1)].name = name.left(NAME_LIMIT);
}

void Editor::change(int new_index)
{
    if (new_index < 0 || new_index > 3)
        return;
    // Runs while index still names the preset being left; an unsaved rename is dropped here.
    if (index > 0)
        working.presets[std::size_t(index - 1)] = saved.presets[std::size_t(index - 1)];
    index = new_index;
}

bool Editor::save(ConfigStore &store, const Preset &current)
{
    if (index > 0) {
        // Every colour is checked before anything is assigned, so a refusal leaves working and the
        // store untouched. With Standard shown only the selection is saved.
        for (const Row &row : current.colors)
            if (!color(row.text) || !color(row.background))
                return false;
        Preset preset = current;
        preset.name = preset.name.left(NAME_LIMIT);
        for (Row &row : preset.colors) {
            row.text = row.text.toUpper();
            row.background = row.background.toUpper();
        }
        working.presets[std::size_t(index - 1)] = preset;
    }
    working.selected = index;
    // Taken before the overwrite and kept optional, so that an absent setting can be handed back
    // as absent.
    const std::optional<Json> previous = StoredMacroColors::of(store.data).value;
    StoredMacroColors::store(store.data, to_json(working));
    try {
        store.save();
    } catch (...) {
        StoredMacroColors::store(store.data, previous);
        throw;
    }
    // Reached only when the save succeeded. After a failure saved is still the old state, though
    // working already holds the new preset and selection.
    saved = working;
    return true;
}

} // namespace ravelk::macro_colors
