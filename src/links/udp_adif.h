#pragma once
// The UDP ADIF link: each newly saved QSO sent once as one datagram to a
// listener given by an IP address and a port. Nothing confirms receipt and
// nothing is resent. This module holds the link's settings section
// `udp_adif`, its check, the datagram and the send.
#include "core/error.h"
#include "core/json.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace ravelk {
struct QSORecord;
}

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

// Largest datagram sent, in bytes.
inline constexpr qsizetype MAX_DATAGRAM = 65507;
// Time-out of the send, in seconds.
inline constexpr double SEND_TIMEOUT = 0.5;

// The datagram: the QSO's ADI record as the log writes it, in UTF-8.
// Throws UdpError `udp.too_large` above MAX_DATAGRAM bytes, ValueError for a
// QSO without time.
QByteArray payload(const QSORecord &qso);

// The destination as shown: "host:port", "[host]:port" for IPv6.
QString target_text(const Json &checked);

// Sends the QSO once to the listener of `options` (checked again: a
// UdpError reaches the caller). Nothing is sent and no value is returned
// when the link is off. Returns the destination (see target_text). A socket
// failure throws with the system's message; a datagram the system took only
// in part throws "Incomplete UDP datagram". A listener that is not running
// is not an error.
std::optional<QString> send_qso(const QSORecord &qso, const Json &options);

} // namespace ravelk::udp_adif
