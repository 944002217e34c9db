// The UDP ADIF link against a real UDP receiver on the loopback interface:
// the exact bytes of each datagram, the destination text, and the sends
// that must not happen.
#include "links/udp_adif.h"
#include "logbook/adif.h"
#include "support/qso_builder.h"
#include "support/test_support.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <gtest/gtest.h>

namespace ravelk {
namespace {

// The fixed time gives each record the date 20261023 and the time 123456 that the expected bytes
// contain. Without a frequency the record has neither BAND nor FREQ.
QSORecord qso(const QString &call, const QString &sent, const QString &rcvd, const QString &station,
              std::optional<std::int64_t> hz)
{
    return test::make_qso(call).sent(sent).rcvd(rcvd).station(station).freq(hz).at(
        test::utc_at(2026, 10, 23, 12, 34, 56));
}

// Checks nothing, so tests can also build sections that the link must refuse.
Json options(bool enabled, const QString &host, int port)
{
    return Json{{"enabled", enabled}, {"host", host.toStdString()}, {"port", port}};
}

// Everything that arrives within the time, one element per datagram.
QList<QByteArray> collect(QUdpSocket &receiver, int expected, int timeout_ms)
{
    // Returns as soon as the expected number has arrived, otherwise with whatever came before the
    // timeout. The inner loop empties the queue, so the result can also hold more than expected
    // and callers must check the size.
    QList<QByteArray> got;
    test::wait_until(
        [&] {
            while (receiver.hasPendingDatagrams())
                got << receiver.receiveDatagram().data();
            return got.size() >= expected;
        },
        timeout_ms);
    return got;
}

// Binding to port 0 lets the system choose a free port. The probe closes on return, which leaves
// the port without a listener.
int free_udp_port()
{
    QUdpSocket probe;
    EXPECT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
    return probe.localPort();
}

TEST(UdpAdifSend, EachQsoArrivesAsItsExactAdiRecord)
{
    QUdpSocket receiver;
    ASSERT_TRUE(receiver.bind(QHostAddress::LocalHost, 0));
    const int port = receiver.localPort();
    struct Case {
        const char *label;
        QSORecord qso;
        QByteArray bytes;
    };
    // An exchange of digits is written twice, as text and as a number: "001" gives STX_STRING 001
    // and STX 1. "25A" gives only SRX_STRING, and an empty exchange gives no field. Lengths count
    // characters and not bytes, so 東京 is announced as 2 although it takes 6 bytes in UTF-8.
    // 14,080,500 Hz becomes 14.0805 in the 20m band.
    const Case cases[] = {
        {"station callsign and a numeric sent exchange",
         qso("ja1zz", "001", "", "jh1abc", 14'080'500),
         "<CALL:5>JA1ZZ <QSO_DATE:8>20261023 <TIME_ON:6>123456 <MODE:4>RTTY <RST_SENT:3>599 <RST_RCVD:3>599 "
         "<BAND:3>20m <FREQ:7>14.0805 <STX_STRING:3>001 <STX:1>1 <STATION_CALLSIGN:6>JH1ABC <EOR>\r\n"},
        {"no frequency, a received exchange with letters",
         qso("K1ABC", "", "25A", "", std::nullopt),
         "<CALL:5>K1ABC <QSO_DATE:8>20261023 <TIME_ON:6>123456 <MODE:4>RTTY <RST_SENT:3>599 <RST_RCVD:3>599 "
         "<SRX_STRING:3>25A <EOR>\r\n"},
        {"Japanese exchange counted in characters, sent as UTF-8",
         qso("JA1ZZ", "東京", "100", "", 7'045'000),
         "<CALL:5>JA1ZZ <QSO_DATE:8>20261023 <TIME_ON:6>123456 <MODE:4>RTTY <RST_SENT:3>599 <RST_RCVD:3>599 "
         "<BAND:3>40m <FREQ:5>7.045 <STX_STRING:2>\xe6\x9d\xb1\xe4\xba\xac <SRX_STRING:3>100 <SRX:3>100 <EOR>\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(udp_adif::payload(c.qso), c.bytes);
        // The blanks around the host show that sending checks the options itself, and the returned
        // text holds the cleaned address.
        const auto target = udp_adif::send_qso(c.qso, options(true, QStringLiteral(" 127.0.0.1 "), port));
        ASSERT_TRUE(target.has_value());
        EXPECT_EQ(*target, QStringLiteral("127.0.0.1:%1").arg(port));
        const QList<QByteArray> got = collect(receiver, 1, 3000);
        // Each case must take its datagram off the shared receiver, or the next case would read
        // the wrong one.
        ASSERT_EQ(got.size(), 1);
        EXPECT_EQ(got[0], c.bytes);
    }
}

TEST(UdpAdifSend, IPv6DestinationIsWrittenInBrackets)
{
    QUdpSocket receiver;
    // A machine without IPv6 is not a failure of the link, so the test is skipped there.
    if (!receiver.bind(QHostAddress::LocalHostIPv6, 0))
        GTEST_SKIP() << "no IPv6 loopback here";
    const int port = receiver.localPort();
    const QSORecord q = qso("JA1ZZ", "", "", "", 14'080'500);
    const auto target = udp_adif::send_qso(q, options(true, QStringLiteral("::0001"), port));
    ASSERT_TRUE(target.has_value());
    // The brackets separate the colons of the address from the one before the port. The address
    // appears in its short form, ::1 for ::0001.
    EXPECT_EQ(*target, QStringLiteral("[::1]:%1").arg(port));
    const QList<QByteArray> got = collect(receiver, 1, 3000);
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0], udp_adif::payload(q));
}

TEST(UdpAdifSend, NoListenerIsNoError)
{
    const int port = free_udp_port();
    const auto target = udp_adif::send_qso(qso("JA1ZZ", "", "", "", 7'045'000), options(true, "127.0.0.1", port));
    // UDP has no handshake, so a returned destination means that the datagram was handed over, not
    // that anyone received it.
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(*target, QStringLiteral("127.0.0.1:%1").arg(port));
}

TEST(UdpAdifSend, NothingLeavesWhenOffOrRefused)
{
    QUdpSocket receiver;
    ASSERT_TRUE(receiver.bind(QHostAddress::LocalHost, 0));
    const int port = receiver.localPort();
    // The 70,000 digits exceed the limit by themselves, whatever the other fields add.
    QSORecord huge = qso("JA1ZZ", QString(70'000, u'1'), "", "", 7'045'000);
    QSORecord untimed = qso("JA1ZZ", "", "", "", 7'045'000);
    untimed.when_utc.reset();
    struct Case {
        const char *label;
        QSORecord qso;
        Json options;
        const char *key;  // empty: returns none without an error
    };
    // A link that is off returns no destination and raises nothing, while a bad section or an
    // oversized record raises a UdpError with a key. These cases all use the port of one receiver,
    // so a datagram sent by mistake would show up in the final count.
    const Case cases[] = {
        {"link off", qso("JA1ZZ", "", "", "", 7'045'000), options(false, "127.0.0.1", port), ""},
        {"datagram above 65,507 bytes", huge, options(true, "127.0.0.1", port), "udp.too_large"},
        {"host name", qso("JA1ZZ", "", "", "", 7'045'000), options(true, "localhost", port), "udp.bad_ip"},
        {"port as text", qso("JA1ZZ", "", "", "", 7'045'000),
         Json{{"enabled", true}, {"host", "127.0.0.1"}, {"port", std::to_string(port)}}, "udp.bad_port"},
        {"not a map", qso("JA1ZZ", "", "", "", 7'045'000), Json::array(), "udp.bad_settings"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        if (*c.key == 0) {
            EXPECT_FALSE(udp_adif::send_qso(c.qso, c.options).has_value());
        } else {
            try {
                udp_adif::send_qso(c.qso, c.options);
                ADD_FAILURE() << "sent";
            } catch (const udp_adif::UdpError &e) {
                EXPECT_EQ(e.key(), QString::fromLatin1(c.key));
            }
        }
    }
    // A record without a time cannot fill the date and time fields, so it fails even though the
    // options are valid.
    EXPECT_THROW(udp_adif::send_qso(untimed, options(true, "127.0.0.1", port)), ValueError);
    // A datagram of exactly the limit still goes out in one piece.
    QSORecord at_limit = qso("JA1ZZ", "", "", "", 7'045'000);
    const qsizetype base = udp_adif::payload(at_limit).size();
    // The sent exchange adds its tag and a blank besides its letters. The number in the sample tag
    // matters only for its five digits, which make the tag and blank 19 bytes. With a base of 131
    // bytes, a limit of 65,507 leaves room for 65,357 letters.
    const qsizetype room = udp_adif::MAX_DATAGRAM - base - QByteArray("<STX_STRING:65428> ").size();
    // Letters are needed here, because an exchange of digits would add a second, numeric field and
    // break the calculation.
    at_limit.sent = QString(room, u'A');
    ASSERT_EQ(udp_adif::payload(at_limit).size(), udp_adif::MAX_DATAGRAM);
    ASSERT_TRUE(udp_adif::send_qso(at_limit, options(true, "127.0.0.1", port)).has_value());
    // Only that one datagram reached the receiver.
    const QList<QByteArray> got = collect(receiver, 2, 500);
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].size(), udp_adif::MAX_DATAGRAM);
}

} // namespace
} // namespace ravelk
