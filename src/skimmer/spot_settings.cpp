/*
 * Converts the RTTY spot switches and the skimmer's input options between the JSON settings tree
 * and plain records. Reading starts from a record holding the defaults and replaces just the
 * fields whose stored value has the right kind, so a damaged section still gives a usable record.
 * Writing goes the other way through a key list, and the forms of SpotSettings::to_json end in the
 * one taking a span. InputOptions records travel inside skimmer_inputs as raw JSON and are checked
 * field by field when from_saved turns one into options.
 */
#include "skimmer/spot_settings.h"

#include "core/settings_value.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

namespace ravelk::ry {

namespace sv = settings_value;

bool SpotSettings::ja_only(std::string_view key) const
{
    if (key == SKIMMER_JA_ONLY)
        return skimmer_ja_only;
    if (key == RADAR_JA_ONLY)
        return radar_ja_only;
    // A key that is neither switch reads as on, while set_ja_only ignores such a key, so writing
    // it and reading it back still gives true.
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
    // The record is returned as a copy, so changing it leaves skimmer_inputs as it was; a method
    // without a record gives null, which from_saved accepts.
    const Json *saved = sv::find(skimmer_inputs, {method.toStdString()});
    return saved ? *saved : Json();
}

SpotSettings SpotSettings::from_json(const Json &ui)
{
    // The fresh record supplies the fallback of each flag below, which keeps the defaults in one
    // place.
    SpotSettings s;
    s.mode_link = sv::flag(ui, {MODE_LINK}, s.mode_link);
    s.skimmer_ja_only = sv::flag(ui, {SKIMMER_JA_ONLY}, s.skimmer_ja_only);
    s.radar_ja_only = sv::flag(ui, {RADAR_JA_ONLY}, s.radar_ja_only);
    if (const Json *bands = sv::find(ui, {RADAR_BANDS}); bands && bands->is_array()) {
        // The stored list replaces the default bands instead of adding to them: [14, "x", 21]
        // gives 14 and 21, and an empty list means no band is checked. Without a list the defaults
        // stay.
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
    // The tree is const here, so reading cannot add a missing section as section() does.
    return from_json(sv::section(tree, SECTION));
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
    // A section of another kind cannot take keys, so it is replaced by an empty map first.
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
            // An unknown key is skipped before the assignment below, so it never reaches the
            // section.
            continue;
        }
        ui[std::string(key)] = std::move(value);
    }
}

} // namespace ravelk::ry

namespace ravelk::ry_skimmer {

namespace {

QString text_at(const Json &record, const char *key, const QString &fallback)
{
    // The kind is tested before the conversion, so a number or null under the key gives the
    // fallback instead of an exception.
    if (record.is_object() && record.contains(key) && record[key].is_string())
        return QString::fromStdString(record[key].get<std::string>());
    return fallback;
}

} // namespace

std::int64_t InputOptions::center_hz() const
{
    // Rounds rather than truncates, since a MHz value such as 14.09 has no exact binary form and
    // its product could fall just under 14090000.
    return std::llround(center * 1000000.0);
}

Json InputOptions::to_json() const
{
    Json record = Json::object();
    record["model"] = model.toStdString();
    record["method"] = method.toStdString();
    record["dll"] = dll.toStdString();
    // No serial is written as null, which from_saved reads back as no serial because it takes
    // strings only.
    record["serial"] = serial ? Json(serial->toStdString()) : Json(nullptr);
    // Rounded to whole Hz but kept in MHz: 14.0900004 is stored as 14.09.
    record["center"] = std::round(center * 1e6) / 1e6;
    record["span"] = span;
    record["reverse"] = reverse;
    record["direct"] = direct;
    if (method == QLatin1String("file"))
        record["file"] = file.toStdString();
    if (method == QLatin1String("sound")) {
        record["device"] = device;
        record["rate"] = rate;
    }
    return record;
}

InputOptions InputOptions::from_saved(const QString &method, const Json &saved, std::optional<std::int64_t> current_hz)
{
    InputOptions o;
    o.method = method;
    // The dial frequency, or the default centre without one, stands until a finite stored centre
    // replaces it further down.
    o.center = double(current_hz.value_or(DEFAULT_CENTRE_HZ)) / 1e6;
    const Json record = saved.is_object() ? saved : Json::object();
    const QString model = text_at(record, "model", o.model);
    if (IQ_MODELS.contains(model))
        o.model = model;
    o.dll = text_at(record, "dll", QString());
    if (record.contains("serial") && record["serial"].is_string())
        o.serial = QString::fromStdString(record["serial"].get<std::string>());
    if (record.contains("center") && record["center"].is_number()) {
        const double c = record["center"].get<double>();
        // A centre that is not finite is ignored, while a finite one out of range is pulled to the
        // nearest limit: 0.05 becomes 0.1.
        if (std::isfinite(c))
            o.center = std::clamp(c, 0.1, 1300.0);
    }
    // Gives a value for stored integers only. A missing key or a fraction gives nothing, and the
    // field keeps its default: a missing span stays 20000, whereas an unknown one such as 15000
    // becomes 10000.
    const auto whole = [&](const char *key) -> std::optional<std::int64_t> {
        if (record.contains(key) && record[key].is_number_integer())
            return record[key].get<std::int64_t>();
        return std::nullopt;
    };
    // An unknown span or input selects the first entry of its list.
    if (const auto span = whole("span"))
        o.span = SPANS.contains(QString::number(*span)) ? int(*span) : SPANS.first().toInt();
    if (const auto direct = whole("direct"))
        o.direct = *direct >= 0 && *direct <= 2 ? int(*direct) : 0;
    if (record.contains("reverse") && record["reverse"].is_boolean())
        o.reverse = record["reverse"].get<bool>();
    o.file = text_at(record, "file", QString());
    if (record.contains("device"))
        o.device = record["device"];
    // The list is searched with the 64-bit value before it is narrowed to int; 44100 is not in it
    // and becomes 48000.
    if (const auto rate = whole("rate"))
        o.rate = std::find(std::begin(SOUND_RATES), std::end(SOUND_RATES), *rate) != std::end(SOUND_RATES)
                     ? int(*rate)
                     : SOUND_RATES[0];
    return o;
}

} // namespace ravelk::ry_skimmer
