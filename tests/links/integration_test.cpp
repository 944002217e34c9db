// The integration controller on real peers: a UDP receiver and a Z-Server
// on the loopback interface and the HAMLOG stand-in. What one logged QSO
// does on each link, the order of two QSOs handed on while a message box is
// open, the one HAMLOG job at a time, the Z-Server status in the status bar
// and what a refused start-up configuration says.
#include "links/integration.h"

#include "core/config.h"
#include "core/diagnostics.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "fake_hamlog.h"
#include "links/udp_adif.h"
#include "links/zserver_peer.h"
#include "logbook/adif.h"
#include "support/qso_builder.h"
#include "support/test_support.h"
#include "support/ui_text.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>
#include <gtest/gtest.h>

using ravelk::test::ui_text;
using ravelk::test::ui_text_beginning;

namespace ravelk {
namespace {

using integration::IntegrationController;
using test::wait_until;

// The call and the minute are the parts that vary, so two calls with the same arguments give equal
// records. OneHamlogJobAtATime needs that: its second JA1ABC at minute 0 must be recognised as the
// QSO already transferred.
QSORecord qso(const QString &call, int minute = 0)
{
    return test::make_qso(call).sent("001").rcvd("25A").station("JA9XYZ").at(
        test::utc_at(2026, 10, 23, 12, minute));
}

// Times are in seconds, shortened so that retries and idle rounds fit into a test's waiting time.
// The answer limit of 0.5 also bounds how long a worker stays in a read, which the close test
// relies on for its 1500 ms limit.
zserver_link::ZServerLink::Timing fast()
{
    zserver_link::ZServerLink::Timing t;
    t.connect = 1.0;
    t.answer = 0.5;
    t.retry = 0.1;
    t.idle_check = 0.3;
    t.idle_wait = 0.02;
    t.off_wait = 0.02;
    t.readback = 0.02;
    t.readback_rounds = 4;
    return t;
}

// Records what the controller would show instead of showing it, so tests can check the order and
// number of status lines and boxes. It keeps a reference to the store, which therefore has to be
// declared before it in the fixture.
struct Host : integration::IntegrationHost {
    explicit Host(ConfigStore &s) : store(s) {}
    ConfigStore &store;
    bool is_closing = false;
    QStringList statuses;
    struct Warning {
        QString title, text;
    };
    std::vector<Warning> warnings;
    std::function<void()> on_warn;  // runs inside the box, as a modal loop would
    ConfigStore &settings_store() override { return store; }
    bool closing() const override { return is_closing; }
    void show_status(const QString &text, int) override { statuses << text; }
    void warn(const QString &title, const QString &text) override
    {
        // The box is recorded before the hook runs. A second box opened from inside the hook is
        // then listed after the one it interrupted, as the indexes in the tests expect.
        warnings.push_back({title, text});
        if (on_warn) {
            // The hook is moved out and cleared before it is called, because it logs another QSO
            // and that can lead straight back into warn(). With the hook still set, each nested
            // box would log one more QSO without end. The local copy also keeps the function alive
            // while it runs.
            auto once = std::move(on_warn);
            on_warn = {};
            once();
        }
    }
};

class IntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        diagnostics::configure(dir.filePath(QStringLiteral("var/diagnostics")));
        // The directory has to exist before a test writes its own outbox file there, which happens
        // ahead of make().
        QDir().mkpath(var());
        // Port 0 lets the system pick a free port, so parallel runs do not collide. udp_on() reads
        // the chosen number back with localPort().
        receiver.bind(QHostAddress::LocalHost, 0);
        hamlog.journal = QDir(var()).filePath(QStringLiteral("hamlog-transfer.jsonl"));
    }
    void TearDown() override { diagnostics::configure(QString()); }

