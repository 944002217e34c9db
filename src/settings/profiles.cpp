/*
 * Holds the settings dialog's editable state apart from the store until write_to is called. Edits
 * are made in working, store_shown copies them into the shown record, and show then loads another
 * profile's sections over a fresh copy of the store's tree. Two indexes are kept: the profile
 * being shown and the active one, whose sections are also mirrored at the top level of the store.
 * At saving, live values changed elsewhere are merged in before the records are written.
 */
#include "settings/profiles.h"

#include "core/config.h"
#include "core/settings_value.h"
#include "core/station_settings.h"

#include <QStringList>

namespace ravelk::settings {

namespace {

// A section missing from the record leaves the tree's own value in place, so the caller starts
// from a copy of the store to get a usable fallback.
void take_sections(Json &tree, const Json &record)
{
    for (std::string_view key : PROFILE_KEYS) {
        const std::string k(key);
        if (record.is_object() && record.contains(k))
            tree[k] = record[k];
    }
}

// Absent keys stay absent in the result, which lets write_to tell a key that did not exist from
// one that had a value.
Json live_values(const Json &advanced)
{
    Json out = Json::object();
    if (!advanced.is_object())
        return out;
    for (const char *key : LIVE_ADVANCED_KEYS)
        if (advanced.contains(key))
            out[key] = advanced[key];
    return out;
}

} // namespace

ProfileModel::ProfileModel(const Json &store_data)
{
    working = store_data;
    profiles = stored_profile_list(store_data);
    // At least one record must exist, since shown() and the code below index the list without a
    // check.
    if (profiles.empty()) {
        Json record = Json::object();
        store_profile_name(record, QStringLiteral("Profile1"));
        profiles.push_back(record);
    }
    // A stored index outside the list falls back to the first profile.
    int index = stored_active_profile(store_data);
    if (index < 0 || index >= count())
        index = 0;
    profile_index = active_profile_index = index;
    Json &record = profiles[static_cast<std::size_t>(index)];
    if (!record.is_object())
        record = Json::object();
    // The store's top-level sections override the active record, and the merged record then feeds
    // working. A section found only in the record therefore still reaches working.
    for (std::string_view key : PROFILE_KEYS) {
        const std::string k(key);
        if (store_data.contains(k))
            record[k] = store_data[k];
    }
    take_sections(working, record);
    // This snapshot is taken after the merge, so it reflects the values the dialog actually starts
    // with.
    opened_live_advanced_ = live_values(record.value(ToneSettings::SECTION, Json::object()));
}

QString ProfileModel::name(int index) const
{
    if (index < 0 || index >= count())
        return {};
    return stored_profile_name(profiles[static_cast<std::size_t>(index)]);
}

QStringList ProfileModel::names() const
{
    QStringList out;
    for (int i = 0; i < count(); ++i)
        out << name(i);
    return out;
}

const Json &ProfileModel::shown() const
{
    return profiles[static_cast<std::size_t>(profile_index)];
}

bool ProfileModel::shown_uses_fsk() const
{
    return RadioSettings::of(working).fsk();
}

QString ProfileModel::name_problem(const Json &profiles, const QString &name, int index)
{
    // The emptiness test is made on what profile_name accepts, so a name it rejects is refused
    // with the same message as an empty one.
    if (profile_name(Json(name.toStdString())).isEmpty())
        return QStringLiteral("ui.a3fb0d3ca1a1210c");
    for (int i = 0; i < static_cast<int>(profiles.size()); ++i) {
        // The profile's own record is skipped; otherwise keeping a name, or changing only its
        // case, would count as a duplicate.
        if (i == index)
            continue;
        // A record without a name as text reads as empty, which never
        // matches the checked name.
        const QString other = stored_profile_name(profiles[static_cast<std::size_t>(i)]);
        if (other.compare(name, Qt::CaseInsensitive) == 0)
            return QStringLiteral("ui.26b9020f630663cf");
    }
    return {};
}

void ProfileModel::store_shown(const QString &name)
{
    Json &record = profiles[static_cast<std::size_t>(profile_index)];
    store_profile_name(record, name);
    // A section missing from working does not erase the one already in the record.
    for (std::string_view key : PROFILE_KEYS) {
        const std::string k(key);
        if (working.contains(k))
            record[k] = working[k];
    }
}

// Whatever was edited in working is replaced here. Call store_shown first if those edits are to be
// kept. The index is not checked.
void ProfileModel::show(int index, const Json &store_data)
{
    profile_index = index;
    working = store_data;
    take_sections(working, profiles[static_cast<std::size_t>(index)]);
}

QString ProfileModel::new_profile_name() const
{
    // Comparison is done in lower case: with "Profile1" and "PROFILE3" present, the result is
    // "Profile2".
    QStringList lower;
    for (const QString &n : names())
        lower << n.toLower();
    for (int n = 1; n <= 9; ++n)
        if (!lower.contains(QStringLiteral("profile%1").arg(n)))
            return QStringLiteral("Profile%1").arg(n);
    // Nine profiles of these names cannot exist beside the limit of six.
    return QStringLiteral("Profile9");
}

int ProfileModel::add_profile()
{
    // The copy comes from the stored record and not from working, so edits not yet passed through
    // store_shown are missing from the new profile. The shown profile stays the same; the caller
    // uses the returned index to switch.
    Json record = shown();
    store_profile_name(record, new_profile_name());
    RadioSettings::store_tx_method(settings_value::writable(record[RadioSettings::SECTION]), false);
    AudioSettings::reset_devices(settings_value::writable(record[AudioSettings::SECTION]));
    profiles.push_back(std::move(record));
    return count() - 1;
}

QString ProfileModel::delete_problem(int index) const
{
    // The first profile is tested before the active one, so a first profile that is also active
    // gets the first message.
    if (index == 0)
        return QStringLiteral("ui.938723042f443c6c");
    if (index == active_profile_index)
        return QStringLiteral("ui.04864c7da4dae51f");
    return {};
}

void ProfileModel::remove_profile(int index, const Json &store_data)
{
    // The index must be valid and must have passed delete_problem. Removing the active record
    // would leave active_profile_index on its successor or past the end.
    profiles.erase(profiles.begin() + index);
    // Records after the removed one move down by one: with profile 3 active, removing profile 1
    // makes the active index 2.
    if (index < active_profile_index)
        --active_profile_index;
    show(0, store_data);
}

void ProfileModel::write_to(Json &store_data, const std::optional<QString> &call) const
{
    // The changes below are made on a copy, so the model itself stays as it was after saving.
    Json list = profiles;
    Json &active = list[static_cast<std::size_t>(active_profile_index)];
    if (call)
        StationIdentity::store_callsign(active, *call);
    // Keys that the View menu or the RIT window changed meanwhile win over
    // the values copied at opening, unless the dialog changed them itself.
    const Json *current = stored_map(store_data, ToneSettings::SECTION);
    if (current && active[ToneSettings::SECTION].is_object()) {
        Json &advanced = active[ToneSettings::SECTION];
        for (const char *key : LIVE_ADVANCED_KEYS) {
            // A key added or removed in the dialog counts as changed, as does a different value.
            // If the step was 10 at opening and is still 10 while the store now holds 50, 50 is
            // written; if the dialog set 20, 20 stays.
            const bool had = opened_live_advanced_.contains(key);
            const bool has = advanced.contains(key);
            const bool unchanged = had == has && (!has || advanced[key] == opened_live_advanced_[key]);
            if (unchanged && current->contains(key))
                advanced[key] = (*current)[key];
        }
    }
    store_profiles(store_data, list, active_profile_index);
    // The top-level copies must match the active record, because the constructor lets them
    // override it the next time the dialog opens.
    for (std::string_view key : PROFILE_KEYS) {
        const std::string k(key);
        if (active.contains(k))
            store_data[k] = active[k];
    }
}

} // namespace ravelk::settings
