/*
 * Converts between slider level and gain with inverse curves that meet at level 50, where 0.00012
 * × 50² = 0.3; NaN counts as zero and other input is clamped.
 */
#include "modem/tx_level.h"

#include <algorithm>
#include <cmath>

namespace ravelk {

double level_to_gain(double level)
{
    const double x = std::isnan(level) ? 0.0 : std::clamp(level, 0.0, 100.0);
    if (x <= 50.0)
        return 0.00012 * x * x;
    return 0.3 + 0.012 * (x - 50.0);
}

int gain_to_level(double gain)
{
    const double x = std::isnan(gain) ? 0.0 : std::clamp(gain, 0.0, 0.9);
    const double level = x <= 0.3 ? std::sqrt(x / 0.00012) : 50.0 + (x - 0.3) / 0.012;
    return static_cast<int>(std::nearbyint(level));
}

} // namespace ravelk
