// The tool windows as the operating window opens them: the control panel
// and the RIT window working the CI-V simulator, the launch entries, and
// the close with every tool window open.
#include "core/config.h"
#include "core/i18n.h"
#include "station/radio_window_fake.h"
#include "rig/civ_sim.h"
#include "rig/radio.h"
#include "station/controller_probes.h"
#include "station/tools/control_panel.h"
#include "station/tools/direct_tx.h"
#include "station/main_window_probe.h"
#include "station/tools/rit_service.h"
#include "station/tools/sub_decoder.h"
#include "station/startup_support.h"
#include "station/tools/ui/control_window.h"
#include "station/tools/ui/direct_tx_window.h"
#include "station/tools/ui/rit_window.h"
#include "station/tools/ui/sub_decode_window.h"
#include "support/test_support.h"
#include "support/ui_text.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using ravelk::test::ui_key;

namespace ravelk {
namespace {

using test::CivSimulator;
using test::wait_until;

// Operates the main window's buttons, menu and shortcuts and checks what the tool windows, the
// stored settings and the simulated radio make of it. SetUp() writes the configuration before a
// test builds its window, since the window loads it on construction. The first two tests stay
// unconnected; the third calls connect() and then works the radio. Commands reach the simulator
// asynchronously, so each click there is followed by a wait on the simulator's state before the
// next step.
class MainWindowToolsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim = std::make_unique<CivSimulator>(0x94, 19200);
        Json tree = Json::object();
        tree["radio"] = test::civ_radio(sim->path(), "94");
        tree["station_callsign"] = "JA1ZZZ";
        test::write_file(dir.filePath(QStringLiteral("config/ravelk.json")), QByteArray::fromStdString(tree.dump(2)));
    }
    void connect(MainWindowProbe &w)
    {
        w.connect_radio();
        // The flag also drops after a failed attempt, which is why _connected() is asserted
        // separately.
        ASSERT_TRUE(wait_until([&] { return !w.state.connecting(); }, 12000));
        ASSERT_TRUE(w._connected());
    }
    test::TemporaryRoot dir;
    test::PromptsScope prompts;
    std::unique_ptr<CivSimulator> sim;
};

TEST_F(MainWindowToolsTest, TheLaunchEntriesWorkAndTheDirectKeysFindTheirWindow)
{
    MainWindowProbe w(true);
    for (QPushButton *button : {w.control_button, w.sub_button, w.direct_button})
        EXPECT_TRUE(button->isEnabled()) << button->text().toStdString();
    // One entry is found by its translation key and the other by a key looked up from its English
    // text; both pass through tr() so that they match the menu in the current language.
    for (const QString &key : {QStringLiteral("guide.1.title"), ui_key(u"Sub decoder")}) {
        bool found = false;
        for (QAction *a : w.view_menu->actions())
            if (a->text() == tr(key)) {
                found = true;
                EXPECT_TRUE(a->isEnabled()) << key.toStdString();
            }
        EXPECT_TRUE(found) << key.toStdString();
    }
    w.direct_button->click();
    ASSERT_TRUE(w.direct_window);
    EXPECT_TRUE(w.direct_window->isVisible());
    // The signal is emitted directly, so neither keyboard focus nor a key event is involved. The
    // numbers are positions in the window's shortcut list: a shortcut inserted ahead of them
    // changes which one is tested here.
    emit w.shortcuts.at(10)->activated();  // Ctrl+F12 closes it
    EXPECT_FALSE(w.direct_window->isVisible());
    emit w.shortcuts.at(11)->activated();  // Shift+F12 opens it again
    EXPECT_TRUE(w.direct_window->isVisible());
    w.control_button->click();
    ASSERT_TRUE(w.control_window);
    EXPECT_TRUE(w.control_window->isVisible());
    EXPECT_EQ(w.control_window->notice->text(), tr("v115fix2.control_connect"));
    EXPECT_FALSE(w.control_window->set_button->isEnabled()) << "no radio: every control waits";
}

