#include "modem/ui/spectrum.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace ravelk;

namespace {
// True when one of the pixels (x, y - 1 ... y + 1) is closer to the colour
// than the background: lines are drawn antialiased.
bool drawn_near(const QImage &image, int x, int y, const QColor &colour, const QColor &background)
{
    const auto dist = [](const QColor &a, const QColor &b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    for (int dy = -1; dy <= 1; ++dy) {
        const QColor c = image.pixelColor(x, y + dy);
        if (dist(c, colour) < dist(c, background))
            return true;
    }
    return false;
}

struct SpectrumFixture : ::testing::Test {
    SpectrumWidget widget;
    void SetUp() override
    {
        widget.resize(500, 120);
        widget.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
        ASSERT_EQ(widget.width(), 500);
    }
    int x_of(double hz) const { return static_cast<int>(widget.x_of(hz)); }
};
} // namespace

TEST_F(SpectrumFixture, ClicksAwayFromTheLinesReportTheFrequency)
{
    QSignalSpy clicked(&widget, &SpectrumWidget::frequency_clicked);
    QSignalSpy committed(&widget, &SpectrumWidget::tones_committed);
    QTest::mouseClick(&widget, Qt::LeftButton, {}, QPoint(0, 60));
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_DOUBLE_EQ(clicked[0][0].toDouble(), 1710.0); // the low bound of the view
    QTest::mouseClick(&widget, Qt::RightButton, {}, QPoint(100, 60));
    EXPECT_EQ(clicked.count(), 1);
    // Near the centre tick but below its top 22 px: a click, not a grab.
    const int centre = x_of(2210);
    QTest::mouseClick(&widget, Qt::LeftButton, {}, QPoint(centre + 3, 60));
    EXPECT_EQ(clicked.count(), 2);
    EXPECT_FALSE(widget.drag);
    EXPECT_EQ(committed.count(), 0); // a release without a drag commits nothing
}

TEST_F(SpectrumFixture, DraggingALineMovesBothTonesWithAFrozenScale)
{
    QSignalSpy dragged(&widget, &SpectrumWidget::tones_dragged);
    QSignalSpy committed(&widget, &SpectrumWidget::tones_committed);
    QSignalSpy clicked(&widget, &SpectrumWidget::frequency_clicked);
    const int x = x_of(2125);
    QTest::mousePress(&widget, Qt::LeftButton, {}, QPoint(x + 4, 80));
    ASSERT_TRUE(widget.drag);
    const auto before = widget.bounds();
    QTest::mouseMove(&widget, QPoint(x + 54, 80));
    ASSERT_EQ(dragged.count(), 1);
    EXPECT_DOUBLE_EQ(dragged[0][0].toDouble(), 2225.0);
    EXPECT_DOUBLE_EQ(dragged[0][1].toDouble(), 2395.0);
    // The owner hands the tones back; the scale stays put until the release.
    widget.set_tones(2225.0, 2395.0);
    EXPECT_EQ(widget.bounds(), before);
    EXPECT_EQ(committed.count(), 0);
    QTest::mouseRelease(&widget, Qt::LeftButton, {}, QPoint(x + 54, 80));
    EXPECT_EQ(committed.count(), 1);
    EXPECT_FALSE(widget.drag);
    EXPECT_DOUBLE_EQ(widget.bounds().first, 1810.0);
    EXPECT_EQ(clicked.count(), 0);
}

TEST_F(SpectrumFixture, DragsAreClampedToTheToneRange)
{
    widget.set_tones(150.0, 320.0);
    QSignalSpy dragged(&widget, &SpectrumWidget::tones_dragged);
    // Grab the centre tick at the top and move 100 Hz (50 px) to the left.
    const int centre = x_of(235);
    QTest::mousePress(&widget, Qt::LeftButton, {}, QPoint(centre, 10));
    ASSERT_TRUE(widget.drag);
    QTest::mouseMove(&widget, QPoint(centre - 50, 10));
    ASSERT_EQ(dragged.count(), 1);
    EXPECT_DOUBLE_EQ(dragged[0][0].toDouble(), 100.0);
    EXPECT_DOUBLE_EQ(dragged[0][1].toDouble(), 270.0);
    QTest::mouseRelease(&widget, Qt::LeftButton, {}, QPoint(centre - 50, 10));

    widget.set_tones(3700.0, 3870.0);
    const int space = x_of(3870);
    QTest::mousePress(&widget, Qt::LeftButton, {}, QPoint(space, 60));
    QTest::mouseMove(&widget, QPoint(space + 200, 60));
    ASSERT_EQ(dragged.count(), 2);
    EXPECT_DOUBLE_EQ(dragged[1][0].toDouble(), 3730.0);
    EXPECT_DOUBLE_EQ(dragged[1][1].toDouble(), 3900.0);
    QTest::mouseRelease(&widget, Qt::LeftButton, {}, QPoint(space + 200, 60));
}

TEST_F(SpectrumFixture, WidthGainAndSmoothing)
{
    widget.set_width(100);
    EXPECT_EQ(widget.width_hz, 300.0);
    EXPECT_EQ(widget.bounds(), std::make_pair(2060.0, 2360.0));

    const std::vector<float> grid = {2000, 2100, 2200};
    widget.set_data(grid, std::vector<float>{-60, -40, -20});
    widget.set_data(grid, std::vector<float>{-40, -40, -40});
    EXPECT_FLOAT_EQ(widget.power[0], -53.0f); // 35 % of the way to the new value
    EXPECT_FLOAT_EQ(widget.power[2], -27.0f);
    const std::vector<float> other_grid = {2000, 2110, 2200};
    widget.set_data(other_grid, std::vector<float>{-10, -10, -10});
    EXPECT_EQ(widget.power, (std::vector<float>{-10, -10, -10}));
    widget.set_data({}, {});
    EXPECT_TRUE(widget.power.empty());
}

TEST_F(SpectrumFixture, PaintsGridTraceAndToneLines)
{
    std::vector<float> freqs, power;
    for (int k = 0; k < 342; ++k) {
        freqs.push_back(static_cast<float>(k * 48000.0 / 4096));
        power.push_back(-60.0f);
    }
    widget.set_data(freqs, power);
    QImage image = widget.grab().toImage();
    const int h = widget.height();
    EXPECT_EQ(image.pixelColor(5, h / 2 + 10), QColor(QStringLiteral("#171717")));
    const QColor back(QStringLiteral("#171717"));
    EXPECT_TRUE(drawn_near(image, 250, static_cast<int>(h * 2 / 5.0), QColor(QStringLiteral("#b39a50")), back));
    EXPECT_FALSE(drawn_near(image, 250, static_cast<int>(h / 2.0) + 2, QColor(QStringLiteral("#b39a50")), back));
    // -60 dB on the 80 dB scale: norm 0.375.
    const int y_trace = static_cast<int>(h - 0.375 * (h - 8) - 4);
    EXPECT_TRUE(drawn_near(image, 300, y_trace, QColor(QStringLiteral("#ffd58a")), back));
    const int mark_x = x_of(2125);
    EXPECT_EQ(image.pixelColor(mark_x, h - 30), QColor(QStringLiteral("#7CFC9A")));
    // A display gain of +20 dB lifts the same level to norm 0.625.
    widget.set_gain(20);
    image = widget.grab().toImage();
    const int y_gain = static_cast<int>(h - 0.625 * (h - 8) - 4);
    EXPECT_TRUE(drawn_near(image, 300, y_gain, QColor(QStringLiteral("#ffd58a")), back));
    EXPECT_FALSE(drawn_near(image, 300, y_trace, QColor(QStringLiteral("#ffd58a")), back));
}

TEST_F(SpectrumFixture, FewerThanTwoBinsInViewDrawNoTrace)
{
    widget.set_data(std::vector<float>{100, 2200}, std::vector<float>{-20, -20});
    const QImage image = widget.grab().toImage();
    const int h = widget.height();
    const int y = static_cast<int>(h - (70.0 / 80.0) * (h - 8) - 4);
    for (int x = 0; x < widget.width(); x += 7)
        ASSERT_FALSE(drawn_near(image, x, y, QColor(QStringLiteral("#ffd58a")), QColor(QStringLiteral("#171717")))) << x;
}
