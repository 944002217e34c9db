#pragma once
// The switches of the RTTY spot tools that the `ui` section keeps, as one
// record: the mode linkage both tools and the operating window share, each
// tool's JA-BAND ONLY box, the band buttons of the radar and the skimmer's
// saved inputs. The defaults are written once, here; a value of the wrong
// kind reads as its default. The windows save one switch at a time, so the
// write back can be limited to the keys that changed: a key the file never
// held stays out of it.
#include "core/json.h"

#include <QString>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace ravelk::ry {

struct SpotSettings {
    // The section of the settings tree that holds the record.
    static constexpr const char *SECTION = "ui";
    // The keys of the `ui` section the record owns.
    static constexpr std::string_view MODE_LINK = "ry_mode_link";
    static constexpr std::string_view SKIMMER_JA_ONLY = "ry_skimmer_ja_only";
    static constexpr std::string_view RADAR_JA_ONLY = "ry_radar_ja_only";
    static constexpr std::string_view RADAR_BANDS = "ry_radar_bands";
    static constexpr std::string_view SKIMMER_INPUTS = "ry_skimmer_inputs";

    static inline const std::vector<double> DEFAULT_RADAR_BANDS = {3.5, 7, 14, 21, 28};

    // A tuned spot also switches the radio to the RTTY mode of the
    // transmit method.
    bool mode_link = true;
    bool skimmer_ja_only = true;
    bool radar_ja_only = true;
    // The band labels (MHz) of the radar's checked buttons; a stored list
    // keeps its numbers only.
    std::vector<double> radar_bands = DEFAULT_RADAR_BANDS;
    // The skimmer's saved input of each method (see InputOptions), as
    // stored; anything but a map reads as none.
    Json skimmer_inputs = Json::object();

    // The JA-BAND ONLY switch kept under `key` (SKIMMER_JA_ONLY or
    // RADAR_JA_ONLY); any other key reads as on.
    bool ja_only(std::string_view key) const;
    void set_ja_only(std::string_view key, bool on);
    // The saved input of a method, or null.
    Json saved_input(const QString &method) const;

    // The tree's `ui` section to write into: a missing one is added (a tree
    // that is not a map cannot take one and throws).
    static Json &section(Json &tree);
    // Reads the `ui` section.
    static SpotSettings from_json(const Json &ui);
    static SpotSettings of(const Json &tree);
    // Writes every key of the record into the `ui` section.
    void to_json(Json &ui) const;
    // Writes only the given keys of the record (a braced list at the call,
    // or keys kept in a container).
    void to_json(Json &ui, std::initializer_list<std::string_view> keys) const;
    void to_json(Json &ui, std::span<const std::string_view> keys) const;
};

} // namespace ravelk::ry
