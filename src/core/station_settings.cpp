
/*
 * Translates between the JSON settings tree and typed records, each covering a section or a group
 * of keys. Reading goes from a record's "of", which picks its part of the tree, to from_json,
 * which starts with the record's defaults and replaces those that have a usable stored value. The
 * to_json methods that fill a given section set single keys in place, so other keys of that map
 * survive. Some records keep a second form of a value, such as the raw JSON or whether it was
 * stored at all, beside the usable one. Only save_section asks the store to save; the other
 * writers change JSON in memory.
 */
#include "core/config.h"
#include "core/settings_value.h"
#include "core/station_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace ravelk {

namespace sv = settings_value;

namespace {

constexpr const char *PROFILES = "profiles";
constexpr const char *ACTIVE_PROFILE = "active_profile";
constexpr const char *PROFILE_NAME = "name";

// Returns a reference into the tree, or to one shared empty map when the section is missing or of
// another kind, so that from_json then finds each key missing. The reference into the tree holds
// only as long as that section does.
const Json &section_of(const Json &tree, const char *name)
{
    static const Json empty = Json::object();
    const Json &section = sv::section(tree, name);
    return section.is_object() ? section : empty;
}

// A number written back keeps the kind the file had: a whole number stays
// whole while its value is whole.
void put_number(Json &section, const char *key, double value)
{
    // A missing key counts as not whole. With 45 stored, 50.0 is written as 50 and 45.45 as 45.45;
    // once the fraction is stored, a later 50.0 stays 50.0.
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
    // A stored null is a value too and comes back as one; only a missing key gives none.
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

// The value when stored as a whole number (by settings_value::whole's rule),
// none otherwise.
std::optional<std::int64_t> whole_if_stored(const Json &section, const char *key)
{
    // The smallest 64-bit number marks "nothing usable", so that one number, if stored, reads as
    // none too.
    constexpr std::int64_t none = std::numeric_limits<std::int64_t>::min();
    const std::int64_t value = sv::whole(section, {key}, none);
    return value == none ? std::nullopt : std::optional<std::int64_t>(value);
}

// The value converted to a whole number (numeric text, a fraction cut), the
// fallback when missing or not convertible.
std::int64_t converted_whole(const Json &section, const char *key, std::int64_t fallback)
{
    const Json *value = sv::find(section, {key});
    // More lenient than sv::whole: the text "12" gives 12 and 7.9 gives 7, where sv::whole would
    // give the fallback for both.
    return value ? sv::to_whole_number(*value).value_or(fallback) : fallback;
}

} // namespace

// Gives a copy of the section, whatever its kind. The caller can change it and hand it to
// save_section without touching the store in between.
std::optional<Json> stored_section(const ConfigStore &store, const char *name)
{
    if (const Json *section = sv::find(store.data, {name}))
        return *section;
    return std::nullopt;
}

// Replaces the whole section and saves. When saving throws, the earlier state is put back before
// the exception goes on, so the tree in memory does not keep a section that failed to save.
void save_section(ConfigStore &store, const char *name, Json section)
{
    // Presence is noted apart from the value, because a missing section and a stored null both
    // give a null "previous" but need different undoing: erasing the key or writing the null back.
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

// The pointers lead into the tree's own list, so they hold only until that list changes. Entries
// that are not maps are left out, which shifts positions: for a map, a text and a map, the second
// pointer belongs to stored index 2. A position here is therefore no index for stored_profile.
std::vector<const Json *> profile_records(const Json &tree)
{
    std::vector<const Json *> records;
    if (const Json *profiles = sv::find(tree, {PROFILES}); profiles && profiles->is_array())
        for (const Json &record : *profiles)
            if (record.is_object())
                records.push_back(&record);
    return records;
}

// The index counts every stored entry, whatever its kind. Check it first: indexing a changeable
// JSON array past its end lengthens it with nulls instead of failing.
Json &stored_profile(Json &tree, std::size_t index) { return tree[PROFILES][index]; }

Json stored_profile_list(const Json &tree)
{
    const Json *profiles = sv::find(tree, {PROFILES});
    return profiles && profiles->is_array() ? *profiles : Json::array();
}

// Text such as "1" and a fraction such as 1.0 count as not stored and give 0, just as a missing
// key does.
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

// Unlike section_of, this lets the caller tell a missing map (nullptr) from an empty one. The
// pointer leads into the tree.
const Json *stored_map(const Json &tree, const char *name)
{
    const Json *section = sv::find(tree, {name});
    return section && section->is_object() ? section : nullptr;
}

QStringList stored_profile_names(const Json &tree)
{
    QStringList names;
    // An entry that is not a map still adds an empty name, so positions in the result match the
    // stored list, unlike those of profile_records.
    if (const Json *profiles = sv::find(tree, {PROFILES}); profiles && profiles->is_array())
        for (const Json &record : *profiles)
            names << stored_profile_name(record);
    return names;
}

QStringList checked_profile_names(const Json &tree)
{
    QStringList names;
    if (const Json *profiles = sv::find(tree, {PROFILES}); profiles && profiles->is_array())
        for (const Json &record : *profiles) {
            // The raw value goes to profile_name, so a name of another kind reaches its check too,
            // whereas stored_profile_names turns it into an empty text. A missing name adds an
            // empty one to keep the positions.
            const Json *name = sv::find(record, {PROFILE_NAME});
            names << (name ? profile_name(*name) : QString());
        }
    return names;
}

RadioSettings RadioSettings::from_json(const Json &section)
{
    // The value each field starts with is passed as its own fallback, so the record's initial
    // values serve as the defaults for missing or mistyped keys.
    RadioSettings r;
    r.tx_method = sv::text(section, {TX_METHOD}, r.tx_method);
    r.model = sv::text(section, {MODEL}, r.model);
    r.ptt = sv::text(section, {PTT}, r.ptt);
    r.com_port = sv::text(section, {COM_PORT}, r.com_port);
    // com_port falls back when the file holds, say, a number; the raw copy keeps what was really
    // there.
    r.com_port_as_stored = as_stored(section, COM_PORT);
    r.cat_baud = sv::text(section, {CAT_BAUD}, r.cat_baud);
    r.civ_baud = sv::text(section, {CIV_BAUD}, r.civ_baud);
    r.civ_address = sv::text(section, {CIV_ADDRESS}, r.civ_address);
    r.fsk_mode = sv::text(section, {FSK_MODE}, r.fsk_mode);
    r.auto_data_mode = sv::flag(section, {AUTO_DATA_MODE}, r.auto_data_mode);
    r.auto_usb_mod_input = sv::flag(section, {AUTO_USB_MOD_INPUT}, r.auto_usb_mod_input);
    r.ptt_stored = stored_as_text(section, PTT);
    // The speeds as shown accept numbers as well as text. A stored number 9600 shows as "9600"
    // although cat_baud, read as text only, keeps its default. A fraction is cut, and a missing
    // key or another kind shows AUTO.
    for (const auto &[key, shown] :
         {std::pair{CAT_BAUD, &r.cat_baud_shown}, std::pair{CIV_BAUD, &r.civ_baud_shown}}) {
        const Json *speed = sv::find(section, {key});
        *shown = speed && speed->is_number() ? QString::number(speed->get<long long>()) : sv::text(section, {key}, AUTO);
    }
    const Json *auto_mode = sv::find(section, {AUTO_DATA_MODE});
    // A missing key shows as on, but a stored value must be the literal true: 1 or "true" shows as
    // off, while auto_data_mode keeps its default for them.
    r.auto_data_mode_shown = !auto_mode || sv::is_true(auto_mode);
    if (const Json *bits = sv::find(section, {CAT_STOPBITS}); bits && bits->is_number_integer())
        r.cat_stopbits = bits->get<int>();
    return r;
}

RadioSettings RadioSettings::of(const Json &tree) { return from_json(section_of(tree, SECTION)); }

// cat_stopbits and the fields that describe how values were stored are not written, so stop bits
// already in the section stay as they are.
void RadioSettings::to_json(Json &section) const
{
    Json &s = sv::writable(section);
    s[TX_METHOD] = tx_method.toStdString();
    s[MODEL] = model.toStdString();
    s[PTT] = ptt.toStdString();
    s[COM_PORT] = com_port.toStdString();
    s[CAT_BAUD] = cat_baud.toStdString();
    s[CIV_BAUD] = civ_baud.toStdString();
    s[CIV_ADDRESS] = civ_address.toStdString();
    s[FSK_MODE] = fsk_mode.toStdString();
    s[AUTO_DATA_MODE] = auto_data_mode;
    s[AUTO_USB_MOD_INPUT] = auto_usb_mod_input;
}

void RadioSettings::store_tx_method(Json &section, bool fsk)
{
    section[TX_METHOD] = (fsk ? FSK : AFSK).toStdString();
}

// Indexes the section directly, without sv::writable. A null turns into a map at the first key,
// but a section of any other kind makes the indexing throw, so the caller must pass a map or null.
void RadioSettings::store_page_values(Json &section, const PageValues &values)
{
    section[MODEL] = values.model.toStdString();
    section[CIV_ADDRESS] = values.civ_address.toStdString();
    section[COM_PORT] = values.com_port.toStdString();
    section[PTT] = values.ptt.toStdString();
    section[AUTO_DATA_MODE] = values.auto_data_mode;
    section[AUTO_USB_MOD_INPUT] = values.auto_usb_mod_input;
    // The page has one speed, which goes to the key of the way of control in use; the speed stored
    // for the other way is kept. Stop bits are likewise written only with hamlib set.
    section[values.hamlib ? CAT_BAUD : CIV_BAUD] = values.baud.toStdString();
    if (values.hamlib)
        section[CAT_STOPBITS] = values.cat_stopbits;
    // No value leaves the stored mode untouched.
    if (values.fsk_mode)
        section[FSK_MODE] = values.fsk_mode->toStdString();
}

FskSettings FskSettings::from_json(const Json &section)
{
    FskSettings f;
    f.port = sv::text(section, {PORT}, f.port);
    f.port_as_stored = as_stored(section, PORT);
    f.line = sv::text(section, {LINE}, f.line);
    f.invert = sv::flag(section, {INVERT}, f.invert);
    f.mode = sv::text(section, {MODE}, f.mode);
    // mode alone cannot tell a stored text from the default, since the file may hold the same
    // text.
    f.mode_stored = stored_as_text(section, MODE);
    return f;
}

FskSettings FskSettings::of(const Json &tree) { return from_json(section_of(tree, SECTION)); }

void FskSettings::to_json(Json &section) const
{
    Json &s = sv::writable(section);
    s[PORT] = port.toStdString();
    s[LINE] = line.toStdString();
    s[INVERT] = invert;
    s[MODE] = mode.toStdString();
}

void FskSettings::store_port(Json &section, const QString &port) { section[PORT] = port.toStdString(); }

void FskSettings::store_page_values(Json &section, const QString &port, const QString &line, bool invert,
                                    const std::optional<QString> &mode)
{
    section[PORT] = port.toStdString();
    section[LINE] = line.toStdString();
    section[INVERT] = invert;
    // Without a mode the key is left alone, so a file that never held one does not gain it here.
    if (mode)
        section[MODE] = mode->toStdString();
}

// Copies the mode as raw JSON, so a value of an unexpected kind is passed on unchanged; the
// default is used only when the key is missing. The section must be a map, because value() throws
// on any other kind.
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
    t.data_mode = sv::text(section, {DATA_MODE}, t.data_mode);
    // Numeric text such as "45.45" is accepted here, although rtty_baud falls back for it. A
    // stored value that cannot be converted gives NaN, which keeps it apart from a missing key,
    // where the initial value stays. NaN is not equal even to itself, so test for it with
    // std::isnan or std::isfinite.
    if (const Json *baud = sv::find(section, {"rtty_baud"}))
        t.keying_baud = sv::to_number(*baud).value_or(std::nan(""));
    t.spectrum_width_hz = sv::number(section, {SPECTRUM_WIDTH_HZ}, t.spectrum_width_hz);
    t.auto_tune_tolerance_hz = sv::number(section, {"auto_tune_tolerance_hz"}, t.auto_tune_tolerance_hz);
    t.show_swr = sv::flag(section, {"show_swr"}, t.show_swr);
    t.show_pwr = sv::flag(section, {"show_pwr"}, t.show_pwr);
    // The same key read a second time as text: a stored number 170 sets shift_hz and leaves
    // shift_text as it starts, while the text "170" does the reverse.
    t.shift_text = sv::text(section, {"shift_hz"}, t.shift_text);
    // None for a missing key or a fraction, where spectrum_width_hz would hold its default or the
    // fraction.
    t.spectrum_width_whole = whole_if_stored(section, SPECTRUM_WIDTH_HZ);
    return t;
}

ToneSettings ToneSettings::of(const Json &tree) { return from_json(section_of(tree, SECTION)); }

void ToneSettings::store_spectrum_width(Json &tree, int width_hz)
{
    tree[SECTION][SPECTRUM_WIDTH_HZ] = width_hz;
}

void ToneSettings::store_data_mode(Json &section, const QString &mode)
{
    section[DATA_MODE] = mode.toStdString();
}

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
    // When false, the stored data mode stays as it is, even if the record holds another.
    if (with_data_mode)
        s[DATA_MODE] = data_mode.toStdString();
    put(s, "rtty_baud", rtty_baud);
    put(s, "shift_hz", shift_hz);
    put(s, "mark_hz", mark_hz);
    put(s, "space_hz", space_hz);
    s["invert"] = invert;
    put(s, SPECTRUM_WIDTH_HZ, spectrum_width_hz);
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
    s[DATA_MODE] = data_mode.toStdString();
    put_number(s, SPECTRUM_WIDTH_HZ, spectrum_width_hz);
    put_number(s, "auto_tune_tolerance_hz", auto_tune_tolerance_hz);
    s["show_swr"] = show_swr;
    s["show_pwr"] = show_pwr;
}