// The window hands the tool controllers what they read of the settings, and
// each direct-transmit switch writes its own key alone.
TEST_F(MainWindowToolsTest, TheToolControllersReadTheirSettingsAndEachDirectSwitchWritesItsKeyAlone)
{
    // The two cases differ in each field, so a fixed default in a controller cannot pass both.
    // Neither uses 3 idle seconds, which keeps the later switch to 3 a real change.
    struct Case {
        bool auto_tx;
        int idle_seconds;
        double baud;
        bool invert;
    };
    const Case cases[] = {{false, 5, 50.0, true}, {true, 9, 75.0, false}};
    const QString path = dir.filePath(QStringLiteral("config/ravelk.json"));
    // Read once, so each case starts from the settings SetUp() wrote and not from what the
    // previous window stored.
    const Json base = Json::parse(test::read_file(path).toStdString());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.idle_seconds);
        Json tree = base;
        tree["ui"]["direct_auto_tx"] = c.auto_tx;
        tree["ui"]["direct_idle_seconds"] = c.idle_seconds;
        tree["advanced"]["rtty_baud"] = c.baud;
        tree["advanced"]["invert"] = c.invert;
        test::write_file(path, QByteArray::fromStdString(tree.dump(2)));
        MainWindowProbe w(true);
        w._open_direct();
        ASSERT_TRUE(w.direct_window);
        EXPECT_EQ(w.direct_window->auto_box->isChecked(), c.auto_tx);
        EXPECT_EQ(w.direct_window->idle_timeout->currentData().toInt(), c.idle_seconds);
        // A full copy taken after the window has opened. Changing one key in it and comparing the
        // complete dumps shows that the switch wrote its own key and disturbed no other.
        Json expected = w.store->data;
        expected["ui"]["direct_auto_tx"] = !c.auto_tx;
        w.direct_window->auto_box->setChecked(!c.auto_tx);
        EXPECT_EQ(w.store->data.dump(), expected.dump());
        expected["ui"]["direct_idle_seconds"] = 3;
        // The entry is looked up by its stored value, not its label or position. The expected tree
        // still carries the flipped automatic start, so this write must leave that one alone.
        w.direct_window->idle_timeout->setCurrentIndex(w.direct_window->idle_timeout->findData(3));
        EXPECT_EQ(w.store->data.dump(), expected.dump());
        w._show_sub();
        ASSERT_TRUE(w.sub_decoder);
        // Both sides of the sub decoder must take the same speed and polarity from the main
        // settings.
        for (int side = 0; side < 2; ++side) {
            const RTTYDecoder d = w.sub_decoder->worker()->decoder_settings(side);
            EXPECT_DOUBLE_EQ(d.baud, c.baud) << side;
            EXPECT_EQ(d.invert, c.invert) << side;
        }
    }
}

TEST_F(MainWindowToolsTest, ControlPanelAndRitWindowWorkTheRadioAndTheCloseSavesEveryWindow)
{
    // Held by pointer so that the test can destroy the window itself at the end, with the
    // simulator still running.
    auto w = std::make_unique<MainWindowProbe>(true);
    w->show();
    connect(*w);
    w->_show_control();
    ControlWindow *control = w->control_window;
    ASSERT_TRUE(control);
    // Waits until the panel has seen the radio's state and has no command running, so the first
    // click starts from a known frequency.
    ASSERT_TRUE(wait_until(
        [&] { return ControlPanelProbe(*w->control_panel).state_observed && !w->control_panel->busy(); }, 10000));
    EXPECT_TRUE(control->notice->isHidden());
    ASSERT_TRUE(wait_until([&] { return control->rit_button->isEnabled(); }, 10000))
        << "the RIT button follows the RIT service's state";

    control->plus->click();
    ASSERT_TRUE(wait_until([&] { return sim->state().frequency == 14'080'010; }, 5000));
    // The first wait shows that the radio took the step, this one that the window's own frequency
    // followed.
    ASSERT_TRUE(wait_until([&] { return w->state.current_freq_hz() == 14'080'010; }, 5000));
    // The field takes megahertz: 7.0415 becomes 7,041,500 Hz on the radio.
    control->entry->setText(QStringLiteral("7.0415"));
    control->set_button->click();
    ASSERT_TRUE(wait_until([&] { return sim->state().frequency == 7'041'500; }, 5000));
    for (QPushButton *b : control->mode_buttons)
        if (b->text() == QLatin1String("USB-D"))
            b->click();
    // USB-D is made of two settings, the mode byte and the data flag, so the wait holds until both
    // are right at once.
    ASSERT_TRUE(wait_until([&] { return sim->state().data == 1 && sim->state().mode == 0x01; }, 5000));

    control->rit_button->click();
    RITWindow *rit = w->rit_window;
    ASSERT_TRUE(rit);
    EXPECT_TRUE(rit->isVisible());
    // click() does nothing on a disabled button, so the test waits for the RIT window to enable
    // its controls first.
    ASSERT_TRUE(wait_until([&] { return rit->plus->isEnabled(); }, 5000));
    rit->plus->click();
    ASSERT_TRUE(wait_until([&] { return sim->state().rit_offset == 1; }, 5000));
    // The offset was changed with no check that RIT was on; switching it on is verified as a
    // separate command.
    rit->on->click();
    ASSERT_TRUE(wait_until([&] { return sim->state().rit_on == 1; }, 5000));
    rit->zero->click();
    ASSERT_TRUE(wait_until([&] { return sim->state().rit_offset == 0; }, 5000));

    // Every tool window open, then the close.
    w->_show_sub();
    w->_open_direct();
    ASSERT_TRUE(w->sub_window && w->direct_window);
    w->close();
    // The shutdown needs the event loop, so the test waits for the window to hide before it looks
    // at the service and the file.
    ASSERT_TRUE(wait_until([&] { return !w->isVisible(); }, 15000));
    EXPECT_FALSE(w->rit_service->ticking());
    // The control and RIT windows are hidden but not yet destroyed, so these pointers can still be
    // used; that is why reset() comes last.
    EXPECT_FALSE(control->isVisible());
    EXPECT_FALSE(rit->isVisible());
    const Json saved =
        Json::parse(test::read_file(dir.filePath(QStringLiteral("config/ravelk.json"))).toStdString());
    // Includes the RIT window, opened earlier through the control panel, so five windows must each
    // have left an entry under "ui".
    for (const char *key : {"window", "control_window", "rit_window", "sub_window", "direct_window"})
        EXPECT_TRUE(saved["ui"].contains(key)) << key;
    w.reset();
}

}  // namespace
}  // namespace ravelk
