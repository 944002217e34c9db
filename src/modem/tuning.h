#pragma once
// Centre-tuning aid: how far the received MARK/SPACE lie from the set tones,
// measured from band-limited zero crossings of the audio.
#include "modem/audio_frame.h"

#include <QString>
#include <deque>
#include <optional>
#include <span>
#include <utility>

namespace ravelk {

// One estimate of the tone offset in Hz (positive: the signal lies higher),
// or none when the stretch holds no clear two-tone signal.
std::optional<double> estimate_center(std::span<const float> samples, double sample_rate,
                                      double mark, double space);

// Mean of the estimates of the last half second, fed with tuning frames.
class CenterTuning {
public:
    struct Entry {
        double stamp;
        double offset;
    };

    std::optional<double> update(const AudioFramePtr &frame, double sample_rate,
                                 std::optional<double> now = std::nullopt);

    std::deque<Entry> history;
    std::optional<double> stamp;
    std::optional<FrameTones> tones;
};

// Text (Japanese source text, translated where shown) and colour of the
// centre-tuning readout.
std::pair<QString, QString> tuning_display(std::optional<double> value);

} // namespace ravelk