UiPreferences UiPreferences::from_json(const Json &section)
{
    UiPreferences u;
    u.time_zone = sv::text(section, {TIME_ZONE}, u.time_zone);
    u.language = sv::text(section, {LANGUAGE}, u.language);
    u.spectrum_gain_db = sv::whole(section, {SPECTRUM_GAIN_DB}, u.spectrum_gain_db);
    // A number outside the limits moves to the nearer limit instead of giving the default, so
    // decode_sq is within range after reading.
    u.decode_sq = std::clamp(sv::whole(section, {DECODE_SQ}, u.decode_sq), MIN_DECODE_SQ, MAX_DECODE_SQ);
    u.decode_display_mode = sv::text(section, {DECODE_DISPLAY_MODE}, u.decode_display_mode);
    u.decode_ignore_chars = sv::whole(section, {DECODE_IGNORE_CHARS}, u.decode_ignore_chars);
    u.auto_get_call = sv::flag(section, {AUTO_GET_CALL}, u.auto_get_call);
    u.cq_only = sv::flag(section, {CQ_ONLY}, u.cq_only);
    u.auto_log = sv::flag(section, {AUTO_LOG}, u.auto_log);
    u.clear_on_frequency = sv::flag(section, {CLEAR_ON_FREQUENCY}, u.clear_on_frequency);
    u.rx_card_font_size = sv::whole(section, {RX_CARD_FONT_SIZE}, u.rx_card_font_size);
    u.latest_qso_count = sv::whole(section, {LATEST_QSO_COUNT}, u.latest_qso_count);
    // The plain fields hold a default when nothing usable is stored; these two stay empty then, so
    // a reader can tell a stored number from a default.
    u.rx_card_font_size_whole = whole_if_stored(section, RX_CARD_FONT_SIZE);
    u.latest_qso_count_whole = whole_if_stored(section, LATEST_QSO_COUNT);
    const Json *tones = sv::find(section, {RX_TONES});
    // Both tones or neither: the list must hold exactly two numbers. [2125, 2295] is taken, while
    // [2125] or [2125, "2295"] leaves rx_tones as it starts.
    if (tones && tones->is_array() && tones->size() == 2 && (*tones)[0].is_number()
        && (*tones)[1].is_number())
        u.rx_tones = std::pair{(*tones)[0].get<double>(), (*tones)[1].get<double>()};
    return u;
}

