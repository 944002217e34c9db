// The band-map geometry, the canvas's clicks and the window base shared by
// the band-map tools.
#include "core/config.h"
#include "core/error.h"
#include "core/window_place_settings.h"
#include "skimmer/band_map.h"
#include "skimmer/ui/ry_windows.h"

#include <QApplication>
#include <QCheckBox>
#include <QGraphicsView>
#include <QLabel>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace ravelk;
using namespace ravelk::ry;

namespace {

// These tests drive the band map in three layers: BandMap alone for positions and scale,
// BandCanvas for clicks that become signals, and RYWindow for what those signals do to the detail
// line, the settings and the host. Spots go in through set_rows with an explicit present time, so
// colours do not depend on the machine's clock. Host stands in for the main program and records
// tuned frequencies and status texts. The write fault of ConfigStore is static, so a test that
// sets it affects later ones unless it is cleared.
const double NOW = 1'800'000'000;

// Builds a spot that is 10 s old at NOW unless a stamp is given. Source, reporter and comment are
// the same for each spot, so tests tell spots apart by call, frequency and stamp.
Spot spot(const QString &call, std::int64_t hz, double stamp = NOW - 10)
{
    Spot s;
    s.call = call;
    s.hz = hz;
    s.stamp = stamp;
    s.source = QStringLiteral("RBN");
    s.reporter = QStringLiteral("JA1XYZ-#");
    s.comment = QStringLiteral("RTTY 45 BPS CQ");
    return s;
}

} // namespace

TEST(BandMapGeometry, RangeScaleAndColours)
{
    // The 14 MHz map spans 90 kHz by default. Its five scale values are 22.5 kHz apart, and the
    // text keeps at most three decimals, so 14.0825 reads 14.082 and 14.1275 reads 14.127.
    BandMap map(14.0);
    EXPECT_EQ(map.limits(), (std::pair{14060000.0, 14150000.0}));
    EXPECT_EQ(map.heading(), "14 MHz");
    std::vector<QString> labels;
    for (double v : map.scale_values())
        labels.push_back(BandMap::scale_text(v));
    EXPECT_EQ(labels, (std::vector<QString>{"14.06", "14.082", "14.105", "14.127", "14.15"}));
    // The scale leaves 30 px above and 22 px below, so a height of 252 has 200 px for the range.
    // Frequency grows downwards: y 130 is 100 px into the scale, half of 90 kHz, hence 14105000.
    EXPECT_EQ(map.y_for(14060000, 252), 30.0);
    EXPECT_EQ(map.y_for(14150000, 252), 230.0);
    EXPECT_NEAR(map.hz_at(130, 252), 14105000, 1e-6);

    // A spot 2 kHz below the default range widens it to 1 kHz below the spot.
    map.set_rows({spot("JA1ABC", 14058000), spot("K1ABC", 14155000, NOW - 2000)}, NOW);
    // The spot at 14155000 widens the upper end in the same way, to 1 kHz above it.
    EXPECT_EQ(map.limits(), (std::pair{14057000.0, 14156000.0}));
    ASSERT_EQ(map.rows().size(), 2u);
    EXPECT_EQ(map.rows()[0].color, "#cf2424");
    EXPECT_EQ(map.rows()[1].color, "#727272") << "older than 30 minutes stays grey";
    // The false result means that nothing needs redrawing; the comparison therefore must not
    // depend on the order in which spots arrive.
    EXPECT_FALSE(map.set_rows({spot("K1ABC", 14155000, NOW - 2000), spot("JA1ABC", 14058000)}, NOW))
        << "the same rows in another order are no change";

    // A range set by hand wins over both the default and the widening: the two spots near 14 MHz
    // are still loaded here but no longer affect the limits.
    map.range = std::pair{1.0e6, 2.0e6};
    EXPECT_EQ(map.limits(), (std::pair{1.0e6, 2.0e6}));

    BandMap other(70.0);
    EXPECT_EQ(other.limits(), (std::pair{70e6, 71e6}));
    BandMap none(std::nullopt);
    EXPECT_EQ(none.heading(), "—");
    EXPECT_EQ(BandMap(1.8).heading(), "1.8 MHz");
}

