// The operating window around the settings dialog: opening it (once), the
// radio disconnected before a save, what follows the save and the reconnect
// a save-and-connect asks for.
#include "core/config.h"
#include "core/i18n.h"
#include "station/radio_window_fake.h"
#include "rig/civ_sim.h"
#include "settings/ui/advanced_page.h"
#include "settings/ui/settings_dialog.h"
#include "station/main_window_probe.h"
#include "station/startup_support.h"
#include "support/test_support.h"
#include "support/ui_text.h"

#include <QAction>
#include <QLineEdit>
#include <QSpinBox>
#include <QStatusBar>
#include <gtest/gtest.h>

using ravelk::test::ui_text;

namespace ravelk {
namespace {

using test::CivSimulator;
using test::civ_radio;
using test::wait_until;

// Drives the main window and its settings dialog against a simulated radio, with prompts recorded
// instead of shown. SetUp writes a configuration that points at the simulator, and this has to
// happen before a test builds its window, because the window reads the file then. The tests open
// the dialog through the window, call the dialog's own save or cancel methods and compare the
// store, the actions, the prompts and the connection state.
class MainWindowSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The 0x94 given here and the "94" in both radio records below must agree.
        sim = std::make_unique<CivSimulator>(0x94, 19200);
        Json tree = Json::object();
        tree["active_profile"] = 0;
        tree["profiles"] = Json::array({Json {{"name", "HOME"}, {"radio", civ_radio(sim->path(), "94")}}});
        tree["radio"] = civ_radio(sim->path(), "94");
        // Stored receive tones act as a marker: a save that changes the tones has to drop them,
        // and any other outcome has to keep them.
        tree["ui"] = Json {{"rx_tones", Json::array({2000, 2170})}};
        test::write_file(dir.filePath(QStringLiteral("config/ravelk.json")), QByteArray::fromStdString(tree.dump(2)));
    }
    static settings::SettingsDialog *dialog(MainWindowProbe &w)
    {
        // Gives null when no dialog is open, so callers check the result before using it.
        return qobject_cast<settings::SettingsDialog *>(w.settings_window.data());
    }

    test::TemporaryRoot dir;
    test::PromptsScope prompts;
    std::unique_ptr<CivSimulator> sim;
};

TEST_F(MainWindowSettingsTest, OpeningTwiceRaisesTheOneDialogAndCancelChangesNothing)
{
    MainWindowProbe w(true);
    w.my_call->setText("ja1 abc");
    w._settings();
    settings::SettingsDialog *first = dialog(w);
    ASSERT_TRUE(first && first->isVisible());
    // Opening the dialog first takes over the typed call sign in its normal form: "ja1 abc"
    // becomes "JA1ABC".
    EXPECT_EQ(w.store->data["station_callsign"], "JA1ABC");
    EXPECT_FALSE(w.connect_action->isEnabled());
    EXPECT_FALSE(w.redetect_action->isEnabled());
    w.connect_radio();  // refused while the dialog is shown
    EXPECT_FALSE(w.state.connecting());
    w.my_call->setText("JA1ZZZ");
    w._settings();
    EXPECT_EQ(dialog(w), first);
    // The second call only returns to the open dialog. It does not take over the call typed since,
    // so JA1ZZZ is not stored.
    EXPECT_EQ(w.store->data["station_callsign"], "JA1ABC");
    first->reject();
    EXPECT_TRUE(w.connect_action->isEnabled());
    EXPECT_TRUE(w.redetect_action->isEnabled());
    EXPECT_TRUE(w.store->data["ui"].contains("rx_tones"));
    EXPECT_TRUE(prompts.recorder.shown.empty());
}

TEST_F(MainWindowSettingsTest, SaveAndConnectDisconnectsTellsAndReconnects)
{
    MainWindowProbe w(true);
    w.show();
    w.connect_radio();
    ASSERT_TRUE(wait_until([&] { return !w.state.connecting(); }, 12000));
    ASSERT_TRUE(w._connected());
    w._settings();
    settings::SettingsDialog *d = dialog(w);
    ASSERT_TRUE(d);
    d->advanced->mark->setValue(1275);  // new tones: the chosen receive tones go
    // The checks that follow do not wait, so the disconnect notice and the save must be complete
    // when this returns.
    d->_connect_saved();
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_TRUE(d->connect_requested);
    ASSERT_FALSE(prompts.recorder.shown.empty());
    EXPECT_EQ(prompts.recorder.shown.back().text,
              ui_text(u"The radio was disconnected to apply the settings."));
    EXPECT_FALSE(w.store->data["ui"].contains("rx_tones"));
    EXPECT_EQ(w.store->data["advanced"]["mark_hz"], 1275);
    // The reconnect runs in the background after the save and needs the event loop to turn.
    ASSERT_TRUE(wait_until([&] { return w._connected(); }, 15000));
    // A newly built store reads the file again, which proves that the value reached the disk and
    // not just the window's copy.
    EXPECT_TRUE(ConfigStore().data["advanced"]["mark_hz"] == 1275);
    // The clean-up job is waited for so that it ends before the window, and after it the
    // simulator, is destroyed.
    w.disconnect_radio();
    ASSERT_TRUE(wait_until([&] { return !w.cleanup_job(); }, 10000));
}

TEST_F(MainWindowSettingsTest, SavingWithoutARadioShowsOnlyTheStatus)
{
    MainWindowProbe w(true);
    w._settings();
    settings::SettingsDialog *d = dialog(w);
    ASSERT_TRUE(d);
    d->_save();
    EXPECT_EQ(d->result(), QDialog::Accepted);
    // No radio was connected, so there is no disconnection to tell about.
    EXPECT_TRUE(prompts.recorder.shown.empty());
    EXPECT_EQ(w.statusBar()->currentMessage(), ui_text(u"Settings saved. Reconnect the radio."));
    EXPECT_TRUE(w.store->data["ui"].contains("rx_tones"));  // tones unchanged: kept
    EXPECT_FALSE(w.state.connecting());
}

} // namespace
} // namespace ravelk
