/*
 * Runs the radio, External control and FSK rules over stored JSON and turns what they throw into a
 * SaveProblem; a check that passes gives nullopt. The checks keep no state between calls, so none
 * depends on another having run. The typed port check works differently: it switches on a status
 * value and returns bare text, leaving title and tab to its caller.
 */
#include "settings/save_checks.h"

#include "core/error_text.h"
#include "core/format.h"
#include "core/i18n.h"
#include "platform/serial_port.h"
#include "rig/external_ptt.h"
#include "rig/fsk.h"
#include "rig/radio_factory.h"
#include "settings/radio_rules.h"

#include <exception>

namespace ravelk::settings {

namespace {

// A section that is no object, a missing key and a value that is not a string all read as empty
// text, so callers have one case to test.
QString text_of(const Json &section, const char *key)
{
    if (!section.is_object() || !section.contains(key) || !section[key].is_string())
        return {};
    return QString::fromStdString(section[key].get<std::string>());
}

} // namespace

std::optional<SaveProblem> check_radio(const Json &record)
{
    if (text_of(record, "model").isEmpty())
        return std::nullopt;
    try {
        validate_radio(RadioSettings::from_json(record));
    } catch (const std::exception &e) {
        return SaveProblem {tr("ui.0d8619aae051ae34"), error_text(e), RadioTab};
    }
    return std::nullopt;
}

std::optional<SaveProblem> check_external(const Json &section, const Json &record)
{
    const QString model = text_of(record, "model");
    // For a manual model a com_port left in the record is ignored and the rules see an empty port.
    const QString port = is_manual(model) ? QString() : text_of(record, "com_port");
    const ExternalControlSettings external = ExternalControlSettings::from_json(section);
    try {
        validate_external(external, port);
    } catch (const std::exception &e) {
        return SaveProblem {tr("ui.c66e3b1994a02069"), error_text(e), ExternalTab};
    }
    // Valid values are not enough when the record keys through External control: it must also be
    // enabled and have a PTT role.
    if (text_of(record, "ptt") == EXTERNAL_PTT && (!external.enabled || !external.ptt_role()))
        return SaveProblem {tr("ui.c66e3b1994a02069"), tr("ui.3e8772d73f01525a"), ExternalTab};
    return std::nullopt;
}

std::optional<QString> typed_port_problem(const QString &port)
{
#ifdef _WIN32
    Q_UNUSED(port);
    return std::nullopt;
#else
    switch (platform::check_device_path(port.toStdString())) {
    case platform::DevicePath::Usable:
        return std::nullopt;
    case platform::DevicePath::Missing:
        return format(tr("ui.2b68fea3aef7f98d"), arg(QStringLiteral("port"), port));
    case platform::DevicePath::NotDevice:
        break;
    }
    return format(tr("ui.bb4f9b47aa584089"), arg(QStringLiteral("port"), port));
#endif
}

std::optional<SaveProblem> check_fsk_profiles(const Json &profiles)
{
    if (!profiles.is_array())
        return std::nullopt;
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        const Json &record = profiles[i];
        const RadioSettings radio = RadioSettings::of(record);
        if (!radio.fsk())
            continue;
        try {
            fsk::validate(radio, FskSettings::of(record), ExternalControlSettings::of(record));
        } catch (const std::exception &e) {
            // i counts the skipped records too, so it is the list position: a failing FSK record
            // after one without FSK gives 1.
            return SaveProblem {tr("fsk.title"), QString::fromUtf8(e.what()), AudioOutTab, static_cast<int>(i)};
        }
    }
    return std::nullopt;
}

} // namespace ravelk::settings
