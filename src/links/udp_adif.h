#pragma once
// The UDP ADIF link: each newly saved QSO sent once as one datagram to a
// listener given by an IP address and a port. This module holds the link's
// settings section `udp_adif` and its check.
#include "core/error.h"
#include "core/json.h"

#include <QString>

namespace ravelk::udp_adif {

// A value error whose message is a catalogue key of the `udp.` family.
class UdpError : public ValueError {
public:
    explicit UdpError(const QString &key) : ValueError(key), key_(key) {}
    const QString &key() const { return key_; }

private:
    QString key_;
};

// {enabled: false, host: "127.0.0.1", port: 2236}
Json default_options();

// A new map with exactly `enabled` (true only when stored as true), `host`
// (an IPv4 or IPv6 address, trimmed, in its normal text form) and `port`
// (an integer 1-65535). Throws UdpError `udp.bad_settings` when `value` is
// not a map, `udp.bad_ip` for the host and `udp.bad_port` for the port.
Json options_checked(const Json &value);

// The normal text form of an IPv4 or IPv6 address literal (blanks around it
// ignored), or an empty text when `host` is not one.
QString normal_address(const QString &host);

} // namespace ravelk::udp_adif
