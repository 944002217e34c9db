// Finding the radio: the AUTO search over ports and speeds, limits, cancel.
#include "civ_fixture.h"
#include "core/error.h"
#include "platform/serial_port.h"
#include "support/timing.h"

#include <QDir>
#include <QFileInfo>
#include <chrono>
#include <thread>

namespace ravelk {
namespace {

using test::CivSimulator;
using test::Pty;

// Open descriptors of this process that point at the device, apart from the
// test's own end of the pseudo-terminal.
int open_descriptors(const std::string &device, int own_fd)
{
    int n = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // The entries are links named by descriptor number. Those leading to terminals count as system
    // files, which QDir lists only when asked with `QDir::System`.
    for (const QString &e : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        if (e.toInt() != own_fd && QFileInfo(fds.filePath(e)).symLinkTarget() == QString::fromStdString(device))
            ++n;
    }
    return n;
}

TEST(CivConnect, AutoFindsTheRadioOnItsPortAndSpeed)
{
    Pty silent;
    CivSimulator sim(0x94, 19200);
    sim.set_echo(true);
    CIVController radio(0x94, QStringLiteral("IC-7300"));
    radio.set_port_lister([&] {
        // The silent port comes first, so the search has to give up on it before it reaches the
        // simulator.
        return QStringList {QString::fromStdString(silent.path()), QString::fromStdString(sim.path())};
    });
    // The mixed spellings check that the word for a search is taken in any case, for the port and
    // for the speed.
    const auto status = radio.connect(QStringLiteral("auto"), QStringLiteral("Auto"), 8.0);
    ASSERT_TRUE(status.connected) << status.message.toStdString();
    EXPECT_EQ(status.port.toStdString(), sim.path());
    EXPECT_EQ(status.baud, 19200);
    EXPECT_EQ(status.frequency_hz, 14080000);
    EXPECT_EQ(status.message, QStringLiteral("接続"));
    EXPECT_EQ(radio.status().baud, 19200);
    // A port that was tried and rejected must be closed again by the time connect() returns, not
    // just at disconnect.
    EXPECT_EQ(open_descriptors(silent.path(), silent.slave()), 0);
    radio.disconnect();
    EXPECT_FALSE(radio.status().connected);
    EXPECT_EQ(radio.status().message, QStringLiteral("未接続"));
    EXPECT_EQ(open_descriptors(sim.path(), sim.own_slave_fd()), 0);
}

TEST(CivConnect, ExcludedPortsAreNeverOpened)
{
    CivSimulator sim(0x94, 19200);
    CIVController radio(0x94, QStringLiteral("IC-7300"));
    radio.set_port_lister([&] { return QStringList {QString::fromStdString(sim.path())}; });
    // The leading space and the upper-case path must still match the listed port. With its one
    // port excluded, the search ends with the same message as an empty list.
    radio.set_excluded_ports({QStringLiteral(" ") + QString::fromStdString(sim.path()).toUpper()});
    const auto status = radio.connect(QStringLiteral("AUTO"), QStringLiteral("19200"), 8.0);
    EXPECT_FALSE(status.connected);
    EXPECT_EQ(status.message, QStringLiteral("COMポートが見つかりません"));
    EXPECT_TRUE(sim.requests().empty());
}

TEST(CivConnect, FrequencyLimitsDecideWhetherARadioWasFound)
{
    struct Case {
        std::int64_t hz;
        bool found;
    };
    // Both limits belong to the accepted range: 100000 Hz and 15000000000 Hz are found, one hertz
    // beyond either is not. The upper values do not fit in 32 bits.
    const std::vector<Case> cases = {
        {99999, false}, {100000, true}, {15000000000LL, true}, {15000000001LL, false}};
    CivSimulator sim(0x94, 9600);
    for (const auto &c : cases) {
        // The state is read, changed and put back whole, so only the frequency differs between
        // cases.
        auto st = sim.state();
        st.frequency = c.hz;
        sim.set_state(st);
        CIVController radio(0x94, QStringLiteral("IC-9700"));
        const auto status = radio.connect(QString::fromStdString(sim.path()), QStringLiteral("9600"), 8.0);
        EXPECT_EQ(status.connected, c.found) << c.hz;
        if (!c.found) {
            EXPECT_EQ(status.message, QStringLiteral("CI-V応答を確認できませんでした"));
            // A failed connect reports no port and no speed, even though the caller named both.
            EXPECT_EQ(status.port, QString());
            EXPECT_EQ(status.baud, 0);
        }
        // The next pass opens the same terminal with a new controller, so this one lets go of it
        // first.
        radio.disconnect();
    }
}

TEST(CivConnect, CancelOverSilentPortsReturnsPromptly)
{
    Pty a, b;
    CIVController radio(0x94, QStringLiteral("IC-7300"));
    radio.set_port_lister([&] {
        return QStringList {QString::fromStdString(a.path()), QString::fromStdString(b.path())};
    });
    // The cancel comes from a second thread because connect() blocks its caller. Set at 0.3 s, it
    // must end the search before 0.6 s, far ahead of the 8 s limit, so the deadline cannot be what
    // stopped it.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        radio.cancel.set();
    });
    const test::Stopwatch watch;
    const auto status = radio.connect(QStringLiteral("AUTO"), QStringLiteral("AUTO"), 8.0);
    const double took = watch.seconds();
    canceller.join();
    EXPECT_FALSE(status.connected);
    EXPECT_EQ(status.message, QStringLiteral("接続を中止しました／タイムアウト（COMと速度の手動指定もお試しください）"));
    EXPECT_LT(took, 0.6);
    EXPECT_EQ(open_descriptors(a.path(), a.slave()), 0);
    EXPECT_EQ(open_descriptors(b.path(), b.slave()), 0);
    // No port object may remain after a cancelled search.
    EXPECT_FALSE(radio.ser);
}

