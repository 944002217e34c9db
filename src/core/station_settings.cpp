
#include "core/settings_value.h"
#include "core/station_settings.h"

#include <cstdint>

namespace ravelk {

namespace sv = settings_value;

namespace {

const Json &section_of(const Json &tree, const char *name)
{
    static const Json empty = Json::object();
    const Json *section = sv::find(tree, {name});
    return section && section->is_object() ? *section : empty;
}

Json &writable(Json &section)
{
    if (!section.is_object())
        section = Json::object();
    return section;
}

// A number written back keeps the kind the file had: a whole number stays
// whole while its value is whole.
void put_number(Json &section, const char *key, double value)
{
    const auto it = section.find(key);
    const bool was_whole = it == section.end() ? false : it->is_number_integer();
    if (was_whole && value == double(static_cast<std::int64_t>(value)))
        section[key] = static_cast<std::int64_t>(value);
    else
        section[key] = value;
}

} // namespace


RadioSettings RadioSettings::from_json(const Json &section)
{
    RadioSettings r;
    r.tx_method = sv::text(section, {"tx_method"}, r.tx_method);
    r.model = sv::text(section, {"model"}, r.model);
    r.ptt = sv::text(section, {"ptt"}, r.ptt);
    r.com_port = sv::text(section, {"com_port"}, r.com_port);
    return r;
}

RadioSettings RadioSettings::of(const Json &tree) { return from_json(section_of(tree, "radio")); }

void RadioSettings::to_json(Json &section) const
{
    Json &s = writable(section);
    s["tx_method"] = tx_method.toStdString();
    s["model"] = model.toStdString();
    s["ptt"] = ptt.toStdString();
    s["com_port"] = com_port.toStdString();
}

FskSettings FskSettings::from_json(const Json &section)
{
    FskSettings f;
    f.port = sv::text(section, {"port"}, f.port);
    f.line = sv::text(section, {"line"}, f.line);
    f.invert = sv::flag(section, {"invert"}, f.invert);
    f.mode = sv::text(section, {"mode"}, f.mode);
    return f;
}

FskSettings FskSettings::of(const Json &tree) { return from_json(section_of(tree, "fsk")); }

void FskSettings::to_json(Json &section) const
{
    Json &s = writable(section);
    s["port"] = port.toStdString();
    s["line"] = line.toStdString();
    s["invert"] = invert;
    s["mode"] = mode.toStdString();
}

ToneSettings ToneSettings::from_json(const Json &section)
{
    ToneSettings t;
    t.rtty_baud = sv::number(section, {"rtty_baud"}, t.rtty_baud);
    t.mark_hz = sv::number(section, {"mark_hz"}, t.mark_hz);
    t.space_hz = sv::number(section, {"space_hz"}, t.space_hz);
    t.shift_hz = sv::number(section, {"shift_hz"}, t.shift_hz);
    t.invert = sv::flag(section, {"invert"}, t.invert);
    return t;
}

ToneSettings ToneSettings::of(const Json &tree) { return from_json(section_of(tree, "advanced")); }

void ToneSettings::to_json(Json &section) const
{
    Json &s = writable(section);
    put_number(s, "rtty_baud", rtty_baud);
    put_number(s, "mark_hz", mark_hz);
    put_number(s, "space_hz", space_hz);
    put_number(s, "shift_hz", shift_hz);
    s["invert"] = invert;
}

UiPreferences UiPreferences::from_json(const Json &section)
{
    UiPreferences u;
    u.time_zone = sv::text(section, {"time_zone"}, u.time_zone);
    u.language = sv::text(section, {"language"}, u.language);
    return u;
}

UiPreferences UiPreferences::of(const Json &tree) { return from_json(section_of(tree, "ui")); }

void UiPreferences::to_json(Json &section) const
{
    Json &s = writable(section);
    s["time_zone"] = time_zone.toStdString();
    s["language"] = language.toStdString();
}

} // namespace ravelk
