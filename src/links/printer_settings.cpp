#include "links/printer_settings.h"

#include "core/settings_value.h"

#include <algorithm>
#include <utility>

namespace ravelk::printer {

namespace sv = settings_value;

PrinterSettings PrinterSettings::from_json(const Json &section)
{
    PrinterSettings p;
    if (!section.is_object())
        return p;
    auto stored = [&](const char *key) -> const Json * { return sv::find(section, {key}); };

    if (const Json *port = stored("port")) {
        p.port_as_stored = *port;
        if (port->is_string())
            p.port = QString::fromStdString(port->get_ref<const std::string &>()).trimmed();
        else if (port->is_number_integer())
            p.port = QString::fromStdString(port->dump());
        else
            p.port.clear();
    }
    auto whole = [&](const char *key, std::int64_t &value, std::int64_t low, std::int64_t high) {
        if (const Json *v = stored(key))
            if (const auto n = sv::to_whole_number(*v))
                value = std::clamp(*n, low, high);
    };
    whole("baud", p.baud, 1200, 921600);
    whole("min_chars", p.min_chars, 0, 300);
    whole("columns", p.columns, 16, 80);
    whole("max_jobs", p.max_jobs, 10, 2000);
    auto seconds = [&](const char *key, double &value, double low, double high) {
        if (const Json *v = stored(key))
            if (const auto d = sv::to_number(*v))
                value = std::clamp(*d, low, high);
    };
    seconds("line_delay", p.line_delay, 0.05, 5.0);
    seconds("ack_timeout", p.ack_timeout, 1.0, 60.0);
    if (const Json *target = stored("target")) {
        const bool known = target->is_string() && (*target == "RX" || *target == "TX" || *target == "RXTX");
        p.target = known ? QString::fromStdString(target->get<std::string>()) : RX;
    }
    const std::pair<const char *, bool *> flags[] = {
        {"ack", &p.ack}, {"timestamps", &p.timestamps}, {"ignore_short", &p.ignore_short}};
    for (const auto &[key, flag] : flags)
        if (const Json *v = stored(key))
            *flag = sv::is_true(v);
    return p;
}

PrinterSettings PrinterSettings::of(const Json &tree)
{
    const Json *section = sv::find(tree, {SECTION});
    return from_json(section ? *section : Json());
}

Json PrinterSettings::to_json() const
{
    Json s = Json::object();
    s["port"] = port.toStdString();
    s["baud"] = baud;
    s["target"] = target.toStdString();
    s["ignore_short"] = ignore_short;
    s["min_chars"] = min_chars;
    s["columns"] = columns;
    s["line_delay"] = line_delay;
    s["ack"] = ack;
    s["ack_timeout"] = ack_timeout;
    s["max_jobs"] = max_jobs;
    s["timestamps"] = timestamps;
    return s;
}

} // namespace ravelk::printer
