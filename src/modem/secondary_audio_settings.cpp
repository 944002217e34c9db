/*
 * Normalises a stored setting by reading it into SecondaryAudioSettings and writing it back.
 */
#include "modem/secondary_audio_settings.h"

#include "core/station_settings.h"

namespace ravelk::secondary_audio {

Json normalize_settings(const Json &value)
{
    return SecondaryAudioSettings::from_json(value).to_json();
}

} // namespace ravelk::secondary_audio