UiPreferences UiPreferences::of(const Json &tree) { return from_json(section_of(tree, SECTION)); }

void UiPreferences::to_json(Json &section) const
{
    Json &s = sv::writable(section);
    s[TIME_ZONE] = time_zone.toStdString();
    s[LANGUAGE] = language.toStdString();
    s[SPECTRUM_GAIN_DB] = spectrum_gain_db;
    s[DECODE_SQ] = decode_sq;
    s[DECODE_DISPLAY_MODE] = decode_display_mode.toStdString();
    s[DECODE_IGNORE_CHARS] = decode_ignore_chars;
    s[AUTO_GET_CALL] = auto_get_call;
    s[CQ_ONLY] = cq_only;
    s[AUTO_LOG] = auto_log;
    s[CLEAR_ON_FREQUENCY] = clear_on_frequency;
    s[RX_CARD_FONT_SIZE] = rx_card_font_size;
    s[LATEST_QSO_COUNT] = latest_qso_count;
    // An empty rx_tones does not remove a pair already in the section; drop_rx_tones does that.
    if (rx_tones)
        s[RX_TONES] = Json::array({rx_tones->first, rx_tones->second});
}

// The one-key writes index the section as the window always has: a missing
// section is created; the loader keeps `ui` a map, so indexing never meets
// another kind.
void UiPreferences::put_flag(Json &tree, const char *key, bool on) { tree[SECTION][key] = on; }

