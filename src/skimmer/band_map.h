#pragma once
// The geometry of one band map, without widgets: the shown frequency range,
// the vertical scale, the scale labels, the label positions of the stations
// and the colours by age. The band-map canvas draws what this computes.
#include "skimmer/ry_spots.h"

#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace ravelk::ry {

// A spot with the colour of its age.
struct BandMapRow {
    Spot spot;
    QString color;
    bool operator==(const BandMapRow &) const = default;
};

// Levels behind the labels (the skimmer's received spectrum).
struct BandSpectrum {
    std::vector<double> hz;
    std::vector<double> db;
};

class BandMap {
public:
    static constexpr int TOP = 30;        // y of the lowest frequency
    static constexpr int BOTTOM_GAP = 22; // the scale ends this far above the bottom
    static constexpr int FIRST_LABEL_Y = 28;
    static constexpr int LABEL_PAD = 5;   // line height = font height + this
    static constexpr const char *GREY = "#727272";

    explicit BandMap(std::optional<double> band = 14.0) : band(band) {}

    // Band label shown in the heading, or none.
    std::optional<double> band;
    // Drawn instead of the map when not empty.
    QString message;
    // Fixed range (low Hz, high Hz), or none to follow the band and spots.
    std::optional<std::pair<double, double>> range;
    std::optional<BandSpectrum> spectrum;
    // The skimmer's map: a click off the labels adds a channel.
    bool skimmer = false;

    // Sorts the spots by frequency and colours them by age (grey once older
    // than 30 minutes). True when the rows changed.
    bool set_rows(std::vector<Spot> spots, double now);
    const std::vector<BandMapRow> &rows() const { return rows_; }

    // The band's default range, none for no band.
    static std::optional<std::pair<double, double>> default_range(double band);
    // The shown range: `range`, else the default range widened to reach
    // 1 kHz beyond the lowest and highest spot.
    std::pair<double, double> limits() const;
    double y_for(double hz, int height) const;
    // The inverse of y_for.
    double hz_at(double y, int height) const;

    // "14 MHz", "1.8 MHz", or "—" without a band.
    QString heading() const;
    // A scale label: MHz with three decimals, trailing zeros and point cut.
    static QString scale_text(double hz);
    // The five scale values from low to high.
    std::vector<double> scale_values() const;
    // Label y of each row (rows() order): one line apart, each at least at
    // its own frequency, the last pinned height - 15 when it would fall below.
    std::vector<int> label_ys(int height, int line_height) const;
    // Minimum height that lets a scroll area scroll a crowded band.
    int minimum_height(int line_height) const;
    // Length of the spectrum line of a level above the floor.
    static int spectrum_length(double level, double floor, int width);

private:
    std::vector<BandMapRow> rows_;
};

} // namespace ravelk::ry
