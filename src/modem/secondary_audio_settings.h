#pragma once
// The per-profile secondary Audio OUT setting (`audio.secondary`) as the
// settings load repairs it. Kept apart from the player so the load can use
// it without the sound library; the record itself is SecondaryAudioSettings.
#include "core/json.h"

namespace ravelk::secondary_audio {

// {enabled, device, gain} from any value, as SecondaryAudioSettings reads
// and writes it: `enabled` true only when stored as exactly true; `device`
// a copy of the stored selection ("UNSET" when missing); `gain` a finite
// number held within 0.0..2.0 (1.0 when missing or not a number).
Json normalize_settings(const Json &value);

} // namespace ravelk::secondary_audio
