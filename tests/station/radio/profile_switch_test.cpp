// Switching profiles with the real settings store, the real radio
// connection and CI-V simulators standing in for the profiles' radios.
#include "core/config.h"
#include "core/diagnostics.h"
#include "core/error.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "station/radio_window_fake.h"
#include "rig/civ_sim.h"
#include "station/startup_support.h"
#include "support/settings_tree.h"
#include "support/test_support.h"
#include "support/ui_text.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using ravelk::test::ui_text;

namespace ravelk {
namespace {

using test::CivSimulator;
using test::civ_radio;
using test::RadioWindowFake;
using test::wait_until;


// Runs profile switches end to end on one settings file with three profiles: index 0 points at the
// simulator with address 94, index 1 at the one with address A4, and index 2 has an empty model. A
// test usually connects the first radio, calls switch_profile and then reads three things: the
// settings tree, the steps and statuses recorded by the fake window, and the radio that is live
// afterwards. The switch returns while the reconnect may still be pending, so tests have to wait
// for its end. Members are destroyed in reverse order, so the window goes before the store and the
// simulators it uses.
class ProfileSwitchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order matters here. The simulators' paths go into the profiles, and the file has to
        // be written before the store is constructed, since nothing loads it afterwards.
        home = std::make_unique<CivSimulator>(0x94, 19200);
        portable = std::make_unique<CivSimulator>(0xA4, 19200);
        Json tree = test::two_profile_tree(civ_radio(home->path(), "94"), civ_radio(portable->path(), "A4"));
        tree["profiles"][1]["rx_tones"] = Json::array({1275, 1445});
        tree["profiles"].push_back(Json{{"name", "NORIG"}, {"radio", Json{{"model", ""}}}});
        test::write_file(dir.filePath(QStringLiteral("config/ravelk.json")), QByteArray::fromStdString(tree.dump(2)));
        store = std::make_unique<ConfigStore>();
        w.config = store.get();
    }
    void TearDown() override
    {
        // Jobs of the connection may outlast the test body, and they have to end before the
        // members are destroyed. The write fault is static, so without the reset it would also hit
        // the saves of the next test.
        const RadioConnection &c = *w.connection;
        wait_until([&] { return !c.connection_job() && !c.cleanup_job() && !c.poll_job(); }, 15000);
        ConfigStore::set_write_fault_for_tests({});
    }
    // Brings up the radio of the active profile and waits for the attempt to end. The recorded
    // steps and statuses are cleared last, so that a test sees just what its own switch adds.
    void connect_home()
    {
        ASSERT_TRUE(w.connection->connect_radio().ok);
        ASSERT_TRUE(wait_until([&] { return !w.state.connecting(); }, 12000));
        ASSERT_TRUE(w.connection->connected()) << w.last_status().toStdString();
        w.steps.clear();
        w.statuses.clear();
    }
    int active() const { return store->data["active_profile"].get<int>(); }

    test::TemporaryRoot dir;
    std::unique_ptr<CivSimulator> home, portable;
    std::unique_ptr<ConfigStore> store;
    RadioWindowFake w;
};

