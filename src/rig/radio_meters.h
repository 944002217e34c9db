#pragma once
// Icom meter calibration and the check that a meter value is usable.
#include <QString>
#include <map>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace ravelk {

using MeterPoints = std::vector<std::pair<int, double>>;

struct MeterTable {
    MeterPoints swr;
    MeterPoints pwr;
};

extern const MeterPoints SWR_POINTS;
extern const MeterPoints PWR_100W;
extern const MeterPoints PWR_10W;
extern const MeterPoints PWR_200W;
// Model -> meter curves, for the fifteen Icom models that have them.
extern const std::vector<std::pair<QString, MeterTable>> ICOM_TABLES;
const MeterTable *icom_table(const QString &model);

// Straight-line value between the neighbouring points; none outside them.
std::optional<double> interpolate(std::optional<int> raw, const MeterPoints &points);

// The value as a floating-point number when it is finite and at least
// minimum; none otherwise. Booleans are never readings.
std::optional<double> valid_reading(double value, double minimum = 0.0);
std::optional<double> valid_reading(std::optional<double> value, double minimum = 0.0);
template <class T>
std::enable_if_t<std::is_same_v<T, bool>, std::optional<double>> valid_reading(T, double = 0.0)
{
    return std::nullopt;
}

}  // namespace ravelk
