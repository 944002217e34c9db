/*
 * Reads the stored colour sets into a complete Settings record and writes such a record back as
 * JSON. normalize() starts from defaults and lays each usable stored piece over them, so one
 * broken entry costs only itself and the callers need no checks of their own. The helpers above it
 * each turn one stored value into a valid one or a fallback.
 */
#include "station/send/macro_color_settings.h"

#include <QRegularExpression>
#include <cmath>
#include <cstdint>

namespace ravelk::macro_colors {

// Built on the first call and shared afterwards; all nine rows hold the same pair of colours.
const Rows &standard()
{
    static const Rows rows = [] {
        Rows r;
        r.fill(Row{QStringLiteral("#2F241B"), QStringLiteral("#F3B35C")});
        return r;
    }();
    return rows;
}

bool color(const QString &value)
{
    // The \z anchor refuses a trailing line break, which $ would let through.
    static const QRegularExpression pattern(QStringLiteral("\\A#[0-9A-Fa-f]{6}\\z"));
    return pattern.match(value).hasMatch();
}

bool color(const Json &value)
{
    return value.is_string() && color(QString::fromStdString(value.get<std::string>()));
}

namespace {

// Anything that does not come to 0-3 selects 0, the Standard set. Fractions are cut towards zero,
// so 2.9 gives 2 and -0.5 gives 0; the string " 2 " gives 2, but "2.5" gives 0 because it is not
// an integer.
int whole_number(const Json &value)
{
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    // The range is tested at 64 bits before narrowing, so a huge number cannot wrap round into
    // 0-3.
    if (value.is_number_integer())
        return value.get<std::int64_t>() < 0 || value.get<std::int64_t>() > 3
                   ? 0
                   : int(value.get<std::int64_t>());
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (!std::isfinite(number))
            return 0;
        const double cut = std::trunc(number);
        // Tested as a double first, since converting a value that does not fit an int is
        // undefined.
        return cut < 0 || cut > 3 ? 0 : int(cut);
    }
    if (value.is_string()) {
        bool ok = false;
        const int number = QString::fromStdString(value.get<std::string>()).trimmed().toInt(&ok);
        return ok && number >= 0 && number <= 3 ? number : 0;
    }
    return 0;
}

// A value of another type is shown as its JSON text, so the number 12 becomes the name "12"; null
// or a missing key gives an empty name.
QString name_text(const Json *value)
{
    if (!value || value->is_null())
        return {};
    const QString text = value->is_string() ? QString::fromStdString(value->get<std::string>())
                                            : QString::fromStdString(value->dump());
    // Cut by characters, never inside a surrogate pair.
    const auto units = text.toUcs4();
    return units.size() <= NAME_LIMIT
               ? text
               : QString::fromUcs4(reinterpret_cast<const char32_t *>(units.constData()), NAME_LIMIT);
}

// A row's colour when stored as one, upper case; `fallback` otherwise.
QString row_color(const Json &row, const char *name, const QString &fallback)
{
    return row.contains(name) && color(row[name])
               ? QString::fromStdString(row[name].get<std::string>()).toUpper()
               : fallback;
}

} // namespace

Settings normalize(const Json *value)
{
    Settings settings;
    // The standard colours must be in place first, because row_color() below falls back to what
    // the row already holds.
    for (Preset &preset : settings.presets)
        preset.colors = standard();
    if (!value || !value->is_object())
        return settings;
    if (value->contains(key::SELECTED))
        settings.selected = whole_number((*value)[key::SELECTED]);
    const Json *presets = value->contains(key::PRESETS) && (*value)[key::PRESETS].is_array()
                              ? &(*value)[key::PRESETS]
                              : nullptr;
    // A null presets pointer skips the loop, and entries past the third are ignored.
    for (std::size_t p = 0; presets && p < 3 && p < presets->size(); ++p) {
        const Json &entry = (*presets)[p];
        if (!entry.is_object())
            continue;
        Preset &preset = settings.presets[p];
        // The name is taken before the colours are looked at, so a preset with unusable colours
        // keeps its name.
        preset.name = name_text(entry.contains(key::NAME) ? &entry[key::NAME] : nullptr);
        if (!entry.contains(key::COLORS) || !entry[key::COLORS].is_array())
            continue;
        const Json &rows = entry[key::COLORS];
        for (std::size_t r = 0; r < 9 && r < rows.size(); ++r) {
            if (!rows[r].is_object())
                continue;
            // Text and background are repaired separately: a bad text colour leaves a good
            // background in force.
            preset.colors[r].text = row_color(rows[r], key::TEXT, preset.colors[r].text);
            preset.colors[r].background = row_color(rows[r], key::BACKGROUND, preset.colors[r].background);
        }
    }
    return settings;
}

// Writes all three presets with nine rows each and checks nothing; colours and limits are enforced
// by the caller or at the next normalize().
Json to_json(const Settings &settings)
{
    Json presets = Json::array();
    for (const Preset &preset : settings.presets) {
        Json rows = Json::array();
        for (const Row &row : preset.colors)
            rows.push_back(
                {{key::TEXT, row.text.toStdString()}, {key::BACKGROUND, row.background.toStdString()}});
        presets.push_back({{key::NAME, preset.name.toStdString()}, {key::COLORS, rows}});
    }
    return {{key::SELECTED, settings.selected}, {key::PRESETS, presets}};
}

} // namespace ravelk::macro_colors
