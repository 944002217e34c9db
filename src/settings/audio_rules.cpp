/*
 * Holds the rules behind the choice of audio device, the transmit level and the tone frequencies.
 * device_list builds the choices and makes sure the current selection is among them even when its
 * device is gone; matching_outputs can then find present outputs that resemble the missing one.
 * Tones recalculates its dependent values whenever mark, shift or space is set, within fixed
 * limits.
 */
#include "settings/audio_rules.h"

#include "core/error_text.h"
#include "core/i18n.h"
#include "modem/alc_display.h"
#include "modem/tx_level.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

namespace ravelk::settings {

namespace {

bool same_record(const Json &a, const Json &b)
{
    if (!a.is_object() || !b.is_object())
        return false;
    // Each key must be present in both records or in neither; other fields, such as the name, may
    // differ.
    for (const char *key : {"backend", "id", "kind"}) {
        if (a.contains(key) != b.contains(key))
            return false;
        if (a.contains(key) && a[key] != b[key])
            return false;
    }
    return true;
}

} // namespace

DeviceList device_list(const QString &kind, const Json &selected_in, const DeviceLister &lister)
{
    DeviceList out;
    Json selected = selected_in;
    out.items.push_back({tr("ui.6213305916949e4c"), Json(AudioSettings::UNSET)});
    if (selected.is_string() && selected.get<std::string>() == "AUTO")
        out.items.push_back({tr("v115.legacy_auto"), Json("AUTO")});
    try {
        for (const auto &[record, label] : lister(kind)) {
            if (same_record(record, selected))
                selected = record;
            out.items.push_back({label, record});
        }
    } catch (const std::exception &e) {
        // A failing lister still leaves a usable list, since the selection is added below.
        out.error = error_text(e);
    }
    int found = -1;
    for (int i = 0; i < static_cast<int>(out.items.size()); ++i)
        if (out.items[static_cast<std::size_t>(i)].data == selected) {
            found = i;
            break;
        }
    if (found < 0) {
        QString text;
        if (selected.is_object())
            text = AudioDeviceChoice::from_json(selected).name + tr("ui.1184daf535ccfd3e");
        else
            text = tr("ui.db352cdf32e298b2")
                       .replace(QStringLiteral("{selected}"), signature_text(selected));
        // Gives current a valid index whatever was selected; only a device record is flagged as
        // stale.
        out.items.push_back({text, selected, selected.is_object()});
        found = static_cast<int>(out.items.size()) - 1;
    }
    out.current = found;
    return out;
}

bool is_stale(const DeviceItem &item)
{
    return item.stale || item.text.contains(tr("ui.fd07aab3e60ac251"));
}

std::vector<int> matching_outputs(const std::vector<DeviceItem> &items, int current)
{
    std::vector<int> out;
    if (current < 0 || current >= static_cast<int>(items.size()))
        return out;
    const DeviceItem &item = items[static_cast<std::size_t>(current)];
    if (!is_stale(item) || !item.data.is_object())
        return out;
    const AudioDeviceChoice stale = AudioDeviceChoice::from_json(item.data);
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        const Json &data = items[static_cast<std::size_t>(i)].data;
        if (i == current || !data.is_object())
            continue;
        const AudioDeviceChoice other = AudioDeviceChoice::from_json(data);
        // Several rows can qualify, so all their indexes are returned in list order.
        if (other.name == stale.name && other.backend == stale.backend
            && other.kind == AudioDeviceChoice::OUTPUT && other.id != stale.id)
            out.push_back(i);
    }
    return out;
}

double tx_gain_value(int level, int original_level, double original_gain)
{
    // An unmoved level keeps the exact gain, which a round trip through a whole-number level could
    // alter.
    if (level == original_level)
        return original_gain;
    return level_to_gain(level);
}

void Tones::set_shift(int value)
{
    shift = std::clamp(value, 50, 1000);
    // With mark 3400 and shift 170 the sum 3570 is cut to 3500, while shift stays 170.
    space = std::clamp(mark + shift, 300, 3500);
}

void Tones::set_mark(int value)
{
    mark = std::clamp(value, 300, 3500);
    space = std::clamp(mark + shift, 300, 3500);
}

void Tones::set_space(int value)
{
    space = std::clamp(value, 300, 3500);
    // With mark 2125 and shift 170, a space of 2140 is only 15 away; the distance is raised to 50
    // and set_shift moves space to 2175.
    const int distance = std::clamp(std::abs(space - mark), 50, 1000);
    if (distance != shift)
        set_shift(distance);
}

} // namespace ravelk::settings