void UiPreferences::put_whole(Json &tree, const char *key, std::int64_t value) { tree[SECTION][key] = value; }

void UiPreferences::put_text(Json &tree, const char *key, const QString &value)
{
    tree[SECTION][key] = value.toStdString();
}

// Hands back the former value for put_back, with null standing for a missing key. A key that held
// null therefore counts as missing and is erased on the way back.
Json UiPreferences::replace(Json &tree, const char *key, const Json &value)
{
    Json &ui = tree[SECTION];
    // contains is asked first because indexing a missing key would create it.
    const Json before = ui.contains(key) ? ui[key] : Json();
    ui[key] = value;
    return before;
}

void UiPreferences::put_back(Json &tree, const char *key, const Json &before)
{
    Json &ui = tree[SECTION];
    if (before.is_null())
        ui.erase(key);
    else
        ui[key] = before;
}

// The former value travels as an optional rather than as null, so restore_time_zone can tell a
// stored null, which it writes back, from a missing key, which it erases.
std::optional<Json> UiPreferences::store_time_zone(Json &tree, const QString &zone)
{
    const Json *stored = sv::find(tree, {SECTION, TIME_ZONE});
    // The copy must be made before the write below, because "stored" points into the tree that is
    // about to change.
    std::optional<Json> before = stored ? std::optional<Json>(*stored) : std::nullopt;
    sv::writable(tree[SECTION])[TIME_ZONE] = zone.toStdString();
    return before;
}

