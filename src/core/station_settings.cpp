
#include "core/settings_value.h"
#include "core/station_settings.h"

#include <cmath>
#include <cstdint>
#include <utility>

namespace ravelk {

namespace sv = settings_value;

namespace {

const Json &section_of(const Json &tree, const char *name)
{
    static const Json empty = Json::object();
    const Json *section = sv::find(tree, {name});
    return section && section->is_object() ? *section : empty;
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

// A stored value exactly as the file holds it, none when missing.
std::optional<Json> as_stored(const Json &section, const char *key)
{
    if (const Json *value = sv::find(section, {key}))
        return *value;
    return std::nullopt;
}

// Whether the file holds the key as text (a choice made, not a default).
bool stored_as_text(const Json &section, const char *key)
{
    const Json *value = sv::find(section, {key});
    return value && value->is_string();
}

} // namespace


std::vector<const Json *> profile_records(const Json &tree)
{
    std::vector<const Json *> records;
    if (const Json *profiles = sv::find(tree, {"profiles"}); profiles && profiles->is_array())
        for (const Json &record : *profiles)
            if (record.is_object())
                records.push_back(&record);
    return records;
}

RadioSettings RadioSettings::from_json(const Json &section)
{
    RadioSettings r;
    r.tx_method = sv::text(section, {"tx_method"}, r.tx_method);
    r.model = sv::text(section, {"model"}, r.model);
    r.ptt = sv::text(section, {"ptt"}, r.ptt);
    r.com_port = sv::text(section, {"com_port"}, r.com_port);
    r.com_port_as_stored = as_stored(section, "com_port");
    r.cat_baud = sv::text(section, {"cat_baud"}, r.cat_baud);
    r.civ_baud = sv::text(section, {"civ_baud"}, r.civ_baud);
    r.civ_address = sv::text(section, {"civ_address"}, r.civ_address);
    r.fsk_mode = sv::text(section, {"fsk_mode"}, r.fsk_mode);
    r.auto_data_mode = sv::flag(section, {"auto_data_mode"}, r.auto_data_mode);
    r.auto_usb_mod_input = sv::flag(section, {"auto_usb_mod_input"}, r.auto_usb_mod_input);
    r.ptt_stored = stored_as_text(section, "ptt");
    for (const auto &[key, shown] : {std::pair{"cat_baud", &r.cat_baud_shown}, std::pair{"civ_baud", &r.civ_baud_shown}}) {
        const Json *speed = sv::find(section, {key});
        *shown = speed && speed->is_number() ? QString::number(speed->get<long long>()) : sv::text(section, {key}, AUTO);
    }
    const Json *auto_mode = sv::find(section, {"auto_data_mode"});
    r.auto_data_mode_shown = !auto_mode || sv::is_true(auto_mode);
    if (const Json *bits = sv::find(section, {"cat_stopbits"}); bits && bits->is_number_integer())
        r.cat_stopbits = bits->get<int>();
    return r;
}

RadioSettings RadioSettings::of(const Json &tree) { return from_json(section_of(tree, "radio")); }

void RadioSettings::to_json(Json &section) const
{
    Json &s = sv::writable(section);
    s["tx_method"] = tx_method.toStdString();
    s["model"] = model.toStdString();
    s["ptt"] = ptt.toStdString();
    s["com_port"] = com_port.toStdString();
    s["cat_baud"] = cat_baud.toStdString();
    s["civ_baud"] = civ_baud.toStdString();
    s["civ_address"] = civ_address.toStdString();
    s["fsk_mode"] = fsk_mode.toStdString();
    s["auto_data_mode"] = auto_data_mode;
    s["auto_usb_mod_input"] = auto_usb_mod_input;
}

FskSettings FskSettings::from_json(const Json &section)
{
    FskSettings f;
    f.port = sv::text(section, {"port"}, f.port);
    f.port_as_stored = as_stored(section, "port");
    f.line = sv::text(section, {"line"}, f.line);
    f.invert = sv::flag(section, {"invert"}, f.invert);
    f.mode = sv::text(section, {"mode"}, f.mode);
    f.mode_stored = stored_as_text(section, "mode");
    return f;
}

FskSettings FskSettings::of(const Json &tree) { return from_json(section_of(tree, "fsk")); }

void FskSettings::to_json(Json &section) const
{
    Json &s = sv::writable(section);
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
    t.data_mode = sv::text(section, {"data_mode"}, t.data_mode);
    if (const Json *baud = sv::find(section, {"rtty_baud"}))
        t.keying_baud = sv::to_number(*baud).value_or(std::nan(""));
    t.spectrum_width_hz = sv::number(section, {"spectrum_width_hz"}, t.spectrum_width_hz);
    t.auto_tune_tolerance_hz = sv::number(section, {"auto_tune_tolerance_hz"}, t.auto_tune_tolerance_hz);
    t.show_swr = sv::flag(section, {"show_swr"}, t.show_swr);
    t.show_pwr = sv::flag(section, {"show_pwr"}, t.show_pwr);
    return t;
}

ToneSettings ToneSettings::of(const Json &tree) { return from_json(section_of(tree, "advanced")); }

void ToneSettings::to_json(Json &section) const
{
    Json &s = sv::writable(section);
    put_number(s, "rtty_baud", rtty_baud);
    put_number(s, "mark_hz", mark_hz);
    put_number(s, "space_hz", space_hz);
    put_number(s, "shift_hz", shift_hz);
    s["invert"] = invert;
    s["data_mode"] = data_mode.toStdString();
    put_number(s, "spectrum_width_hz", spectrum_width_hz);
    put_number(s, "auto_tune_tolerance_hz", auto_tune_tolerance_hz);
    s["show_swr"] = show_swr;
    s["show_pwr"] = show_pwr;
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
    Json &s = sv::writable(section);
    s["time_zone"] = time_zone.toStdString();
    s["language"] = language.toStdString();
}

AudioSettings AudioSettings::from_json(const Json &section)
{
    AudioSettings a;
    if (const Json *device = sv::find(section, {"input_device"}))
        a.input_device = *device;
    if (const Json *device = sv::find(section, {"output_device"}))
        a.output_device = *device;
    a.rx_gain = sv::number(section, {"rx_gain"}, a.rx_gain);
    a.tx_gain = sv::number(section, {"tx_gain"}, a.tx_gain);
    const int rate = int(sv::whole(section, {"sample_rate"}, a.sample_rate));
    a.sample_rate = rate > 0 ? rate : DEFAULT_SAMPLE_RATE;
    return a;
}

AudioSettings AudioSettings::of(const Json &tree) { return from_json(section_of(tree, "audio")); }

void AudioSettings::to_json(Json &section) const
{
    Json &s = sv::writable(section);
    s["input_device"] = input_device;
    s["output_device"] = output_device;
    s["rx_gain"] = rx_gain;
    s["tx_gain"] = tx_gain;
    s["sample_rate"] = sample_rate;
}

HamlogSettings HamlogSettings::from_json(const Json &section)
{
    HamlogSettings h;
    h.enabled = sv::is_true(sv::find(section, {"enabled"}));
    h.auto_save = sv::is_true(sv::find(section, {"auto_save"}));
    return h;
}

HamlogSettings HamlogSettings::of(const Json &tree) { return from_json(section_of(tree, SECTION)); }

void HamlogSettings::to_json(Json &section) const
{
    Json &s = sv::writable(section);
    s["enabled"] = enabled;
    s["auto_save"] = auto_save;
}

ExternalControlSettings ExternalControlSettings::from_json(const Json &section)
{
    ExternalControlSettings e;
    e.enabled = sv::flag(section, {"enabled"}, e.enabled);
    e.role = sv::text(section, {"role"}, e.role);
    e.com_port = sv::text(section, {"com_port"}, e.com_port);
    e.com_port_as_stored = as_stored(section, "com_port");
    e.line_stored = stored_as_text(section, "line");
    e.line = sv::text(section, {"line"}, e.line);
    e.reversed = sv::flag(section, {"reversed"}, e.reversed);
    const Json *delay = sv::find(section, {"delay_seconds"});
    e.delay_stored = delay != nullptr;
    if (!delay) {
        // Missing: the default, which the check refuses (delay_stored).
    } else if (delay->is_number()) {
        e.delay_seconds = delay->get<double>();
    } else if (delay->is_string()) {
        e.delay_as_text = true;
        bool ok = false;
        const double value = QString::fromStdString(delay->get<std::string>()).trimmed().toDouble(&ok);
        e.delay_seconds = ok ? value : std::nan("");
    } else {
        e.delay_seconds = std::nan("");
    }
    return e;
}

ExternalControlSettings ExternalControlSettings::of(const Json &tree) { return from_json(section_of(tree, "external")); }

double ExternalControlSettings::page_delay() const
{
    if (!delay_stored || delay_as_text || !std::isfinite(delay_seconds))
        return DEFAULT_LEAD_SECONDS;
    return delay_seconds;
}

void ExternalControlSettings::to_json(Json &section) const
{
    Json &s = sv::writable(section);
    s["role"] = role.toStdString();
    s["enabled"] = enabled;
    s["com_port"] = com_port.toStdString();
    s["line"] = line.toStdString();
    s["reversed"] = reversed;
    s["delay_seconds"] = delay_seconds;
}

StationIdentity StationIdentity::of(const Json &tree)
{
    StationIdentity id;
    id.callsign = sv::text(tree, {"station_callsign"}, id.callsign);
    id.qth = sv::text(tree, {"station", "qth"}, id.qth);
    id.jcc_jcg = sv::text(tree, {"station", "jcc_jcg"}, id.jcc_jcg);
    id.text = sv::text(tree, {"station", "text"}, id.text);
    return id;
}

void StationIdentity::to_json(Json &tree) const
{
    Json &t = sv::writable(tree);
    t["station_callsign"] = callsign.toStdString();
    Json &s = sv::writable(t["station"]);
    s["qth"] = qth.toStdString();
    s["jcc_jcg"] = jcc_jcg.toStdString();
    s["text"] = text.toStdString();
}

void StationIdentity::store_callsign(Json &tree, const QString &callsign)
{
    tree["station_callsign"] = callsign.toStdString();
}

// ---- The operating window's sending, tool and radio preferences ----

namespace {

constexpr const char *UI_SECTION = "ui";
constexpr const char *ADVANCED_SECTION = "advanced";

} // namespace

bool MacroSettings::cqww() const { return template_name == CQWW_TEMPLATE_NAME; }

MacroSettings MacroSettings::of(const Json &tree)
{
    MacroSettings m;
    m.template_name = sv::text(tree, {TEMPLATE_KEY}, m.template_name);
    return m;
}

void MacroSettings::store_template(Json &tree, const QString &name)
{
    sv::writable(tree)[TEMPLATE_KEY] = name.toStdString();
}

namespace {

QString function_key(int index) { return QStringLiteral("F%1").arg(index + 1); }

} // namespace

QString MacroRecord::shown_key(int index) const { return key.isEmpty() ? function_key(index) : key; }

void MacroRecord::give_key(Json &record, int index)
{
    Json &r = sv::writable(record);
    if (!r.contains("key"))
        r["key"] = function_key(index).toStdString();
}

MacroRecord MacroRecord::from_json(const Json &record)
{
    MacroRecord r;
    r.key = sv::text(record, {"key"}, r.key);
    r.name = sv::text(record, {"name"}, r.name);
    r.text = sv::text(record, {"text"}, r.text);
    r.completes_qso = sv::is_true(sv::find(record, {"completes_qso"}));
    return r;
}

MacroRecord MacroRecord::at(const Json &macros, int index)
{
    if (!macros.is_array() || index < 0 || static_cast<std::size_t>(index) >= macros.size())
        return {};
    return from_json(macros[static_cast<std::size_t>(index)]);
}

void MacroRecord::to_json(Json &record) const
{
    Json &r = sv::writable(record);
    r["name"] = name.toStdString();
    r["text"] = text.toStdString();
    r["completes_qso"] = completes_qso;
}

QsoOptions QsoOptions::from_json(const Json &section)
{
    QsoOptions q;
    q.sent = sv::text(section, {"sent"}, q.sent);
    q.sent_fixed = sv::flag(section, {"sent_fixed"}, q.sent_fixed);
    return q;
}

QsoOptions QsoOptions::of(const Json &tree) { return from_json(section_of(tree, SECTION)); }

void QsoOptions::store_sent(Json &tree) const
{
    Json &qso = sv::writable(sv::writable(tree)[SECTION]);
    qso["sent"] = sent.toStdString();
    qso["sent_fixed"] = sent_fixed;
}

StoredMacroColors StoredMacroColors::of(const Json &tree)
{
    StoredMacroColors c;
    c.value = as_stored(section_of(tree, UI_SECTION), KEY);
    return c;
}

void StoredMacroColors::store(Json &tree, const std::optional<Json> &value)
{
    Json &ui = sv::writable(sv::writable(tree)[UI_SECTION]);
    if (value)
        ui[KEY] = *value;
    else
        ui.erase(KEY);
}

namespace {

// A station value as the macros show it: a text as it is, a number written
// out, anything else empty.
QString placeholder_text(const Json &section, const char *key)
{
    const Json *value = sv::find(section, {key});
    if (!value)
        return {};
    if (value->is_string())
        return QString::fromStdString(value->get<std::string>());
    if (value->is_number())
        return QString::fromStdString(value->dump());
    return {};
}

} // namespace

StationPlaceholders StationPlaceholders::from_json(const Json &section)
{
    StationPlaceholders p;
    p.qth = placeholder_text(section, "qth");
    p.jcc_jcg = placeholder_text(section, "jcc_jcg");
    p.text = placeholder_text(section, "text");
    return p;
}

StationPlaceholders StationPlaceholders::of(const Json &tree) { return from_json(section_of(tree, "station")); }

DirectTxSettings DirectTxSettings::from_json(const Json &section)
{
    DirectTxSettings d;
    d.auto_tx = sv::flag(section, {"direct_auto_tx"}, d.auto_tx);
    const std::int64_t seconds = sv::whole(section, {"direct_idle_seconds"}, d.idle_seconds);
    d.idle_seconds = seconds >= 1 && seconds <= 9 ? int(seconds) : DEFAULT_IDLE_SECONDS;
    return d;
}

DirectTxSettings DirectTxSettings::of(const Json &tree) { return from_json(section_of(tree, UI_SECTION)); }

void DirectTxSettings::store_auto_tx(Json &tree, bool on) { tree[UI_SECTION]["direct_auto_tx"] = on; }

void DirectTxSettings::store_idle_seconds(Json &tree, int seconds) { tree[UI_SECTION]["direct_idle_seconds"] = seconds; }

ControlPreferences ControlPreferences::from_json(const Json &section)
{
    ControlPreferences c;
    c.wheel_reverse = sv::flag(section, {"wheel_reverse"}, c.wheel_reverse);
    return c;
}

ControlPreferences ControlPreferences::of(const Json &tree) { return from_json(section_of(tree, UI_SECTION)); }

void ControlPreferences::store_wheel_reverse(Json &tree, bool on) { tree[UI_SECTION]["wheel_reverse"] = on; }

RitSettings RitSettings::from_json(const Json &section)
{
    RitSettings r;
    r.step_hz = sv::whole(section, {"rit_step_hz"}, r.step_hz);
    return r;
}

RitSettings RitSettings::of(const Json &tree) { return from_json(section_of(tree, ADVANCED_SECTION)); }

void RitSettings::store_step(Json &tree, int hz) { tree[ADVANCED_SECTION]["rit_step_hz"] = hz; }

ActiveProfile ActiveProfile::of(const Json &tree)
{
    ActiveProfile a;
    if (const Json *stored = sv::find(tree, {"active_profile"}))
        a.index = stored->is_number_integer() ? std::optional<int>(stored->get<int>()) : std::nullopt;
    return a;
}

CalibrationSections CalibrationSections::of(const Json &tree)
{
    CalibrationSections c;
    c.audio = section_of(tree, "audio");
    c.radio = section_of(tree, "radio");
    return c;
}

QString stored_profile_name(const Json &record) { return sv::text(record, {"name"}); }

} // namespace ravelk
