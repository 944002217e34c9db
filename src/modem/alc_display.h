#pragma once
// ALC calibration: the signature that ties a calibration to the radio and
// output device it was measured with, its validity, and the one rule that
// says whether a transmit gain and an ALC reading are good.
#include "core/json.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace ravelk {

// The eight texts: the radio section's model, com_port, civ_baud,
// civ_address, ptt, stopbits and auto_data_mode, then the output device
// selection ("AUTO" when missing, null or empty).
QStringList signature(const Json &radio, const Json *device);
// The stored onset when audio.alc_calibration is valid for these settings.
std::optional<double> calibration_onset(const Json &audio, const Json &radio);
// (good, colour) of an ALC reading at a transmit gain in percent.
std::pair<bool, QString> classify(std::optional<double> value, double gain, std::optional<double> onset);

// A settings value written as text the way the stored signatures hold it:
// texts as they are, whole numbers in digits, booleans as True/False, and
// records as {'key': 'value', 'index': 3}.
QString signature_text(const Json &value);

} // namespace ravelk
