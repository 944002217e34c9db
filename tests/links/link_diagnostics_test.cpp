// What the links write to the integration diagnostics log.
#include "core/paths.h"
#include "links/udp_adif.h"
#include "links/zserver_link.h"
#include "links/zserver_peer.h"
#include "logbook/adif.h"
#include "support/qso_builder.h"
#include "support/test_support.h"

#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace ravelk {
namespace {

// The root override sends the links' log to var/diagnostics below the temporary directory, a new
// one for each test, so the counts start from nothing.
struct LinkDiagnostics : ::testing::Test {
    QTemporaryDir dir;
    void SetUp() override { paths::override_root(dir.path()); }
    void TearDown() override { paths::override_root({}); }
    QStringList log_lines() const
    {
        return QString::fromUtf8(test::read_file(dir.filePath("var/diagnostics/integration.log")))
            .split(u'\n', Qt::SkipEmptyParts);
    }
    // Counts lines that contain the text, not occurrences within a line. The searched states must
    // not be part of one another; zlink.connecting does not contain zlink.connected.
    int count(const QString &text) const
    {
        int n = 0;
        for (const QString &line : log_lines())
            n += line.contains(text) ? 1 : 0;
        return n;
    }
};

TEST_F(LinkDiagnostics, UdpSendNamesSizeAndTarget)
{
    // Nothing has to listen on port 9: a UDP send counts as done once the datagram is handed to
    // the system.
    const auto sent = udp_adif::send_qso(test::make_qso("JA1ZZ").record(),
                                         Json{{"enabled", true}, {"host", "127.0.0.1"}, {"port", 9}});
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(count(QStringLiteral("ADIF UDP datagram sent bytes=%1 target=127.0.0.1")
                        .arg(udp_adif::payload(test::make_qso("JA1ZZ").record()).size())),
              1);
}

// The worker repeats its state every round; the log gets each change once.
TEST_F(LinkDiagnostics, ZServerStateChangesAreWrittenOnce)
{
    test::ZServerPeer peer;
    zserver_link::ZServerLink::Timing timing;
    timing.off_wait = 0.01;
    timing.idle_wait = 0.01;
    zserver_link::ZServerLink link(dir.filePath("var/zserver-outbox.json"), timing);
    Json settings{{"enabled", true}, {"host", "127.0.0.1"}, {"port", peer.port()}};
    link.configure(settings);
    // The connection must be up before the link is switched off, or the line for the connected
    // state might not be written at all.
    ASSERT_TRUE(test::wait_until([&] { return link.snapshot().state == "zlink.connected"; }));
    settings["enabled"] = false;
    link.configure(settings);
    QTest::qWait(300);  // some thirty rounds while off
    link.close();
    // Three changes give three lines. With 0.01 s per round, a line per round would give about
    // thirty for the disabled state alone.
    EXPECT_EQ(count("Z-Server zlink.connecting"), 1);
    EXPECT_EQ(count("Z-Server zlink.connected"), 1);
    EXPECT_EQ(count("Z-Server zlink.disabled"), 1);
}

} // namespace
} // namespace ravelk
