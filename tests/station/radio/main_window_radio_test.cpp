// The operating window with a radio: connect through the CI-V simulator,
// lose it, switch profiles with it connected and close with it connected.
#include "core/config.h"
#include "core/diagnostics.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/ui/formatting.h"
#include "station/radio_window_fake.h"
#include "rig/civ_sim.h"
#include "rig/radio.h"
#include "station/main_window_probe.h"
#include "station/startup_support.h"
#include "support/settings_tree.h"
#include "support/test_support.h"
#include "support/ui_text.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using ravelk::test::ui_text;

namespace ravelk {
namespace {

using test::CivSimulator;
using test::civ_radio;
using test::wait_until;


// Sets up two simulated radios and a configuration with one profile for each. A test that builds a
// window on this root starts with the first profile, whose radio is home.
class MainWindowRadioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The two addresses differ so that a test can tell which radio is connected. Each must
        // match the address text given to its profile below.
        home = std::make_unique<CivSimulator>(0x94, 19200);
        portable = std::make_unique<CivSimulator>(0xA4, 19200);
        Json tree = test::two_profile_tree(civ_radio(home->path(), "94"), civ_radio(portable->path(), "A4"));
        // A value that the window tests don't touch, so finding it after a save shows that saving
        // keeps the rest of the file.
        tree["station_callsign"] = "JA1ZZZ";
        test::write_file(config_file(), QByteArray::fromStdString(tree.dump(2)));
    }
    QString config_file() const { return dir.filePath(QStringLiteral("config/ravelk.json")); }
    static void connect(MainWindowProbe &w)
    {
        w.connect_radio();
        // connecting() ends on failure as well as on success, so the check after it is what proves
        // the connection. A failed assertion here returns to the test, which then carries on.
        ASSERT_TRUE(wait_until([&] { return !w.state.connecting(); }, 12000));
        ASSERT_TRUE(w._connected());
    }

    test::TemporaryRoot dir;
    test::PromptsScope prompts;
    std::unique_ptr<CivSimulator> home, portable;
};

TEST_F(MainWindowRadioTest, ConnectionShowsInTheControlsAndALostRadioLeavesItsFrequencyGreyed)
{
    MainWindowProbe w(true);
    EXPECT_EQ(w.rig_status->text(), ui_text(u"Disconnected"));
    EXPECT_TRUE(w.connect_action->isEnabled());
    EXPECT_FALSE(w.disconnect_action->isEnabled());
    connect(w);
    EXPECT_EQ(w.rig_status->text(), ui_text(u"Connect"));
    EXPECT_FALSE(w.connect_action->isEnabled());
    EXPECT_TRUE(w.disconnect_action->isEnabled());
    EXPECT_EQ(w.freq_label->text(), frequency_text(std::int64_t(14080000)));
    EXPECT_TRUE(w.poll_timer->isActive());

    // Destroying the simulator leaves the port without an answering radio. Nobody calls
    // disconnect_radio(): the window has to notice the loss and let go of the radio by itself.
    home.reset();
    ASSERT_TRUE(wait_until([&] { return !w.state.radio(); }, 15000));
    EXPECT_EQ(w.rig_status->text(), ui_text(u"Disconnected"));
    EXPECT_EQ(w.freq_label->text(), frequency_text(std::int64_t(14080000)));
    EXPECT_EQ(w.freq_label->styleSheet(), QStringLiteral("color: #888888;"));
    EXPECT_EQ(
        w.freq_label->toolTip(),
        ui_text(u"Last frequency received before disconnecting. Also used when logging while disconnected."));
    // The tooltip starts with a time that the test can't know. Cutting the text after its first
    // "}" drops the {stamp} placeholder, and the fixed remainder is compared with the end of the
    // tooltip.
    EXPECT_TRUE(w.rig_status->toolTip().endsWith(
        ui_text(u"{stamp} Disconnected after three consecutive missed radio responses")
            .section(QStringLiteral("}"), 1)));
    // The clean-up goes on after the radio is gone from the state, so the test waits for it before
    // the window is destroyed.
    ASSERT_TRUE(wait_until([&] { return !w.cleanup_job(); }, 10000));
}

TEST_F(MainWindowRadioTest, ProfileSwitchReconnectsToTheNewProfilesRadio)
{
    MainWindowProbe w(true);
    connect(w);
    w._switch_profile(1);
    // The new profile is stored at once, while the reconnection takes longer and has to be waited
    // for.
    EXPECT_EQ(w.store->data["active_profile"], 1);
    ASSERT_TRUE(wait_until([&] { return w._connected(); }, 12000));
    // 0xA4 is the portable radio's address, so the connection isn't the old one to 0x94 still
    // standing.
    EXPECT_EQ(w.state.radio()->address, 0xA4);
    EXPECT_FALSE(w._profile_switch_pending());
    w.disconnect_radio();
    ASSERT_TRUE(wait_until([&] { return !w.cleanup_job(); }, 10000));
}

TEST_F(MainWindowRadioTest, CloseWithTheRadioConnectedReleasesItSavesAndBacksUpOnce)
{
    auto w = std::make_unique<MainWindowProbe>(true);
    w->show();
    connect(*w);
    // Forgets what was sent while connecting, so a PTT release found below must come from the
    // close.
    home->clear_requests();
    w->close();
    // close() just begins the closing. The window stays visible until the radio has been released,
    // so the test waits for it to disappear.
    EXPECT_TRUE(w->state.closing());
    ASSERT_TRUE(wait_until([&] { return !w->isVisible(); }, 15000));
    EXPECT_TRUE(w->_exit_backup_done());
    EXPECT_FALSE(w->state.radio());
    bool ptt_released = false;
    for (const auto &request : home->requests())
        ptt_released = ptt_released || test::hex(request) == "1C 00 00";
    EXPECT_TRUE(ptt_released) << "the clean-up releases PTT before it closes the port";
    const Json saved = Json::parse(test::read_file(config_file()).toStdString());
    EXPECT_TRUE(saved["ui"].contains("window"));
    EXPECT_EQ(saved["station_callsign"], "JA1ZZZ");
}

}  // namespace
}  // namespace ravelk