    QString var() const { return dir.filePath(QStringLiteral("var")); }
    // The Z-Server section is taken while the controller is being built, so tests call zlog_on()
    // first. The UDP section is read again for every QSO, so udp_on() also works on a running
    // controller.
    std::unique_ptr<IntegrationController> make()
    {
        return std::make_unique<IntegrationController>(host, var(), nullptr, hamlog.factory(), fast());
    }
    // A negative port stands for the receiver's real one, so the datagram can be caught. An
    // explicit port such as 2236 sends it elsewhere.
    void udp_on(const QString &host_text = QStringLiteral("127.0.0.1"), int port = -1)
    {
        store.data["udp_adif"] = Json{{"enabled", true}, {"host", host_text.toStdString()},
                                      {"port", port < 0 ? int(receiver.localPort()) : port}};
    }
    void zlog_on(int port)
    {
        store.data["zlog"] = Json{{"enabled", true}, {"host", "127.0.0.1"}, {"port", port}, {"pc_name", "RAVELK"},
                                  {"operator", "JA9XYZ"}, {"tx", 3}};
    }
    void hamlog_on(bool auto_save = false)
    {
        store.data["hamlog"] = Json{{"enabled", true}, {"auto_save", auto_save}};
    }
    // Arrivals gather in a member, so a second call in the same test also returns the earlier
    // datagrams. The wait's result is dropped: on a timeout the caller gets what has come so far
    // and must check the size. Asking for 1 within 200 ms is how a test shows that nothing was
    // sent.
    QList<QByteArray> datagrams(int expected, int ms = 3000)
    {
        wait_until(
            [&] {
                // Empties the socket on each look instead of taking one datagram, so a surplus one
                // that is already there shows up in the size.
                while (receiver.hasPendingDatagrams())
                    got << receiver.receiveDatagram().data();
                return got.size() >= expected;
            },
            ms);
        return got;
    }
    QString diagnostics_text() const
    {
        return QString::fromUtf8(test::read_file(dir.filePath(QStringLiteral("var/diagnostics/integration.log"))));
    }

    struct RootOverride {
        explicit RootOverride(const QTemporaryDir &d) { paths::override_root(d.path()); }
        ~RootOverride() { paths::override_root({}); }
    };
    QTemporaryDir dir;
    // Member order matters here. The override needs the directory's path, is in force when the
    // store is built, and is lifted before the directory is removed, since members are destroyed
    // in reverse order.
    RootOverride root{dir};
    ConfigStore store{dir.filePath(QStringLiteral("config/ravelk.json")), dir.filePath(QStringLiteral("config/macros.json"))};
    Host host{store};
    QUdpSocket receiver;
    QList<QByteArray> got;
    test::FakeHamlog hamlog;
};

TEST_F(IntegrationTest, WithEveryLinkOffNothingHappens)
{
    auto c = make();
    const QString status = c->udp_status();
    EXPECT_EQ(status, tr("udp.disabled"));
    c->record(qso(QStringLiteral("JA1ABC")));
    // The condition cannot come true, so the full 300 ms pass. That gives a timer or a background
    // job time to do something it should not, before the checks for silence.
    wait_until([] { return false; }, 300);
    EXPECT_TRUE(host.statuses.isEmpty());
    EXPECT_TRUE(host.warnings.empty());
    EXPECT_EQ(c->udp_status(), status);
    EXPECT_TRUE(datagrams(1, 200).isEmpty());
    EXPECT_FALSE(QFile::exists(QDir(var()).filePath(QStringLiteral("zserver-outbox.json"))));
    EXPECT_EQ(hamlog.opened, 0);
    EXPECT_FALSE(c->links_busy());
}

