#pragma once
// Receive level display: the RX gauge's smoothed percent, five bands with
// their colours and labels, and the notice of when levels last arrived.
#include <QString>
#include <array>
#include <optional>

namespace ravelk {

inline const QString GRAY = QStringLiteral("#a59d92");
inline const QString LIGHT_BLUE = QStringLiteral("#73cbe8");
inline const QString GREEN = QStringLiteral("#38a05b");
inline const QString YELLOW = QStringLiteral("#eacb45");
inline const QString RED = QStringLiteral("#d84a48");

// Indexed by band 0 ... 4. The labels are shown as they stand in every language.
inline const std::array<QString, 5> COLORS = {GRAY, LIGHT_BLUE, GREEN, YELLOW, RED};
inline const std::array<QString, 5> LABELS = {QString(), QStringLiteral("Low"), QStringLiteral("Good"),
                                              QStringLiteral("High"), QStringLiteral("Over!")};
inline const std::array<QString, 5> TEXT_COLORS = {
    QStringLiteral("#a59d92"), QStringLiteral("#087fad"), QStringLiteral("#287b44"),
    QStringLiteral("#9a7800"), QStringLiteral("#d84a48")};

// value × 100 held within 0 ... 100; none or a non-finite value gives 0.
double level_percent(std::optional<double> value);
// Band 0 ... 4 of a percent: 5 or less, below 30, below 80, below 90, else.
int level_band(double percent);
// Bar colour of the percent's band.
QString level_color(double percent);

// Smooths the level events for the bar: fast rise, slow fall, band changes
// confirmed after a quarter second, red at once.
class LevelDisplay {
public:
    // Takes a level value (0 ... 1) at monotonic time now; returns the bar value.
    int update(std::optional<double> value, double now);
    void reset();

    double percent = 0.0;
    int band = 0;
    std::optional<double> last_time;
    std::optional<int> pending;
    std::optional<double> pending_since;
};

// When the last level event, and the last printable character, arrived.
class LowLevelNotice {
public:
    void level(std::optional<double> value, double now);
    void decoded(double now);
    void reset();

    std::optional<double> last_level;      // monotonic time of the last level
    double level_pct = 0.0;                // that level as a percent, 0 ... 100
    std::optional<double> last_decoded;    // monotonic time of the last printable character
};

} // namespace ravelk
