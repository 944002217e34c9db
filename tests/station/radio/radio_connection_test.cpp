// The radio connection of the operating window against real radios: the
// CI-V simulator on a pseudo-terminal and Hamlib's rigctld on loopback.
#include "core/diagnostics.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/ui/formatting.h"
#include "station/radio_window_fake.h"
#include "rig/civ_sim.h"
#include "rig/hamlib_radio.h"
#include "rig/manual_radio.h"
#include "rig/radio_factory.h"
#include "rig/rigctld.h"
#include "support/test_support.h"
#include "support/ui_text.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <thread>

using ravelk::test::ui_key;
using ravelk::test::ui_text;

namespace ravelk {
namespace {

using test::CivSimulator;
using test::civ_radio;
using test::RadioWindowFake;
using test::wait_until;

// Builds an expected message by translating the key first and then replacing each {name} in the
// result, so the placeholders may stand anywhere in the translated text. With count set to 1,
// "({count}/3)" becomes "(1/3)".
QString filled(const QString &key, std::initializer_list<std::pair<const char *, QString>> fields)
{
    QString t = tr(key);
    for (const auto &[k, v] : fields)
        t.replace(QStringLiteral("{") + QLatin1String(k) + QStringLiteral("}"), v);
    return t;
}

// Sends the diagnostics of each test to a temporary directory, so that the log can be read back
// and holds nothing from other tests. The windows are locals of the tests, which is why each test
// has to settle its window itself before it goes out of scope.
class RadioConnectionTest : public ::testing::Test {
protected:
    void SetUp() override { diagnostics::configure(logs.path()); }
    void TearDown() override { diagnostics::configure(QString()); }
    QString diagnostics_text() const { return QString::fromUtf8(test::read_file(logs.filePath(QStringLiteral("radio.log")))); }
    // Lets the last jobs of a window end before it goes.
    static void settle(RadioWindowFake &w)
    {
        // Connection, clean-up and poll jobs are separate, and each can outlast the call that
        // started it, so all three have to be gone. The wait gives up after 15 seconds without
        // failing the test.
        const RadioConnection &c = *w.connection;
        wait_until([&] { return !c.connection_job() && !c.cleanup_job() && !c.poll_job(); }, 15000);
    }
    QTemporaryDir logs;
};

TEST_F(RadioConnectionTest, CivRadioConnectsPollsAndDisconnectsAfterThreeMissedReads)
{
    // Held by pointer so that the radio can be taken away in the middle of the test.
    auto sim = std::make_unique<CivSimulator>(0x94, 19200);
    RadioWindowFake w;
    w.tree["radio"] = civ_radio(sim->path());
    // An older frequency that differs from the simulator's, so the later check shows that
    // connecting replaces it.
    w.state.set_last_known_freq_hz(3525000);

    ASSERT_TRUE(w.connection->connect_radio().ok);
    // An accepted call only starts the attempt. The result arrives later through the event loop,
    // so the window is connecting and not yet connected at this point.
    EXPECT_TRUE(w.state.connecting());
    EXPECT_FALSE(w.connection->connected());
    ASSERT_TRUE(wait_until([&] { return !w.state.connecting(); }, 12000));
    ASSERT_TRUE(w.connection->connected()) << w.last_status().toStdString();
    EXPECT_EQ(w.state.current_freq_hz(), 14080000);
    EXPECT_EQ(w.state.last_known_freq_hz(), 14080000);
    EXPECT_EQ(w.freq_text, frequency_text(std::int64_t(14080000)));
    EXPECT_FALSE(w.freq_retained);
    EXPECT_EQ(w.last_status(), ui_text(u"Radio connected."));
    EXPECT_EQ(w.rig_tooltip, format(ui_text(u"{0}  {1}\nClick to disconnect"), QStringLiteral("IC-7300"),
                                    QString::fromStdString(sim->path())));
    EXPECT_TRUE(w.poll_timer.isActive());

    // The 500 ms poll follows the radio.
    auto state = sim->state();
    state.frequency = 7041000;
    sim->set_state(state);
    ASSERT_TRUE(wait_until([&] { return w.state.current_freq_hz() == 7041000; }, 5000));
    EXPECT_EQ(w.freq_text, frequency_text(std::int64_t(7041000)));

    // The radio goes away: three missed reads in a row disconnect it.
    sim.reset();
    ASSERT_TRUE(wait_until([&] { return !w.state.radio(); }, 15000));
    EXPECT_EQ(w.state.connection_generation(), 1);
    EXPECT_FALSE(w.poll_timer.isActive());
    // Only the first two misses give a recheck notice; the third one disconnects and gives its own
    // message.
    EXPECT_TRUE(w.shown(filled(ui_key(u"Rechecking radio response ({count}/3)"), {{"count", "1"}})));
    EXPECT_TRUE(w.shown(filled(ui_key(u"Rechecking radio response ({count}/3)"), {{"count", "2"}})));
    ASSERT_FALSE(w.statuses.empty());
    const QString reason = w.statuses.back().text;
    EXPECT_EQ(w.statuses.back().ms, 0);
    // The stamp takes 20 characters with its closing space: 10 for the date, a space, 8 for the
    // time and a space. The text compared below therefore starts at index 20.
    const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "));
    EXPECT_TRUE(stamp.match(reason).hasMatch()) << reason.toStdString();
    EXPECT_EQ(reason.mid(20),
              filled(ui_key(u"{stamp} Disconnected after three consecutive missed radio responses"),
                     {{"stamp", QString()}})
                  .mid(1));
    EXPECT_EQ(w.rig_tooltip, reason);
    // The reason for the loss goes to three places in the same wording: the status line, the
    // tooltip and the transcript.
    EXPECT_EQ(w.transcript_lines, QStringList {reason});
    // The last frequency stays on show, greyed.
    EXPECT_EQ(w.state.current_freq_hz(), std::nullopt);
    EXPECT_EQ(w.state.last_known_freq_hz(), 7041000);
    EXPECT_EQ(w.freq_text, frequency_text(std::int64_t(7041000)));
    EXPECT_TRUE(w.freq_retained);
    const QString log = diagnostics_text();
    for (const char *line : {"Frequency read failed count=1", "Frequency read failed count=2", "Frequency read failed count=3"})
        EXPECT_TRUE(log.contains(QLatin1String(line))) << line;
    settle(w);
}

TEST_F(RadioConnectionTest, MissedReadsThatRecoverNeedThreeNewOnes)
{
    RadioWindowFake w;
    // A manual controller is enough to count as a radio. The readings are fed in by hand below, so
    // neither a port nor the poll timer decides their order.
    w.state.set_radio(std::make_shared<ManualController>());
    struct Step {
        std::optional<std::int64_t> hz;
        bool error;
        int failures_after;
        bool disconnected;
    };
    // The counter runs 1, 2, 0, 1, 2 and then disconnects. A reading of 0 Hz counts as a miss just
    // like no reading or an error, and 7041000 resets the count. The two misses before the
    // recovery therefore do not add to the three after it. The disconnect sets the counter back to
    // 0.
    const std::vector<Step> steps = {
        {std::nullopt, false, 1, false}, {0, false, 2, false},       {7041000, false, 0, false},
        {std::nullopt, true, 1, false},  {std::nullopt, false, 2, false}, {std::nullopt, false, 0, true},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto &s = steps[i];
        // An empty exception pointer means that the read ended without an error. The filled one
        // carries its text into the log, where it is looked for below.
        w.connection->radio_observed(s.hz, s.error ? std::make_exception_ptr(std::runtime_error("port gone"))
                                                   : std::exception_ptr());
        EXPECT_EQ(w.connection->poll_failures(), s.failures_after) << i;
        EXPECT_EQ(w.state.radio() == nullptr, s.disconnected) << i;
    }
    EXPECT_TRUE(w.shown(ui_text(u"Radio response restored.")));
    // Index 2 is the third reading, the one that recovered. Its notice has a time limit of 4
    // seconds, while the notice of a miss has 0.
    EXPECT_EQ(w.statuses[2].ms, 4000);
    EXPECT_EQ(w.statuses[0].ms, 0);
    const QString log = diagnostics_text();
    EXPECT_TRUE(log.contains(QStringLiteral("Frequency read recovered")));
    EXPECT_TRUE(log.contains(QStringLiteral("port gone")));
    EXPECT_TRUE(log.contains(QStringLiteral("No frequency reply")));
    settle(w);
}

using test::Rigctld;

TEST_F(RadioConnectionTest, HamlibRadioConnectsThroughRigctld)
{
    Rigctld daemon;
    ASSERT_EQ(daemon.process.state(), QProcess::Running);
    // The daemon's frequency is set and read back before the window connects, so a later mismatch
    // lies with the connection and not with the daemon.
    daemon.rigctl(QStringLiteral("F 7041000"));
    ASSERT_EQ(daemon.rigctl(QStringLiteral("f")), QStringLiteral("7041000"));
    RadioWindowFake w;
    w.tree["radio"] = Json {{"model", "FT-991 / FT-991A"}, {"com_port", "127.0.0.1"}, {"cat_baud", "4800"},
                            {"ptt", "CAT"},                {"tx_method", "afsk"},    {"auto_data_mode", true}};
    w.tree["advanced"] = Json {{"data_mode", "USB-D"}};
    // Copied to a local and captured by value, so the factory keeps no reference to the daemon.
    const quint16 port = daemon.port;
    // The controller is still made by create_controller from the profile's settings. Only the
    // model row and the path are then replaced, so that it talks to the daemon on loopback. The
    // cast gives null for another kind of controller, which is returned unchanged.
    w.connection->set_factory([port](const RadioSettings &radio) {
        auto controller = create_controller(radio);
        auto *hamlib = dynamic_cast<HamlibController *>(controller.get());
        if (hamlib)
            hamlib->override_model_row(2, {{"rig_pathname", QStringLiteral("127.0.0.1:%1").arg(port).toStdString()}});
        return controller;
    });
    ASSERT_TRUE(w.connection->connect_radio().ok);
    ASSERT_TRUE(wait_until([&] { return !w.state.connecting(); }, 12000));
    ASSERT_TRUE(w.connection->connected()) << w.last_status().toStdString();
    EXPECT_EQ(w.state.current_freq_hz(), 7041000);
    // With auto_data_mode on, connecting also sets the mode. The data mode USB-D of the settings
    // appears at the daemon as PKTUSB.
    EXPECT_TRUE(daemon.rigctl(QStringLiteral("m")).startsWith(QStringLiteral("PKTUSB")));
    // The frequency is changed behind the window's back, so only polling can bring it in.
    daemon.rigctl(QStringLiteral("F 7043500"));
    ASSERT_TRUE(wait_until([&] { return w.state.current_freq_hz() == 7043500; }, 6000));

    w.connection->disconnect_radio();
    EXPECT_FALSE(w.connection->connected());
    EXPECT_EQ(w.state.last_known_freq_hz(), 7043500);
    EXPECT_TRUE(w.freq_retained);
    EXPECT_EQ(w.rig_tooltip, ui_text(u"Click to connect the configured radio"));
    // Disconnecting stops a transmission exactly once, even though none was started here.
    EXPECT_EQ(w.stop_tx_calls, 1);
    settle(w);
}

TEST_F(RadioConnectionTest, AttemptsEndedByTheDeadlineOrADisconnectDropTheirLateResult)
{
    test::Pty silent;  // nobody answers on this port
    for (const bool by_disconnect : {false, true}) {
        RadioWindowFake w;
        w.tree["radio"] = civ_radio(silent.path());
        // In the disconnect case the deadline of 600 ms must lie after the disconnect and within
        // the 700 ms wait further down. A deadline timer left running would then fire during the
        // wait and be noticed.
        w.connection->set_deadline_ms(by_disconnect ? 600 : 300);
        ASSERT_TRUE(w.connection->connect_radio().ok);
        // The controller is already set while the attempt runs, so its presence alone does not
        // mean connected.
        ASSERT_TRUE(w.state.radio());
        if (by_disconnect) {
            w.connection->disconnect_radio();
        } else {
            ASSERT_TRUE(wait_until([&] { return !w.state.connecting(); }, 3000));
            EXPECT_TRUE(w.shown(ui_text(u"Connection timed out")));
        }
        EXPECT_FALSE(w.state.connecting());
        EXPECT_FALSE(w.state.radio());
        EXPECT_EQ(w.state.connection_generation(), 1);
        // The window's state is cleared at once, but the job goes on until its own read gives up.
        // Only after that can a late result arrive.
        ASSERT_TRUE(wait_until([&] { return !w.connection->connection_job(); }, 10000));
        QTest::qWait(700);
        // The late result changed nothing, the deadline of a disconnected
        // attempt said nothing.
        EXPECT_FALSE(w.state.connecting());
        EXPECT_FALSE(w.state.radio());
        // The message must appear for the deadline and must not appear for the disconnect.
        EXPECT_EQ(w.shown(ui_text(u"Connection timed out")), !by_disconnect);
        EXPECT_FALSE(w.shown(ui_text(u"Radio connected.")));
        settle(w);
    }
}

TEST_F(RadioConnectionTest, FailedAttemptKeepsTheControllerAndReportsItsMessage)
{
    RadioWindowFake w;
    w.tree["radio"] = civ_radio("/nonexistent/ttyRAVELK");
    ASSERT_TRUE(w.connection->connect_radio().ok);
    ASSERT_TRUE(wait_until([&] { return !w.state.connecting(); }, 12000));
    // An attempt that fails by itself leaves its controller in place, and the message shown is
    // read from that controller's status. The deadline and a disconnect remove the controller
    // instead.
    ASSERT_TRUE(w.state.radio());
    EXPECT_FALSE(w.connection->connected());
    ASSERT_FALSE(w.statuses.empty());
    EXPECT_EQ(w.statuses.back().text, tr(w.state.radio()->status().message));
    EXPECT_EQ(w.statuses.back().ms, 10000);
    EXPECT_FALSE(w.poll_timer.isActive());
    // An attempt right after the failure gets its own full deadline.
    w.connection->set_deadline_ms(400);
    test::Pty silent;
    w.tree["radio"] = civ_radio(silent.path());
    ASSERT_TRUE(w.connection->connect_radio().ok);
    // At 250 ms of the 400 ms deadline the second attempt must still be running, and the wait
    // after that sees it end.
    QTest::qWait(250);
    EXPECT_TRUE(w.state.connecting());
    ASSERT_TRUE(wait_until([&] { return !w.state.connecting(); }, 3000));
    EXPECT_TRUE(w.shown(ui_text(u"Connection timed out")));
    settle(w);
}

TEST_F(RadioConnectionTest, RefusalsStartNoAttempt)
{
    struct Case {
        const char *name;
        std::function<void(RadioWindowFake &)> arrange;
        // An invalid setting also has no status, as its message comes as a warning window instead.
        QString status;  // empty: silent
        bool warning;
    };
    const std::vector<Case> cases = {
        {"closing", [](RadioWindowFake &w) { w.state.set_closing(true); }, {}, false},
        {"settings dialog open", [](RadioWindowFake &w) { w.settings_visible = true; }, {}, false},
        {"attempt running", [](RadioWindowFake &w) { w.state.set_connecting(true); }, {}, false},
        {"transmission token", [](RadioWindowFake &w) { w.tx_active = true; },
         ui_text(u"Stop audio output before connecting."), false},
        {"engine busy", [](RadioWindowFake &w) { w.engine_busy = true; },
         ui_text(u"Stop audio output before connecting."), false},
        {"clean-up running",
         [](RadioWindowFake &w) {
             // A disconnect whose clean-up waits 400 ms for the transmission.
             w.state.set_radio(std::make_shared<ManualController>());
             // The disconnect returns at once while its clean-up waits, so connect_radio is called
             // in the middle of it.
             w.transmit_wait_ms = 400;
             w.connection->disconnect_radio();
         },
         ui_text(u"Disconnecting. Wait a moment before reconnecting."), false},
        {"invalid settings", [](RadioWindowFake &w) { w.tree["radio"]["civ_address"] = "E5"; }, {}, true},
    };
    for (const auto &c : cases) {
        // A new window for each case, since the arranged states are not taken back.
        RadioWindowFake w;
        w.tree["radio"] = civ_radio("/dev/null");
        c.arrange(w);
        EXPECT_FALSE(w.connection->connect_radio().ok) << c.name;
        // The refusal has to come before a job is created, not only before a connection is made.
        EXPECT_FALSE(w.connection->connection_job()) << c.name;
        EXPECT_EQ(w.last_status(), c.status) << c.name;
        if (!c.status.isEmpty()) {
            EXPECT_EQ(w.statuses.back().ms, 3000) << c.name;
        }
        EXPECT_EQ(w.warnings.size(), c.warning ? 1u : 0u) << c.name;
        if (c.warning) {
            EXPECT_EQ(w.warnings[0].first, ui_text(u"Radio"));
            // The address E5 is above DF, the highest one permitted.
            EXPECT_EQ(w.warnings[0].second, tr("CI-Vアドレスは01〜DFで指定してください。"));
        }
        settle(w);
    }
}

TEST_F(RadioConnectionTest, ManualModeNeverPollsAndForgetsTheLastFrequency)
{
    RadioWindowFake w;
    w.tree["radio"] = Json {{"model", "EXTERNAL-MANUAL"}, {"ptt", "外部接続"}};
    // Manual mode has no frequency to read, so an old value would stay on show for good.
    // Connecting has to erase it.
    w.state.set_last_known_freq_hz(7041000);
    ASSERT_TRUE(w.connection->connect_radio().ok);
    ASSERT_TRUE(wait_until([&] { return !w.state.connecting(); }, 5000));
    ASSERT_TRUE(w.connection->connected());
    EXPECT_EQ(w.state.current_freq_hz(), std::nullopt);
    EXPECT_EQ(w.state.last_known_freq_hz(), std::nullopt);
    EXPECT_EQ(w.rig_tooltip, tr("v117.manual_note"));
    EXPECT_EQ(w.freq_text, frequency_text(std::optional<std::int64_t>()));
    // Called directly, so the refusal is shown to be in poll_radio itself and does not depend on
    // the timer being stopped.
    w.connection->poll_radio();
    EXPECT_FALSE(w.state.polling());
    EXPECT_FALSE(w.connection->poll_job());
    settle(w);
}

TEST_F(RadioConnectionTest, PollStepsBackForOtherRadioUsers)
{
    CivSimulator sim(0x94, 19200);
    RadioWindowFake w;
    w.tree["radio"] = civ_radio(sim.path());
    ASSERT_TRUE(w.connection->connect_radio().ok);
    ASSERT_TRUE(wait_until([&] { return !w.state.connecting(); }, 12000));
    ASSERT_TRUE(w.connection->connected());
    // With the timer stopped, polls come only from the explicit calls below, and a request seen by
    // the simulator can be traced to one of them.
    w.poll_timer.stop();
    struct Case {
        const char *name;
        std::function<void(RadioWindowFake &, bool)> set;
    };
    // Turns a pointer to a flag of the fake window into a setter. The pointer is captured by
    // value, as the setter is used after this call has returned.
    const auto flag = [](bool RadioWindowFake::*member) {
        return [member](RadioWindowFake &fake, bool on) { fake.*member = on; };
    };
    const std::vector<Case> cases = {{"RIT service", flag(&RadioWindowFake::rit_is_busy)},
                                     {"control panel", flag(&RadioWindowFake::control_is_busy)},
                                     {"transmitting", flag(&RadioWindowFake::engine_busy)},
                                     {"already polling", [](RadioWindowFake &fake, bool on) { fake.state.set_polling(on); }}};
    for (const auto &c : cases) {
        sim.clear_requests();
        c.set(w, true);
        w.connection->poll_radio();
        // Time for a wrongly started poll to reach the simulator, whose request list was emptied
        // before the call.
        QTest::qWait(100);
        EXPECT_TRUE(sim.requests().empty()) << c.name;
        c.set(w, false);
    }
    // The counter-check: with all the flags off the same call does send requests, so the silence
    // above was due to the flags.
    w.connection->poll_radio();
    EXPECT_TRUE(w.state.polling());
    ASSERT_TRUE(wait_until([&] { return !w.state.polling(); }, 3000));
    EXPECT_FALSE(sim.requests().empty());
    w.connection->disconnect_radio();
    settle(w);
}

TEST_F(RadioConnectionTest, RescanConnectsOnlyAfterTheSlowCleanUpEnded)
{
    CivSimulator sim(0x94, 19200);
    RadioWindowFake w;
    w.tree["radio"] = civ_radio(sim.path());
    ASSERT_TRUE(w.connection->connect_radio().ok);
    ASSERT_TRUE(wait_until([&] { return w.connection->connected(); }, 12000));
    w.transmit_wait_ms = 700;
    bool started_during_cleanup = false;
    int attempts = 0;
    // Installed after the first connection, so only the attempt made by redetect is counted. The
    // hook also notes whether the clean-up was running at that moment.
    w.on_controls = [&] {
        if (w.state.connecting()) {
            ++attempts;
            started_during_cleanup = started_during_cleanup || w.connection->cleanup_running();
        }
    };
    w.connection->redetect();
    EXPECT_FALSE(w.state.radio());
    // A point well inside the 700 ms clean-up. The old radio is already gone, but the new attempt
    // must not have begun.
    QTest::qWait(400);
    EXPECT_EQ(attempts, 0);
    ASSERT_TRUE(wait_until([&] { return w.connection->connected(); }, 12000));
    EXPECT_EQ(attempts, 1);
    EXPECT_FALSE(started_during_cleanup);
    w.connection->disconnect_radio();
    settle(w);
}

TEST_F(RadioConnectionTest, ClearOnFrequencyChange)
{
    struct Case {
        QString call;
        std::optional<std::int64_t> call_hz;
        bool box;
        std::int64_t hz;
        bool cleared;
        std::optional<std::int64_t> call_hz_after;
    };
    // The limit is 20 Hz in either direction. From 7041000, readings of 7041019 and 7040981 are 19
    // Hz away and keep the contact, while 7041020 and 7040980 clear it and its frequency. With the
    // box off even 4000 Hz changes nothing. A callsign without a frequency takes the current
    // reading as its reference, and a callsign of spaces takes none.
    const std::vector<Case> cases = {
        {"JA1ABC", 7041000, true, 7041019, false, 7041000},
        {"JA1ABC", 7041000, true, 7040981, false, 7041000},
        {"JA1ABC", 7041000, true, 7041020, true, std::nullopt},
        {"JA1ABC", 7041000, true, 7040980, true, std::nullopt},
        {"JA1ABC", 7041000, false, 7045000, false, 7041000},
        {"JA1ABC", std::nullopt, true, 7045000, false, 7045000},
        {"  ", std::nullopt, true, 7045000, false, std::nullopt},
    };
    for (const auto &c : cases) {
        RadioWindowFake w;
        w.call = c.call;
        w.connection->set_call_frequency(c.call_hz);
        w.clear_box = c.box;
        w.connection->radio_observed(c.hz);
        EXPECT_EQ(w.cleared_contacts, c.cleared ? 1 : 0) << c.hz;
        EXPECT_EQ(w.connection->call_frequency(), c.call_hz_after) << c.hz;
        EXPECT_EQ(w.state.current_freq_hz(), c.hz);
    }
}

// Checks the pure function from flags to button states, with no window or radio. The rows show
// that disconnecting stays possible during an attempt while rescanning does not, and that the
// macros can be enabled without a connected radio.
TEST(RadioControls, LookFollowsTheState)
{
    struct Case {
        // The flags are filled by position, so a change in the order of the fields would alter the
        // meaning of every row without a compile error.
        RadioControlsInput in;
        QString rig_key;
        bool rig_enabled, connected_style, macros, auto_cq, connect, disconnect, rescan;
        const char *tx_text;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {{false, false, false, false, false}, ui_key(u"Disconnected"), true, false, false, false, true, false, true, "1TX"},
        {{true, false, false, false, false}, ui_key(u"Connecting…"), false, false, false, false, false, true, false, "1TX"},
        {{false, true, false, true, false}, ui_key(u"Connect"), true, true, true, true, false, true, true, "1TX"},
        {{false, true, true, true, false}, ui_key(u"Connect"), true, true, true, false, false, true, true, "STOP"},
        {{false, true, false, true, true}, ui_key(u"Connect"), true, true, true, false, false, true, true, "1TX"},
        {{false, false, false, true, false}, ui_key(u"Disconnected"), true, false, true, true, true, false, true, "1TX"},
    };
    // clang-format on
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto &c = cases[i];
        const RadioControls out = radio_controls(c.in);
        EXPECT_EQ(out.rig_text, tr(c.rig_key)) << i;
        EXPECT_EQ(out.rig_enabled, c.rig_enabled) << i;
        // The style sheets are compared as exact strings, so a change of colour has to be made
        // here as well.
        EXPECT_EQ(out.rig_style, c.connected_style ? QStringLiteral("background: #a9def5; color: #075aa6;")
                                                   : QStringLiteral("background: #e1e9ee; color: #a34e00;"))
            << i;
        EXPECT_EQ(out.macros_enabled, c.macros) << i;
        EXPECT_EQ(out.auto_cq_start_enabled, c.auto_cq) << i;
        EXPECT_EQ(out.connect_enabled, c.connect) << i;
        EXPECT_EQ(out.disconnect_enabled, c.disconnect) << i;
        EXPECT_EQ(out.rescan_enabled, c.rescan) << i;
        EXPECT_EQ(out.tx_button_text, QLatin1String(c.tx_text)) << i;
    }
}

TEST(RadioControls, TransmitGate)
{
    struct Case {
        TxGateInput in;
        bool allowed;
    };
    // Either of the first two flags blocks transmission by itself. With the fourth flag set, both
    // afsk and fsk are allowed. Without it, the fifth flag permits afsk only, and not while the
    // third flag is set. With neither the fourth nor the fifth there is no transmission.
    const std::vector<Case> cases = {
        {{false, false, false, true, false, "afsk"}, true},
        {{false, false, false, true, false, "fsk"}, true},
        {{true, false, false, true, false, "afsk"}, false},
        {{false, true, false, true, false, "afsk"}, false},
        {{false, false, true, false, true, "afsk"}, false},
        {{false, false, false, false, true, "afsk"}, true},
        {{false, false, false, false, true, "fsk"}, false},
        {{false, false, false, false, false, "afsk"}, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(manual_tx_allowed(cases[i].in), cases[i].allowed) << i;
}

}  // namespace
}  // namespace ravelk
