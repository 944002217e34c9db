/*
 * Converts the `zlog` and `udp_adif` sections between stored JSON and plain records. Reading
 * starts from a default-built record, whose own field values serve as the fallbacks, so a default
 * is stated in one place only. The tolerant readers repair what they find, while the strict one
 * gives up on the first value it can't accept. Writing assigns key by key into the caller's
 * section.
 */
#include "links/link_settings.h"

#include "core/config.h"
#include "core/settings_value.h"

#include <algorithm>

namespace ravelk {

namespace sv = settings_value;

ZServerLinkSettings ZServerLinkSettings::from_json(const Json &section)
{
    ZServerLinkSettings z;
    z.enabled = sv::is_true(sv::find(section, {"enabled"}));
    z.host = sv::text(section, {"host"}, z.host);
    // The clamp comes after the fallback: a stored 70000 becomes 65535 and 0 becomes 1, while a
    // missing port stays 23.
    z.port = std::clamp(sv::whole(section, {"port"}, z.port), MIN_PORT, MAX_PORT);
    z.pc_name = sv::text(section, {"pc_name"}, z.pc_name);
    z.operator_name = sv::text(section, {"operator"}, z.operator_name);
    z.tx = std::clamp(sv::whole(section, {"tx"}, z.tx), std::int64_t(0), MAX_TX);
    z.time_basis = sv::text(section, {"time_basis"}) == JST ? JST : UTC;
    z.decimal = sv::text(section, {"decimal"}) == COMMA ? COMMA : POINT;
    return z;
}

std::optional<ZServerLinkSettings> ZServerLinkSettings::strictly_from_json(const Json &section)
{
    if (!section.is_object())
        return std::nullopt;
    ZServerLinkSettings z;
    z.enabled = sv::is_true(sv::find(section, {"enabled"}));
    // Both helpers return true for a missing key and leave the default in place; false means a
    // stored value of the wrong kind.
    const auto text = [&](const char *key, QString &value) {
        const Json *stored = sv::find(section, {key});
        if (!stored)
            return true;
        if (!stored->is_string())
            return false;
        value = QString::fromStdString(stored->get_ref<const std::string &>());
        return true;
    };
    const auto whole = [&](const char *key, std::int64_t &value) {
        const Json *stored = sv::find(section, {key});
        if (!stored)
            return true;
        const std::optional<std::int64_t> number = sv::to_whole_number(*stored);
        if (!number)
            return false;
        value = *number;
        return true;
    };
    if (!text("host", z.host) || !text("pc_name", z.pc_name) || !text("operator", z.operator_name)
        || !whole("port", z.port) || !whole("tx", z.tx) || !text("time_basis", z.time_basis)
        || !text("decimal", z.decimal))
        return std::nullopt;
    // Checked on the record rather than the JSON, so the defaults of missing keys pass too.
    if ((z.time_basis != UTC && z.time_basis != JST) || (z.decimal != POINT && z.decimal != COMMA))
        return std::nullopt;
    return z;
}

ZServerLinkSettings ZServerLinkSettings::of(const Json &tree) { return from_json(sv::section(tree, SECTION)); }

void ZServerLinkSettings::to_json(Json &section) const
{
    Json &s = sv::writable(section);
    s["enabled"] = enabled;
    s["host"] = host.toStdString();
    s["port"] = port;
    s["pc_name"] = pc_name.toStdString();
    s["operator"] = operator_name.toStdString();
    s["tx"] = tx;
    s["time_basis"] = time_basis.toStdString();
    s["decimal"] = decimal.toStdString();
}

UdpAdifSettings UdpAdifSettings::from_json(const Json &section)
{
    UdpAdifSettings u;
    u.enabled = sv::is_true(sv::find(section, {"enabled"}));
    const Json *host = sv::find(section, {"host"});
    // Taken from the raw value, because the next read replaces a host of another kind with the
    // default and hides the difference.
    u.host_is_text = !host || host->is_string();
    u.host = sv::text(section, {"host"}, u.host);
    if (const Json *port = sv::find(section, {"port"}); port && port->is_number_integer()) {
        // The fallback 0 lies outside the range, so an unreadable number counts as refused. The
        // test precedes the clamp: 70000 gives port 65535 with port_in_range false.
        const std::int64_t stored = sv::whole(*port, {}, 0);
        u.port_in_range = stored >= MIN_PORT && stored <= MAX_PORT;
        u.port = std::clamp(sv::whole(*port, {}, u.port), MIN_PORT, MAX_PORT);
    } else if (port) {
        // Reached for a port stored as "2236" or 2236.0: the default stays, but the flag records
        // the mismatch. A missing port skips both branches.
        u.port_in_range = false;
    }
    return u;
}

UdpAdifSettings UdpAdifSettings::of(const Json &tree) { return from_json(stored(tree)); }

const Json &UdpAdifSettings::stored(const Json &tree) { return sv::section(tree, SECTION); }

void UdpAdifSettings::to_json(Json &section) const
{
    // The two check flags are left out, since they describe what was read and are not settings.
    Json &s = sv::writable(section);
    s["enabled"] = enabled;
    s["host"] = host.toStdString();
    s["port"] = port;
}

} // namespace ravelk
