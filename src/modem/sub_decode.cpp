#include "modem/sub_decode.h"

#include "modem/aids_dsp.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace ravelk {

std::vector<PairCandidate> pair_candidates(std::span<const float> freqs, std::span<const float> power,
                                           double center, double shift, int side,
                                           std::optional<double> other, double guard)
{
    const std::size_t n = freqs.size();
    if (n < 5 || power.size() != n)
        return {};
    const double floor = aids_dsp::percentile(std::vector<double>(power.begin(), power.end()), 35.0);

    std::vector<std::size_t> peaks;
    for (std::size_t i = 1; i + 1 < n; ++i)
        if (power[i] > power[i - 1] && power[i] >= power[i + 1] && power[i] > floor + 9.0)
            peaks.push_back(i);
    std::stable_sort(peaks.begin(), peaks.end(),
                     [&](std::size_t a, std::size_t b) { return power[a] > power[b]; });
    if (peaks.size() > 28)
        peaks.resize(28);

    const auto near = [&](double tone, double ref_centre) {
        return std::fabs(tone - (ref_centre - shift / 2.0)) < guard ||
               std::fabs(tone - (ref_centre + shift / 2.0)) < guard;
    };

    std::vector<PairCandidate> found;
    for (std::size_t lo : peaks) {
        for (std::size_t hi : peaks) {
            const double low = freqs[lo];
            const double high = freqs[hi];
            const double spacing = high - low;
            if (!(spacing > 0.0) || std::fabs(spacing - shift) > 25.0)
                continue;
            const double mid = (low + high) / 2.0;
            if (side == 0 ? mid >= center - 25.0 : mid <= center + 25.0)
                continue;
            if (near(low, center) || near(high, center))
                continue;
            if (other && (near(low, *other) || near(high, *other)))
                continue;
            found.push_back({mid, std::min<double>(power[lo], power[hi]) - floor});
        }
    }
    std::stable_sort(found.begin(), found.end(), [&](const PairCandidate &a, const PairCandidate &b) {
        const double da = std::fabs(a.centre - center);
        const double db = std::fabs(b.centre - center);
        if (da != db)
            return da > db;
        return a.strength > b.strength;
    });
    return found;
}

} // namespace ravelk
