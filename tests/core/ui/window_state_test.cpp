/*
 * Checks how a saved window rectangle becomes the place where a window opens, and how an open
 * window becomes a record again. Plain calculations come first: tables of records, screen areas
 * and margins go through fitted_rect, tool_rect and valid_record without any window. The later
 * tests drive real Qt widgets through restore_window, save_window and place_tool_window, and
 * derive their expected rectangles from the screens and frames Qt reports. The TwoScreens tests
 * need at least two screens and are skipped otherwise.
 */
#include "core/ui/window_state.h"
#include "support/test_support.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <gtest/gtest.h>

using namespace ravelk;
using namespace ravelk::window_state;

namespace {

// The fields are taken as Json, not int, so that a row can put a fraction, a bool, a text or null
// where a number belongs. "maximized" starts out false; a test that needs another value overwrites
// it.
Json record(const Json &x, const Json &y, const Json &w, const Json &h)
{
    return Json{{"x", x}, {"y", y}, {"w", w}, {"h", h}, {"maximized", false}};
}

// A 1920×1040 primary screen (task bar below) and a 1280×1024 screen to its right.
const QList<QRect> TWO = {QRect(0, 0, 1920, 1040), QRect(1920, 0, 1280, 1024)};

// The default size is 1280×800, centred: on the 1920×1040 primary that gives x = (1920 − 1280) / 2
// = 320 and y = (1040 − 800) / 2 = 120. One unusable field discards the whole record, so those
// rows expect this same rectangle.
TEST(FittedRect, Cases)
{
    struct Case {
        const char *what;
        Json saved;
        QList<QRect> areas;
        bool reset;
        // In QMargins order: left, top, right, bottom. With {8, 32, 8, 8} a 1280×800 screen leaves
        // 1264×760 starting at (8, 32), because the expected rectangles are client areas, without
        // the frame.
        QMargins margins;
        QRect expected;
    };
    // The straddling rows turn on the overlapped area. At x 1800 a width of 800 has 120 columns on
    // the primary and 680 on the second screen, so x moves to 1920. At x 1500 it is 420 against
    // 380, so the primary wins and x becomes 1920 − 800 = 1120. At x 1820 a width of 200 splits
    // 100 to 100, and the order of the list decides.
    const Case cases[] = {
        {"nothing saved: default size centred on the primary", nullptr, TWO, false, {}, {320, 120, 1280, 800}},
        {"nothing saved, small screen: usable area", nullptr, {QRect(0, 0, 1024, 700)}, false, {},
         {0, 0, 1024, 700}},
        {"saved wholly on the primary stays", record(100, 50, 900, 600), TWO, false, {}, {100, 50, 900, 600}},
        {"saved on the second screen stays there", record(2000, 100, 800, 600), TWO, false, {},
         {2000, 100, 800, 600}},
        {"monitor gone: size kept, centred on the primary", record(5000, 3000, 900, 600), TWO, false, {},
         {510, 220, 900, 600}},
        {"monitor gone, too large: capped to the primary", record(-9000, 0, 3000, 2000), TWO, false, {},
         {0, 0, 1920, 1040}},
        {"straddling: larger overlap on the second, moved inside it", record(1800, 100, 800, 600), TWO, false, {},
         {1920, 100, 800, 600}},
        {"straddling: larger overlap on the primary, moved inside it", record(1500, 100, 800, 600), TWO, false, {},
         {1120, 100, 800, 600}},
        {"hanging below: pulled up", record(100, 900, 800, 600), TWO, false, {}, {100, 440, 800, 600}},
        {"hanging above-left: pulled in", record(-100, -50, 800, 600), TWO, false, {}, {0, 0, 800, 600}},
        {"w 0 is missing", record(100, 50, 0, 600), TWO, false, {}, {320, 120, 1280, 800}},
        {"x 10.5 is missing", record(10.5, 50, 900, 600), TWO, false, {}, {320, 120, 1280, 800}},
        {"x 10.0 (a fraction kind) is missing", record(10.0, 50, 900, 600), TWO, false, {}, {320, 120, 1280, 800}},
        {"true is no number", record(true, 50, 900, 600), TWO, false, {}, {320, 120, 1280, 800}},
        {"text is no number", record("100", 50, 900, 600), TWO, false, {}, {320, 120, 1280, 800}},
        {"w 100000 is too large", record(0, 0, 100000, 600), TWO, false, {}, {320, 120, 1280, 800}},
        {"x 1000000 is too far", record(1000000, 0, 900, 600), TWO, false, {}, {320, 120, 1280, 800}},
        {"huge unsigned is too far", record(Json(std::uint64_t(1) << 63), 0, 900, 600), TWO, false, {},
         {320, 120, 1280, 800}},
        {"key missing", Json{{"x", 1}, {"y", 2}, {"w", 900}}, TWO, false, {}, {320, 120, 1280, 800}},
        {"not an object", Json::array({1, 2, 900, 600}), TWO, false, {}, {320, 120, 1280, 800}},
        {"reset ignores the record", record(100, 50, 900, 600), TWO, true, {}, {320, 120, 1280, 800}},
        {"frame margins shrink the usable area", record(0, 0, 900, 600), TWO, false, {8, 32, 8, 8},
         {8, 32, 900, 600}},
        {"frame margins cap the size", nullptr, {QRect(0, 0, 1280, 800)}, false, {8, 32, 8, 8},
         {8, 32, 1264, 760}},
        {"primary at an offset", nullptr, {QRect(-1280, 200, 1280, 1024)}, false, {}, {-1280, 312, 1280, 800}},
        {"equal overlap: first area wins", record(1820, 0, 200, 200), TWO, false, {}, {1720, 0, 200, 200}},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and c.what names the
    // row that failed.
    for (const Case &c : cases)
        EXPECT_EQ(fitted_rect(c.saved, c.areas, c.reset, c.margins), c.expected) << c.what;
}

// A saved rectangle counts only if it lies wholly in the area and reaches the minimum size;
// otherwise the tool goes beside the main window.
TEST(ToolRect, Cases)
{
    const QRect area(0, 0, 1920, 1040);
    // A saved 420×470 is smaller than the default but above the minimum, so it is kept, while 399
    // wide or 449 high is refused by one pixel.
    const QSize def(480, 630), min(400, 450);
    const QRect main(100, 100, 800, 600); // right() 899, left 100
    struct Case {
        const char *what;
        QRect main;
        Json saved;
        QRect expected;
    };
    // The default x is right() + 12, here 899 + 12 = 911. When that side lacks room, the left is
    // tried: 1000 − 12 − 480 = 508. When neither fits, the tool is centred on the main window's
    // right edge, 1599 − 240 = 1359, and held back at 1920 − 480 = 1440 where it would pass the
    // area's edge.
    const Case cases[] = {
        {"nothing saved: right of the main window", main, nullptr, {911, 100, 480, 630}},
        {"saved and usable: exactly that", main, record(50, 60, 420, 470), {50, 60, 420, 470}},
        {"saved larger than default is kept", main, record(0, 0, 1920, 1040), {0, 0, 1920, 1040}},
        {"saved below the minimum width", main, record(50, 60, 399, 470), {911, 100, 480, 630}},
        {"saved below the minimum height", main, record(50, 60, 420, 449), {911, 100, 480, 630}},
        {"saved one pixel beyond the right edge", main, record(1441, 0, 480, 630), {911, 100, 480, 630}},
        {"saved touching the right edge is inside", main, record(1440, 0, 480, 630), {1440, 0, 480, 630}},
        {"saved one pixel beyond the bottom", main, record(0, 411, 480, 630), {911, 100, 480, 630}},
        {"saved fractional", main, record(50.5, 60, 420, 470), {911, 100, 480, 630}},
        {"no room right: left of the main window", QRect(1000, 50, 800, 600), nullptr, {508, 50, 480, 630}},
        {"main fills the screen: overlaps its right part", QRect(0, 0, 1920, 1040), nullptr,
         {1440, 0, 480, 630}},
        {"main wide in the middle: centred on its right edge", QRect(300, 0, 1400, 1040), nullptr,
         {1440, 0, 480, 630}},
        {"main narrow, no room either side", QRect(400, 0, 1200, 900), nullptr, {1359, 0, 480, 630}},
        {"main low on the screen: pulled up", QRect(0, 900, 800, 100), nullptr, {811, 410, 480, 630}},
        {"main above the area: top of the area", QRect(0, -300, 800, 100), nullptr, {811, 0, 480, 630}},
        {"main off to the left", QRect(-900, 100, 800, 600), nullptr, {-89, 100, 480, 630}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tool_rect(c.main, area, def, min, c.saved), c.expected) << c.what;

    // The default below the minimum: the minimum; both capped to the area.
    EXPECT_EQ(tool_rect(main, area, QSize(100, 100), min, nullptr).size(), min);
    // This area is smaller than both the default and the minimum, so the minimum gives way and the
    // tool fills the area.
    EXPECT_EQ(tool_rect(QRect(0, 0, 300, 200), QRect(0, 0, 300, 200), def, min, nullptr),
              QRect(0, 0, 300, 200));
}

// Pins the limits from both sides: a position must stay below 1000000 in magnitude, and a size
// must be at least 1.
TEST(ValidRecord, Cases)
{
    EXPECT_TRUE(valid_record(record(-999999, 999999, 99999, 1)));
    EXPECT_FALSE(valid_record(record(-1000000, 0, 100, 100)));
    EXPECT_FALSE(valid_record(record(0, 0, -5, 100)));
    EXPECT_FALSE(valid_record(record(0, 0, 100, nullptr)));
    // A null value is answered with false, so callers can pass an absent record without testing
    // for it first.
    EXPECT_FALSE(valid_record(Json()));
}

// Before the window manager has framed a window its frame is unknown: the
// placement assumes a usual frame where one will come, so that a window
// saved larger than the screen keeps its title bar on the screen.
TEST(ExpectedFrame, AssumedUntilTheWindowIsFramed)
{
    QMainWindow window;
    EXPECT_EQ(expected_frame_margins(&window, QStringLiteral("offscreen")), QMargins());
    // The platform name is an argument, so the framed case can be checked while the tests
    // themselves run on another platform.
    const QMargins assumed = expected_frame_margins(&window, QStringLiteral("xcb"));
    // Lower bounds only: the exact assumed frame may change as long as it leaves room for a title
    // bar and a border.
    EXPECT_GE(assumed.top(), 24);
    EXPECT_GE(assumed.left(), 1);
    const QRect screen(0, 0, 1600, 1000);
    // 2400×1350 exceeds the 1600×1000 screen, so the size must be capped. fitted_rect returns the
    // client area; adding the same margins back gives the frame, which is what has to fit.
    const QRect client = fitted_rect(record(0, 0, 2400, 1350), {screen}, false, assumed);
    const QRect frame = client.marginsAdded(assumed);
    EXPECT_TRUE(screen.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    EXPECT_EQ(frame.topLeft(), screen.topLeft());
}

// On the offscreen platform with two screens (see CMakeLists.txt): the
// wrappers read the real screens.
class TwoScreens : public ::testing::Test {
protected:
    // A skip in SetUp also keeps the test body from running, which matters because second()
    // indexes the screen list without checking its length.
    void SetUp() override
    {
        if (QGuiApplication::screens().size() < 2)
            GTEST_SKIP() << "needs the two-screen offscreen layout (ctest core_two_screens)";
    }
    QRect primary() const { return QGuiApplication::primaryScreen()->availableGeometry(); }
    QRect second() const { return QGuiApplication::screens().at(1)->availableGeometry(); }
};

TEST_F(TwoScreens, RestoreWindowFitsIntoTheMostOverlappedScreen)
{
    QMainWindow window;
    // The rectangle has 100 columns left of this screen and 700 on it, so the second screen is the
    // one chosen.
    const QRect s = second();
    // Mostly on the second screen, hanging beyond its bottom.
    restore_window(&window, record(s.left() - 100, s.bottom() - 200, 800, 600), false);
    const QMargins m = frame_margins(&window);
    const QRect usable = s.marginsRemoved(m);
    // QRect::bottom() is the last row inside, hence the + 1: with a bottom of 1023, a height of
    // 600 starts at 424 and covers 424 to 1023.
    EXPECT_EQ(window.geometry(), QRect(usable.left(), usable.bottom() - 600 + 1, 800, 600));

    restore_window(&window, nullptr, false);
    // With no record the window returns to the primary. The expected size is the uncapped default,
    // so this check needs at least 1280×800 there after the margins.
    const QRect p = primary().marginsRemoved(m);
    EXPECT_EQ(window.geometry(),
              QRect(p.left() + (p.width() - 1280) / 2, p.top() + (p.height() - 800) / 2, 1280, 800));
}

TEST_F(TwoScreens, MaximisedRecordShowsMaximisedUnlessReset)
{
    Json saved = record(100, 100, 800, 600);
    saved["maximized"] = true;
    {
        QMainWindow window;
        restore_window(&window, saved, false);
        EXPECT_TRUE(window.isMaximized());
        // Saving while maximised must still yield the normal rectangle. Were the screen-filling
        // size stored, the window would have no smaller size to return to in the next session.
        const Json back = save_window(&window);
        EXPECT_EQ(back["maximized"], true);
        EXPECT_EQ(back["w"], 800);
        EXPECT_EQ(back["h"], 600);
        EXPECT_EQ(back["x"], 100);
    }
    {
        QMainWindow window;
        // Reset drops the maximised flag along with the rectangle, so a window that opened badly
        // gets a plain default start.
        restore_window(&window, saved, true);
        EXPECT_FALSE(window.isMaximized());
        EXPECT_EQ(window.geometry().size(), QSize(1280, 800).boundedTo(primary().size()));
    }
    {
        QMainWindow window;
        saved["maximized"] = 1; // only exactly true counts
        restore_window(&window, saved, false);
        EXPECT_FALSE(window.isMaximized());
    }
}

TEST_F(TwoScreens, SaveWindowRecordsTheNormalGeometry)
{
    QMainWindow window;
    window.setGeometry(200, 150, 900, 700);
    window.show();
    ASSERT_TRUE(test::wait_until([&] { return window.isVisible(); }));
    Json r = save_window(&window);
    // Comparing the whole object also catches an additional key, which checks of single fields
    // would miss.
    EXPECT_EQ(r, (Json{{"x", 200}, {"y", 150}, {"w", 900}, {"h", 700}, {"maximized", false}}));
    window.showMinimized();
    // Minimising must change neither the recorded size nor the maximised flag.
    r = save_window(&window);
    EXPECT_EQ(r["w"], 900);
    EXPECT_EQ(r["maximized"], false);
}

TEST_F(TwoScreens, ToolWindowOpensOnTheMainWindowsScreen)
{
    QMainWindow main;
    const QRect s = second();
    main.setGeometry(s.left() + 10, s.top() + 40, 600, 500);
    main.show();
    // The tool is placed on the screen the main window reports, so the move to the second screen
    // must have taken effect before placing.
    ASSERT_TRUE(test::wait_until([&] { return main.screen() == QGuiApplication::screens().at(1); }));
    QWidget tool;
    place_tool_window(&tool, &main, QSize(480, 630), QSize(400, 450));
    const QRect frame = main.frameGeometry();
    // Measured from the frame, not the client area, so the tool clears the main window's border;
    // its top follows the frame but never rises above the screen.
    EXPECT_EQ(tool.geometry(), QRect(frame.right() + 12, std::max(s.top(), frame.top()), 480, 630));

    // A saved rectangle on the primary screen is not on the main window's screen.
    QWidget other;
    place_tool_window(&other, &main, QSize(480, 630), QSize(400, 450), record(10, 10, 480, 630));
    // The refused record must lead to the same default place that the first tool got without a
    // record.
    EXPECT_EQ(other.geometry(), tool.geometry());
    // One on the main window's screen is taken as it is.
    place_tool_window(&other, &main, QSize(480, 630), QSize(400, 450), record(s.left() + 5, 5, 500, 460));
    EXPECT_EQ(other.geometry(), QRect(s.left() + 5, 5, 500, 460));
}

TEST(IndependentToolWindow, CopiesLookFromTheMainWindow)
{
    QMainWindow main;
    QFont font = main.font();
    // A size set explicitly on the main window, so that finding it on the tool points to a copy.
    font.setPointSize(17);
    main.setFont(font);
    main.setStyleSheet(QStringLiteral("QLabel { color: red; }"));
    QWidget tool;
    // Made modal beforehand so that the check below proves the modality is reset and not merely
    // left at its default.
    tool.setWindowModality(Qt::ApplicationModal);
    independent_tool_window(&tool, &main);
    EXPECT_EQ(tool.windowModality(), Qt::NonModal);
    EXPECT_EQ(tool.font().pointSize(), 17);
    EXPECT_EQ(tool.styleSheet(), main.styleSheet());
    // Without a parent the tool inherits neither font nor style sheet, which is why both are
    // copied. It also means that destroying the main window does not delete the tool; its owner
    // must do that.
    EXPECT_EQ(tool.parentWidget(), nullptr);
}

} // namespace
