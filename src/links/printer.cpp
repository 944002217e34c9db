#include "links/printer.h"

#include "core/settings_value.h"

#include <QString>
#include <algorithm>

namespace ravelk::printer {

Json default_printer()
{
    Json values = Json::object();
    values["port"] = "";
    values["baud"] = 115200;
    values["target"] = "RX";
    values["ignore_short"] = true;
    values["min_chars"] = 1;
    values["columns"] = 32;
    values["line_delay"] = 0.5;
    values["ack"] = false;
    values["ack_timeout"] = 10.0;
    values["max_jobs"] = 500;
    values["timestamps"] = true;
    return values;
}

Json normalize_settings(const Json &values)
{
    Json out = default_printer();
    if (!values.is_object())
        return out;
    auto stored = [&](const char *key) -> const Json * { return settings_value::find(values, {key}); };

    if (const Json *port = stored("port")) {
        if (port->is_string())
            out["port"] = QString::fromStdString(port->get_ref<const std::string &>()).trimmed().toStdString();
        else if (port->is_number_integer())
            out["port"] = port->dump();
        else
            out["port"] = "";
    }
    auto whole = [&](const char *key, std::int64_t low, std::int64_t high) {
        if (const Json *v = stored(key))
            if (const auto n = settings_value::to_whole_number(*v))
                out[key] = std::clamp(*n, low, high);
    };
    whole("baud", 1200, 921600);
    whole("min_chars", 0, 300);
    whole("columns", 16, 80);
    whole("max_jobs", 10, 2000);
    auto seconds = [&](const char *key, double low, double high) {
        if (const Json *v = stored(key))
            if (const auto d = settings_value::to_number(*v))
                out[key] = std::clamp(*d, low, high);
    };
    seconds("line_delay", 0.05, 5.0);
    seconds("ack_timeout", 1.0, 60.0);
    if (const Json *target = stored("target")) {
        const bool known = target->is_string()
            && (*target == "RX" || *target == "TX" || *target == "RXTX");
        out["target"] = known ? *target : Json("RX");
    }
    for (const char *flag : {"ack", "timestamps", "ignore_short"})
        if (stored(flag))
            out[flag] = settings_value::is_true(stored(flag));
    return out;
}

} // namespace ravelk::printer
