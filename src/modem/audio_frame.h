#pragma once
// A frame of received audio that the audio engine leaves for the tuning
// aids and the cross scope, and the tones it carries.
#include "core/station_settings.h"

#include <memory>
#include <vector>

namespace ravelk {

// Newest input samples after the receive gain, with the main decoder's
// tones at that moment. Immutable once published.
struct AudioFrame {
    double stamp = 0.0;
    std::vector<float> samples;
    double mark_hz = 0.0;
    double space_hz = 0.0;
    double baud = 0.0;
};

using AudioFramePtr = std::shared_ptr<const AudioFrame>;

// The (mark, space, baud) triple of a frame, compared element by element.
struct FrameTones {
    double mark_hz = tones::DEFAULT_MARK_HZ;
    double space_hz = tones::DEFAULT_SPACE_HZ;
    double baud = tones::DEFAULT_BAUD;
    bool operator==(const FrameTones &) const = default;
};

inline FrameTones tones_of(const AudioFrame &frame)
{
    return {frame.mark_hz, frame.space_hz, frame.baud};
}

} // namespace ravelk