void UiPreferences::restore_time_zone(Json &tree, const std::optional<Json> &before)
{
    if (before)
        tree[SECTION][TIME_ZONE] = *before;
    else
        tree[SECTION].erase(TIME_ZONE);
}

void UiPreferences::store_rx_tones(Json &tree, double mark, double space)
{
    tree[SECTION][RX_TONES] = Json::array({mark, space});
}

// True only when a pair was really removed. Indexing adds a missing section to the tree as null,
// even when the answer is false.
bool UiPreferences::drop_rx_tones(Json &tree)
{
    Json &ui = tree[SECTION];
    if (!ui.is_object() || !ui.contains(RX_TONES))
        return false;
    ui.erase(RX_TONES);
    return true;
}

QsoOptions QsoOptions::from_json(const Json &section)
{
    QsoOptions q;
    q.sent = sv::text(section, {SENT}, q.sent);
    q.sent_fixed = sv::flag(section, {SENT_FIXED}, q.sent_fixed);
    return q;
}

QsoOptions QsoOptions::of(const Json &tree) { return from_json(section_of(tree, SECTION)); }

void QsoOptions::to_json(Json &section) const
{
    Json &s = sv::writable(section);
    s[SENT] = sent.toStdString();
    s[SENT_FIXED] = sent_fixed;
}

// Unlike to_json and store_sent, this does not turn a section of another kind into a map: a
// missing section is created by the indexing, but a text or a number in its place makes it throw.
void QsoOptions::store(Json &tree) const
{
    Json &s = tree[SECTION];
    s[SENT] = sent.toStdString();
    s[SENT_FIXED] = sent_fixed;
}

AutoCqSettings AutoCqSettings::from_json(const Json &section)
{
    AutoCqSettings a;
    a.count = sv::whole(section, {COUNT}, a.count);
    a.interval_seconds = sv::whole(section, {INTERVAL_SECONDS}, a.interval_seconds);
    return a;
}

AutoCqSettings AutoCqSettings::of(const Json &tree) { return from_json(section_of(tree, SECTION)); }

void AutoCqSettings::to_json(Json &section) const
{
    Json &s = sv::writable(section);
    s[COUNT] = count;
    s[INTERVAL_SECONDS] = interval_seconds;
}

// Takes the whole tree and creates a missing section; like QsoOptions::store, it needs a section
// already there to be a map or null.
void AutoCqSettings::store(Json &tree) const
{
    Json &s = tree[SECTION];
    s[COUNT] = count;
    s[INTERVAL_SECONDS] = interval_seconds;
}

BackupPreferences BackupPreferences::from_json(const Json &section)
{
    BackupPreferences b;
    b.on_exit = sv::flag(section, {"on_exit"}, b.on_exit);
    // Only the literal true switches this on. A missing key or another kind gives off, without
    // asking for the record's initial value as on_exit does.
    b.every_enabled = sv::is_true(sv::find(section, {"every_enabled"}));
    // Converted first, limited after: "25" gives 25, 0.9 is cut to 0 and then raised to 1, and -3
    // gives 1. A count of at least 1 is thus certain after reading.
    b.every_count = std::max<std::int64_t>(1, converted_whole(section, "every_count", b.every_count));
    // The same conversion, but 0 is allowed here; negative numbers become 0.
    b.pending_qsos = std::max<std::int64_t>(0, converted_whole(section, PENDING_QSOS, b.pending_qsos));
    return b;
}

