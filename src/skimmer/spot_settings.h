#pragma once
// The switches of the RTTY spot tools that the `ui` section keeps, as one
// record: the mode linkage both tools and the operating window share, each
// tool's JA-BAND ONLY box, the band buttons of the radar and the skimmer's
// saved inputs (and below, one saved input as a record of its own). The
// defaults are written once, here; a value of the wrong kind reads as its
// default. The windows save one switch at a time, so the write back can be
// limited to the keys that changed: a key the file never held stays out of
// it.
#include "core/json.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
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

namespace ravelk::ry_skimmer {

// ---- Input options -------------------------------------------------------------

// One input's settings, as kept under ui.ry_skimmer_inputs.<method>.
// Besides the IQ receiver through its ExtIO DLL ("extio") and the RTL-SDR
// ("rtl"), this platform reads a recorded IQ file ("file") and the two
// input channels of a sound device ("sound").
struct InputOptions {
    static constexpr std::int64_t DEFAULT_CENTRE_HZ = 14090000;

    QString model = QStringLiteral("IC-7610");
    QString method = QStringLiteral("extio");
    QString dll;
    std::optional<QString> serial;
    double center = 14.09; // MHz
    int span = 20000;      // Hz: 10000, 20000 or 40000
    bool reverse = false;
    int direct = 0;        // RTL-SDR: 0 tuner, 1 direct I, 2 direct Q
    QString file;          // recorded IQ file
    Json device;           // sound device choice (as the audio settings keep it)
    int rate = 48000;      // sound device rate

    std::int64_t center_hz() const;
    Json to_json() const;
    // The saved record of a method (or null) read field by field; a field
    // missing or of the wrong kind takes its default. current_hz: the
    // radio's dial frequency, the centre when the record has none.
    static InputOptions from_saved(const QString &method, const Json &saved, std::optional<std::int64_t> current_hz);
};

inline const QStringList SPANS = {QStringLiteral("10000"), QStringLiteral("20000"), QStringLiteral("40000")};
inline const QStringList IQ_MODELS = {QStringLiteral("IC-7610"), QStringLiteral("IC-7760")};
inline constexpr int SOUND_RATES[] = {48000, 96000, 192000};

} // namespace ravelk::ry_skimmer