TEST_F(ProfileSwitchTest, ConnectedRadioReconnectsToTheNewProfilesRadioAfterTheCleanUp)
{
    connect_home();
    w.transmit_wait_ms = 400;  // a slow clean-up
    bool started_during_cleanup = false;
    // The flag latches: a single call of the hook that finds an attempt and the clean-up running
    // together keeps it true up to the check at the end.
    w.on_controls = [&] { started_during_cleanup = started_during_cleanup || (w.state.connecting() && w.connection->cleanup_running()); };
    w.station_callsign = QStringLiteral(" ja1 zzz ");
    // Emptied before the switch, so that the requests found at the end can only come from the
    // reconnect.
    portable->clear_requests();

    w.profiles->switch_profile(1);
    EXPECT_EQ(active(), 1);
    EXPECT_TRUE(w.profiles->pending());
    // This is the synchronous part of the switch. The old radio is let go before audio and widgets
    // take over the new profile, and the buttons are refreshed last. The new connection is not
    // among the steps, as it waits for the clean-up.
    EXPECT_EQ(w.steps, (QStringList {"disconnect", "forget", "audio", "widgets", "input", "buttons"}));
    // The profile left keeps the callsign shown; the new one's sections and
    // tones are current, and on disk.
    EXPECT_EQ(store->data["profiles"][0]["station_callsign"], "JA1ZZZ");
    EXPECT_EQ(store->data["station_callsign"], "JA1ZZZ/1");
    EXPECT_EQ(store->data["ui"]["rx_tones"], Json::array({1275, 1445}));
    const Json saved = Json::parse(test::read_file(dir.filePath(QStringLiteral("config/ravelk.json"))).toStdString());
    EXPECT_EQ(saved["active_profile"], 1);
    // Connecting the first radio had set a last frequency. It must not stay on show for a
    // different radio.
    EXPECT_EQ(w.state.last_known_freq_hz(), std::nullopt);

    ASSERT_TRUE(wait_until([&] { return w.connection->connected(); }, 12000));
    EXPECT_FALSE(started_during_cleanup);
    EXPECT_FALSE(w.profiles->pending());
    // Address and port together prove that the live controller was built from the new profile and
    // not from the settings of the old one.
    EXPECT_EQ(w.state.radio()->address, 0xA4);
    EXPECT_EQ(w.state.radio()->status().port.toStdString(), portable->path());
    EXPECT_FALSE(portable->requests().empty());
    EXPECT_EQ(w.steps.back(), QStringLiteral("buttons"));
    EXPECT_EQ(w.last_status(), ui_text(u"Radio connected."));
    w.connection->disconnect_radio();
}

TEST_F(ProfileSwitchTest, WithoutARadioToReconnectTheSwitchEndsDisconnected)
{
    struct Case {
        const char *name;
        bool connect_first;
        int target;
    };
    // Both ways to have nothing to reconnect: no radio was connected before the switch, or the
    // target profile names no model. The second case needs a live connection first, otherwise it
    // would only repeat the first one.
    const std::vector<Case> cases = {{"not connected", false, 1}, {"new profile without a model", true, 2}};
    for (const auto &c : cases) {
        if (c.connect_first)
            connect_home();
        w.statuses.clear();
        w.profiles->switch_profile(c.target);
        EXPECT_EQ(active(), c.target) << c.name;
        EXPECT_FALSE(w.profiles->pending()) << c.name;
        EXPECT_EQ(w.last_status(), ui_text(u"Profile changed. Radio disconnected.",
                                           u"プロファイルを変更しました。無線機を切断しました。"))
            << c.name;
        EXPECT_EQ(w.statuses.back().ms, 5000) << c.name;
        // Keeps the event loop running for a while, so that a reconnect wrongly left in the queue
        // would start and be seen.
        QTest::qWait(300);
        EXPECT_FALSE(w.state.connecting()) << c.name;
        EXPECT_FALSE(w.connection->connection_job()) << c.name;
        // The next case begins on profile 0 with no clean-up running, so the old job is waited for
        // before switching back.
        wait_until([&] { return !w.connection->cleanup_job(); }, 5000);
        w.profiles->switch_profile(0);
        ASSERT_EQ(active(), 0);
    }
}

