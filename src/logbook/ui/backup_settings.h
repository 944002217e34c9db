#pragma once
// The automatic log-backup settings as the backup dialog edits them: read
// from the settings section `backup` and merged back into it on save.
#include "core/json.h"

#include <cstdint>

namespace ravelk {

class ConfigStore;

struct BackupSettings {
    static constexpr const char *SECTION = "backup";
    static constexpr std::int64_t MIN_COUNT = 1;
    static constexpr std::int64_t MAX_COUNT = 1'000'000;

    bool on_exit = true;
    bool every_enabled = false;
    int every_count = 30;

    // The stored values (defaults for missing or mistyped keys), the count
    // clamped into 1 … 1,000,000.
    static BackupSettings from_json(const Json &section);
    static BackupSettings of(const Json &tree);
    static BackupSettings read(const ConfigStore &store);
    // Writes the three keys into the section (a section that is not a map
    // becomes one); every other key keeps its value and place.
    void to_json(Json &section) const;
    // Merges the three keys into the section as it is now (every other key,
    // such as a pending count reset meanwhile, stays) and saves the store.
    // When saving fails the section is put back as it was and the error
    // passes to the caller.
    void save(ConfigStore &store) const;
};

} // namespace ravelk