BackupPreferences BackupPreferences::of(const Json &tree) { return from_json(section_of(tree, SECTION)); }

void BackupPreferences::to_json(Json &section) const
{
    Json &s = sv::writable(section);
    s["on_exit"] = on_exit;
    s["every_enabled"] = every_enabled;
    s["every_count"] = every_count;
    s[PENDING_QSOS] = pending_qsos;
}

void BackupPreferences::store_pending_qsos(Json &tree, std::int64_t count)
{
    sv::writable(tree[SECTION])[PENDING_QSOS] = count;
}

AudioSettings AudioSettings::from_json(const Json &section)
{
    AudioSettings a;
    // Devices stay raw JSON, so a stored null replaces the initial value while a missing key does
    // not.
    if (const Json *device = sv::find(section, {INPUT_DEVICE}))
        a.input_device = *device;
    if (const Json *device = sv::find(section, {OUTPUT_DEVICE}))
        a.output_device = *device;
    a.rx_gain = sv::number(section, {RX_GAIN}, a.rx_gain);
    a.tx_gain = sv::number(section, {TX_GAIN}, a.tx_gain);
    const int rate = int(sv::whole(section, {"sample_rate"}, a.sample_rate));
    // Zero and negative rates give the default, so the rate is above zero after reading.
    a.sample_rate = rate > 0 ? rate : DEFAULT_SAMPLE_RATE;
    // Kept raw here; SecondaryAudioSettings::of interprets it later with its own rules.
    a.secondary = as_stored(section, SECONDARY);
    a.alc_calibration = as_stored(section, ALC_CALIBRATION);
    return a;
}

AudioSettings AudioSettings::of(const Json &tree) { return from_json(section_of(tree, SECTION)); }

// The second output and the ALC calibration are not written here; they have writers of their own,
// and what the section holds for them stays.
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

// Sets both devices and both gains, and leaves a stored ALC calibration in place, unlike
// reset_devices.
void AudioSettings::store_devices(Json &section, const Json &input, double rx_gain, const Json &output,
                                  double tx_gain)
{
    section[INPUT_DEVICE] = input;
    section[OUTPUT_DEVICE] = output;
    section[RX_GAIN] = rx_gain;
    section[TX_GAIN] = tx_gain;
}

void AudioSettings::store_secondary(Json &section, const Json &values) { section[SECONDARY] = values; }

namespace {
// A second output's gain as the file may hold it (see from_json).
double secondary_gain(const Json &value)
{
    // This default remains for null, lists and maps. Before the limits are applied, true counts as
    // 1.0, false as 0.0, and a text is trimmed and parsed, so " 0.5 " gives 0.5.
    double gain = SecondaryAudioSettings::DEFAULT_GAIN;
    if (value.is_boolean()) {
        gain = value.get<bool>() ? 1.0 : 0.0;
    } else if (value.is_number()) {
        gain = value.get<double>();
    } else if (value.is_string()) {
        bool ok = false;
        const double parsed = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&ok);
        gain = ok ? parsed : SecondaryAudioSettings::DEFAULT_GAIN;
    }
    // A text such as "nan" or "inf" can parse successfully, so the check has to come before the
    // clamp: NaN compares false with both limits and would pass through it unchanged.
    if (!std::isfinite(gain))
        gain = SecondaryAudioSettings::DEFAULT_GAIN;
    return std::clamp(gain, SecondaryAudioSettings::GAIN_LOW, SecondaryAudioSettings::GAIN_HIGH);
}
} // namespace

SecondaryAudioSettings SecondaryAudioSettings::from_json(const Json &section)
{
    SecondaryAudioSettings s;
    // "of" passes null when the file holds no second output; that and every other kind but a map
    // give the defaults.
    if (!section.is_object())
        return s;
    // A stored value other than true switches the output off; the initial value counts only when
    // the key is missing.
    if (const auto enabled = section.find(AudioSettings::SECONDARY_ENABLED); enabled != section.end())
        s.enabled = enabled->is_boolean() && enabled->get<bool>();
    if (const auto device = section.find(AudioSettings::SECONDARY_DEVICE); device != section.end())
        s.device = *device;
    if (const auto gain = section.find(AudioSettings::SECONDARY_GAIN); gain != section.end())
        s.gain = secondary_gain(*gain);
    return s;
}

