#include "links/zserver_link.h"

#include "core/cp932.h"
#include "core/settings_value.h"

namespace ravelk::zserver_link {
namespace {

[[noreturn]] void refuse()
{
    throw LinkError(QStringLiteral("zlink.bad_options"));
}

QString text_of(const Json &value)
{
    if (!value.is_string())
        refuse();
    return QString::fromStdString(value.get_ref<const std::string &>());
}

// Code points, not UTF-16 units.
qsizetype length(const QString &text)
{
    return text.toUcs4().size();
}

bool sendable(const QString &text)
{
    for (QChar c : text)
        if (c == u'\r' || c == u'\n' || c == QChar(0) || c == u'~')
            return false;
    return cp932::can_encode(text);
}

} // namespace

Json default_options()
{
    Json options = Json::object();
    options["enabled"] = false;
    options["host"] = "127.0.0.1";
    options["port"] = 23;
    options["pc_name"] = "RAVELK";
    options["operator"] = "";
    options["tx"] = 15;
    options["time_basis"] = "UTC";
    options["decimal"] = ".";
    return options;
}

Json options_checked(const Json &options)
{
    if (!options.is_object())
        refuse();
    Json checked = default_options();
    for (auto it = options.begin(); it != options.end(); ++it)
        checked[it.key()] = *it;

    checked["enabled"] = settings_value::is_true(settings_value::find(options, {"enabled"}));
    const QString host = text_of(checked["host"]).trimmed();
    const QString pc_name = text_of(checked["pc_name"]).trimmed();
    const QString op = text_of(checked["operator"]).trimmed().toUpper();
    const auto port = settings_value::to_whole_number(checked["port"]);
    const auto tx = settings_value::to_whole_number(checked["tx"]);
    if (!port || !tx)
        refuse();
    if (host.isEmpty() || *port < 1 || *port > 65535 || *tx < 0 || *tx > 15)
        refuse();
    if (pc_name.isEmpty() || length(pc_name) > 20 || length(op) > 20)
        refuse();
    if (!sendable(host) || !sendable(pc_name) || !sendable(op))
        refuse();
    const Json &basis = checked["time_basis"];
    const Json &decimal = checked["decimal"];
    if (!basis.is_string() || (basis != "UTC" && basis != "JST"))
        refuse();
    if (!decimal.is_string() || (decimal != "." && decimal != ","))
        refuse();

    checked["host"] = host.toStdString();
    checked["pc_name"] = pc_name.toStdString();
    checked["operator"] = op.toStdString();
    checked["port"] = *port;
    checked["tx"] = *tx;
    return checked;
}

} // namespace ravelk::zserver_link
