#include "modem/secondary_audio_settings.h"

#include "core/station_settings.h"

#include <QString>
#include <algorithm>
#include <cmath>

namespace ravelk::secondary_audio {

namespace {
double gain_of(const Json &value)
{
    double gain = 1.0;
    if (value.is_boolean()) {
        gain = value.get<bool>() ? 1.0 : 0.0;
    } else if (value.is_number()) {
        gain = value.get<double>();
    } else if (value.is_string()) {
        bool ok = false;
        const double parsed = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&ok);
        gain = ok ? parsed : 1.0;
    }
    if (!std::isfinite(gain))
        gain = 1.0;
    return std::clamp(gain, 0.0, 2.0);
}
} // namespace

Json normalize_settings(const Json &value)
{
    static const Json empty = Json::object();
    const Json &record = value.is_object() ? value : empty;
    Json out = Json::object();
    const auto enabled = record.find(AudioSettings::SECONDARY_ENABLED);
    out[AudioSettings::SECONDARY_ENABLED] =
        enabled != record.end() && enabled->is_boolean() && enabled->get<bool>();
    const auto device = record.find(AudioSettings::SECONDARY_DEVICE);
    out[AudioSettings::SECONDARY_DEVICE] = device != record.end() ? *device : Json(AudioSettings::UNSET);
    const auto gain = record.find(AudioSettings::SECONDARY_GAIN);
    out[AudioSettings::SECONDARY_GAIN] = gain != record.end() ? gain_of(*gain) : 1.0;
    return out;
}

} // namespace ravelk::secondary_audio