TEST_F(IntegrationTest, UdpDatagramIsTheAdiRecordAndTheStatusNamesTheTarget)
{
    udp_on();
    auto c = make();
    EXPECT_EQ(c->udp_status(), tr("udp.idle"));
    const QSORecord q = qso(QStringLiteral("JA1ABC"));
    c->record(q);
    // The count must already be up when record() returns, before the wait below. links_busy()
    // depends on it to report a send still in hand.
    EXPECT_EQ(c->udp_pending, 1);
    EXPECT_TRUE(c->links_busy());
    const auto arrived = datagrams(1);
    ASSERT_EQ(arrived.size(), 1);
    EXPECT_EQ(arrived[0], adif_record(q).toUtf8());
    // The datagram can reach the receiver before the controller has noted the end of its send job,
    // so the status is read only after the count has dropped to 0.
    ASSERT_TRUE(wait_until([&] { return c->udp_pending == 0; }));
    const QString target = QStringLiteral("127.0.0.1:%1").arg(receiver.localPort());
    EXPECT_EQ(c->udp_status(), format(tr("udp.sent"), arg("call", "JA1ABC"), arg("target", target)));
    EXPECT_EQ(host.statuses.value(0), c->udp_status());

    // IPv6 destinations are named in brackets; nothing listens there.
    udp_on(QStringLiteral("::1"), 2236);
    // Two outcomes pass. UDP needs no listener, so the send may succeed and name [::1]:2236, or it
    // may fail on a machine without IPv6, where the first ten characters of the failure text are
    // compared.
    c->record(qso(QStringLiteral("JA2DEF")));
    ASSERT_TRUE(wait_until([&] { return c->udp_pending == 0; }));
    EXPECT_TRUE(c->udp_status().contains(QStringLiteral("[::1]:2236")) ||
                c->udp_status().startsWith(format(tr("udp.failed"), arg("call", "JA2DEF"), arg("error", "")).left(10)))
        << c->udp_status().toStdString();

    // A stored section that no longer passes its check fails at once, in the status.
    store.data["udp_adif"]["host"] = "localhost";
    // The target must be a numeric address, so the name localhost is refused inside record()
    // itself. No job starts, which is why the count is checked without waiting.
    c->record(qso(QStringLiteral("JA3GHI")));
    EXPECT_EQ(c->udp_pending, 0);
    EXPECT_EQ(c->udp_status(), format(tr("udp.failed"), arg("call", "JA3GHI"), arg("error", tr("udp.bad_ip"))));
    EXPECT_TRUE(host.warnings.empty());
}

TEST_F(IntegrationTest, ZServerReceivesTheQsoAndTheStatusShowsEachChangeOnce)
{
    test::ZServerPeer peer;
    zlog_on(peer.port());
    auto c = make();
    c->record(qso(QStringLiteral("JA1ABC")));
    ASSERT_TRUE(wait_until([&] { return c->zlink->snapshot().confirmed == 1; }, 5000));
    ASSERT_EQ(peer.putqso.size(), 1);
    EXPECT_TRUE(peer.putqso[0].contains(QStringLiteral("~JA1ABC~")));
    // A confirmed QSO leaves the outbox. If it stayed, it would be sent again, and the peer would
    // hold more than the one PUTQSO checked above.
    EXPECT_EQ(c->zlink->snapshot().entries, 0);
    // The 500 ms poll writes the status bar on changes only.
    ASSERT_TRUE(wait_until([&] { return host.statuses.contains(c->zstatus_text()); }, 3000));
    const qsizetype shown = host.statuses.size();
    // 1200 ms cover at least two rounds of the 500 ms poll. A poll that wrote an unchanged status
    // would lengthen the list.
    wait_until([] { return false; }, 1200);
    EXPECT_EQ(host.statuses.size(), shown);
    EXPECT_EQ(c->zstatus_text(), tr("zlink.connected") + QStringLiteral(" — ") +
                                     format(tr("zlink.pending"), arg("count", 0)));
    // While the stored setting is off, changes are not shown.
    store.data["zlog"]["enabled"] = false;
    // Only the stored flag was changed and the link was not told, so it is still running when its
    // server goes away. The poll looks at the stored flag and keeps the lost connection out of the
    // status bar.
    peer.stop();
    wait_until([] { return false; }, 1200);
    EXPECT_EQ(host.statuses.size(), shown);
}

