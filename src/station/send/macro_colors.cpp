#include "station/send/macro_colors.h"

#include "core/config.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/station_settings.h"

#include <QRegularExpression>
#include <cmath>

namespace ravelk::macro_colors {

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
    static const QRegularExpression pattern(QStringLiteral("\\A#[0-9A-Fa-f]{6}\\z"));
    return pattern.match(value).hasMatch();
}

bool color(const Json &value)
{
    return value.is_string() && color(QString::fromStdString(value.get<std::string>()));
}

namespace {

int whole_number(const Json &value)
{
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer())
        return value.get<std::int64_t>() < 0 || value.get<std::int64_t>() > 3 ? 0 : int(value.get<std::int64_t>());
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (!std::isfinite(number))
            return 0;
        const double cut = std::trunc(number);
        return cut < 0 || cut > 3 ? 0 : int(cut);
    }
    if (value.is_string()) {
        bool ok = false;
        const int number = QString::fromStdString(value.get<std::string>()).trimmed().toInt(&ok);
        return ok && number >= 0 && number <= 3 ? number : 0;
    }
    return 0;
}

QString name_text(const Json *value)
{
    if (!value || value->is_null())
        return {};
    const QString text = value->is_string() ? QString::fromStdString(value->get<std::string>())
                                            : QString::fromStdString(value->dump());
    // Cut by characters, never inside a surrogate pair.
    const auto units = text.toUcs4();
    return units.size() <= NAME_LIMIT ? text : QString::fromUcs4(reinterpret_cast<const char32_t *>(units.constData()), NAME_LIMIT);
}

} // namespace

Settings normalize(const Json *value)
{
    Settings settings;
    for (Preset &preset : settings.presets)
        preset.colors = standard();
    if (!value || !value->is_object())
        return settings;
    if (value->contains("selected"))
        settings.selected = whole_number((*value)["selected"]);
    const Json *presets = value->contains("presets") && (*value)["presets"].is_array() ? &(*value)["presets"] : nullptr;
    for (std::size_t p = 0; presets && p < 3 && p < presets->size(); ++p) {
        const Json &entry = (*presets)[p];
        if (!entry.is_object())
            continue;
        Preset &preset = settings.presets[p];
        preset.name = name_text(entry.contains("name") ? &entry["name"] : nullptr);
        if (!entry.contains("colors") || !entry["colors"].is_array())
            continue;
        const Json &rows = entry["colors"];
        for (std::size_t r = 0; r < 9 && r < rows.size(); ++r) {
            if (!rows[r].is_object())
                continue;
            if (rows[r].contains("text") && color(rows[r]["text"]))
                preset.colors[r].text = QString::fromStdString(rows[r]["text"].get<std::string>()).toUpper();
            if (rows[r].contains("background") && color(rows[r]["background"]))
                preset.colors[r].background =
                    QString::fromStdString(rows[r]["background"].get<std::string>()).toUpper();
        }
    }
    return settings;
}

Json to_json(const Settings &settings)
{
    Json presets = Json::array();
    for (const Preset &preset : settings.presets) {
        Json rows = Json::array();
        for (const Row &row : preset.colors)
            rows.push_back({{"text", row.text.toStdString()}, {"background", row.background.toStdString()}});
        presets.push_back({{"name", preset.name.toStdString()}, {"colors", rows}});
    }
    return {{"selected", settings.selected}, {"presets", presets}};
}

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
    if (index > 0)
        working.presets[std::size_t(index - 1)] = saved.presets[std::size_t(index - 1)];
    index = new_index;
}

bool Editor::save(ConfigStore &store, const Preset &current)
{
    if (index > 0) {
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
    const std::optional<Json> previous = StoredMacroColors::of(store.data).value;
    StoredMacroColors::store(store.data, to_json(working));
    try {
        store.save();
    } catch (...) {
        StoredMacroColors::store(store.data, previous);
        throw;
    }
    saved = working;
    return true;
}

} // namespace ravelk::macro_colors
