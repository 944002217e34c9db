/*
 * Builds display texts for frequencies and bands. The frequency overloads end in the integer one,
 * which does the grouping, and the band text is put together from a table lookup that needs an
 * exact, case-sensitive name.
 */
#include "core/ui/formatting.h"

#include <array>
#include <cmath>
#include <utility>

namespace ravelk {
namespace {

constexpr std::array<std::pair<const char *, const char *>, 18> BAND_LABELS = {{
    {"2190m", "0.135"}, {"630m", "0.472"}, {"160m", "1.8"},   {"80m", "3.5"},   {"40m", "7"},
    {"30m", "10"},      {"20m", "14"},     {"17m", "18"},     {"15m", "21"},    {"12m", "24"},
    {"10m", "28"},      {"6m", "50"},      {"2m", "144"},     {"70cm", "430"},  {"23cm", "1200"},
    {"13cm", "2400"},   {"6cm", "5600"},   {"3cm", "10000"},
}};

const QString NO_FREQUENCY = QStringLiteral("---.---.--- MHz");

} // namespace

QString frequency_text(std::optional<std::int64_t> hz)
{
    if (!hz || *hz == 0)
        return NO_FREQUENCY;
    // The unsigned subtraction also holds for the smallest 64-bit value, whose positive
    // counterpart does not fit the signed type. 14074500 splits into 14, 74 and 500 and reads
    // "14.074.500 MHz", the lower groups being padded to three digits.
    const std::int64_t value = *hz;
    // Negative values do not occur; they keep their sign in front.
    const std::uint64_t magnitude = value < 0 ? std::uint64_t(0) - std::uint64_t(value) : std::uint64_t(value);
    const QString text = QStringLiteral("%1.%2.%3 MHz")
                             .arg(magnitude / 1000000)
                             .arg((magnitude / 1000) % 1000, 3, 10, QLatin1Char('0'))
                             .arg(magnitude % 1000, 3, 10, QLatin1Char('0'));
    return value < 0 ? QLatin1Char('-') + text : text;
}

QString frequency_text(double hz)
{
    // Casting a NaN, an infinity or a value beyond the 64-bit range is undefined, so these count
    // as no frequency. So does 0.7, which is cut to 0.
    if (!std::isfinite(hz) || std::fabs(hz) >= 9.0e18)
        return NO_FREQUENCY;
    return frequency_text(std::optional<std::int64_t>(std::int64_t(std::trunc(hz))));
}

QString band_mhz(const QString &band)
{
    for (const auto &[name, mhz] : BAND_LABELS)
        if (band == QLatin1String(name))
            return QString::fromLatin1(mhz);
    return {};
}

QString band_text(const QString &band)
{
    const QString mhz = band_mhz(band);
    if (mhz.isEmpty())
        return band;
    return band + QStringLiteral(" / ") + mhz + QStringLiteral("MHz");
}

} // namespace ravelk