SecondaryAudioSettings SecondaryAudioSettings::of(const Json &tree)
{
    return from_json(AudioSettings::of(tree).secondary.value_or(Json()));
}

Json SecondaryAudioSettings::to_json() const
{
    Json out = Json::object();
    out[AudioSettings::SECONDARY_ENABLED] = enabled;
    out[AudioSettings::SECONDARY_DEVICE] = device;
    out[AudioSettings::SECONDARY_GAIN] = gain;
    return out;
}

// The round trip through JSON applies the reading rules to values set in memory: a NaN gain
// becomes the default, and one above GAIN_HIGH comes down to it.
SecondaryAudioSettings SecondaryAudioSettings::repaired() const
{
    return from_json(to_json());
}

void AudioSettings::store_alc_calibration(Json &section, const Json &calibration)
{
    section[ALC_CALIBRATION] = calibration;
}

// The calibration is dropped together with the devices, while the gains are kept. The assignments
// also turn a null section into a map, which erase needs, so they have to come first.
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
    // The id keeps whatever kind it was stored with, while the three texts become empty for any
    // other kind.
    if (const Json *id = sv::find(choice, {"id"}))
        d.id = *id;
    return d;
}

HamlogSettings HamlogSettings::from_json(const Json &section)
{
    HamlogSettings h;
    // Both switches need the literal true; a missing key, 1 or "true" reads as off.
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
    // Notes how the delay was stored as well as its value. A number is taken as it is; the text
    // "0.5" gives 0.5 with delay_as_text set; an unreadable text or another kind gives NaN; a
    // missing key keeps the default with delay_stored false.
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

// Only a finite delay stored as a number is used. Even a readable text such as "0.5" gives
// DEFAULT_LEAD_SECONDS here, although delay_seconds then holds 0.5.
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

// Works on the whole tree and on a single profile record alike, since both are read with the same
// section names.
PortSections PortSections::of(const Json &sections)
{
    return {RadioSettings::of(sections), ExternalControlSettings::of(sections), FskSettings::of(sections)};
}

StationPorts StationPorts::of(const Json &tree)
{
    StationPorts ports;
    ports.active = PortSections::of(tree);
    // Entries that are not maps are skipped by profile_records, so a position in ports.profiles
    // can be lower than the stored index.
    for (const Json *record : profile_records(tree))
        ports.profiles.push_back(PortSections::of(*record));
    return ports;
}

// The callsign lies at the top level of the tree, the other three texts in the "station" section.
StationIdentity StationIdentity::of(const Json &tree)
{
    StationIdentity id;
    id.callsign = sv::text(tree, {CALLSIGN}, id.callsign);
    id.qth = sv::text(tree, {"station", "qth"}, id.qth);
    id.jcc_jcg = sv::text(tree, {"station", "jcc_jcg"}, id.jcc_jcg);
    id.text = sv::text(tree, {"station", "text"}, id.text);
    return id;
}

void StationIdentity::to_json(Json &tree) const
{
    Json &t = sv::writable(tree);
    t[CALLSIGN] = callsign.toStdString();
    // Indexing creates a missing "station" as null, which sv::writable then turns into a map.
    Json &s = sv::writable(t["station"]);
    s["qth"] = qth.toStdString();
    s["jcc_jcg"] = jcc_jcg.toStdString();
    s["text"] = text.toStdString();
}

void StationIdentity::store_callsign(Json &tree, const QString &call)
{
    tree[CALLSIGN] = call.toStdString();
}

// ---- The operating window's sending, tool and radio preferences ----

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

// The index counts from zero: 0 gives "F1" and 11 gives "F12".
QString function_key(int index) { return QStringLiteral("F%1").arg(index + 1); }

} // namespace

// Fills in the key for display only and changes nothing stored; give_key is what writes one.
QString MacroRecord::shown_key(int index) const { return key.isEmpty() ? function_key(index) : key; }

// Adds a key only when the record has none. A key already there stays, even an empty text, for
// which shown_key still shows the one that fits the position.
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
    // The test for a negative index has to come before the cast, which would turn -1 into a huge
    // number. Outside the list the result is a record with its initial values.
    if (!macros.is_array() || index < 0 || static_cast<std::size_t>(index) >= macros.size())
        return {};
    return from_json(macros[static_cast<std::size_t>(index)]);
}

