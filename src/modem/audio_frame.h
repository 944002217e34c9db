#pragma once
// A frame of received audio that the audio engine leaves for the tuning
// aids and the cross scope: replaced whole, never edited.
#include <memory>
#include <vector>

namespace ravelk {

// The main decoder's tones at the moment a frame was taken.
struct FrameTones {
    double mark_hz = 2125.0;
    double space_hz = 2295.0;
    double baud = 45.45;
    bool operator==(const FrameTones &) const = default;
};

struct AudioFrame {
    double stamp = 0.0;          // monotonic seconds
    std::vector<float> samples;  // after the receive gain, oldest first
    FrameTones tones;
};

using AudioFramePtr = std::shared_ptr<const AudioFrame>;

} // namespace ravelk
