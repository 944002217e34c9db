#pragma once
// The spot radar's state without widgets: the spot cache, the latest state
// of every source, the RBN rotation, the band layout and the status line.
#include "skimmer/ry_radar.h"
#include "skimmer/ry_spots.h"

#include <QString>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace ravelk::ry {

// Which band panels to show and how.
struct RadarLayout {
    std::vector<double> panels;        // in table order
    int columns = 1;
    std::vector<double> buttons;       // visible band buttons, in table order
    std::optional<double> disabled;    // the radio's band
};

class RadarModel {
public:
    static constexpr std::size_t EVENTS_PER_TICK = 300;

    SpotCache cache;
    // Source name → (state, error text), in order of first appearance.
    std::vector<std::pair<QString, std::pair<QString, QString>>> statuses;
    // Source name → wall-clock seconds of its latest spot.
    std::map<QString, double> last_received;
    // (node name, position, count) of the latest rotation.
    std::optional<std::tuple<QString, int, int>> rotation;

    void clear_feed_state();
    // Puts spots into the cache and keeps the latest status and rotation.
    void apply(const std::vector<FeedEvent> &events, double now);
    // "RBN rotation 1/3: A | A: Connected / 12:00:00 UTC | …" (translated).
    QString status_line() const;

    static RadarLayout layout(const std::vector<double> &checked, std::optional<double> active, bool ja_only);
    // The band of the radio and the message the left map shows without one.
    static std::pair<std::optional<double>, QString> own_band(bool connected, std::optional<std::int64_t> hz);
    // The cached spots of a band, only JA RTTY sections while ja_only.
    std::vector<Spot> spots_for(double band, bool ja_only) const;
};

} // namespace ravelk::ry
