/*
 * Tests one frequency or a mark/space tone pair against a fixed table of band sections and a short
 * list of beacon frequencies, with no state beyond those constants.
 */
#include "skimmer/ry_ja.h"

#include <algorithm>

namespace ravelk::ry_ja {

const std::array<Section, 24> JA_RTTY_HZ = {{
    {1830000, 1875000},       {1907500, 1912500},       {3530000, 3580000},     {3599000, 3612000},
    {3662000, 3687000},       {3702000, 3716000},       {3745000, 3770000},     {3791000, 3805000},
    {7030000, 7200000},       {10120000, 10150000},     {14070000, 14350000},   {18080000, 18168000},
    {21070000, 21450000},     {24900000, 24990000},     {28070000, 29300000},   {29510000, 29590000},
    {50070000, 54000000},     {144100000, 144500000},   {145650000, 145800000}, {430100000, 430700000},
    {439000000, 440000000},   {1293000000, 1294500000}, {1294600000, 1295800000}, {1296200000, 1299000000},
}};

const std::array<std::int64_t, 5> BEACONS = {14100000, 18110000, 21150000, 24930000, 28200000};

bool ja_rtty(std::optional<double> hz)
{
    // An unknown frequency counts as outside.
    if (!hz)
        return false;
    const double f = *hz;
    if (std::any_of(BEACONS.begin(), BEACONS.end(), [f](std::int64_t b) { return f == double(b); }))
        return false;
    // The upper edge is exclusive: 7030000 passes, 7200000 does not.
    return std::any_of(JA_RTTY_HZ.begin(), JA_RTTY_HZ.end(),
                       [f](const Section &s) { return double(s.from_hz) <= f && f < double(s.below_hz); });
}

bool ja_pair(double mark, bool mark_high)
{
    const double space = mark_high ? mark - 170.0 : mark + 170.0;
    const double lo = std::min(mark, space);
    const double hi = std::max(mark, space);
    // Both tones must fit the same section. A mark of 14070100 with mark_high puts the space at
    // 14069930, below 14070000, so the pair fails.
    const bool inside = std::any_of(JA_RTTY_HZ.begin(), JA_RTTY_HZ.end(), [&](const Section &s) {
        return double(s.from_hz) <= lo && hi < double(s.below_hz);
    });
    if (!inside)
        return false;
    // A beacon between the tones also fails: 14100100 and 14099930 enclose 14100000, though
    // neither tone is on it.
    return std::none_of(BEACONS.begin(), BEACONS.end(),
                        [&](std::int64_t b) { return lo <= double(b) && double(b) <= hi; });
}

} // namespace ravelk::ry_ja
