#include "logbook/ui/backup_settings.h"

#include "core/config.h"

#include <algorithm>

namespace ravelk {

BackupSettings BackupSettings::read(const ConfigStore &store)
{
    BackupSettings s;
    s.on_exit = store.flag({"backup", "on_exit"}, true);
    s.every_enabled = store.flag({"backup", "every_enabled"}, false);
    s.every_count = int(std::clamp<std::int64_t>(store.whole({"backup", "every_count"}, 30), MIN_COUNT, MAX_COUNT));
    return s;
}

void BackupSettings::save(ConfigStore &store) const
{
    const bool had_section = store.data.contains("backup");
    const Json before = had_section ? store.data["backup"] : Json();
    Json section = before.is_object() ? before : Json::object();
    section["on_exit"] = on_exit;
    section["every_enabled"] = every_enabled;
    section["every_count"] = std::clamp<std::int64_t>(every_count, MIN_COUNT, MAX_COUNT);
    store.data["backup"] = section;
    try {
        store.save();
    } catch (...) {
        if (had_section)
            store.data["backup"] = before;
        else
            store.data.erase("backup");
        throw;
    }
}

} // namespace ravelk
