#include "skimmer/spot_settings.h"

#include "core/settings_value.h"

#include <cstdint>

namespace ravelk::ry {

namespace sv = settings_value;

bool SpotSettings::ja_only(std::string_view key) const
{
    if (key == SKIMMER_JA_ONLY)
        return skimmer_ja_only;
    if (key == RADAR_JA_ONLY)
        return radar_ja_only;
    return true;
}

void SpotSettings::set_ja_only(std::string_view key, bool on)
{
    if (key == SKIMMER_JA_ONLY)
        skimmer_ja_only = on;
    else if (key == RADAR_JA_ONLY)
        radar_ja_only = on;
}

Json SpotSettings::saved_input(const QString &method) const
{
    const Json *saved = sv::find(skimmer_inputs, {method.toStdString()});
    return saved ? *saved : Json();
}

SpotSettings SpotSettings::from_json(const Json &ui)
{
    SpotSettings s;
    s.mode_link = sv::flag(ui, {MODE_LINK}, s.mode_link);
    s.skimmer_ja_only = sv::flag(ui, {SKIMMER_JA_ONLY}, s.skimmer_ja_only);
    s.radar_ja_only = sv::flag(ui, {RADAR_JA_ONLY}, s.radar_ja_only);
    if (const Json *bands = sv::find(ui, {RADAR_BANDS}); bands && bands->is_array()) {
        s.radar_bands.clear();
        for (const Json &value : *bands)
            if (value.is_number())
                s.radar_bands.push_back(value.get<double>());
    }
    if (const Json *inputs = sv::find(ui, {SKIMMER_INPUTS}); inputs && inputs->is_object())
        s.skimmer_inputs = *inputs;
    return s;
}

SpotSettings SpotSettings::of(const Json &tree)
{
    const Json *ui = sv::find(tree, {SECTION});
    return from_json(ui ? *ui : Json());
}

Json &SpotSettings::section(Json &tree) { return tree[SECTION]; }

void SpotSettings::to_json(Json &ui) const
{
    to_json(ui, {MODE_LINK, SKIMMER_JA_ONLY, RADAR_JA_ONLY, RADAR_BANDS, SKIMMER_INPUTS});
}

void SpotSettings::to_json(Json &ui, std::initializer_list<std::string_view> keys) const
{
    to_json(ui, std::span<const std::string_view>(keys.begin(), keys.size()));
}

void SpotSettings::to_json(Json &ui, std::span<const std::string_view> keys) const
{
    if (!ui.is_object())
        ui = Json::object();
    for (const std::string_view key : keys) {
        Json value;
        if (key == MODE_LINK) {
            value = mode_link;
        } else if (key == SKIMMER_JA_ONLY || key == RADAR_JA_ONLY) {
            value = ja_only(key);
        } else if (key == RADAR_BANDS) {
            // A whole label is written as a whole number ("14", not "14.0").
            value = Json::array();
            for (const double band : radar_bands)
                if (band == double(std::int64_t(band)))
                    value.push_back(std::int64_t(band));
                else
                    value.push_back(band);
        } else if (key == SKIMMER_INPUTS) {
            value = skimmer_inputs;
        } else {
            continue;
        }
        ui[std::string(key)] = std::move(value);
    }
}

} // namespace ravelk::ry
