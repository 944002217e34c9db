
#include "core/config.h"
#include "core/settings_value.h"
#include "core/station_settings.h"

#include <cmath>
#include <cstdint>
#include <utility>

namespace ravelk {

namespace sv = settings_value;

namespace {

constexpr const char *PROFILES = "profiles";
constexpr const char *ACTIVE_PROFILE = "active_profile";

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

std::optional<Json> stored_section(const ConfigStore &store, const char *name)
{
    if (const Json *section = sv::find(store.data, {name}))
        return *section;
    return std::nullopt;
}

void save_section(ConfigStore &store, const char *name, Json section)
{
    const bool had = store.data.is_object() && store.data.contains(name);
    Json previous = had ? store.data[name] : Json();
    store.data[name] = std::move(section);
    try {
        store.save();
    } catch (...) {
        if (had)
            store.data[name] = std::move(previous);
        else
            store.data.erase(name);
        throw;
    }
}

std::vector<const Json *> profile_records(const Json &tree)
{
    std::vector<const Json *> records;
    if (const Json *profiles = sv::find(tree, {PROFILES}); profiles && profiles->is_array())
        for (const Json &record : *profiles)
            if (record.is_object())
                records.push_back(&record);
    return records;
}

Json &stored_profile(Json &tree, std::size_t index) { return tree[PROFILES][index]; }

Json stored_profile_list(const Json &tree)
{
    const Json *profiles = sv::find(tree, {PROFILES});
    return profiles && profiles->is_array() ? *profiles : Json::array();
}

int stored_active_profile(const Json &tree)
{
    const Json *active = sv::find(tree, {ACTIVE_PROFILE});
    return active && active->is_number_integer() ? active->get<int>() : 0;
}

void store_profiles(Json &tree, const Json &list, int active)
{
    tree[PROFILES] = list;
    tree[ACTIVE_PROFILE] = active;
}

const Json *stored_map(const Json &tree, const char *name)
{
    const Json *section = sv::find(tree, {name});
    return section && section->is_object() ? section : nullptr;
}

QStringList stored_profile_names(const Json &tree)
{
    QStringList names;
    if (const Json *profiles = sv::find(tree, {PROFILES}); profiles && profiles->is_array())
        for (const Json &record : *profiles)
            names << stored_profile_name(record);
    return names;
}

RadioSettings RadioSettings::from_json(const Json &section)
{
    RadioSettings r;
    r.tx_method = sv::text(section, {TX_METHOD}, r.tx_method);
    r.model = sv::text(section, {"model"}, r.model);
    r.ptt = sv::text(section, {"ptt"}, r.ptt);
    r.com_port = sv::text(section, {"com_port"}, r.com_port);
    r.com_port_as_stored = as_stored(section, "com_port");
    r.cat_baud = sv::text(section, {"cat_baud"}, r.cat_baud);
    r.civ_baud = sv::text(section, {"civ_baud"}, r.civ_baud);
    r.civ_address = sv::text(section, {"civ_address"}, r.civ_address);
    r.fsk_mode = sv::text(section, {FSK_MODE}, r.fsk_mode);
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

RadioSettings RadioSettings::of(const Json &tree) { return from_json(section_of(tree, SECTION)); }

void RadioSettings::to_json(Json &section) const
{
    Json &s = sv::writable(section);
    s[TX_METHOD] = tx_method.toStdString();
    s["model"] = model.toStdString();
    s["ptt"] = ptt.toStdString();
    s["com_port"] = com_port.toStdString();
    s["cat_baud"] = cat_baud.toStdString();
    s["civ_baud"] = civ_baud.toStdString();
    s["civ_address"] = civ_address.toStdString();
    s[FSK_MODE] = fsk_mode.toStdString();
    s["auto_data_mode"] = auto_data_mode;
    s["auto_usb_mod_input"] = auto_usb_mod_input;
}

void RadioSettings::store_tx_method(Json &section, bool fsk)
{
    section[TX_METHOD] = (fsk ? FSK : AFSK).toStdString();
}

FskSettings FskSettings::from_json(const Json &section)
{
    FskSettings f;
    f.port = sv::text(section, {PORT}, f.port);
    f.port_as_stored = as_stored(section, PORT);
    f.line = sv::text(section, {"line"}, f.line);
    f.invert = sv::flag(section, {"invert"}, f.invert);
    f.mode = sv::text(section, {MODE}, f.mode);
    f.mode_stored = stored_as_text(section, MODE);
    return f;
}

FskSettings FskSettings::of(const Json &tree) { return from_json(section_of(tree, SECTION)); }

void FskSettings::to_json(Json &section) const
{
    Json &s = sv::writable(section);
    s[PORT] = port.toStdString();
    s["line"] = line.toStdString();
    s["invert"] = invert;
    s[MODE] = mode.toStdString();
}

void FskSettings::store_port(Json &section, const QString &port) { section[PORT] = port.toStdString(); }

void FskSettings::copy_mode_to_radio(const Json &section, Json &radio)
{
    radio[RadioSettings::FSK_MODE] = section.value(MODE, Json(DEFAULT_MODE.toStdString()));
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

ToneSettings ToneSettings::of(const Json &tree) { return from_json(section_of(tree, SECTION)); }

void ToneSettings::store_page_values(Json &section, bool with_data_mode) const
{
    // A fraction stays a fraction; a whole value is written whole.
    const auto put = [](Json &s, const char *key, double value) {
        const auto it = s.find(key);
        const bool was_fraction = it != s.end() && it->is_number_float();
        if (!was_fraction && value == static_cast<long long>(value))
            s[key] = static_cast<long long>(value);
        else
            s[key] = value;
    };
    Json &s = sv::writable(section);
    if (with_data_mode)
        s["data_mode"] = data_mode.toStdString();
    put(s, "rtty_baud", rtty_baud);
    put(s, "shift_hz", shift_hz);
    put(s, "mark_hz", mark_hz);
    put(s, "space_hz", space_hz);
    s["invert"] = invert;
    put(s, "spectrum_width_hz", spectrum_width_hz);
    put(s, "auto_tune_tolerance_hz", auto_tune_tolerance_hz);
    s["show_swr"] = show_swr;
    s["show_pwr"] = show_pwr;
}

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
    if (const Json *device = sv::find(section, {INPUT_DEVICE}))
        a.input_device = *device;
    if (const Json *device = sv::find(section, {OUTPUT_DEVICE}))
        a.output_device = *device;
    a.rx_gain = sv::number(section, {RX_GAIN}, a.rx_gain);
    a.tx_gain = sv::number(section, {TX_GAIN}, a.tx_gain);
    const int rate = int(sv::whole(section, {"sample_rate"}, a.sample_rate));
    a.sample_rate = rate > 0 ? rate : DEFAULT_SAMPLE_RATE;
    a.secondary = as_stored(section, SECONDARY);
    a.alc_calibration = as_stored(section, ALC_CALIBRATION);
    return a;
}

AudioSettings AudioSettings::of(const Json &tree) { return from_json(section_of(tree, SECTION)); }

void AudioSettings::to_json(Json &section) const
{
    Json &s = sv::writable(section);
    s[INPUT_DEVICE] = input_device;
    s[OUTPUT_DEVICE] = output_device;
    s[RX_GAIN] = rx_gain;
    s[TX_GAIN] = tx_gain;
    s["sample_rate"] = sample_rate;
}

void AudioSettings::store_input(Json &section, const Json &device, double gain)
{
    section[INPUT_DEVICE] = device;
    section[RX_GAIN] = gain;
}

void AudioSettings::store_output(Json &section, const Json &device, double gain)
{
    section[OUTPUT_DEVICE] = device;
    section[TX_GAIN] = gain;
}

void AudioSettings::store_devices(Json &section, const Json &input, double rx_gain, const Json &output,
                                  double tx_gain)
{
    section[INPUT_DEVICE] = input;
    section[OUTPUT_DEVICE] = output;
    section[RX_GAIN] = rx_gain;
    section[TX_GAIN] = tx_gain;
}

void AudioSettings::store_secondary(Json &section, const Json &values) { section[SECONDARY] = values; }

void AudioSettings::store_alc_calibration(Json &section, const Json &calibration)
{
    section[ALC_CALIBRATION] = calibration;
}

void AudioSettings::reset_devices(Json &section)
{
    section[INPUT_DEVICE] = UNSET;
    section[OUTPUT_DEVICE] = UNSET;
    section.erase(ALC_CALIBRATION);
}

AudioDeviceChoice AudioDeviceChoice::from_json(const Json &choice)
{
    AudioDeviceChoice d;
    d.name = sv::text(choice, {"name"});
    d.backend = sv::text(choice, {"backend"});
    d.kind = sv::text(choice, {"kind"});
    if (const Json *id = sv::find(choice, {"id"}))
        d.id = *id;
    return d;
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

ExternalControlSettings ExternalControlSettings::of(const Json &tree)
{
    return from_json(section_of(tree, SECTION));
}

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

QString stored_profile_name(const Json &record) { return sv::text(record, {"name"}); }

} // namespace ravelk
