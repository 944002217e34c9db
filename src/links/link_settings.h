#pragma once
// The settings sections of the links to other programs, each as one record:
// the defaults written once, read from a stored section with the tolerant
// rules (a value of the wrong kind reads as its default, numbers kept to the
// ranges the settings dialogs offer), and written back into a section that
// keeps every other key it holds. The links' own checks (udp_adif.h,
// zserver_link.h) stay stricter: they refuse what the records repair.
#include "core/json.h"
#include "core/station_settings.h"
#include "core/timebase.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace ravelk {

// The `zlog` section: the Z-Server link.
struct ZServerLinkSettings {
    static constexpr const char *SECTION = "zlog";
    static inline const QString &UTC = timebase::UTC_NAME;
    static inline const QString &JST = timebase::JST_NAME;
    static inline const QString POINT = QStringLiteral(".");
    static inline const QString COMMA = QStringLiteral(",");
    static constexpr std::int64_t MIN_PORT = 1;
    static constexpr std::int64_t MAX_PORT = 65535;
    static constexpr std::int64_t MAX_TX = 15;

    bool enabled = false;
    QString host = QStringLiteral("127.0.0.1");
    std::int64_t port = 23;
    QString pc_name = QStringLiteral("RAVELK");
    QString operator_name;
    std::int64_t tx = MAX_TX;
    QString time_basis = UTC;
    QString decimal = POINT;

    bool jst() const { return time_basis == JST; }
    bool comma() const { return decimal == COMMA; }

    // `enabled` is on only when stored as true; texts of another kind read
    // as their defaults; `port` and `tx` are whole numbers kept to 1-65535
    // and 0-15; `time_basis` is JST only when stored as "JST", `decimal` a
    // comma only when stored as ",". Anything but a map gives the defaults.
    static ZServerLinkSettings from_json(const Json &section);
    static ZServerLinkSettings of(const Json &tree);
    // The section as the link's check reads it: none unless it is a map
    // whose stored values each have the kind the link accepts (the texts as
    // text; `port` and `tx` whole numbers, which may be stored as fractions
    // or numeric text; `time_basis` "UTC" or "JST"; `decimal` "." or ",").
    // A missing key reads as its default and `enabled` as in from_json; the
    // numbers are not clamped and the texts not trimmed, which is the
    // link's to check.
    static std::optional<ZServerLinkSettings> strictly_from_json(const Json &section);
    // Writes the eight keys in the order of a new settings file.
    void to_json(Json &section) const;
};

// The `udp_adif` section: the UDP ADIF link.
struct UdpAdifSettings {
    static constexpr const char *SECTION = "udp_adif";
    static constexpr std::int64_t MIN_PORT = 1;
    static constexpr std::int64_t MAX_PORT = 65535;

    bool enabled = false;
    QString host = QStringLiteral("127.0.0.1");
    std::int64_t port = 2236;
    // What the section held where the link's check is stricter than the
    // reading: a host that is not text, and a port that is not an integer
    // in 1-65535, are refused by the check although they read as the
    // default and the clamped value. A missing key counts as its default.
    bool host_is_text = true;
    bool port_in_range = true;

    // `enabled` is on only when stored as true; a host that is not text
    // reads as the default; `port` must be stored as an integer and is kept
    // to 1-65535. Anything but a map gives the defaults.
    static UdpAdifSettings from_json(const Json &section);
    static UdpAdifSettings of(const Json &tree);
    // The stored section of a tree, or null when there is none.
    static const Json &stored(const Json &tree);
    void to_json(Json &section) const;
};

} // namespace ravelk