TEST(BandMapGeometry, CrowdedLabelsStayOneLineApart)
{
    BandMap map(14.0);
    std::vector<Spot> spots;
    // The spots are 50 Hz apart. At a height of 1000 the scale has 948 px for 90 kHz, about 95 Hz
    // per pixel, so neighbours would be about half a pixel apart and each label has to be pushed
    // below the one before.
    for (int i = 0; i < 20; ++i)
        spots.push_back(spot(QStringLiteral("JA1A%1").arg(QChar('A' + i)), 14080000 + i * 50));
    map.set_rows(spots, NOW);
    const int font = 15, h = font + BandMap::LABEL_PAD;
    std::vector<int> ys = map.label_ys(1000, font);
    ASSERT_EQ(ys.size(), 20u);
    // The first label stays at its true place: 30 + 948 * 20 / 90 is 240.67, cut to 240. The 19
    // others follow from there in steps of one line.
    EXPECT_EQ(ys[0], int(map.y_for(14080000, 1000)));
    for (std::size_t i = 1; i < ys.size(); ++i)
        EXPECT_EQ(ys[i], ys[i - 1] + h) << i;
    EXPECT_EQ(map.minimum_height(font), 20 * h + 50);

    // More labels than fit: the lowest is pinned 15 px above the bottom and
    // the others pushed up, one line apart.
    ys = map.label_ys(300, font);
    EXPECT_EQ(ys.back(), 285);
    for (std::size_t i = 1; i < ys.size(); ++i)
        EXPECT_EQ(ys[i] - ys[i - 1], h);
    EXPECT_EQ(BandMap::spectrum_length(70, 10, 100), 80);
    EXPECT_EQ(BandMap::spectrum_length(40, 10, 100), 50);
    EXPECT_EQ(BandMap::spectrum_length(0, 10, 100), 0);
}

namespace {

// Shows a real canvas with two spots far enough apart that their labels do not touch. The canvas
// must be exposed before clicks are sent, because label positions depend on its final size.
struct Canvas : ::testing::Test {
    BandCanvas canvas{14.0};
    void SetUp() override
    {
        canvas.resize(400, 500);
        canvas.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
        canvas.set_rows({spot("JA1ABC", 14080000), spot("K1ABC", 14120000)}, NOW);
    }
    // Gives the middle of a label in viewport pixels, the coordinates QTest expects. The bounding
    // rectangle is used as scene coordinates, which holds as long as the label items are not moved
    // from the scene's origin. An index out of range throws through at().
    QPoint label_point(std::size_t i)
    {
        const QRectF box = canvas.labels().at(i)->boundingRect();
        return canvas.mapFromScene(box.center());
    }
};

} // namespace

TEST_F(Canvas, ClickSelectsAndDoubleClickTunes)
{
    ASSERT_EQ(canvas.labels().size(), 2u);
    // The label leaves out the whole megahertz: 14080000 Hz appears as .080.
    EXPECT_TRUE(canvas.labels()[0]->text().startsWith(".080  JA1ABC"));
    QSignalSpy selected(&canvas, &BandCanvas::selected);
    QSignalSpy tune(&canvas, &BandCanvas::tune);
    QSignalSpy manual(&canvas, &BandCanvas::manual);
    QTest::mouseDClick(canvas.viewport(), Qt::LeftButton, {}, label_point(0));
    QTest::mouseRelease(canvas.viewport(), Qt::LeftButton, {}, label_point(0)); // the test's double-click ends pressed
    // A double-click also contains ordinary presses, so selected may come more than once; tune
    // must come exactly once.
    EXPECT_GE(selected.count(), 1);
    EXPECT_EQ(selected[0][0].value<Spot>().call, "JA1ABC");
    ASSERT_EQ(tune.count(), 1);
    EXPECT_EQ(tune[0][0].toLongLong(), 14080000);

    selected.clear();
    // Waiting past the double-click interval keeps the next click from being joined with the
    // previous one into another double-click.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QTest::mouseClick(canvas.viewport(), Qt::LeftButton, {}, label_point(1));
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected[0][0].value<Spot>().call, "K1ABC");
    EXPECT_EQ(tune.count(), 1) << "a click only selects";

    // Off the labels nothing happens on the radar's canvas.
    selected.clear();
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QTest::mouseDClick(canvas.viewport(), Qt::LeftButton, {}, QPoint(10, 250));
    QTest::mouseClick(canvas.viewport(), Qt::LeftButton, {}, QPoint(10, 250));
    EXPECT_EQ(selected.count(), 0);
    EXPECT_EQ(tune.count(), 1);
    // The canvas has not been switched to skimmer mode, so a click beside the labels must not ask
    // for a channel either.
    EXPECT_EQ(manual.count(), 0);
}

