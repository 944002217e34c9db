#pragma once
// The audio tabs' rules without widgets: the items of a device list, the
// transmit-gain rule of the level slider, and which listed output devices
// may stand in for a stored one that went missing.
#include "core/json.h"
#include "core/station_settings.h"

#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace ravelk::settings {

struct DeviceItem {
    QString text;
    Json data;  // "UNSET", "AUTO", a device record or a stored legacy value
    // A stored device record that is not present (marked when the list is
    // made: its label's wording differs between the catalogues).
    bool stale = false;
};

struct DeviceList {
    std::vector<DeviceItem> items;
    int current = 0;
    QString error;  // translated listing error, empty when listing worked
};

// The device list for a stored selection: "Not set", the legacy "Auto" only
// when it is stored, every listed device, and the stored value itself when
// nothing listed carries it (a record marked disconnected, anything else as
// a legacy setting). A listed record that matches the stored one by backend,
// id and kind takes its place with the current name.
using DeviceLister = std::function<std::vector<std::pair<Json, QString>>(const QString &kind)>;
DeviceList device_list(const QString &kind, const Json &selected, const DeviceLister &lister);

// Whether an item is a stored device that is not present.
bool is_stale(const DeviceItem &item);

// Indices of the items that may replace a stale current output item: device
// records of the same name and backend, kind "output", another id.
std::vector<int> matching_outputs(const std::vector<DeviceItem> &items, int current);

// The transmit gain the slider stands for: the stored gain while the slider
// is still at the level derived from it, else the level's gain.
double tx_gain_value(int level, int original_level, double original_gain);

// Tone coupling of the Advanced tab's Mark, Shift and Space boxes (clamped to
// their ranges as the boxes do).
struct Tones {
    int mark = int(tones::DEFAULT_MARK_HZ);
    int shift = 170;
    int space = int(tones::DEFAULT_SPACE_HZ);
    void set_shift(int value);
    void set_mark(int value);
    void set_space(int value);
};

} // namespace ravelk::settings
