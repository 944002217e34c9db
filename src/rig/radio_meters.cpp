/*
 * Converts raw Icom meter readings into SWR and power by drawing straight lines between
 * calibration points. icom_table picks a model's pair of curves, interpolate reads a value off one
 * of them, and valid_reading drops numbers that cannot be used. Missing or out-of-range input
 * gives an empty result, not an error.
 */
#include "rig/radio_meters.h"

#include <cmath>

namespace ravelk {

const MeterPoints SWR_POINTS = {{0, 1.0}, {48, 1.5}, {80, 2.0}, {120, 3.0}, {240, 6.0}};
const MeterPoints PWR_100W = {{0, 0.0}, {21, 5.0}, {43, 10.0}, {65, 15.0}, {83, 20.0},
                              {95, 25.0}, {105, 30.0}, {114, 35.0}, {124, 40.0},
                              {143, 50.0}, {183, 75.0}, {213, 100.0}, {255, 120.0}};
// Same raw steps as PWR_100W, with a tenth of the power at each.
const MeterPoints PWR_10W = {{0, 0.0}, {21, 0.5}, {43, 1.0}, {65, 1.5}, {83, 2.0},
                             {95, 2.5}, {105, 3.0}, {114, 3.5}, {124, 4.0},
                             {143, 5.0}, {183, 7.5}, {213, 10.0}, {255, 12.0}};
const MeterPoints PWR_200W = {{0, 0.0}, {143, 100.0}, {212, 200.0}, {255, 250.0}};

// Holds copies of the curves, so they must stay defined above it: globals in one source file are
// initialised from top to bottom.
const std::vector<std::pair<QString, MeterTable>> ICOM_TABLES = {
    {"IC-7100", {SWR_POINTS, PWR_100W}}, {"IC-7300", {SWR_POINTS, PWR_100W}},
    {"IC-7300MK2", {SWR_POINTS, PWR_100W}}, {"IC-9700", {SWR_POINTS, PWR_100W}},
    {"IC-7610", {SWR_POINTS, PWR_100W}}, {"IC-7760", {SWR_POINTS, PWR_200W}},
    {"IC-7851", {SWR_POINTS, PWR_100W}}, {"IC-7200", {SWR_POINTS, PWR_100W}},
    {"IC-7410", {SWR_POINTS, PWR_100W}}, {"IC-7600", {SWR_POINTS, PWR_100W}},
    {"IC-7000", {SWR_POINTS, PWR_100W}}, {"IC-7700", {SWR_POINTS, PWR_200W}},
    {"IC-7800", {SWR_POINTS, PWR_100W}}, {"IC-705", {SWR_POINTS, PWR_10W}},
    {"IC-905", {SWR_POINTS, PWR_10W}},
};

const MeterTable *icom_table(const QString &model)
{
    for (const auto &[key, table] : ICOM_TABLES)
        if (key == model)
            return &table;
    return nullptr;
}

std::optional<double> interpolate(std::optional<int> raw, const MeterPoints &points)
{
    if (!raw || points.empty())
        return std::nullopt;
    const int r = *raw;
    if (r < points.front().first || r > points.back().first)
        return std::nullopt;
    if (r == points.front().first)
        return points.front().second;
    // Relies on raw values in rising order, so the first point at or above r ends its segment. On
    // the SWR curve, raw 100 lies between 80 and 120: 2.0 + 1.0 * 20 / 40 = 2.5.
    for (std::size_t i = 1; i < points.size(); ++i) {
        const auto [x1, y1] = points[i];
        if (x1 >= r) {
            const auto [x0, y0] = points[i - 1];
            return y0 + (y1 - y0) * (r - x0) / double(x1 - x0);
        }
    }
    return std::nullopt;
}

std::optional<double> valid_reading(double value, double minimum)
{
    // NaN compares false with everything, so the minimum test alone would let it pass.
    if (!std::isfinite(value) || value < minimum)
        return std::nullopt;
    return value;
}

std::optional<double> valid_reading(std::optional<double> value, double minimum)
{
    if (!value)
        return std::nullopt;
    return valid_reading(*value, minimum);
}

}  // namespace ravelk
