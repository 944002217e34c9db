// The band maps' one road to the radio: a double-click on a spot of the
// radar tunes the CI-V simulator; without a radio it only says why not.
#include "core/config.h"
#include "core/i18n.h"
#include "station/radio_window_fake.h"
#include "rig/civ_sim.h"
#include "skimmer/ui/radar_window.h"
#include "station/controller_probes.h"
#include "station/tools/control_panel.h"
#include "station/main_window_probe.h"
#include "station/tools/ui/control_window.h"
#include "station/startup_support.h"
#include "support/test_support.h"

#include <QAction>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <gtest/gtest.h>

namespace ravelk {
namespace {

using test::CivSimulator;
using test::civ_radio;
using test::wait_until;

class RyTuneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim = std::make_unique<CivSimulator>(0x94, 19200);
        Json tree = Json::object();
        tree["radio"] = civ_radio(sim->path(), "94");
        tree["station_callsign"] = "JA1ZZZ";
        test::write_file(dir.filePath(QStringLiteral("config/ravelk.json")), QByteArray::fromStdString(tree.dump(2)));
    }
    static ry::Spot spot(std::int64_t hz)
    {
        ry::Spot s;
        s.call = QStringLiteral("JA2ABC");
        s.hz = hz;
        s.stamp = double(QDateTime::currentSecsSinceEpoch()) - 30;
        return s;
    }
    static void double_click_first(ry::BandCanvas *canvas)
    {
        canvas->redraw();
        ASSERT_FALSE(canvas->labels().empty());
        const QPoint at = canvas->mapFromScene(canvas->labels()[0]->boundingRect().center());
        QTest::mouseDClick(canvas->viewport(), Qt::LeftButton, {}, at);
    }

    test::TemporaryRoot dir;
    test::PromptsScope prompts;
    std::unique_ptr<CivSimulator> sim;
};

TEST_F(RyTuneTest, DoubleClickTunesTheRadioOrSaysWhyNot)
{
    MainWindowProbe w(true);
    ASSERT_TRUE(w.ry_radar_button->isEnabled());
    w.ry_radar_button->click();
    auto *radar = qobject_cast<ry::RadarWindow *>(w.ry_radar_window.data());
    ASSERT_TRUE(radar);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(radar));
    radar->model().cache.put(spot(14085500), double(QDateTime::currentSecsSinceEpoch()));
    radar->refresh();
    ry::BandCanvas *map14 = radar->panel_canvases().at(14);

    // Without a radio: a message, no tuning.
    double_click_first(map14);
    EXPECT_EQ(w.statusBar()->currentMessage(), tr("ry.tune_unavailable"));
    EXPECT_FALSE(w.control_panel) << "nothing was asked of the radio";

    w.connect_radio();
    ASSERT_TRUE(wait_until([&] { return !w.state.connecting(); }, 12000));
    ASSERT_TRUE(w._connected());
    double_click_first(map14);
    ASSERT_TRUE(wait_until([&] { return sim->state().frequency == 14085500; }, 5000));
    ASSERT_TRUE(w.control_panel);
    ASSERT_TRUE(
        wait_until([&] { return !w.control_panel->busy() && !ControlPanelProbe(*w.control_panel).pending; }, 5000));
    EXPECT_FALSE(w.control_window) << "the control panel tunes without being shown";
    EXPECT_EQ(w.state.current_freq_hz(), 14085500);
    // The mode link (on by default, AFSK) also set the data mode.
    EXPECT_EQ(sim->state().mode, 0x00) << "LSB";
    EXPECT_NE(sim->state().data, 0);

    // The radio is on 14 MHz now: its band moves to the left map.
    radar->refresh();
    EXPECT_EQ(radar->left()->band(), 14.0);
    EXPECT_FALSE(radar->band_button(14)->isEnabled());

    // The radar closes with the main window; its geometry is kept.
    radar->close();
    EXPECT_TRUE(w.store->data["ui"].contains("ry_radar_window"));
    w.disconnect_radio();
    ASSERT_TRUE(wait_until([&] { return !w.cleanup_job(); }, 10000));
}

} // namespace
} // namespace ravelk
