#pragma once
// Frequency and band texts for the main window and the QSO dialogs.
#include <QString>
#include <concepts>
#include <cstdint>
#include <optional>

namespace ravelk {

// "7.041.000 MHz"; "---.---.--- MHz" for no frequency (none or 0).
QString frequency_text(std::optional<std::int64_t> hz);
// A fractional frequency is cut to whole hertz (not rounded).
QString frequency_text(double hz);
template <std::integral T>
QString frequency_text(T hz)
{
    return frequency_text(std::optional<std::int64_t>(std::int64_t(hz)));
}

// The band's megahertz label ("7" for "40m"); empty for a band outside the
// label table.
QString band_mhz(const QString &band);
// "40m / 7MHz"; a band outside the table alone (empty for none). Callers
// pass the QSO's band (QSORecord::band).
QString band_text(const QString &band);

} // namespace ravelk