TEST_F(IntegrationTest, OneHamlogJobAtATime)
{
    hamlog_on();
    auto c = make();
    c->record(qso(QStringLiteral("JA1ABC")));
    // The flag is set before record() returns. That is what lets the very next QSO be refused
    // without any event being processed in between.
    EXPECT_TRUE(c->busy);
    c->record(qso(QStringLiteral("JA2DEF")));
    ASSERT_EQ(host.warnings.size(), 1u);
    EXPECT_EQ(host.warnings[0].title, ui_text(u"HAMLOG integration"));
    EXPECT_EQ(
        host.warnings[0].text,
        format(
            ui_text_beginning(u"Saved in RAVELK ADIF."),
            arg("error",
                ui_text(
                    u"The previous HAMLOG operation is still running. This QSO has not been transferred."))));
    ASSERT_TRUE(wait_until([&] { return !c->busy; }));
    // The refused QSO is dropped for HAMLOG, not queued: after the job has ended the fields still
    // hold the first call.
    EXPECT_EQ(hamlog.fields[0], QStringLiteral("JA1ABC"));
    EXPECT_EQ(host.statuses.value(0),
              ui_text(u"Transferred to HAMLOG input fields. Save the QSO in HAMLOG."));
    // The dialog's connection check is refused the same way while a transfer runs.
    hamlog.fields = QStringList(14, QString());
    c->record(qso(QStringLiteral("JA3GHI")));
    bool checked = false;
    EXPECT_FALSE(c->run([] { return QString(); }, [&](std::optional<QString>, std::exception_ptr) { checked = true; }));
    EXPECT_EQ(host.warnings.back().text,
              ui_text(u"HAMLOG communication is in progress. Wait for it to finish."));
    ASSERT_TRUE(wait_until([&] { return !c->busy; }));
    // Checked after the running job has ended, so it also shows that the refused check was not
    // kept for later: its callback is not run at all.
    EXPECT_FALSE(checked);
    // A failed transfer shows the box with the link's message.
    c->record(qso(QStringLiteral("JA1ABC")));  // already in the journal
    ASSERT_TRUE(wait_until([&] { return !c->busy; }));
    EXPECT_EQ(
        host.warnings.back().text,
        format(ui_text_beginning(u"Saved in RAVELK ADIF."),
               arg("error", ui_text_beginning(
                                u"This QSO was already transferred, or its transfer result is uncertain."))));
}

TEST_F(IntegrationTest, AQsoLoggedWhileABoxIsOpenFollowsTheFirstInOrder)
{
    // An outbox that cannot be read makes every Z-Server step show a box;
    // the operator logs the next QSO while the first box is open.
    test::write_file(QDir(var()).filePath(QStringLiteral("zserver-outbox.json")), QByteArray("{broken"));
    udp_on();
    zlog_on(23);
    hamlog_on();
    auto c = make();
    // Set after make(), so the hook is used up by the first box that logging a QSO opens, and the
    // second QSO really arrives while the first is half handed on.
    host.on_warn = [&] {
        c->record(qso(QStringLiteral("JA2DEF"), 1));
        EXPECT_TRUE(c->links_busy());
    };
    // All of this happens before record() returns. JA1ABC meets the broken outbox and opens box 1,
    // where JA2DEF is logged and held back. JA1ABC then goes to HAMLOG. JA2DEF follows with its
    // own outbox refusal in box 2 and finds HAMLOG busy in box 3.
    c->record(qso(QStringLiteral("JA1ABC")));

    // Both outbox refusals, then the second QSO's HAMLOG refusal: the first
    // QSO went to HAMLOG before the second was handed on.
    ASSERT_EQ(host.warnings.size(), 3u);
    const QString storage = format(tr("zlink.record_error"), arg("error", tr("zlink.storage")));
    EXPECT_EQ(host.warnings[0].text, storage);
    EXPECT_EQ(host.warnings[1].text, storage);
    EXPECT_EQ(
        host.warnings[2].text,
        format(
            ui_text_beginning(u"Saved in RAVELK ADIF."),
            arg("error",
                ui_text(
                    u"The previous HAMLOG operation is still running. This QSO has not been transferred."))));
    ASSERT_TRUE(wait_until([&] { return !c->links_busy(); }));
    // This is the check that proves the order. Had JA2DEF been handled inside the box, the three
    // warnings would read the same, but its call would be in the fields.
    EXPECT_EQ(hamlog.fields[0], QStringLiteral("JA1ABC"));
    // Each went out once (two send jobs may overtake each other).
    const auto arrived = datagrams(2);
    ASSERT_EQ(arrived.size(), 2);
    // The two sides must differ, so exactly one of the two datagrams holds the call. A lost QSO or
    // one sent twice would make them equal.
    EXPECT_NE(arrived[0].contains("JA1ABC"), arrived[1].contains("JA1ABC"));
    EXPECT_NE(arrived[0].contains("JA2DEF"), arrived[1].contains("JA2DEF"));
}

