/*
 * Turns the backend's device lists into rows that carry a storable record, and turns a stored
 * selection back into a device number. A selection goes through the unset test, the automatic
 * test, the plain-number branch and last the record branch, which compares it with a new listing.
 * No list is kept between calls; the shared state is the backend's own, refreshed before a stored
 * device is looked up.
 */
#include "modem/audio_devices.h"

#include "core/error.h"
#include "core/i18n.h"
#include "modem/audio_backend.h"

namespace ravelk::audio_devices {

namespace {

// The comparison is exact, and every other text counts as output.
bool is_input(const QString &kind)
{
    return kind == QLatin1String("input");
}

// A missing key and a value that is not text both give an empty string, so incomplete records can
// be compared without a special case.
QString text_of(const Json &record, const char *key)
{
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

// Being noreturn lets resolve_device end on this call. The name goes in after translation, so the
// text looked up stays constant.
[[noreturn]] void unavailable(const QString &name)
{
    throw Error(tr("音声デバイスが未接続または無効です: {name}").replace(QLatin1String("{name}"), name));
}

} // namespace

bool is_unset(const Json &selection)
{
    return selection.is_string() && selection.get<std::string>() == "UNSET";
}

// A stored number is not automatic: 0 is device number 0. "UNSET" is not automatic either, so it
// has to be tested for separately.
bool is_auto(const Json &selection)
{
    if (selection.is_null())
        return true;
    return selection.is_string() && (selection.get<std::string>().empty() || selection.get<std::string>() == "AUTO");
}

// A device with both inputs and outputs appears under both kinds, with records that differ in
// "kind".
std::vector<DeviceRow> enumerate_devices(const QString &kind)
{
    audio::Backend &b = audio::backend();
    std::vector<DeviceRow> rows;
    if (!b.available())
        return rows;
    // Must come before both lists are read, because host_api in a device is used as a position in
    // the list of host APIs.
    b.refresh();
    const auto apis = b.host_apis();
    const bool input = is_input(kind);
    for (const audio::DeviceInfo &d : b.devices()) {
        if ((input ? d.max_input_channels : d.max_output_channels) <= 0)
            continue;
        // A host API number outside the list gives an empty name instead of an access past the
        // end.
        const QString api = d.host_api >= 0 && d.host_api < static_cast<int>(apis.size())
                                ? apis[static_cast<std::size_t>(d.host_api)].name
                                : QString();
        DeviceRow row;
        row.index = d.index;
        row.name = d.name;
        row.choice = Json::object();
        row.choice["backend"] = api.toStdString();
        // Host API "ALSA", number 3 and name "Line" give "ALSA:3:Line". The number is part of the
        // id, so a device that gets another number no longer equals its stored record.
        row.choice["id"] = QStringLiteral("%1:%2:%3").arg(api).arg(d.index).arg(d.name).toStdString();
        row.choice["kind"] = kind.toStdString();
        row.choice["name"] = d.name.toStdString();
        row.choice["index"] = d.index;
        row.label = QStringLiteral("%1 [%2 #%3]").arg(d.name, api).arg(d.index);
        rows.push_back(std::move(row));
    }
    return rows;
}

// Works on the library's current state without a refresh. A negative number means none, so 0 is a
// valid answer.
std::optional<int> default_device_index(const QString &kind)
{
    audio::Backend &b = audio::backend();
    if (!b.available())
        return std::nullopt;
    const bool input = is_input(kind);
    const int primary = input ? b.default_input() : b.default_output();
    if (primary >= 0)
        return primary;
    // An Error while reading the host APIs counts as having no default; other exceptions reach the
    // caller.
    try {
        for (const audio::HostApiInfo &api : b.host_apis()) {
            const int d = input ? api.default_input : api.default_output;
            if (d >= 0)
                return d;
        }
    } catch (const Error &) {
    }
    return std::nullopt;
}

// Only the automatic branch can return none. Each other path returns the number of a device listed
// now, or throws.
std::optional<int> resolve_device(const Json &selection, const QString &kind)
{
    if (is_unset(selection))
        throw Error(QStringLiteral("Audio %1: %2").arg(is_input(kind) ? "IN" : "OUT", tr("未設定")));
    if (is_auto(selection))
        return default_device_index(kind);
    if (!selection.is_object()) {
        // A device number stored by an older release. It must name a device
        // of this kind that exists now; nothing else is passed on.
        std::optional<long long> number;
        if (selection.is_number_integer())
            number = selection.get<long long>();
        else if (selection.is_number_float() && selection.get<double>() == static_cast<double>(static_cast<long long>(selection.get<double>())))
            number = static_cast<long long>(selection.get<double>());
        else if (selection.is_string()) {
            bool ok = false;
            // The text " 3 " gives 3, while "Line" leaves number empty and ends in the error
            // below.
            const long long v = QString::fromStdString(selection.get<std::string>()).trimmed().toLongLong(&ok);
            if (ok)
                number = v;
        }
        const QString shown = selection.is_string() ? QString::fromStdString(selection.get<std::string>())
                                                    : QString::fromStdString(selection.dump());
        if (!number)
            unavailable(shown);
        const bool input = is_input(kind);
        audio::backend().refresh();
        // The comparison is made in long long, so a stored number too large for int matches
        // nothing instead of wrapping onto a real device.
        for (const audio::DeviceInfo &d : audio::backend().devices())
            if (d.index == *number && (input ? d.max_input_channels : d.max_output_channels) > 0)
                return d.index;
        unavailable(shown);
    }
    const auto rows = enumerate_devices(kind);
    for (const DeviceRow &row : rows)
        if (same_device(row.choice, selection))
            return row.index;
    const QString name = text_of(selection, "name");
    const auto id = selection.find("id");
    const auto name_it = selection.find("name");
    // A record whose id is merely the name holds no device number, so it is matched by name and
    // host API. It must fit exactly one row: with two devices called "Line" on the same host API,
    // count becomes 2 and the choice is refused as ambiguous.
    if (id != selection.end() && name_it != selection.end() && *id == *name_it) {
        const QString backend = text_of(selection, "backend");
        const DeviceRow *found = nullptr;
        int count = 0;
        for (const DeviceRow &row : rows)
            if (row.name == name && text_of(row.choice, "backend") == backend) {
                found = &row;
                ++count;
            }
        if (count == 1)
            return found->index;
    }
    unavailable(name);
}

// Name and index are left out of the comparison of records. A record against a plain value falls
// through to equality and is false.
bool same_device(const Json &a, const Json &b)
{
    if (a.is_object() && b.is_object()) {
        for (const char *key : {"backend", "id", "kind"}) {
            const auto ia = a.find(key);
            const auto ib = b.find(key);
            // A missing key is compared as null, so two records that both lack "kind" agree on it,
            // while one that has it differs from one that does not.
            const Json va = ia != a.end() ? *ia : Json();
            const Json vb = ib != b.end() ? *ib : Json();
            if (va != vb)
                return false;
        }
        return true;
    }
    return a == b;
}

} // namespace ravelk::audio_devices
