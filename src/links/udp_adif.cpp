/*
 * Sends one contact as an ADIF record in a single UDP datagram. send_qso runs the whole path:
 * options_checked validates the options and normalises the address, payload builds the bytes, and
 * the platform layer sends them. Bad options or an oversized record throw UdpError, a failed send
 * throws IoError, and an empty result means that sending is switched off.
 */
#include "links/udp_adif.h"

#include "core/diagnostics.h"
#include "links/link_settings.h"
#include "logbook/adif.h"
#include "platform/net_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace ravelk::udp_adif {

Json default_options()
{
    Json options = Json::object();
    UdpAdifSettings().to_json(options);
    return options;
}

QString normal_address(const QString &host)
{
    const QByteArray text = host.trimmed().toLatin1();
    if (text.isEmpty() || host.trimmed().size() != text.size())
        return {};
    char buffer[INET6_ADDRSTRLEN] = {};
    in_addr v4{};
    // inet_pton takes numeric addresses only, so a host name ends in the empty result. Writing the
    // address back gives one spelling: long IPv6 forms come out shortened and in lower case.
    if (::inet_pton(AF_INET, text.constData(), &v4) == 1
        && ::inet_ntop(AF_INET, &v4, buffer, sizeof buffer))
        return QString::fromLatin1(buffer);
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.constData(), &v6) == 1
        && ::inet_ntop(AF_INET6, &v6, buffer, sizeof buffer))
        return QString::fromLatin1(buffer);
    return {};
}

Json options_checked(const Json &value)
{
    if (!value.is_object())
        throw UdpError(QStringLiteral("udp.bad_settings"));
    UdpAdifSettings settings = UdpAdifSettings::from_json(value);
    // A host stored as anything but text counts as empty and is refused as a bad address.
    const QString address = settings.host_is_text ? normal_address(settings.host) : QString();
    if (address.isEmpty())
        throw UdpError(QStringLiteral("udp.bad_ip"));
    // An integer only: a text, a fraction or true/false is refused.
    if (!settings.port_in_range)
        throw UdpError(QStringLiteral("udp.bad_port"));

    settings.host = address;
    Json checked = Json::object();
    settings.to_json(checked);
    return checked;
}

QByteArray payload(const QSORecord &qso)
{
    QByteArray bytes = adif_record(qso).toUtf8();
    // The limit applies to UTF-8 bytes, not characters; a Japanese character usually takes three.
    if (bytes.size() > MAX_DATAGRAM)
        throw UdpError(QStringLiteral("udp.too_large"));
    return bytes;
}

QString target_text(const Json &checked)
{
    const UdpAdifSettings settings = UdpAdifSettings::from_json(checked);
    const QString &host = settings.host;
    const QString port = QString::number(settings.port);
    // Brackets keep the colons of an IPv6 address apart from the one before the port.
    if (host.contains(u':'))
        return QChar(u'[') + host + QStringLiteral("]:") + port;
    return host + QChar(u':') + port;
}

std::optional<QString> send_qso(const QSORecord &qso, const Json &options)
{
    return diagnostics::trace("integration", QStringLiteral("ravelk.udp_adif.send_qso"), [&]() -> std::optional<QString> {
        // Checked before `enabled` is read, so bad options throw even when sending is off.
        const Json checked = options_checked(options);
        const UdpAdifSettings settings = UdpAdifSettings::from_json(checked);
        if (!settings.enabled)
            return std::nullopt;
        const QByteArray datagram = payload(qso);
        const std::string host = settings.host.toStdString();
        // options_checked has refused a port out of range, so the cast keeps its value.
        const int port = static_cast<int>(settings.port);
        std::size_t sent = 0;
        try {
            sent = platform::send_datagram(host, port, datagram, SEND_TIMEOUT);
        } catch (const platform::SocketError &e) {
            throw IoError(QString::fromLocal8Bit(e.what()));
        }
        if (sent != static_cast<std::size_t>(datagram.size()))
            throw IoError(QStringLiteral("Incomplete UDP datagram"));
        diagnostics::event("integration", QStringLiteral("ADIF UDP datagram sent bytes=%1 target=%2")
                                              .arg(datagram.size())
                                              .arg(QString::fromStdString(host)));
        return target_text(checked);
    });
}

} // namespace ravelk::udp_adif
