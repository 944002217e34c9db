/*
 * Turns the stored printer section into a record and back. All repairs happen in from_json;
 * to_json writes the fields unchecked, and repaired() runs one after the other so that edited
 * values obey the same rules as stored ones.
 */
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
        // Kept before the type is examined, so a stored fraction or true can still be compared
        // although `port` ends up empty.
        p.port_as_stored = *port;
        if (port->is_string())
            p.port = QString::fromStdString(port->get_ref<const std::string &>()).trimmed();
        else if (port->is_number_integer())
            p.port = QString::fromStdString(port->dump());
        else
            p.port.clear();
    }
    // A missing or unconvertible value leaves the default, while a number out of range moves to
    // the nearest limit: 200 columns become 80, 3 become 16.
    auto whole = [&](const char *key, std::int64_t &value, Range<std::int64_t> range) {
        if (const Json *v = stored(key))
            if (const auto n = sv::to_whole_number(*v))
                value = std::clamp(*n, range.low, range.high);
    };
    whole(BAUD, p.baud, BAUD_RANGE);
    whole(MIN_CHARS, p.min_chars, MIN_CHARS_RANGE);
    whole(COLUMNS, p.columns, COLUMNS_RANGE);
    whole(MAX_JOBS, p.max_jobs, MAX_JOBS_RANGE);
    // The lower limit keeps a delay in place: a stored 0 becomes 0.05 s.
    auto seconds = [&](const char *key, double &value, Range<double> range) {
        if (const Json *v = stored(key))
            if (const auto d = sv::to_number(*v))
                value = std::clamp(*d, range.low, range.high);
    };
    seconds(LINE_DELAY, p.line_delay, LINE_DELAY_RANGE);
    seconds(ACK_TIMEOUT, p.ack_timeout, ACK_TIMEOUT_RANGE);
    if (const Json *target = stored(TARGET); target && target->is_string())
        p.target = normal_target(QString::fromStdString(target->get_ref<const std::string &>()));
    const std::pair<const char *, bool *> flags[] = {
        {ACK, &p.ack}, {TIMESTAMPS, &p.timestamps}, {IGNORE_SHORT, &p.ignore_short}};
    // A missing flag keeps its default, but one stored as anything other than true turns off:
    // `timestamps` stored as "yes" reads as false.
    for (const auto &[key, flag] : flags)
        if (const Json *v = stored(key))
            *flag = sv::is_true(v);
    return p;
}

QString PrinterSettings::normal_target(const QString &code)
{
    return code == TX || code == RXTX ? code : RX;
}

PrinterSettings PrinterSettings::of(const Json &tree)
{
    return from_json(sv::section(tree, SECTION));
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

PrinterSettings PrinterSettings::repaired() const
{
    // to_json leaves out port_as_stored, so a port stored as the number 3 comes back as the text
    // "3".
    return from_json(to_json());
}

void PrinterSettings::store_target(Json &section, const QString &code)
{
    section[TARGET] = code.toStdString();
}

} // namespace ravelk::printer
