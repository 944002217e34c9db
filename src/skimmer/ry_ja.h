#pragma once
// The JA band-plan filter of the band-map tools: the sections of the
// Japanese amateur band plan where terrestrial RTTY is usual, less the
// beacon frequencies. It only decides what is shown; it is no transmit check.
#include <array>
#include <cstdint>
#include <optional>

namespace ravelk::ry_ja {

struct Section {
    std::int64_t from_hz;  // inclusive
    std::int64_t below_hz; // exclusive
};

// The 24 sections, in ascending order.
extern const std::array<Section, 24> JA_RTTY_HZ;
// The five beacon frequencies (Hz).
extern const std::array<std::int64_t, 5> BEACONS;

// True when hz is known, is not exactly a beacon and lies in a section.
bool ja_rtty(std::optional<double> hz);
// The space is 170 Hz below the mark when mark_high, above it otherwise;
// true when one section holds both tones and no beacon lies between them
// (both ends included).
bool ja_pair(double mark, bool mark_high = true);

} // namespace ravelk::ry_ja
