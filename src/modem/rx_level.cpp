/*
 * Smooths a signal level into a percentage and a colour band for display. LevelDisplay::update
 * clamps the input, eases towards it and holds back most band changes until they last, so its
 * calls must all use one clock. LowLevelNotice keeps the latest level and the time of the last
 * decode.
 */
#include "modem/rx_level.h"

#include <algorithm>
#include <cmath>

namespace ravelk {

double level_percent(std::optional<double> value)
{
    if (!value || !std::isfinite(*value))
        return 0.0;
    return std::clamp(*value * 100.0, 0.0, 100.0);
}

int level_band(double percent)
{
    if (percent <= 5.0)
        return 0;
    if (percent < 30.0)
        return 1;
    if (percent < 80.0)
        return 2;
    if (percent < 90.0)
        return 3;
    return 4;
}

QString level_color(double percent)
{
    return COLORS[static_cast<std::size_t>(level_band(percent))];
}

int LevelDisplay::update(std::optional<double> value, double now)
{
    const double target = level_percent(value);
    const double dt = last_time ? std::max(0.0, now - *last_time) : 0.08;
    last_time = now;
    // Rises faster than it falls. From 0 towards 50, a first call counts as 0.08 s and gives 50 *
    // (1 - exp(-0.08 / 0.12)) = 24.3, returned as 24.
    const double tau = target > percent ? 0.12 : 0.45;
    percent += (target - percent) * (1.0 - std::exp(-dt / tau));
    if (target >= 90.0)
        percent = std::max(percent, target);
    // Whole numbers round half to even (the default rounding mode).
    const int candidate = level_band(std::nearbyint(percent));
    // Band 4 shows at once. Another band must stay the candidate for 0.25 s, and a different
    // candidate restarts that wait.
    if (candidate == band) {
        pending.reset();
        pending_since.reset();
    } else if (candidate == 4) {
        band = 4;
        pending.reset();
        pending_since.reset();
    } else if (!pending || candidate != *pending) {
        pending = candidate;
        pending_since = now;
    } else if (now - *pending_since >= 0.25) {
        band = candidate;
        pending.reset();
        pending_since.reset();
    }
    return static_cast<int>(std::nearbyint(percent));
}

void LevelDisplay::reset()
{
    *this = LevelDisplay();
}

void LowLevelNotice::level(std::optional<double> value, double now)
{
    level_pct = level_percent(value);
    last_level = now;
}

void LowLevelNotice::decoded(double now)
{
    last_decoded = now;
}

void LowLevelNotice::reset()
{
    *this = LowLevelNotice();
}

} // namespace ravelk
