#pragma once
// The settings store: config/ravelk.json and config/macros.json read over
// the built-in defaults, up to eight named profiles of the radio-related
// sections with the active one mirrored at the top level, and both files
// written back whole on request.
#include "core/json.h"
#include "core/settings_value.h"

#include <QString>
#include <array>
#include <functional>
#include <string_view>

namespace ravelk {

// The running program version, written to `version` at every load.
inline constexpr std::string_view PROGRAM_VERSION = "1.29";

// The sections kept per profile, in this order.
inline constexpr std::array<std::string_view, 7> PROFILE_KEYS = {
    "station_callsign", "station", "radio", "external", "audio", "advanced", "fsk"};

inline constexpr int MAX_PROFILES = 8;

// DEFAULT_CONFIG: the built-in default settings tree; its key order is the
// file's order.
// Read-only: copy it before changing anything.
const Json &default_config();

// A profile name: 1 to 10 ASCII letters, digits, "-" or "/"; otherwise "".
QString profile_name(const Json &value);

// Checks of sections that other parts of the program own. Each takes the
// stored section (merged over that section's defaults, which pass every
// check unchanged) and returns the section to keep, or throws when it refuses
// the section (the store then keeps that section's defaults). A check that
// is not installed leaves its section as stored.
struct SettingsChecks {
    std::function<Json(const Json &)> udp_adif;         // `udp_adif`
    std::function<Json(const Json &)> zlog;             // `zlog`
    std::function<Json(const Json &)> printer;          // `printer`
    std::function<Json(const Json &)> secondary_audio;  // `audio.secondary` of every profile
};
// Installs the checks every later load applies (the executable does this
// once before the first store is built; tests install what they test).
void set_settings_checks(SettingsChecks checks);
SettingsChecks settings_checks();

class ConfigStore {
public:
    // Empty paths mean config/ravelk.json and config/macros.json under the
    // installation root. Creates the runtime folders, then loads. Raises
    // only what the folder creation raises; a bad file never stops the load.
    explicit ConfigStore(const QString &config_path = {}, const QString &macro_path = {});

    // The settings tree and the nine macro records; callers change them in
    // place and call save().
    Json data;
    Json macros;

    const QString &config_path() const { return config_path_; }
    const QString &macro_path() const { return macro_path_; }

    // Writes both files (each through a temporary file and a rename). A file
    // that could not be used at load is first kept aside as
    // "<name>.bad-<UTC stamp>". Throws IoError for the first write that fails.
    void save();
    // Copies the seven top-level sections and ui.rx_tones into the active
    // profile record.
    void snapshot_profile();
    // Switches to profile `index` and saves. Throws std::out_of_range for an
    // index outside the list before anything changes.
    void activate_profile(int index);

    // Typed reads of data (see settings_value.h): never throw.
    QString text(settings_value::Path path, const QString &fallback = {}) const;
    bool flag(settings_value::Path path, bool fallback = false) const;
    std::int64_t whole(settings_value::Path path, std::int64_t fallback = 0) const;
    double number(settings_value::Path path, double fallback = 0.0) const;

    // What the load found (for diagnostics and tests).
    bool config_file_unusable() const { return config_unusable_; }
    bool macro_file_unusable() const { return macros_unusable_; }

    // Test seam: called with the temporary file's path after it was written
    // and flushed to disk, before it replaces the target. An exception from
    // it aborts the write as a failing disk would.
    static void set_write_fault_for_tests(std::function<void(const QString &temp_path)> hook);

private:
    void load();
    void load_settings_file();
    void load_macro_file();
    void load_profiles(const Json *stored_profiles);
    void apply_section_checks();
    void apply_ui_checks(const Json *stored_font_size);
    void migrate_macros();
    void keep_aside(const QString &path);

    QString config_path_;
    QString macro_path_;
    bool config_unusable_ = false;
    bool macros_unusable_ = false;
};

} // namespace ravelk
