#pragma once
// The vocabulary both band-map tools share: the spot record, the tools'
// band table, short frequency labels, age colours, the cache that keeps the
// newest spot of each station on each band, and the readers of cluster spot
// lines and of the J-Cluster XML feed.
#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace ravelk::ry {

// One spot. Immutable by convention; equal when every field is equal.
struct Spot {
    QString call;            // capitals; may be empty for a skimmer signal
    std::int64_t hz = 0;     // frequency in Hz
    double stamp = 0.0;      // seconds since the Unix epoch (UTC)
    QString source;          // feed name, or "IQ" for the skimmer
    QString reporter;
    QString comment;
    QString text;            // received text (skimmer)

    bool operator==(const Spot &other) const = default;
    // band_for(hz).
    std::optional<double> band() const;
};

// A row of the band table: label in MHz, lower edge inclusive, upper edge
// exclusive (both in Hz).
struct Band {
    double label;
    std::int64_t from_hz;
    std::int64_t below_hz;
};
extern const std::array<Band, 16> BANDS;

// The band label of a frequency, none when it lies outside every band.
std::optional<double> band_for(std::optional<std::int64_t> hz);
// The label in its shortest number form with at most six significant
// digits ("1.8", "3.5", "14", "1200").
QString band_text(double label);
// The fractional megahertz of a frequency: ".085", ".0855", ".000".
QString short_frequency(std::int64_t hz);
// Colour of a spot of the given age in seconds; none from 30 minutes on.
std::optional<QString> age_color(double age);

// True when some JA RTTY section begins inside the band.
bool ja_band(double label);

// The newest spot of each station on each band, 30 minutes at most, 5000
// rows at most, in insertion order (a replaced spot keeps its place).
class SpotCache {
public:
    static constexpr double MAX_AGE = 1800.0;
    // Spots up to this far ahead of the local clock are taken: cluster
    // stamps are whole minutes, and a clock a few seconds slow must not
    // drop every spot of the current minute.
    static constexpr double MAX_AHEAD = 120.0;
    static constexpr std::size_t MAX_ROWS = 5000;

    // True when the spot was stored.
    bool put(const Spot &spot, double now);
    void expire(double now);
    const std::vector<Spot> &rows() const { return rows_; }
    // The stored spots of one band, in insertion order.
    std::vector<Spot> in_band(double label) const;
    std::size_t size() const { return rows_.size(); }

private:
    struct Key {
        QString call;
        double band;
        bool operator==(const Key &) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key &key) const;
    };
    void reindex();
    std::vector<Spot> rows_;
    std::vector<double> bands_; // band of each row
    std::unordered_map<Key, std::size_t, KeyHash> index_;
};

// A cluster or RBN line "DX de REPORTER: 14080.5 CALL comment 1234Z" as an
// RTTY spot, or none. `now` (UTC) dates the four-digit time.
std::optional<Spot> parse_telnet(const QString &line, const QString &source,
                                 const QDateTime &now = QDateTime::currentDateTimeUtc());

// The spots of a J-Cluster XML body, in document order. Throws
// ravelk::Error with a short English reason for a body it refuses.
std::vector<Spot> parse_jcluster(const QByteArray &raw, const QString &source = QStringLiteral("J-Cluster"));

} // namespace ravelk::ry

Q_DECLARE_METATYPE(ravelk::ry::Spot)
