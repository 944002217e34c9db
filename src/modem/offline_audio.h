#pragma once
// Plays one synthesised AFSK message on the primary and the secondary
// Audio OUT at once, each on its own stream, thread and gain, keying
// nothing. The transmission succeeds when at least one device played the
// whole message.
#include "core/error.h"
#include "core/json.h"
#include "modem/audio_engine.h"

#include <memory>
#include <vector>

namespace ravelk {

// The caller has already refused when a transmission is active or the
// sound library is missing. Returns (true, "TX started").
Result start_offline_dual(AudioEngine &engine, std::shared_ptr<const std::vector<float>> audio,
                          const Json &primary_device, FinishedCallback on_finished);

} // namespace ravelk