TEST_F(IntegrationTest, RefusedStartUpSettingsAreReportedAndEveryQsoSaysSo)
{
    // An outbox entry made for another server: the stored settings cannot be taken.
    test::ZServerPeer peer;
    {
        zserver_link::ZServerLink old(QDir(var()).filePath(QStringLiteral("zserver-outbox.json")));
        old.configure(Json{{"enabled", true}, {"host", "127.0.0.1"}, {"port", 1}, {"pc_name", "RAVELK"}, {"tx", 3}});
        old.enqueue(qso(QStringLiteral("JA0OLD")));
        old.close();
    }
    zlog_on(peer.port());
    auto c = make();
    const auto snap = c->zlink->snapshot();
    EXPECT_EQ(snap.state, QStringLiteral("zlink.error"));
    EXPECT_EQ(snap.detail, QStringLiteral("zlink.pending_settings"));
    EXPECT_TRUE(diagnostics_text().contains(QStringLiteral("Z-Server zlink.error zlink.pending_settings")));
    // The link's state is set as soon as the controller exists, but the status bar gets it later,
    // so this part has to be waited for.
    ASSERT_TRUE(wait_until([&] { return !host.statuses.isEmpty(); }));
    EXPECT_TRUE(host.statuses[0].startsWith(tr("zlink.error")));

    host.statuses.clear();
    c->record(qso(QStringLiteral("JA1ABC")));
    // The status bar has one line, so the expected message has its line breaks turned into spaces.
    const QString said = format(tr("zlink.record_error"), arg("error", tr("zlink.pending_settings"))).replace(u'\n', u' ');
    EXPECT_TRUE(host.statuses.contains(said));
    EXPECT_TRUE(host.warnings.empty());
    EXPECT_TRUE(diagnostics_text().contains(QStringLiteral("QSO not queued")));
    EXPECT_EQ(c->zlink->snapshot().entries, 1);  // only the old one waits
    EXPECT_EQ(peer.connections, 0);

    // Turning the link off is accepted; the stored section is what was checked.
    Json off = store.data["zlog"];
    off["enabled"] = false;
    off["port"] = 1;
    off["operator"] = "";
    // Accepted although an entry is waiting, because port 1 is the server that entry was made for.
    // The stored port changes from the peer's to 1 with it.
    c->apply_zlog_settings(off);
    EXPECT_EQ(store.data["zlog"]["port"], 1);
    host.statuses.clear();
    c->record(qso(QStringLiteral("JA2DEF")));
    EXPECT_TRUE(host.statuses.isEmpty());
    // Other connection values are refused and the stored section stays.
    Json other = off;
    other["port"] = peer.port();
    // The link is still off in these values, yet the peer's port is refused while the old entry
    // waits for port 1. The exception has to come before the store is touched, as the next check
    // shows.
    EXPECT_THROW(c->apply_zlog_settings(other), zserver_link::LinkError);
    EXPECT_EQ(store.data["zlog"]["port"], 1);
}

TEST_F(IntegrationTest, CloseWaitsBrieflyForTheWorkerAndKeepsTheOutbox)
{
    test::ZServerPeer peer;
    peer.behaviour.answer = false;  // the worker hangs in its read
    zlog_on(peer.port());
    auto c = make();
    bool closed = false;
    QObject::connect(c.get(), &IntegrationController::closed, [&] { closed = true; });
    c->record(qso(QStringLiteral("JA1ABC")));
    // Closing is tried once the worker has connected and is waiting for an answer that will not
    // come, which is the slow case for close().
    wait_until([&] { return peer.connections > 0; }, 2000);
    QElapsedTimer timer;
    timer.start();
    c->close();
    EXPECT_LT(timer.elapsed(), 1500);
    // No events are processed between close() and this check, so the signal must have been sent by
    // the time close() returns.
    EXPECT_TRUE(closed);
    EXPECT_FALSE(c->z_timer->isActive());
    const Json outbox = Json::parse(test::read_file(QDir(var()).filePath(QStringLiteral("zserver-outbox.json"))).toStdString());
    // The QSO was not confirmed, so it has to be on disk after closing, where the next start can
    // pick it up.
    EXPECT_EQ(outbox["entries"].size(), 1u);
}

} // namespace
} // namespace ravelk