// The key is not written, so a record without one stays that way until give_key is called.
void MacroRecord::to_json(Json &record) const
{
    Json &r = sv::writable(record);
    r["name"] = name.toStdString();
    r["text"] = text.toStdString();
    r["completes_qso"] = completes_qso;
}

// Makes the tree and then the section a map before writing, so it also works where "store" would
// throw on a section of another kind.
void QsoOptions::store_sent(Json &tree) const
{
    Json &qso = sv::writable(sv::writable(tree)[SECTION]);
    qso[SENT] = sent.toStdString();
    qso[SENT_FIXED] = sent_fixed;
}

StoredMacroColors StoredMacroColors::of(const Json &tree)
{
    StoredMacroColors c;
    c.value = as_stored(section_of(tree, UiPreferences::SECTION), KEY);
    return c;
}

// No value removes the key, whereas a JSON null inside the optional is written as null. Making the
// section a map first is what lets erase work.
void StoredMacroColors::store(Json &tree, const std::optional<Json> &value)
{
    Json &ui = sv::writable(sv::writable(tree)[UiPreferences::SECTION]);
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
    // A number is written in its JSON spelling, so 1234 gives "1234" and a stored 2.50 gives
    // "2.5".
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
    d.auto_tx = sv::flag(section, {AUTO_TX}, d.auto_tx);
    const std::int64_t seconds = sv::whole(section, {IDLE_SECONDS}, d.idle_seconds);
    // The range is tested on the 64-bit value before narrowing, so a huge number cannot wrap into
    // it. Outside 1 to 9 the default is used, not the nearer limit: 0 and 10 both give
    // DEFAULT_IDLE_SECONDS.
    d.idle_seconds = seconds >= 1 && seconds <= 9 ? int(seconds) : DEFAULT_IDLE_SECONDS;
    return d;
}

// These keys share the section of UiPreferences, which is why the two writers below go through its
// one-key methods and need that section to be a map or missing.
DirectTxSettings DirectTxSettings::of(const Json &tree)
{
    return from_json(section_of(tree, UiPreferences::SECTION));
}

void DirectTxSettings::store_auto_tx(Json &tree, bool on) { UiPreferences::put_flag(tree, AUTO_TX, on); }

void DirectTxSettings::store_idle_seconds(Json &tree, int seconds)
{
    UiPreferences::put_whole(tree, IDLE_SECONDS, seconds);
}

ControlPreferences ControlPreferences::from_json(const Json &section)
{
    ControlPreferences c;
    c.wheel_reverse = sv::flag(section, {WHEEL_REVERSE}, c.wheel_reverse);
    return c;
}

ControlPreferences ControlPreferences::of(const Json &tree)
{
    return from_json(section_of(tree, UiPreferences::SECTION));
}

void ControlPreferences::store_wheel_reverse(Json &tree, bool on)
{
    UiPreferences::put_flag(tree, WHEEL_REVERSE, on);
}

RitSettings RitSettings::from_json(const Json &section)
{
    RitSettings r;
    r.step_hz = sv::whole(section, {STEP_HZ}, r.step_hz);
    return r;
}

// The step has no section of its own; it is read from and written to the one of ToneSettings.
RitSettings RitSettings::of(const Json &tree) { return from_json(section_of(tree, ToneSettings::SECTION)); }

void RitSettings::store_step(Json &tree, int hz) { tree[ToneSettings::SECTION][STEP_HZ] = hz; }

ActiveProfile ActiveProfile::of(const Json &tree)
{
    ActiveProfile a;
    // A missing key leaves the index as it starts, while a stored value of another kind, such as
    // "1", clears it. number keeps its initial value in both cases.
    if (const Json *stored = sv::find(tree, {KEY}))
        a.index = stored->is_number_integer() ? std::optional<int>(stored->get<int>()) : std::nullopt;
    a.number = sv::whole(tree, {KEY}, a.number);
    return a;
}

// Holds copies, so later changes to the tree do not reach them. A section that is missing or of
// another kind becomes an empty map.
CalibrationSections CalibrationSections::of(const Json &tree)
{
    CalibrationSections c;
    c.audio = section_of(tree, "audio");
    c.radio = section_of(tree, "radio");
    return c;
}

QString stored_profile_name(const Json &record) { return sv::text(record, {PROFILE_NAME}); }

// The record must be a map or null, since indexing any other kind by a key throws.
void store_profile_name(Json &record, const QString &name) { record[PROFILE_NAME] = name.toStdString(); }

} // namespace ravelk
