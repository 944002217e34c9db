/*
 * Turns batches of feed events into the state the radar shows: cached spots, one status per source
 * and the latest rotation. apply() updates that state, while status_line() and spots_for() read it
 * without changing it. Panel layout and the radio's own band are computed from arguments alone.
 */
#include "skimmer/radar_model.h"

#include "core/format.h"
#include "core/i18n.h"
#include "skimmer/ry_ja.h"

#include <QDateTime>
#include <QStringList>
#include <algorithm>

namespace ravelk::ry {

namespace {

QString utc_time(double stamp)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(stamp * 1000), Qt::UTC).toString(QStringLiteral("HH:mm:ss"))
           + QStringLiteral(" UTC");
}

} // namespace

// The spot cache is left alone, so spots received earlier remain available to spots_for().
void RadarModel::clear_feed_state()
{
    statuses.clear();
    rotation.reset();
    last_received.clear();
}

void RadarModel::apply(const std::vector<FeedEvent> &events, double now)
{
    for (const FeedEvent &event : events) {
        switch (event.kind) {
        case FeedEvent::Kind::Spot:
            cache.put(event.spot, now);
            // Stamped with the caller's time, not the spot's own stamp.
            last_received[event.name] = now;
            break;
        case FeedEvent::Kind::Rotation:
            rotation = std::tuple{event.name, event.position, event.count};
            break;
        // A linear search keeps sources in order of first appearance. A "closed" that follows
        // "error" is dropped, so the error text stays readable until a different state arrives.
        case FeedEvent::Kind::Status: {
            auto found = std::find_if(statuses.begin(), statuses.end(),
                                      [&](const auto &entry) { return entry.first == event.name; });
            if (found == statuses.end()) {
                statuses.push_back({event.name, {event.state, event.error}});
            } else if (!(event.state == u"closed" && found->second.first == u"error")) {
                found->second = {event.state, event.error};
            }
            break;
        }
        }
    }
}

QString RadarModel::status_line() const
{
    QStringList parts;
    if (rotation) {
        const auto &[name, index, total] = *rotation;
        parts << ravelk::format(ravelk::tr("ry.rotation"), arg(QStringLiteral("index"), index),
                                arg(QStringLiteral("total"), total), arg(QStringLiteral("name"), name));
    }
    for (const auto &[name, status] : statuses) {
        const auto &[state, error] = status;
        QString text = name + QStringLiteral(": ");
        if (state == u"error")
            text += ravelk::format(ravelk::tr("ry.retry_error"), arg(QStringLiteral("error"), error));
        else
            text += ravelk::tr(QStringLiteral("ry.") + state);
        if (auto found = last_received.find(name); found != last_received.end())
            text += QStringLiteral(" / ") + utc_time(found->second);
        parts << text;
    }
    return parts.join(QStringLiteral(" | "));
}

RadarLayout RadarModel::layout(const std::vector<double> &checked, std::optional<double> active, bool ja_only)
{
    RadarLayout out;
    out.disabled = active;
    for (const Band &band : BANDS) {
        const bool allowed = !ja_only || ja_band(band.label);
        if (allowed)
            out.buttons.push_back(band.label);
        const bool wanted = std::find(checked.begin(), checked.end(), band.label) != checked.end();
        // The radio's own band keeps its button but gets no panel, even when checked.
        if (wanted && allowed && band.label != active)
            out.panels.push_back(band.label);
    }
    const std::size_t n = out.panels.size();
    // Two panels give one column, three to six give two, and seven or more give three.
    out.columns = n <= 2 ? 1 : n <= 6 ? 2 : 3;
    return out;
}

// Exactly one half of the pair is filled: a band with an empty message, or no band with the
// reason.
std::pair<std::optional<double>, QString> RadarModel::own_band(bool connected, std::optional<std::int64_t> hz)
{
    if (!connected)
        return {std::nullopt, ravelk::tr("ry.connect_rig")};
    const std::optional<double> band = band_for(hz);
    if (!band)
        return {std::nullopt, ravelk::tr("ry.no_frequency")};
    return {band, QString()};
}

std::vector<Spot> RadarModel::spots_for(double band, bool ja_only) const
{
    std::vector<Spot> out = cache.in_band(band);
    // Filters the list returned for this call; the cache keeps the removed spots for a later call
    // without ja_only.
    if (ja_only)
        out.erase(std::remove_if(out.begin(), out.end(), [](const Spot &s) { return !ry_ja::ja_rtty(double(s.hz)); }),
                  out.end());
    return out;
}

} // namespace ravelk::ry
