/*
 * Measures how far a two-tone signal lies from its set tones, averages that over half a second and
 * formats the result. estimate_center() filters the samples, turns zero crossings into frequencies
 * and accepts an offset when both tones agree on it. CenterTuning::update() calls it once per new
 * frame stamp and keeps the estimates in history, which it empties whenever the signal is lost or
 * the tones change. The frame stamps and the now argument must come from the same clock.
 */
#include "modem/tuning.h"

#include "core/monotonic.h"
#include "modem/aids_dsp.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace ravelk {

std::optional<double> estimate_center(std::span<const float> samples, double sample_rate,
                                      double mark, double space)
{
    const std::size_t n = samples.size();
    // At least 0.12 s of audio is needed, about 5760 samples at 48000 Hz.
    if (static_cast<double>(n) < 0.12 * sample_rate || n < 2)
        return std::nullopt;
    double energy = 0.0;
    for (float s : samples) {
        if (!std::isfinite(s))
            return std::nullopt;
        energy += static_cast<double>(s) * s;
    }
    if (std::sqrt(energy / static_cast<double>(n)) < 1e-05)
        return std::nullopt;

    std::size_t size = 1;
    // Zero padding to at least twice the length keeps the filter's response at one end from
    // wrapping round into the other. 5760 samples give a size of 16384.
    while (size < 2 * n)
        size <<= 1;

    // Zero-phase band-pass: a super-Gaussian gain around the tone pair.
    const double centre = (mark + space) / 2.0;
    const double width = std::max(450.0, 1.5 * std::fabs(space - mark));
    std::vector<aids_dsp::Complex> bins = aids_dsp::rfft(samples, size);
    for (std::size_t k = 0; k < bins.size(); ++k) {
        const double f = static_cast<double>(k) * sample_rate / static_cast<double>(size);
        const double r = (f - centre) / width;
        const double r2 = r * r;
        // The gain is exp(-r^8), nearly flat inside the width and steep outside: about 0.996 at r
        // = 0.5, 0.37 at r = 1 and practically zero at r = 1.5.
        const double gain = std::exp(-(r2 * r2 * r2 * r2));
        bins[k] *= static_cast<float>(gain);
    }
    const std::vector<float> filtered = aids_dsp::irfft(bins, size);
    const std::span<const float> y(filtered.data(), n);

    // Upward zero crossings away from the edges, refined to a fraction.
    const auto guard = static_cast<std::size_t>(0.01 * sample_rate);
    std::vector<double> crossings;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        // The first and last 10 ms are left out, where the cut ends of the stretch disturb the
        // filtered signal.
        if (y[i] <= 0.0f && y[i + 1] > 0.0f && i > guard && i + guard < n) {
            const double a = y[i];
            const double b = y[i + 1];
            // Linear interpolation between the two samples: a = -0.1 and b = 0.3 put the crossing
            // at i + 0.25.
            crossings.push_back(static_cast<double>(i) - a / (b - a));
        }
    }
    // This also guarantees that the subtraction in the next size cannot wrap.
    if (crossings.size() < 20)
        return std::nullopt;

    std::vector<double> inst(crossings.size() - 1);
    for (std::size_t k = 0; k + 1 < crossings.size(); ++k)
        inst[k] = sample_rate / (crossings[k + 1] - crossings[k]);

    struct Window {
        bool stable;
        double centre;
        double measured;
    };
    std::vector<Window> windows;
    constexpr std::size_t span_len = 8;
    // Windows of eight cycles, each starting one cycle after the last. A window that spans a
    // change of tone has widely scattered frequencies and so is not stable.
    for (std::size_t k = 0; k + span_len <= inst.size(); ++k) {
        const double mean =
            std::accumulate(inst.begin() + k, inst.begin() + k + span_len, 0.0) / span_len;
        double var = 0.0;
        for (std::size_t j = k; j < k + span_len; ++j)
            var += (inst[j] - mean) * (inst[j] - mean);
        const double sd = std::sqrt(var / span_len);
        std::vector<double> vals(inst.begin() + k, inst.begin() + k + span_len);
        // The median decides which tone the window belongs to. The measured value divides eight
        // cycles by their whole duration, so errors of the inner crossings cancel out.
        windows.push_back({sd < 2.0, aids_dsp::median(std::move(vals)),
                           span_len * sample_rate / (crossings[k + span_len] - crossings[k])});
    }

    // For a shift of 170 Hz this is 65 Hz, less than half the shift, so no window can count for
    // both tones.
    const double tolerance = std::min(65.0, 0.4 * std::fabs(space - mark));
    std::optional<double> offsets[2];
    const double tones[2] = {mark, space};
    for (int t = 0; t < 2; ++t) {
        std::vector<double> measured;
        for (const Window &w : windows)
            if (w.stable && std::fabs(w.centre - tones[t]) < tolerance)
                measured.push_back(w.measured);
        if (measured.size() < 3)
            return std::nullopt;
        offsets[t] = aids_dsp::median(std::move(measured)) - tones[t];
    }
    // A mistuned signal moves both tones alike. Offsets of 8 and 10 Hz give 9 Hz, while 8 and 12
    // Hz are refused.
    if (std::fabs(*offsets[0] - *offsets[1]) > 3.0)
        return std::nullopt;
    const double value = (*offsets[0] + *offsets[1]) / 2.0;
    if (std::fabs(value) < 25.0)
        return value;
    return std::nullopt;
}