TEST_F(ProfileSwitchTest, RefusalsLeaveEverythingAsItWas)
{
    struct Case {
        const char *name;
        // A plain function pointer is enough because the lambdas capture nothing; they reach the
        // window through the argument.
        void (*set)(RadioWindowFake &w, bool on);
        bool status;
    };
    const std::vector<Case> cases = {
        {"transmission", [](RadioWindowFake &w, bool on) { w.tx_active = on; }, true},
        {"engine busy", [](RadioWindowFake &w, bool on) { w.engine_busy = on; }, true},
        {"antenna tuner", [](RadioWindowFake &w, bool on) { w.state.set_antenna_tuning(on); }, true},
        {"Auto CQ", [](RadioWindowFake &w, bool on) { w.state.set_auto_cq_active(on); }, true},
        {"connecting", [](RadioWindowFake &w, bool on) { w.state.set_connecting(on); }, true},
        {"settings dialog", [](RadioWindowFake &w, bool on) { w.settings_visible = on; }, true},
        {"closing", [](RadioWindowFake &w, bool on) { w.state.set_closing(on); }, false},
    };
    const Json before = store->data;
    for (const auto &c : cases) {
        w.statuses.clear();
        // The blocking state is taken back before the checks, so each case has one blocker alone
        // and the next case starts without it.
        c.set(w, true);
        w.profiles->switch_profile(1);
        c.set(w, false);
        // Compares the whole tree, so a refusal that changed any setting, and not just the active
        // index, is caught.
        EXPECT_EQ(store->data, before) << c.name;
        EXPECT_TRUE(w.steps.isEmpty()) << c.name;
        EXPECT_EQ(w.statuses.size(), c.status ? 1u : 0u) << c.name;
        if (c.status) {
            EXPECT_EQ(
                w.statuses[0].text,
                ui_text(
                    u"Wait for transmission, connection or settings operations to finish before switching."))
                << c.name;
            EXPECT_EQ(w.statuses[0].ms, 5000) << c.name;
        }
    }
    // The active profile's own button does nothing.
    w.profiles->switch_profile(0);
    EXPECT_TRUE(w.steps.isEmpty());
    // Holds without a clear because the last case, closing, is a silent one. A case with a status
    // placed after it would leave its message here.
    EXPECT_TRUE(w.statuses.empty());
}

TEST_F(ProfileSwitchTest, ASecondClickWhileTheReconnectWaitsIsIgnored)
{
    connect_home();
    // Keeps the clean-up going for 300 ms, so the second click arrives while the reconnect is
    // still waiting. It asks for profile 2, which is not the active one, so the rule for the
    // active profile's own button cannot explain why nothing happens.
    w.transmit_wait_ms = 300;
    w.profiles->switch_profile(1);
    ASSERT_TRUE(w.profiles->pending());
    w.steps.clear();
    w.profiles->switch_profile(2);
    EXPECT_EQ(active(), 1);
    EXPECT_TRUE(w.steps.isEmpty());
    ASSERT_TRUE(wait_until([&] { return w.connection->connected(); }, 12000));
    w.connection->disconnect_radio();
}

