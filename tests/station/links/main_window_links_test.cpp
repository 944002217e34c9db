// The logger links and the printer in the operating window itself: a QSO
// logged with the Add to log button reaches a UDP receiver and a Z-Server
// on the loopback interface, waits in the outbox across a restart while the
// server is down, and is delivered once; received text is printed on a
// printer on a pseudo-terminal with its status in the status bar; the
// Integration menu opens the link dialogs; closing while a transfer runs is
// bounded and loses nothing.
#include "core/config.h"
#include "core/diagnostics.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/macros.h"
#include "core/monotonic.h"
#include "core/paths.h"
#include "links/integration.h"
#include "links/printer.h"
#include "links/printer_sim.h"
#include "links/ui/integration_dialog.h"
#include "links/ui/udp_adif_dialog.h"
#include "links/zserver_peer.h"
#include "logbook/adif.h"
#include "modem/audio_engine.h"
#include "modem/pulse_helpers.h"
#include "station/main_window_probe.h"
#include "station/startup_support.h"
#include "support/test_support.h"
#include "support/ui_text.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QNetworkDatagram>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QShortcut>
#include <QStatusBar>
#include <QUdpSocket>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>

using ravelk::test::ui_text;

namespace ravelk {
namespace {

using test::wait_until;

class MainWindowLinksTest : public ::testing::Test {
protected:
    void SetUp() override { receiver.bind(QHostAddress::LocalHost, 0); }
    void TearDown() override { window.reset(); }

