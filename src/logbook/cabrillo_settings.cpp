/*
 * Converts one contest's header values between the settings tree and Info; the tree is never
 * modified, so the caller has to store the section that comes back.
 */
#include "logbook/cabrillo_settings.h"

#include "core/settings_value.h"

namespace ravelk::cabrillo {

std::optional<Info> remembered_info(const Json &tree, const QString &contest)
{
    const Json *stored = settings_value::find(tree, {REMEMBERED_SECTION, contest.toStdString()});
    if (!stored || !stored->is_object())
        return std::nullopt;
    Info values;
    for (const auto &[name, v] : stored->items())
        if (v.is_string())
            values[QString::fromStdString(name)] = QString::fromStdString(v.get<std::string>());
    return values;
}

Json with_remembered_info(const Json &tree, const QString &contest, const Info &info)
{
    const Json *stored = settings_value::find(tree, {REMEMBERED_SECTION});
    Json section = stored && stored->is_object() ? *stored : Json::object();
    // Starting from an empty object replaces the contest's entry whole, so a key absent from info
    // does not survive from an earlier save.
    Json values = Json::object();
    for (const auto &[key, v] : info)
        values[key.toStdString()] = v.toStdString();
    section[contest.toStdString()] = values;
    return section;
}

} // namespace ravelk::cabrillo