TEST_F(ProfileSwitchTest, DeclinedOrFailedReconnectClearsTheMarkAndSaysWhy)
{
    struct Case {
        const char *name;
        std::function<void()> arrange;  // between the switch and its reconnect step
        // An empty reason means that the plain message appears with nothing appended.
        QString reason;
    };
    // Each change comes after the switch was accepted, so it meets the checks made when the
    // reconnect is due. The address 00 lies just below the permitted range 01 to DF.
    const std::vector<Case> cases = {
        {"settings dialog opened", [&] { w.settings_visible = true; }, QString()},
        {"transmission started", [&] { w.tx_active = true; },
         ui_text(u"Stop audio output before connecting.")},
        {"invalid radio settings", [&] { store->data["radio"]["civ_address"] = "00"; },
         tr("CI-Vアドレスは01〜DFで指定してください。")},
    };
    for (const auto &c : cases) {
        w.settings_visible = false;
        w.tx_active = false;
        connect_home();
        w.profiles->switch_profile(1);
        ASSERT_TRUE(w.profiles->pending()) << c.name;
        c.arrange();
        w.steps.clear();
        ASSERT_TRUE(wait_until([&] { return !w.profiles->pending(); }, 5000)) << c.name;
        EXPECT_FALSE(w.state.connecting()) << c.name;
        QString expected = ui_text(u"Profile changed. Radio disconnected.",
                                   u"プロファイルを切り替えました。無線機を切断しました。");
        if (!c.reason.isEmpty())
            expected += QStringLiteral("：") + c.reason;
        EXPECT_EQ(w.last_status(), expected) << c.name;
        // Twice the 5000 ms shown when a switch had nothing to reconnect.
        EXPECT_EQ(w.statuses.back().ms, 10000) << c.name;
        EXPECT_TRUE(w.steps.contains(QStringLiteral("disconnect"))) << c.name;
        EXPECT_EQ(w.steps.back(), QStringLiteral("buttons")) << c.name;
        // The failed reconnect does not undo the switch; the new profile stays active.
        EXPECT_EQ(active(), 1) << c.name;
        // Later switches work again.
        w.settings_visible = false;
        w.tx_active = false;
        wait_until([&] { return !w.connection->cleanup_job(); }, 5000);
        w.profiles->switch_profile(0);
        EXPECT_EQ(active(), 0) << c.name;
        ASSERT_TRUE(wait_until([&] { return !w.profiles->pending() && !w.state.connecting(); }, 12000)) << c.name;
        // Leaves the window disconnected, so that connect_home can start a new attempt in the next
        // case.
        w.connection->disconnect_radio();
        wait_until([&] { return !w.connection->cleanup_job(); }, 5000);
    }
}

TEST_F(ProfileSwitchTest, ConnectTimeoutDuringTheReconnectIsReported)
{
    connect_home();
    portable.reset();  // the new profile's radio is not there
    // A terminal that exists but stays silent. The attempt therefore runs into its deadline
    // instead of failing on a missing port.
    test::Pty silent;
    store->data["profiles"][1]["radio"]["com_port"] = silent.path();
    // Shortened only after the first radio is connected, so that connection keeps its normal time.
    w.connection->set_deadline_ms(400);
    w.profiles->switch_profile(1);
    ASSERT_TRUE(wait_until([&] { return !w.profiles->pending(); }, 5000));
    EXPECT_EQ(w.failed_reasons, QStringList{ui_text(u"Timeout")});
    EXPECT_EQ(w.last_status(), ui_text(u"Profile changed. Radio disconnected.",
                                       u"プロファイルを切り替えました。無線機を切断しました。") +
                                   QStringLiteral("：") + ui_text(u"Timeout"));
    EXPECT_FALSE(w.state.radio());
}

TEST_F(ProfileSwitchTest, FailedSaveKeepsThePreviousProfileWhole)
{
    connect_home();
    w.station_callsign = QStringLiteral("JA1ZZZ");
    // Taken after the callsign was set and before the switch, so whatever the switch stores for
    // the profile being left has to be rolled back too.
    const Json before = store->data;
    const QByteArray on_disk = test::read_file(dir.filePath(QStringLiteral("config/ravelk.json")));
    ConfigStore::set_write_fault_for_tests([](const QString &) { throw IoError("disk full"); });
    w.profiles->switch_profile(1);
    EXPECT_EQ(store->data, before);
    EXPECT_EQ(active(), 0);
    EXPECT_FALSE(w.profiles->pending());
    EXPECT_EQ(test::read_file(dir.filePath(QStringLiteral("config/ravelk.json"))), on_disk);
    ASSERT_EQ(w.warnings.size(), 1u);
    EXPECT_TRUE(w.warnings[0].second.startsWith(tr("設定を保存できませんでした。")));
    EXPECT_TRUE(w.warnings[0].second.contains(QStringLiteral("disk full")));
    // Nothing of the new profile reached the engine or the widgets.
    EXPECT_EQ(w.steps, (QStringList {"disconnect", "buttons"}));
    QTest::qWait(200);
    EXPECT_FALSE(w.state.connecting());
}

}  // namespace
}  // namespace ravelk
