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

    if (const Json *port = stored(PORT)) {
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
    whole(BAUD, p.baud, 1200, 921600);
    whole(MIN_CHARS, p.min_chars, 0, 300);
    whole(COLUMNS, p.columns, 16, 80);
    whole(MAX_JOBS, p.max_jobs, 10, 2000);
    auto seconds = [&](const char *key, double &value, double low, double high) {
        if (const Json *v = stored(key))
            if (const auto d = sv::to_number(*v))
                value = std::clamp(*d, low, high);
    };
    seconds(LINE_DELAY, p.line_delay, 0.05, 5.0);
    seconds(ACK_TIMEOUT, p.ack_timeout, 1.0, 60.0);
    if (const Json *target = stored(TARGET)) {
        const QString code = target->is_string() ? QString::fromStdString(target->get<std::string>()) : QString();
        p.target = (code == RX || code == TX || code == RXTX) ? code : RX;
    }
    const std::pair<const char *, bool *> flags[] = {
        {ACK, &p.ack}, {TIMESTAMPS, &p.timestamps}, {IGNORE_SHORT, &p.ignore_short}};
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
    s[PORT] = port.toStdString();
    s[BAUD] = baud;
    s[TARGET] = target.toStdString();
    s[IGNORE_SHORT] = ignore_short;
    s[MIN_CHARS] = min_chars;
    s[COLUMNS] = columns;
    s[LINE_DELAY] = line_delay;
    s[ACK] = ack;
    s[ACK_TIMEOUT] = ack_timeout;
    s[MAX_JOBS] = max_jobs;
    s[TIMESTAMPS] = timestamps;
    return s;
}

void PrinterSettings::store_target(Json &section, const QString &code) { section[TARGET] = code.toStdString(); }

} // namespace ravelk::printer