std::optional<double> CenterTuning::update(const AudioFramePtr &frame, double sample_rate,
                                           std::optional<double> now_given)
{
    const double now = now_given ? *now_given : monotonic_now();
    if (!frame || now - frame->stamp > 0.5) {
        history.clear();
        stamp.reset();
        return std::nullopt;
    }
    // Offsets measured against other tones would spoil the mean, so the history starts afresh.
    if (!tones || !(*tones == tones_of(*frame))) {
        history.clear();
        stamp.reset();
        tones = tones_of(*frame);
    }
    // The caller may pass the same frame repeatedly; it is estimated once, and later calls just
    // renew the mean.
    if (!stamp || *stamp != frame->stamp) {
        stamp = frame->stamp;
        const std::optional<double> offset = estimate_center(
            frame->samples, sample_rate, frame->mark_hz, frame->space_hz);
        // One failed estimate empties the history, so the mean does not bridge a gap in the
        // signal.
        if (!offset) {
            history.clear();
            return std::nullopt;
        }
        history.push_back({frame->stamp, *offset});
    }
    while (!history.empty() && now - history.front().stamp > 0.5)
        history.pop_front();
    if (history.empty())
        return std::nullopt;
    double sum = 0.0;
    for (const Entry &e : history)
        sum += e.offset;
    return sum / static_cast<double>(history.size());
}

std::pair<QString, QString> tuning_display(std::optional<double> value)
{
    const std::pair<QString, QString> none{QStringLiteral("C同調 ---"), QStringLiteral("#000000")};
    if (!value || !std::isfinite(*value) || std::fabs(*value) >= 25.0)
        return none;
    const double rounded = std::round(*value * 10.0) / 10.0;
    // The limit is tested again after rounding: 24.97 passes the first test but would be shown as
    // 25.0.
    const double size = std::fabs(rounded);
    if (size >= 25.0)
        return none;
    QString colour;
    if (size < 5.0)
        colour = QStringLiteral("#0055dd");
    else if (size < 9.0)
        colour = QStringLiteral("#006400");
    else if (size < 11.0)
        colour = QStringLiteral("#80b918");
    else if (size < 15.0)
        colour = QStringLiteral("#e0bd00");
    else if (size < 20.0)
        colour = QStringLiteral("#f28c00");
    else
        colour = QStringLiteral("#e34234");
    // A small negative value such as -0.04 rounds to negative zero, which compares equal to 0.0
    // and is shown without a sign.
    const QString number = rounded == 0.0 ? QStringLiteral("0.0") : QString::asprintf("%+.1f", rounded);
    return {QStringLiteral("C同調 ") + number + QStringLiteral(" Hz"), colour};
}

} // namespace ravelk