    // The settings file the window reads: the UDP link to the receiver, the
    // Z-Server link to the given port, the printer on the simulator.
    void write_config(int zserver_port, bool udp = true)
    {
        Json config = Json::object();
        config["station_callsign"] = "JA9XYZ";
        config["audio"] = {{"input_device", "UNSET"}, {"output_device", "UNSET"}};
        config["udp_adif"] = {{"enabled", udp}, {"host", "127.0.0.1"}, {"port", receiver.localPort()}};
        config["zlog"] = {{"enabled", zserver_port > 0}, {"host", "127.0.0.1"}, {"port", std::max(zserver_port, 1)},
                          {"pc_name", "RAVELK"}, {"operator", "JA9XYZ"}, {"tx", 2}};
        config["printer"] = {{"port", sim.path()}, {"baud", 9600}, {"line_delay", 0.05}, {"target", "RXTX"},
                             {"timestamps", false}, {"ignore_short", false}};
        test::write_file(dir.filePath(QStringLiteral("config/ravelk.json")), QByteArray::fromStdString(config.dump(2)));
    }
    void open()
    {
        window = std::make_unique<MainWindowProbe>(true);
        window->state.set_last_known_freq_hz(7'041'000);
        window->show();
    }
    void log_qso(const QString &call)
    {
        window->q_call->setText(call);
        window->rcvd->setText(QStringLiteral("25A"));
        window->log_button->click();
    }
    QList<QByteArray> datagrams(int expected, int ms = 3000)
    {
        wait_until(
            [&] {
                while (receiver.hasPendingDatagrams())
                    got << receiver.receiveDatagram().data();
                return got.size() >= expected;
            },
            ms);
        return got;
    }
    Json outbox() const
    {
        return Json::parse(test::read_file(dir.filePath(QStringLiteral("var/zserver-outbox.json"))).toStdString());
    }
    // Closes the window as the frame's close button does and waits for the close.
    void close_window()
    {
        window->close();
        ASSERT_TRUE(wait_until([&] { return !window->isVisible() && window->state.closing(); }, 15000));
        ASSERT_TRUE(wait_until([&] { return !window->printer->worker_alive(); }, 5000));
        window.reset();
    }
    QAction *entry(QMenu *menu, const QString &text)
    {
        for (QAction *a : menu->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }

    test::TemporaryRoot dir;
    test::PromptsScope prompts;
    test::PrinterSim sim;
    QUdpSocket receiver;
    QList<QByteArray> got;
    std::unique_ptr<MainWindowProbe> window;
};

TEST_F(MainWindowLinksTest, ALoggedQsoReachesTheUdpReceiverAndTheZServerOnce)
{
    test::ZServerPeer peer;
    write_config(peer.port());
    open();
    log_qso(QStringLiteral("JA1ABC"));
    ASSERT_EQ(window->qsos.size(), 1u);

    const auto arrived = datagrams(1);
    ASSERT_EQ(arrived.size(), 1);
    EXPECT_EQ(arrived[0], adif_record(window->qsos.back()).toUtf8());
    ASSERT_TRUE(wait_until([&] { return window->integration->zlink->snapshot().confirmed == 1; }, 8000));
    ASSERT_EQ(peer.putqso.size(), 1);
    EXPECT_EQ(test::peer_split(peer.putqso[0]).value(2), QStringLiteral("JA1ABC"));
    EXPECT_EQ(outbox()["entries"].size(), 0u);
    // Nothing more arrives later.
    EXPECT_EQ(datagrams(2, 500).size(), 1);
    EXPECT_EQ(peer.putqso.size(), 1);
    EXPECT_TRUE(prompts.recorder.shown.empty());
}

TEST_F(MainWindowLinksTest, WithTheServerDownTheQsoWaitsAcrossARestartAndIsDeliveredOnce)
{
    test::ZServerPeer peer;
    const int port = peer.port();
    peer.stop();
    write_config(port, false);
    open();
    log_qso(QStringLiteral("JA1ABC"));
    log_qso(QStringLiteral("JA2DEF"));
    ASSERT_TRUE(wait_until([&] { return window->integration->zlink->snapshot().state != "zlink.disabled"; }));
    EXPECT_EQ(outbox()["entries"].size(), 2u);
    close_window();
    EXPECT_EQ(outbox()["entries"].size(), 2u);

    // The server comes back on its port; the next start delivers both, in order.
    ASSERT_TRUE(peer.listen(port));
    open();
    ASSERT_TRUE(wait_until([&] { return window->integration->zlink->snapshot().confirmed == 2; }, 10000));
    ASSERT_EQ(peer.putqso.size(), 2);
    EXPECT_EQ(test::peer_split(peer.putqso[0]).value(2), QStringLiteral("JA1ABC"));
    EXPECT_EQ(test::peer_split(peer.putqso[1]).value(2), QStringLiteral("JA2DEF"));
    EXPECT_EQ(outbox()["entries"].size(), 0u);
}

TEST_F(MainWindowLinksTest, ClosingDuringATransferIsBoundedAndKeepsTheOutbox)
{
    test::ZServerPeer peer;
    peer.behaviour.answer = false;  // the server takes the connection and says nothing
    write_config(peer.port(), false);
    open();
    log_qso(QStringLiteral("JA1ABC"));
    ASSERT_TRUE(wait_until([&] { return peer.connections > 0; }, 5000));
    // The window is usable until the close begins.
    EXPECT_FALSE(window->integration->links_busy());
    EXPECT_TRUE(window->log_button->isEnabled());
    QElapsedTimer timer;
    timer.start();
    window->close();
    EXPECT_TRUE(window->state.closing());
    EXPECT_LT(timer.elapsed(), 2000);
    close_window();
    EXPECT_EQ(outbox()["entries"].size(), 1u);
}

TEST_F(MainWindowLinksTest, ReceivedTextIsPrintedWithItsStatusAndAnUnpluggedPrinterShowsTheProblem)
{
    write_config(0, false);
    open();
    QLabel *label = window->printer_status;
    EXPECT_FALSE(label->isVisible()) << "idle spool, output off";
    ASSERT_NE(window->printer_items.enable, nullptr);
    window->printer_items.enable->trigger();
    ASSERT_TRUE(window->printer->snapshot().enabled);
    EXPECT_TRUE(window->printer_items.enable->isChecked());
    EXPECT_EQ(window->printer_items.enable->text(), tr("プリンター出力を無効にする"));
    EXPECT_EQ(label->text(), format(tr("プリンターが有効：{status}／待ち{count}件"),
                                    arg("status", tr("受信と送信（RX＋TX）")), arg("count", 0)));

    for (const QChar c : QStringLiteral("CQ DE JA1ABC K\n"))
        window->_rx_char(CharEvent{window->audio->decode_generation(), QString(c), monotonic_now(), true});
    ASSERT_TRUE(sim.wait_lines(2, 5.0));
    EXPECT_EQ(sim.texts(), (std::vector<std::string>{"RX", "CQ DE JA1ABC K"}));

    // A sent text is printed once the transmission succeeded.
    window->_print_tx(QStringLiteral("JA1ABC 599 001"), QDateTime::currentDateTimeUtc(), QStringLiteral("JST"));
    ASSERT_TRUE(sim.wait_lines(4, 5.0));
    EXPECT_EQ(sim.texts()[3], "JA1ABC 599 001");

    // Unplugged in the middle of the next job: the label turns red and says why.
    sim.unplug_after(5);
    window->_print_rx(QStringLiteral("FIRST LINE\nSECOND LINE\nTHIRD LINE"));
    ASSERT_TRUE(wait_until([&] { return window->printer->snapshot().problem == QStringLiteral("error"); }, 8000));
    window->_refresh_printer_status();
    EXPECT_TRUE(label->isVisible());
    EXPECT_TRUE(label->text().startsWith(tr("プリンター停止：{status}／待ち{count}件").section(u'{', 0, 0)));
    EXPECT_TRUE(label->text().contains(tr("通信エラー・印刷停止")));
    EXPECT_TRUE(label->styleSheet().contains(QStringLiteral("#b3261e")));
    EXPECT_FALSE(window->printer_items.enable->isChecked());
    EXPECT_FALSE(window->printer->snapshot().detail.isEmpty());
    EXPECT_TRUE(label->toolTip().contains(window->printer->snapshot().detail));
}

TEST_F(MainWindowLinksTest, MenusOpenTheLinkDialogsAndThePrinterRule)
{
    write_config(0, false);
    open();
    for (const QString &text : {ui_text(u"HAMLOG integration settings"),
                                ui_text(u"zLog Reiwa integration settings"), tr("udp.title")}) {
        QAction *a = entry(window->integration_menu, text);
        ASSERT_NE(a, nullptr) << text.toStdString();
        EXPECT_TRUE(a->isEnabled());
        a->trigger();
    }
    auto &dialogs = *window->integration_dialogs;
    ASSERT_TRUE(dialogs.dialog && dialogs.zlog_dialog && dialogs.udp_dialog);
    EXPECT_TRUE(dialogs.dialog->isVisible() && dialogs.zlog_dialog->isVisible() && dialogs.udp_dialog->isVisible());
    // The zLog dialog's status follows the link.
    ASSERT_TRUE(wait_until([&] { return dialogs.zlog_dialog->status_line()->text() == window->integration->zstatus_text(); }));
    // HAMLOG says plainly that it is not available here.
    dialogs.dialog->check_button()->click();
    ASSERT_TRUE(wait_until([&] { return !prompts.recorder.shown.empty(); }));
    EXPECT_EQ(prompts.recorder.shown.back().text,
              ui_text(u"HAMLOG integration requires Windows. Start HAMLOG and RAVELK on Windows."));
    EXPECT_TRUE(dialogs.dialog->check_button()->isEnabled());

    // The printer submenu: its entries, and the port rule keeping it off the radio's port.
    QMenu *menu = window->printer_menu;
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(window->printer_items.target_group->actions().size(), 3);
    window->store->data["radio"]["model"] = "IC-7300";
    window->store->data["radio"]["com_port"] = sim.path();
    window->printer_items.enable->trigger();
    EXPECT_FALSE(window->printer->snapshot().enabled);
    EXPECT_EQ(window->printer->snapshot().problem, QStringLiteral("config"));
    EXPECT_TRUE(window->printer_status->isVisible());
    // Choosing a target stores it.
    window->printer_items.target_group->actions()[1]->trigger();
    EXPECT_EQ(window->store->data["printer"]["target"], "TX");
    EXPECT_TRUE(window->printer_items.target_group->actions()[1]->isChecked());
    // The settings entry opens one dialog at a time.
    window->printer_items.settings->trigger();
    QPointer<QWidget> first = window->printer_window;
    window->printer_items.settings->trigger();
    EXPECT_EQ(window->printer_window, first);

    close_window();
    EXPECT_TRUE(first.isNull() || !first->isVisible());
}

// Automatic logging after a TU 73 sent on the virtual audio cable: the QSO
// reaches both peers and the sent text is printed.
class LinksOnAir : public MainWindowLinksTest {};

TEST_F(LinksOnAir, Tu73LogsTheQsoHandsItOnAndPrintsTheSentText)
{
    if (!test::have_pulse())
        GTEST_SKIP() << "needs the virtual audio cable (tools/test-audio.sh)";
    test::ZServerPeer peer;
    write_config(peer.port());
    Json config = Json::parse(test::read_file(dir.filePath(QStringLiteral("config/ravelk.json"))).toStdString());
    config["audio"]["output_device"] = test::device_named(QStringLiteral("rig_out"), QStringLiteral("output"));
    config["ui"] = {{"auto_log", true}};
    test::write_file(dir.filePath(QStringLiteral("config/ravelk.json")), QByteArray::fromStdString(config.dump(2)));
    Json macros = default_macros();
    macros[3]["text"] = "{HISCALL} TU 73 DE {MYCALL}";
    test::write_file(dir.filePath(QStringLiteral("config/macros.json")), QByteArray::fromStdString(macros.dump(2)));
    open();
    window->offline_tx->setChecked(true);
    window->auto_log->setChecked(true);
    window->my_call->setText(QStringLiteral("JA9XYZ"));
    window->q_call->setText(QStringLiteral("JA1ABC"));
    window->printer_items.enable->trigger();
    ASSERT_TRUE(window->printer->snapshot().enabled);

    emit window->shortcuts.at(3)->activated();  // F4
    ASSERT_TRUE(window->state.active_tx_id().has_value()) << window->statusBar()->currentMessage().toStdString();
    ASSERT_TRUE(wait_until([&] { return !window->state.active_tx_id() && window->qsos.size() == 1; }, 30000));
    EXPECT_EQ(window->qsos[0].call, QStringLiteral("JA1ABC"));
    const auto arrived = datagrams(1);
    ASSERT_EQ(arrived.size(), 1);
    EXPECT_EQ(arrived[0], adif_record(window->qsos[0]).toUtf8());
    ASSERT_TRUE(wait_until([&] { return window->integration->zlink->snapshot().confirmed == 1; }, 8000));
    EXPECT_EQ(peer.putqso.size(), 1);
    ASSERT_TRUE(sim.wait_lines(2, 5.0));
    EXPECT_EQ(sim.texts(), (std::vector<std::string>{"TX", "JA1ABC TU 73 DE JA9XYZ"}));
}

// The program as a child process for the kill loop: a window in the given
// installation folder logs the QSO named in the environment, says so on
// its output once the button has returned, and keeps running (its links at
// work) until it is killed; with no callsign it runs until the Z-Server
// outbox is empty and then closes.
TEST(LinksChild, Run)
{
    const QString root = qEnvironmentVariable("RAVELK_LINKS_CHILD_ROOT");
    if (root.isEmpty())
        GTEST_SKIP() << "runs only as the kill loop's child";
    paths::override_root(root, true);
    diagnostics::configure(QDir(root).filePath(QStringLiteral("var/diagnostics")));
    test::PromptsScope prompts;
    auto window = std::make_unique<MainWindowProbe>(true);
    window->state.set_last_known_freq_hz(7'041'000);
    window->show();
    const QString call = qEnvironmentVariable("RAVELK_LINKS_CHILD_CALL");
    if (!call.isEmpty()) {
        window->q_call->setText(call);
        window->log_button->click();
        std::printf("logged %s\n", qPrintable(call));
        std::fflush(stdout);
        wait_until([] { return false; }, 60000);
        return;
    }
    ASSERT_TRUE(wait_until([&] { return window->integration->zlink->snapshot().entries == 0; }, 30000));
    window->close();
    wait_until([&] { return !window->isVisible(); }, 15000);
}

TEST_F(MainWindowLinksTest, KillingTheProgramBetweenLoggingAndDeliveryNeverLosesOrDoublesAQso)
{
    test::ZServerPeer peer;
    peer.behaviour.answer = true;
    write_config(peer.port(), false);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("RAVELK_LINKS_CHILD_ROOT"), dir.path());
    const QString program = QCoreApplication::applicationFilePath();
    QStringList acknowledged;
    for (int round = 0; round < 8; ++round) {
        const QString call = QStringLiteral("JA%1KIL").arg(round);
        QProcess child;
        QProcessEnvironment e = env;
        e.insert(QStringLiteral("RAVELK_LINKS_CHILD_CALL"), call);
        child.setProcessEnvironment(e);
        child.start(program, {QStringLiteral("--gtest_filter=LinksChild.Run")});
        ASSERT_TRUE(child.waitForStarted());
        QByteArray out;
        const bool logged = wait_until(
            [&] {
                out += child.readAllStandardOutput();
                return out.contains("logged " + call.toLatin1());
            },
            30000);
        // Killed at once, or while the link delivers (the peer answers meanwhile).
        wait_until([] { return false; }, int(QRandomGenerator::global()->bounded(0, 400)));
        ::kill(pid_t(child.processId()), SIGKILL);
        child.waitForFinished(5000);
        if (logged)
            acknowledged << call;
    }
    ASSERT_EQ(acknowledged.size(), 8);

    // A last run delivers whatever is left.
    QProcess last;
    last.setProcessEnvironment(env);
    last.start(program, {QStringLiteral("--gtest_filter=LinksChild.Run")});
    ASSERT_TRUE(last.waitForStarted());
    ASSERT_TRUE(wait_until([&] { return last.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(last.exitCode(), 0) << last.readAllStandardOutput().toStdString();

    QStringList on_server;
    for (const auto &[id, record] : peer.records)
        on_server << test::peer_split(record).value(2);
    for (const QString &call : acknowledged)
        EXPECT_EQ(on_server.count(call), 1) << call.toStdString();
    EXPECT_EQ(on_server.size(), acknowledged.size());
    EXPECT_EQ(outbox()["entries"].size(), 0u);
}

} // namespace
} // namespace ravelk