TEST(CivConnect, DeadlineEndsTheSearch)
{
    Pty a;
    CIVController radio(0x94, QStringLiteral("IC-7300"));
    radio.set_port_lister([&] { return QStringList {QString::fromStdString(a.path())}; });
    const test::Stopwatch watch;
    const auto status = radio.connect(QStringLiteral("AUTO"), QStringLiteral("AUTO"), 0.8);
    const double took = watch.seconds();
    EXPECT_FALSE(status.connected);
    // Running out of time gives the same text as a cancel, so the message alone does not tell the
    // two apart.
    EXPECT_EQ(status.message, QStringLiteral("接続を中止しました／タイムアウト（COMと速度の手動指定もお試しください）"));
    EXPECT_LT(took, 1.2);
    // The deadline belongs to a single search and is cleared on return, so it cannot carry over
    // into a later call.
    EXPECT_FALSE(radio._connect_deadline);
}

TEST(CivConnect, MissingPortAndBadSpeed)
{
    CIVController radio(0x94, QStringLiteral("IC-7300"));
    radio.set_port_lister([] { return QStringList {}; });
    // Called without arguments, connect() relies on the lister, which has nothing to offer here.
    // The named port below gets past this message although the list is still empty.
    EXPECT_EQ(radio.connect().message, QStringLiteral("COMポートが見つかりません"));
    const auto st = radio.connect(QStringLiteral("/dev/does-not-exist"), QStringLiteral("9600"), 2.0);
    EXPECT_FALSE(st.connected);
    // A port that does not open is named with the system's reason, not
    // taken for a radio that stays silent.
    EXPECT_EQ(st.message, QStringLiteral("COMポート /dev/does-not-exist を開けませんでした。"
                                         "Cannot open /dev/does-not-exist: No such file or directory"));
    // A speed that is neither a number nor the search word is thrown as an error, unlike a port
    // that fails to open, which is reported in the status.
    EXPECT_THROW(radio.connect(QStringLiteral("/dev/does-not-exist"), QStringLiteral("fast"), 2.0), ValueError);
}

TEST(CivConnect, DisconnectIsSafeInAnyState)
{
    CIVController radio(0x94, QStringLiteral("IC-7300"));
    // The first call comes before any connect and the second repeats it; neither may throw or
    // alter the idle message.
    radio.disconnect();
    radio.disconnect();
    EXPECT_FALSE(radio.status().connected);
    EXPECT_EQ(radio.status().message, QStringLiteral("未接続"));
}

}  // namespace
}  // namespace ravelk
