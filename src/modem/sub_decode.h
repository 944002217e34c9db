#pragma once
// Sub decoders A (below the main signal) and B (above it), and the search
// for tone pairs beside the main signal.
#include <optional>
#include <span>
#include <vector>

namespace ravelk {

struct PairCandidate {
    double centre;   // Hz
    double strength; // dB above the spectrum's floor
    bool operator==(const PairCandidate &) const = default;
};

// Tone pairs with the main signal's shift beside the main signal (side 0
// below, side 1 above), clear of the main tones and of the other sub
// decoder's tones, farthest from the main centre first.
std::vector<PairCandidate> pair_candidates(std::span<const float> freqs, std::span<const float> power,
                                           double center, double shift, int side,
                                           std::optional<double> other = std::nullopt,
                                           double guard = 15.0);

} // namespace ravelk
