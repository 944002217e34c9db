#pragma once
// The settings dialog's working copies: the whole settings tree (whose seven
// per-profile sections are always those of the shown profile) and the list
// of profiles, with the rules for adding, naming and deleting profiles and
// for writing everything back into the store at Save. No widgets here.
#include "core/json.h"

#include <QString>
#include <optional>

namespace ravelk {
class ConfigStore;
}

namespace ravelk::settings {

// The most profiles the dialog offers (the store keeps up to eight).
inline constexpr int MAX_SHOWN_PROFILES = 6;

// Keys of the active profile's advanced section that other windows change
// while the dialog is open (the View menu, the RIT window).
inline constexpr const char *LIVE_ADVANCED_KEYS[] = {"spectrum_width_hz", "rit_step_hz"};

class ProfileModel {
public:
    // Takes deep copies of the store's tree and profile list; the active
    // profile's record takes the store's top-level sections.
    explicit ProfileModel(const Json &store_data);

    Json working;   // the settings tree; its seven sections = the shown profile
    Json profiles;  // working profile records (array)
    int profile_index = 0;
    int active_profile_index = 0;

    int count() const { return static_cast<int>(profiles.size()); }
    QString name(int index) const;
    bool shown_is_active() const { return profile_index == active_profile_index; }
    const Json &shown() const;
    Json &section(const char *key) { return working[key]; }
    // The working radio section's tx_method is "fsk".
    bool shown_uses_fsk() const;

    // Catalogue key of the refusal of a name for the profile at `index`
    // (empty name, bad characters, another profile of the same name without
    // regard to case); empty when the name may be used. The name must
    // already be stripped.
    static QString name_problem(const Json &profiles, const QString &name, int index);
    QString name_problem(const QString &name, int index) const { return name_problem(profiles, name, index); }

    // Copies the seven working sections and the name into the shown record.
    void store_shown(const QString &name);
    // Shows another profile: working is rebuilt from store_data with that
    // profile's sections.
    void show(int index, const Json &store_data);

    // The name of a new profile: "Profile" + the smallest n in 1..9 free
    // among the lower-cased names.
    QString new_profile_name() const;
    // Appends a copy of the shown profile as a new AFSK profile without
    // devices or ALC calibration; returns its index. The caller checks the
    // limit first.
    int add_profile();
    bool at_limit() const { return count() >= MAX_SHOWN_PROFILES; }

    // Catalogue key of the refusal to delete the profile at `index` (the
    // first profile, the active profile); empty when it may go.
    QString delete_problem(int index) const;
    // Removes the record, keeps active_profile_index on the same profile and
    // shows profile 0.
    void remove_profile(int index, const Json &store_data);

    // The profile names in order.
    QStringList names() const;

    // Writes the working profiles into the store's tree: profiles, the
    // active index and the active profile's seven top-level sections (Save,
    // before the store's save). call: the callsign the active profile takes
    // (none: the committed value stays). The live advanced keys the dialog
    // did not change are taken from the store's current tree.
    void write_to(Json &store_data, const std::optional<QString> &call) const;

private:
    // The live advanced keys of the active profile when the dialog opened.
    Json opened_live_advanced_;
};

} // namespace ravelk::settings
