/*
 * Converts the backup settings between a JSON section and a plain struct, clamping the count in
 * both directions and editing a copy of the stored section when saving.
 */
#include "logbook/ui/backup_settings.h"

#include "core/config.h"
#include "core/settings_value.h"
#include "core/station_settings.h"

#include <algorithm>

namespace ravelk {

namespace sv = settings_value;

namespace {

constexpr const char *ON_EXIT = "on_exit";
constexpr const char *EVERY_ENABLED = "every_enabled";
constexpr const char *EVERY_COUNT = "every_count";

} // namespace

BackupSettings BackupSettings::from_json(const Json &section)
{
    BackupSettings s;
    s.on_exit = sv::flag(section, {ON_EXIT}, s.on_exit);
    s.every_enabled = sv::flag(section, {EVERY_ENABLED}, s.every_enabled);
    // Clamped while still 64 bits wide: a stored 5000000000 becomes 1000000, whereas casting to
    // int first would give an unrelated number.
    const std::int64_t count = sv::whole(section, {EVERY_COUNT}, s.every_count);
    s.every_count = int(std::clamp<std::int64_t>(count, MIN_COUNT, MAX_COUNT));
    return s;
}

BackupSettings BackupSettings::of(const Json &tree)
{
    return from_json(sv::section(tree, SECTION));
}

void BackupSettings::to_json(Json &section) const
{
    Json &s = sv::writable(section);
    s[ON_EXIT] = on_exit;
    s[EVERY_ENABLED] = every_enabled;
    s[EVERY_COUNT] = std::clamp<std::int64_t>(every_count, MIN_COUNT, MAX_COUNT);
}

BackupSettings BackupSettings::read(const ConfigStore &store) { return of(store.data); }

void BackupSettings::save(ConfigStore &store) const
{
    // Without a stored section this starts from a null value, which to_json() then turns into a
    // map.
    Json section = stored_section(store, SECTION).value_or(Json());
    to_json(section);
    save_section(store, SECTION, std::move(section));
}

} // namespace ravelk