TEST_F(Canvas, SkimmerClickOffTheLabelsAddsAChannel)
{
    // The rows are emptied so that no label can lie under the click, and the fixed 20 kHz range
    // puts 14080000 in the middle of the scale.
    canvas.set_skimmer(true);
    canvas.set_range(std::pair{14070000.0, 14090000.0});
    canvas.set_rows({}, NOW);
    QSignalSpy manual(&canvas, &BandCanvas::manual);
    const int height = canvas.viewport()->height();
    // This is the inverse of the map's margins: 30 px above the scale and 52 px in total. The
    // integer division can lose half a pixel.
    const int middle = 30 + (height - 52) / 2;
    QTest::mouseClick(canvas.viewport(), Qt::LeftButton, {}, QPoint(200, middle));
    ASSERT_EQ(manual.count(), 1);
    // The tolerance is the width of one pixel in hertz. With a viewport 500 px high it would be
    // 20000 / 448, about 45 Hz.
    EXPECT_NEAR(manual[0][0].toDouble(), 14080000, 20000.0 / (height - 52));
}

TEST_F(Canvas, MessageReplacesTheMap)
{
    canvas.set_message("Connect a radio");
    EXPECT_TRUE(canvas.labels().empty());
    // An empty message brings the map back. The two labels return without another set_rows, so the
    // canvas has to keep its rows while a message is shown.
    canvas.set_message({});
    EXPECT_EQ(canvas.labels().size(), 2u);
    // A crowded band asks for the height its labels need.
    std::vector<Spot> many;
    // Two varying letters keep the 60 calls distinct: i = 0 gives JA1AAA and i = 27 gives JA1BBA.
    // Equal calls could otherwise be taken for one station.
    for (int i = 0; i < 60; ++i)
        many.push_back(spot(QStringLiteral("JA1%1").arg(QChar('A' + i % 26)) + QChar('A' + i / 26) + "A",
                            14080000 + i));
    canvas.set_rows(many, NOW);
    // The minimum height is what makes the surrounding scroll area scroll: a resizable widget is
    // stretched to the area but never squeezed below its minimum.
    EXPECT_GE(canvas.minimumHeight(), 60 * (canvas.fontMetrics().height() + 5) + 50);
    QScrollArea *area = scroll_canvas(new BandCanvas(7.0));
    EXPECT_EQ(area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_TRUE(area->widgetResizable());
    delete area;
}

namespace {

class TestWindow;

// The host of the windows under test. The temporary folder is declared before the store because
// the store's paths are built from it, and it is removed after the store is gone. The list of
// windows starts empty; a test about linked windows has to fill it.
struct Host : RYHost {
    QTemporaryDir dir;
    ConfigStore config{dir.filePath("config/ravelk.json"), dir.filePath("config/macros.json")};
    QWidget main;
    std::vector<std::int64_t> tuned;
    std::vector<QString> statuses;
    std::vector<RYWindow *> windows;
    QWidget *main_widget() override { return &main; }
    ConfigStore &store() override { return config; }
    void ry_tune(std::int64_t hz) override { tuned.push_back(hz); }
    void show_status(const QString &text, int) override { statuses.push_back(text); }
    std::vector<RYWindow *> ry_windows() override { return windows; }
};

// A minimal window built from the base's own parts. It counts layouts and refreshes instead of
// doing them, so a test can tell how often the base asked for each.
class TestWindow : public RYWindow {
public:
    TestWindow(Host &host, WindowPlace place) : RYWindow(host, QStringLiteral("Test"), place)
    {
        ja = ja_checkbox(QStringLiteral("ry_radar_ja_only"));
        mode = mode_checkbox();
        canvas = new BandCanvas(14.0);
        // This connects the canvas to the base: a selected spot then fills the detail line and a
        // tune request reaches the host's ry_tune.
        hook(canvas);
        root->addWidget(ja);
        root->addWidget(mode);
        root->addWidget(scroll_canvas(canvas), 1);
        root->addWidget(detail());
        auto *t = new QTimer(this);
        t->setInterval(500);
        // The window gives the base its timer without starting it; the base starts it when the
        // window is revealed and stops it on close.
        set_timer(t);
    }
    void layout_bands() override { ++layouts; }
    void refresh() override { ++refreshes; }
    using RYWindow::explanation;
    QCheckBox *ja = nullptr;
    QCheckBox *mode = nullptr;
    BandCanvas *canvas = nullptr;
    int layouts = 0;
    int refreshes = 0;
};

struct WindowBase : ::testing::Test {
    Host host;
    // Clears the static write fault even when a test ends early, so that the next test can save.
    void TearDown() override { ConfigStore::set_write_fault_for_tests({}); }
};

} // namespace

// This window places the detail line but not the explanation: both still
// belong to it and go with it.
TEST_F(WindowBase, LabelsTheWindowLeavesOutBelongToIt)
{
    TestWindow window(host, WindowPlace::RyRadar);
    // A label without a parent would be its own window, so this comparison fails if the base
    // leaves an unplaced label unowned.
    EXPECT_EQ(window.explanation()->window(), &window);
    EXPECT_EQ(window.detail()->window(), &window);
}

TEST_F(WindowBase, ModeLinkFollowsInBothWindowsAndFailedSaveIsUndone)
{
    TestWindow radar(host, WindowPlace::RyRadar), skimmer(host, WindowPlace::RySkimmer);
    // Both windows must be listed before the first toggle, because ry_windows is what the host
    // offers for finding the other one.
    host.windows = {&radar, &skimmer};
    EXPECT_TRUE(radar.mode->isChecked()) << "on by default";
    int saves = 0;
    // This hook only counts and lets the write go on. One save may write more than one file, so
    // the cost of a save is measured first and the toggle is compared with it.
    ConfigStore::set_write_fault_for_tests([&saves](const QString &) { ++saves; });
    host.config.save();
    const int per_save = saves;
    saves = 0;
    radar.mode->setChecked(false);
    EXPECT_FALSE(skimmer.mode->isChecked());
    EXPECT_EQ(saves, per_save) << "the other window follows without a second save";
    EXPECT_EQ(host.config.data["ui"]["ry_mode_link"], false);

    ConfigStore::set_write_fault_for_tests([](const QString &) { throw IoError("disk full"); });
    skimmer.mode->setChecked(true);
    // The failed save must undo three things: the clicked box, the box that followed it, and the
    // stored value. Setting the boxes back must not start further saves, or more than one status
    // would be recorded.
    EXPECT_FALSE(skimmer.mode->isChecked()) << "set back";
    EXPECT_FALSE(radar.mode->isChecked());
    EXPECT_EQ(host.config.data["ui"]["ry_mode_link"], false);
    ASSERT_EQ(host.statuses.size(), 1u);
    EXPECT_TRUE(host.statuses[0].contains("disk full"));
}

TEST_F(WindowBase, JaFilterStoresAndLaysOut)
{
    TestWindow window(host, WindowPlace::RyRadar);
    EXPECT_TRUE(window.ja->isChecked());
    window.ja->setChecked(false);
    EXPECT_EQ(host.config.data["ui"]["ry_radar_ja_only"], false);
    EXPECT_EQ(window.layouts, 1);
    EXPECT_EQ(window.refreshes, 1);
    // A second store reads the files again, which shows that the value reached the disk and not
    // just the memory of the first store.
    ConfigStore reread(host.config.config_path(), host.config.macro_path());
    EXPECT_EQ(reread.data["ui"]["ry_radar_ja_only"], false) << "saved at once";
}

// The first click of a double-click fills the detail line: the map keeps
// its place, so the second click lands on the same label and tunes.
TEST_F(WindowBase, AClickThatFillsTheDetailLineLeavesTheMapInPlace)
{
    TestWindow window(host, WindowPlace::RyRadar);
    window.reveal();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The stamps lie 45 s after NOW. JA2LOW is below the default range, so the map widens down to
    // 14000000 and its label sits close to the top of the scale.
    window.canvas->set_rows({spot("JA1ABC", 14080000, 1'800'000'045), spot("JA2LOW", 14001000, 1'800'000'045)}, NOW);
    window.canvas->redraw();
    QApplication::processEvents();
    ASSERT_EQ(window.canvas->labels().size(), 2u);
    // The label is looked up anew at each use, so no item pointer is kept across a click that may
    // rebuild the labels.
    const auto low_label = [&] {
        for (SpotLabelItem *item : window.canvas->labels())
            if (item->spot().call == QStringLiteral("JA2LOW"))
                return item;
        return static_cast<SpotLabelItem *>(nullptr);
    };
    ASSERT_NE(low_label(), nullptr);
    // Global coordinates catch both kinds of movement: the canvas shifting inside the window and
    // the label shifting inside the canvas.
    const auto on_screen = [&] {
        return window.canvas->viewport()->mapToGlobal(window.canvas->mapFromScene(low_label()->sceneBoundingRect().center()));
    };
    const QPoint before = on_screen();
    const QRect canvas_before = window.canvas->geometry();
    const QPoint at = window.canvas->viewport()->mapFromGlobal(before);
    QTest::mouseClick(window.canvas->viewport(), Qt::LeftButton, {}, at);
    QApplication::processEvents();
    // The short wait lets a delayed layout take effect; without it a map that moves late would
    // pass.
    QTest::qWait(20);
    ASSERT_TRUE(window.detail()->text().contains(QStringLiteral("JA2LOW")));
    EXPECT_EQ(window.canvas->geometry(), canvas_before);
    EXPECT_EQ(on_screen(), before) << "the label moved under the pointer";
    QTest::mouseDClick(window.canvas->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(host.tuned, (std::vector<std::int64_t>{14001000}));

    // A detail longer than the window is cut, not wrapped: the line keeps
    // its height and the tooltip has the whole text.
    const int height = window.detail()->height();
    Spot long_text = spot(QStringLiteral("JA3LONG"), 14002000, 1'800'000'045);
    long_text.comment = QString(400, QLatin1Char('X'));
    // Selecting directly avoids needing a label for this spot. The 400 characters have no spaces
    // and are far wider than the window.
    window.select(long_text);
    QApplication::processEvents();
    EXPECT_EQ(window.detail()->height(), height);
    EXPECT_EQ(window.canvas->geometry(), canvas_before);
    EXPECT_TRUE(window.detail()->text().endsWith(QString(400, QLatin1Char('X'))));
}

TEST_F(WindowBase, TuneSelectTimerAndGeometry)
{
    TestWindow window(host, WindowPlace::RyRadar);
    window.reveal();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(window.timer()->isActive());
    window.canvas->set_rows({spot("JA1ABC", 14080000, 1'800'000'045)}, NOW);
    window.canvas->redraw();
    ASSERT_EQ(window.canvas->labels().size(), 1u);
    const QPoint at = window.canvas->mapFromScene(window.canvas->labels()[0]->boundingRect().center());
    QTest::mouseDClick(window.canvas->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(host.tuned, (std::vector<std::int64_t>{14080000}));
    // The third field, the entity name, is taken from the text itself, so this comparison checks
    // the other fields and the next one checks that the name is present. 1800000000 is 08:00:00
    // UTC, so the stamp 45 s later reads 08:00:45.
    EXPECT_EQ(window.detail()->text(),
              QStringLiteral("14.080000 MHz  JA1ABC  %1  RBN  JA1XYZ-#  08:00:45 UTC\nRTTY 45 BPS CQ")
                  .arg(window.detail()->text().section("  ", 2, 2)));
    EXPECT_FALSE(window.detail()->text().section("  ", 2, 2).isEmpty()) << "entity name of JA1ABC";
    window.close();
    EXPECT_FALSE(window.timer()->isActive());
    // Closing has stored the window's geometry under the key that belongs to this WindowPlace.
    const Json &record = host.config.data["ui"]["ry_radar_window"];
    EXPECT_TRUE(record.contains("w"));
    EXPECT_FALSE(window.isVisible());
}
