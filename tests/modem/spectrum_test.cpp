/*
 * Exercises the spectrum strip as a user and a receiver would: clicks and drags go in as mouse
 * events and come out as signals, and spectra go in through set_data and come out as pixels. Most
 * of the arithmetic rests on the fixture's 500 pixel width and the 1000 Hz view around the
 * midpoint of the two tones, which makes one pixel 2 Hz. The later cases compare the widget's own
 * drawing with a plain reference drawing and count its paint events.
 */
#include "modem/ui/spectrum.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPolygonF>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <cmath>
#include <tuple>

using namespace ravelk;

namespace {
// True when one of the pixels (x, y - 1 ... y + 1) is closer to the colour
// than the background: lines are drawn antialiased.
bool drawn_near(const QImage &image, int x, int y, const QColor &colour, const QColor &background)
{
    // Distance is the sum of the three channel differences, so a pixel blended mostly from the
    // line's colour still counts as drawn.
    const auto dist = [](const QColor &a, const QColor &b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    // The row above and the row below are read too, so y must lie at least one row inside the
    // image.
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
        // Waits for the window to be exposed, so the mouse events and paint counts do not race
        // with its first appearance.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
        ASSERT_EQ(widget.width(), 500);
    }
    // Drops the fraction, as a pixel column needs: 2125 Hz lies at 207.5 and gives 207.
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
    // Only the left button reports a frequency, so the count stays at one.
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
    // With the view starting at 1710 Hz, 2125 Hz falls on column 207.
    const int x = x_of(2125);
    // Pressing 4 pixels beside the line still grabs it. The move is measured from the press point,
    // so the offset does not shift the tones: 50 pixels give exactly 100 Hz.
    QTest::mousePress(&widget, Qt::LeftButton, {}, QPoint(x + 4, 80));
    ASSERT_TRUE(widget.drag);
    const auto before = widget.bounds();
    QTest::mouseMove(&widget, QPoint(x + 54, 80));
    ASSERT_EQ(dragged.count(), 1);
    EXPECT_DOUBLE_EQ(dragged[0][0].toDouble(), 2225.0);
    EXPECT_DOUBLE_EQ(dragged[0][1].toDouble(), 2395.0);
    // The owner hands the tones back; the scale stays put until the release.
    widget.set_tones(2225.0, 2395.0);
    // If the view followed the tones during the drag, the pixel under the pointer would mean
    // another frequency after each move and the tones would run away from it.
    EXPECT_EQ(widget.bounds(), before);
    EXPECT_EQ(committed.count(), 0);
    QTest::mouseRelease(&widget, Qt::LeftButton, {}, QPoint(x + 54, 80));
    EXPECT_EQ(committed.count(), 1);
    EXPECT_FALSE(widget.drag);
    // After the release the view centres on the new midpoint, 2310 Hz, and so starts 500 Hz below
    // it.
    EXPECT_DOUBLE_EQ(widget.bounds().first, 1810.0);
    EXPECT_EQ(clicked.count(), 0);
}

TEST_F(SpectrumFixture, DragsAreClampedToTheToneRange)
{
    // The midpoint is 235 Hz, so the view reaches from -265 to 735 Hz, still at 2 Hz per pixel.
    widget.set_tones(150.0, 320.0);
    QSignalSpy dragged(&widget, &SpectrumWidget::tones_dragged);
    // Grab the centre tick at the top and move 100 Hz (50 px) to the left.
    const int centre = x_of(235);
    QTest::mousePress(&widget, Qt::LeftButton, {}, QPoint(centre, 10));
    ASSERT_TRUE(widget.drag);
    QTest::mouseMove(&widget, QPoint(centre - 50, 10));
    ASSERT_EQ(dragged.count(), 1);
    // Unclamped, the tones would be 50 and 220 Hz. The shift is cut to 50 Hz for both, which keeps
    // their 170 Hz spacing.
    EXPECT_DOUBLE_EQ(dragged[0][0].toDouble(), 100.0);
    EXPECT_DOUBLE_EQ(dragged[0][1].toDouble(), 270.0);
    QTest::mouseRelease(&widget, Qt::LeftButton, {}, QPoint(centre - 50, 10));

    widget.set_tones(3700.0, 3870.0);
    const int space = x_of(3870);
    QTest::mousePress(&widget, Qt::LeftButton, {}, QPoint(space, 60));
    // 200 pixels ask for 400 Hz, but the space tone may rise only from 3870 to 3900, so both tones
    // move by 30 Hz.
    QTest::mouseMove(&widget, QPoint(space + 200, 60));
    ASSERT_EQ(dragged.count(), 2);
    EXPECT_DOUBLE_EQ(dragged[1][0].toDouble(), 3730.0);
    EXPECT_DOUBLE_EQ(dragged[1][1].toDouble(), 3900.0);
    QTest::mouseRelease(&widget, Qt::LeftButton, {}, QPoint(space + 200, 60));
}

TEST_F(SpectrumFixture, WidthGainAndSmoothing)
{
    // A width of 100 Hz is raised to 300, giving 150 Hz on either side of the centre at 2210.
    widget.set_width(100);
    EXPECT_EQ(widget.width_hz, 300.0);
    EXPECT_EQ(widget.bounds(), std::make_pair(2060.0, 2360.0));

    // The first spectrum is taken as it is, and the second is blended into it: -60 plus 35 % of 20
    // gives -53, and -20 minus 35 % of 20 gives -27.
    const std::vector<float> grid = {2000, 2100, 2200};
    widget.set_data(grid, std::vector<float>{-60, -40, -20});
    widget.set_data(grid, std::vector<float>{-40, -40, -40});
    EXPECT_FLOAT_EQ(widget.power[0], -53.0f); // 35 % of the way to the new value
    EXPECT_FLOAT_EQ(widget.power[2], -27.0f);
    // One moved bin is enough to make this another grid. Old values then belong to other
    // frequencies, so the new ones replace them without blending.
    const std::vector<float> other_grid = {2000, 2110, 2200};
    widget.set_data(other_grid, std::vector<float>{-10, -10, -10});
    EXPECT_EQ(widget.power, (std::vector<float>{-10, -10, -10}));
    widget.set_data({}, {});
    EXPECT_TRUE(widget.power.empty());
}

TEST_F(SpectrumFixture, PaintsGridTraceAndToneLines)
{
    std::vector<float> freqs, power;
    // 342 bins of about 11.7 Hz end just below 4000 Hz, covering the whole view.
    for (int k = 0; k < 342; ++k) {
        freqs.push_back(static_cast<float>(k * 48000.0 / 4096));
        power.push_back(-60.0f);
    }
    widget.set_data(freqs, power);
    QImage image = widget.grab().toImage();
    const int h = widget.height();
    // Row 70 lies between the grid lines at 48 and 72 and above the trace at 74, so the bare
    // background must show.
    EXPECT_EQ(image.pixelColor(5, h / 2 + 10), QColor(QStringLiteral("#171717")));
    const QColor back(QStringLiteral("#171717"));
    // The second of the four grid lines has its own colour. It lies on row 48, and the next check,
    // on row 62, makes sure the colour is not found elsewhere.
    EXPECT_TRUE(drawn_near(image, 250, static_cast<int>(h * 2 / 5.0), QColor(QStringLiteral("#b39a50")), back));
    EXPECT_FALSE(drawn_near(image, 250, static_cast<int>(h / 2.0) + 2, QColor(QStringLiteral("#b39a50")), back));
    // -60 dB on the 80 dB scale: norm 0.375.
    const int y_trace = static_cast<int>(h - 0.375 * (h - 8) - 4);
    // Column 300 stands clear of the tone lines at 207 and 292, so only the trace can give this
    // colour. Its row is 120 - 42 - 4 = 74.
    EXPECT_TRUE(drawn_near(image, 300, y_trace, QColor(QStringLiteral("#ffd58a")), back));
    const int mark_x = x_of(2125);
    // The tone lines are two pixels wide and fill this column completely, so the exact colour can
    // be asked for.
    EXPECT_EQ(image.pixelColor(mark_x, h - 30), QColor(QStringLiteral("#7CFC9A")));
    // A display gain of +20 dB lifts the same level to norm 0.625.
    widget.set_gain(20);
    image = widget.grab().toImage();
    // The scale now runs from -110 to -30 dB, so -60 dB sits 50 of 80 dB up, on row 46.
    const int y_gain = static_cast<int>(h - 0.625 * (h - 8) - 4);
    EXPECT_TRUE(drawn_near(image, 300, y_gain, QColor(QStringLiteral("#ffd58a")), back));
    EXPECT_FALSE(drawn_near(image, 300, y_trace, QColor(QStringLiteral("#ffd58a")), back));
}

TEST_F(SpectrumFixture, FewerThanTwoBinsInViewDrawNoTrace)
{
    // Of the two bins only 2200 Hz is in view. A line joining them would run along row 18 from the
    // left edge to column 245, which is where the loop looks.
    widget.set_data(std::vector<float>{100, 2200}, std::vector<float>{-20, -20});
    const QImage image = widget.grab().toImage();
    const int h = widget.height();
    const int y = static_cast<int>(h - (70.0 / 80.0) * (h - 8) - 4);
    for (int x = 0; x < widget.width(); x += 7)
        ASSERT_FALSE(drawn_near(image, x, y, QColor(QStringLiteral("#ffd58a")), QColor(QStringLiteral("#171717")))) << x;
}

namespace {

// The strip drawn the plain way: the whole curve stroked, every text laid
// out again. The widget's own drawing must give the same pixels.
QImage plain_drawing(const SpectrumWidget &w, QImage::Format format)
{
    // Takes the format of the grabbed picture, so that colours are stored alike and pixels can be
    // compared for equality.
    QImage image(w.size(), format);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    const int width = w.width();
    const int h = w.height();
    p.fillRect(image.rect(), QColor(QStringLiteral("#171717")));
    // For a height of 120 the lines fall on rows 24, 48, 72 and 96.
    for (int i = 1; i <= 4; ++i) {
        const int y = static_cast<int>(h * i / 5.0);
        p.setPen(QPen(QColor(i == 2 ? QStringLiteral("#b39a50") : QStringLiteral("#3d3d3d")), 1));
        p.drawLine(0, y, width, y);
    }
    const auto [low, high] = w.bounds();
    // Counts only the bins in view, because a single point gives no curve to draw.
    int inside = 0;
    for (float f : w.freqs)
        if (f >= low && f <= high)
            ++inside;
    if (inside >= 2) {
        // The gain moves the ends of the scale, not the data: +20 dB turns -90 to -10 into -110 to
        // -30.
        const double floor = -90.0 - w.gain_db;
        const double ceiling = -10.0 - w.gain_db;
        QPolygonF line;
        // Bins outside the view are included, so the segments crossing the left and right edges
        // get their true slope. The shorter of the two lists sets the end.
        for (std::size_t k = 0; k < std::min(w.freqs.size(), w.power.size()); ++k) {
            const double norm = std::clamp((w.power[k] - floor) / (ceiling - floor), 0.0, 1.0);
            line << QPointF(w.x_of(w.freqs[k]), h - norm * (h - 8) - 4);
        }
        p.setPen(QPen(QColor(QStringLiteral("#ffd58a")), 1.5));
        p.drawPolyline(line);
    }
    // Drawn after the curve, so the tone lines cover it where they cross. Swapping the order would
    // change those pixels.
    for (const auto &[hz, colour, name] : {std::tuple{w.mark_hz, "#7CFC9A", "MARK"}, {w.space_hz, "#69C8FF", "SPACE"}}) {
        const int x = static_cast<int>(w.x_of(hz));
        p.setPen(QPen(QColor(QString::fromLatin1(colour)), 2));
        p.drawLine(x, 0, x, h);
        p.drawText(QPoint(x + 4, 16), QString::fromLatin1(name));
    }
    const int cx = static_cast<int>(w.x_of((w.mark_hz + w.space_hz) / 2.0));
    p.setPen(QPen(QColor(QStringLiteral("#909090")), 1));
    p.drawLine(cx, 0, cx, 12);
    p.setPen(QColor(QStringLiteral("#bdbdbd")));
    // The view's ends are cut to whole hertz, not rounded, and the labels must do the same to
    // match.
    p.drawText(QPoint(8, h - 7), QString::number(static_cast<long long>(low)) + QStringLiteral(" Hz"));
    p.drawText(QPoint(width - 70, h - 7), QString::number(static_cast<long long>(high)) + QStringLiteral(" Hz"));
    return image;
}

// A receiver's spectrum on the engine's grid (11.7 Hz bins up to 4 kHz):
// noise with two tones.
std::pair<std::vector<float>, std::vector<float>> engine_frame(double mark, double space, int seed)
{
    std::vector<float> f, p;
    for (int k = 0; k * 48000.0 / 4096.0 <= 4000.0; ++k) {
        const double hz = k * 48000.0 / 4096.0;
        f.push_back(float(hz));
        // Made from sines instead of random numbers, so a seed gives the same frame each time. The
        // background stays between -93 and -57 dB and the tones between -28 and -22.
        double db = -75.0 + 12.0 * std::sin(k * 0.37 + seed) + 6.0 * std::cos(k * 1.91 + 2 * seed);
        if (std::abs(hz - mark) < 30.0 || std::abs(hz - space) < 30.0)
            db = -25.0 + 3.0 * std::sin(k + seed);
        p.push_back(float(db));
    }
    return {f, p};
}

} // namespace

TEST_F(SpectrumFixture, TheStripLooksAsWhenTheWholeCurveIsDrawn)
{
    struct Case {
        const char *what;
        double mark, space, width, gain;
        int strip_width;
    };
    // The views are chosen for their edges: the third starts at -215 Hz and the fourth ends at
    // 4285 Hz, past the last bin, so the curve has to stop inside the strip.
    const Case cases[] = {
        {"the default view", 2125, 2295, 1000, 0, 500},
        {"a wide view", 1275, 1445, 3000, 10, 640},
        {"the view starts below 0 Hz", 200, 370, 1000, -20, 500},
        {"the view ends above the last bin", 3700, 3870, 1000, 30, 360},
        {"a narrow view", 2125, 2295, 300, 0, 900},
    };
    for (const Case &c : cases) {
        widget.resize(c.strip_width, 120);
        widget.set_width(c.width);
        widget.set_gain(c.gain);
        widget.set_tones(c.mark, c.space);
        // Clears the smoothed spectrum, which would otherwise carry over from the previous case on
        // the same grid.
        widget.set_data({}, {});
        // Several different frames leave a blended spectrum in the widget. The reference reads
        // that same stored spectrum, so only the drawing is compared.
        for (int seed = 0; seed < 3; ++seed) {
            const auto [f, p] = engine_frame(c.mark, c.space, seed);
            widget.set_data(f, p);
        }
        const QImage drawn = widget.grab().toImage();
        const QImage plain = plain_drawing(widget, drawn.format());
        int differing = 0;
        // Each comparison adds 0 or 1. No pixel may differ, so a shortcut in the widget's drawing
        // must be exact.
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                differing += drawn.pixel(x, y) != plain.pixel(x, y);
        EXPECT_EQ(differing, 0) << c.what;
    }
}

TEST_F(SpectrumFixture, AnUnchangingInputIsNotPaintedAgain)
{
    // Sees the widget's events before the widget does, and returns false so that they are still
    // delivered and the painting really happens.
    struct Paints : QObject {
        int count = 0;
        bool eventFilter(QObject *, QEvent *e) override
        {
            count += e->type() == QEvent::Paint;
            return false;
        }
    } paints;
    widget.installEventFilter(&paints);
    // A silent input: every bin at the floor of the engine's scale.
    const auto [f, loud] = engine_frame(2125, 2295, 0);
    const std::vector<float> silent(f.size(), -180.0f);
    // These rounds use up the paints caused by opening the window and by the new input before
    // counting starts.
    for (int i = 0; i < 40; ++i) {
        widget.set_data(f, silent);
        QApplication::processEvents();
    }
    paints.count = 0;
    for (int i = 0; i < 10; ++i) {
        widget.set_data(f, silent);
        // Events are handled after each spectrum. Otherwise Qt could merge several requested
        // updates into one paint and the count would say little.
        QApplication::processEvents();
    }
    EXPECT_EQ(paints.count, 0);
    // A signal comes up: painted at once.
    widget.set_data(f, loud);
    QApplication::processEvents();
    EXPECT_EQ(paints.count, 1);
    widget.set_tones(2000, 2170);
    QApplication::processEvents();
    EXPECT_EQ(paints.count, 2) << "new tones are painted even on an unchanged input";
}
