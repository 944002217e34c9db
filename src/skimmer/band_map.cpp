/*
 * Maps radio frequencies to vertical positions on one band's map and back. set_rows() sorts and
 * colours the spots, and limits() reads the ends of that sorted list to find the shown range.
 * Scale values, label positions and both conversions build on limits(), so a new spot, band or
 * fixed range moves them all together.
 */
#include "skimmer/band_map.h"

#include <algorithm>
#include <cmath>

namespace ravelk::ry {

bool BandMap::set_rows(std::vector<Spot> spots, double now)
{
    std::stable_sort(spots.begin(), spots.end(), [](const Spot &a, const Spot &b) { return a.hz < b.hz; });
    std::vector<BandMapRow> rows;
    rows.reserve(spots.size());
    for (Spot &spot : spots) {
        // The colour is taken before the spot is moved into its row. A changed colour alone makes
        // the rows differ.
        const QString color = age_color(now - spot.stamp).value_or(QString::fromLatin1(GREY));
        rows.push_back({std::move(spot), color});
    }
    if (rows == rows_)
        return false;
    rows_ = std::move(rows);
    return true;
}

std::optional<std::pair<double, double>> BandMap::default_range(double band)
{
    struct Row {
        double band, from, to;
    };
    static constexpr Row table[] = {
        {1.8, 1.8, 1.85},   {3.5, 3.55, 3.65},  {5, 5.3, 5.4},        {7, 7.025, 7.125}, {10, 10.1, 10.15},
        {14, 14.06, 14.15}, {18, 18.07, 18.12}, {21, 21.06, 21.15},   {24, 24.89, 24.94}, {28, 28.06, 28.2},
        {50, 50.0, 50.5},   {144, 144.0, 144.5}, {430, 430.0, 431.0}, {1200, 1293.0, 1296.0},
    };
    // The comparison is exact, so the band must be a table label. Others get 1 MHz: 70 gives
    // 70000000 to 71000000 Hz.
    for (const Row &row : table)
        if (row.band == band)
            return std::pair{std::round(row.from * 1e6), std::round(row.to * 1e6)};
    return std::pair{std::round(band * 1e6), std::round((band + 1) * 1e6)};
}

std::pair<double, double> BandMap::limits() const
{
    if (range)
        return *range;
    std::pair<double, double> shown = band ? *default_range(*band) : std::pair{0.0, 1.0};
    if (!rows_.empty()) {
        // Rows are sorted, so front and back are the extremes: a 14040000 Hz spot lowers band 14's
        // start from 14060000 to 14039000.
        shown.first = std::min(shown.first, double(rows_.front().spot.hz) - 1000.0);
        shown.second = std::max(shown.second, double(rows_.back().spot.hz) + 1000.0);
    }
    return shown;
}

double BandMap::y_for(double hz, int height) const
{
    const auto [low, high] = limits();
    // At height 352 the scale spans 300 pixels, from y 30 to y 330.
    return TOP + (hz - low) / std::max(1.0, high - low) * (height - (TOP + BOTTOM_GAP));
}

double BandMap::hz_at(double y, int height) const
{
    const auto [low, high] = limits();
    return low + (y - TOP) / std::max(1.0, double(height - (TOP + BOTTOM_GAP))) * (high - low);
}

QString BandMap::heading() const
{
    if (!band)
        return QStringLiteral("—");
    return band_text(*band) + QStringLiteral(" MHz");
}

QString BandMap::scale_text(double hz)
{
    QString text = QString::number(hz / 1e6, 'f', 3);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

std::vector<double> BandMap::scale_values() const
{
    const auto [low, high] = limits();
    std::vector<double> values;
    for (int i = 0; i <= 4; ++i)
        values.push_back(low + (high - low) * i / 4.0);
    return values;
}

std::vector<int> BandMap::label_ys(int height, int line_height) const
{
    // With line_height 15, h is 20 and the first label sits at 48 or lower.
    const int h = line_height + LABEL_PAD;
    std::vector<int> ys;
    int previous = FIRST_LABEL_Y;
    for (const BandMapRow &row : rows_) {
        const int y = std::max(int(y_for(double(row.spot.hz), height)), previous + h);
        ys.push_back(y);
        previous = y;
    }
    if (!ys.empty() && ys.back() > height - 15) {
        ys.back() = height - 15;
        // Pinning the last label can make it overlap its neighbours, so this pass pushes them up
        // from the bottom.
        for (std::size_t i = ys.size() - 1; i-- > 0;)
            ys[i] = std::min(ys[i], ys[i + 1] - h);
    }
    return ys;
}

int BandMap::minimum_height(int line_height) const
{
    return std::max(100, int(rows_.size()) * (line_height + LABEL_PAD) + 50);
}

int BandMap::spectrum_length(double level, double floor, int width)
{
    // At width 200, 30 above the floor gives 100 pixels; from 48 upwards it stays at 160.
    return int(width * std::clamp((level - floor) / 60.0, 0.0, 0.8));
}

} // namespace ravelk::ry
