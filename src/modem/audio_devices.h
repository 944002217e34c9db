#pragma once
// Which sound devices are offered, how a chosen device is stored, and how a
// stored choice is found again. A device is known by a stable identity
// (host API, device number and name), never by its place in a list, and a
// stored device that is not present is an error: it is never replaced by
// another device.
#include "core/json.h"

#include <QString>
#include <optional>
#include <vector>

namespace ravelk::audio_devices {

// A listed device: PortAudio device number, name, the record stored in the
// settings ({backend, id, kind, name, index}) and the label shown in lists.
struct DeviceRow {
    int index = 0;
    QString name;
    Json choice;
    QString label;
};

// Devices of kind "input" or "output", in the library's order; empty when
// the sound library is missing. Lists afresh when no stream is open.
std::vector<DeviceRow> enumerate_devices(const QString &kind);

// The library's default device of the kind, else the first host API's
// default of that kind; none when there is none.
std::optional<int> default_device_index(const QString &kind);

// The device number to open for a stored selection (none: the library's
// own default). Throws ravelk::Error with a message in the user's language.
std::optional<int> resolve_device(const Json &selection, const QString &kind);

// Whether two stored selections denote the same device: records by
// backend, id and kind; anything else by plain equality.
bool same_device(const Json &a, const Json &b);

// Whether a selection is "UNSET".
bool is_unset(const Json &selection);
// Whether a selection means the system default (none, "" or "AUTO").
bool is_auto(const Json &selection);

} // namespace ravelk::audio_devices
