/*
 * Draws a smoothed spectrum strip with the MARK, SPACE and centre lines, and turns mouse actions
 * on it into frequency signals. bounds() decides which frequencies are visible, and x_of() and
 * hz_at() both build on it, so painting and hit testing share one scale. The mouse handlers do not
 * change the tones themselves: they emit the wanted values, and the lines move once set_tones() is
 * called. During a drag the view is frozen in view_bounds until the button is released.
 */
#include "modem/ui/spectrum.h"

#include "core/i18n.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

namespace ravelk {

SpectrumWidget::SpectrumWidget(QWidget *parent) : QWidget(parent)
{
    setMinimumHeight(110);
    setMaximumHeight(145);
    // Without tracking, move events arrive only while a button is held, and the open-hand cursor
    // over a handle would not appear.
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
    setToolTip(ravelk::tr("クリックでMARKを移動。MARK／Center／SPACEの線をドラッグすると間隔を保って移動します。"));
    // The strip paints every one of its pixels: what lies under it is not
    // painted again ten times a second.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
}

void SpectrumWidget::set_data(std::span<const float> new_freqs, std::span<const float> new_power)
{
    // The sizes are compared first because std::equal reads freqs for as long as new_freqs runs.
    const bool same_grid = new_freqs.size() == freqs.size() && new_power.size() == power.size() &&
                           std::equal(new_freqs.begin(), new_freqs.end(), freqs.begin());
    // A frame that leaves the curve as it was (a silent input) is not
    // painted again.
    bool changed = !same_grid;
    if (same_grid) {
        for (std::size_t k = 0; k < power.size(); ++k) {
            // Each frame moves a bin 35 % of the way to its new value: from -60, an input of -40
            // gives -39 - 14 = -53. A new grid skips this and takes the values as they are, since
            // old bins no longer line up with new ones.
            const float smoothed = 0.65f * power[k] + 0.35f * new_power[k];
            changed = changed || smoothed != power[k];
            power[k] = smoothed;
        }
    } else {
        power.assign(new_power.begin(), new_power.end());
        freqs.assign(new_freqs.begin(), new_freqs.end());
    }
    if (changed)
        update();
}

void SpectrumWidget::set_tones(double mark, double space)
{
    mark_hz = mark;
    space_hz = space;
    update();
}

void SpectrumWidget::set_width(double value)
{
    // Keeps the view at least 300 Hz wide.
    width_hz = std::max(300.0, value);
    update();
}

void SpectrumWidget::set_gain(double value)
{
    gain_db = value;
    update();
}

// The view is centred between the tones unless a drag has frozen it. With tones 2125 and 2295 and
// a width of 1000 it runs from 1710 to 2710.
std::pair<double, double> SpectrumWidget::bounds() const
{
    if (view_bounds)
        return *view_bounds;
    const double c = (mark_hz + space_hz) / 2.0;
    return {c - width_hz / 2.0, c + width_hz / 2.0};
}

double SpectrumWidget::x_of(double hz) const
{
    const auto [low, high] = bounds();
    return (hz - low) / std::max(1.0, high - low) * width();
}

// Inverse of x_of(). The minimum of 1 avoids a division by zero while the widget has no width.
double SpectrumWidget::hz_at(double x) const
{
    const auto [low, high] = bounds();
    return low + x / std::max(1, width()) * (high - low);
}

// The tone lines can be grabbed within 10 pixels at any height, the centre line only in the top 22
// pixels. Elsewhere near the centre, a press counts as a click on a frequency.
bool SpectrumWidget::near_handle(double x, double y) const
{
    if (std::fabs(x - x_of(mark_hz)) <= 10.0 || std::fabs(x - x_of(space_hz)) <= 10.0)
        return true;
    return y <= 22.0 && std::fabs(x - x_of((mark_hz + space_hz) / 2.0)) <= 10.0;
}

void SpectrumWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const int w = width();
    const int h = height();
    // This fill must cover the whole widget, because WA_OpaquePaintEvent tells Qt not to clear the
    // background first.
    p.fillRect(rect(), QColor(QStringLiteral("#171717")));
    for (int i = 1; i <= 4; ++i) {
        const int y = static_cast<int>(h * i / 5.0);
        p.setPen(QPen(QColor(i == 2 ? QStringLiteral("#b39a50") : QStringLiteral("#3d3d3d")), 1));
        p.drawLine(0, y, w, y);
    }
    const auto [low, high] = bounds();
    if (!freqs.empty() && !power.empty()) {
        // The curve is left out unless at least two bins lie inside the view.
        int inside = 0;
        for (float f : freqs)
            if (f >= low && f <= high)
                ++inside;
        if (inside >= 2) {
            // A span of 80 that moves down as the gain rises: a gain of 20 shows -110 to -30,
            // which lifts the curve.
            const double floor = -90.0 - gain_db;
            const double ceiling = -10.0 - gain_db;
            // Only the stretch of the curve that can reach the strip is
            // stroked: the view is a quarter of the bins or less. The margin
            // keeps every segment and join whose pen reaches a pixel, so the
            // strip looks exactly as with the whole curve.
            const std::size_t count = std::min(freqs.size(), power.size());
            const auto [first, last] = drawn_range(count);
            line_.clear();
            for (std::size_t k = first; k < last; ++k) {
                // At gain 0 a power of -50 gives (-50 + 90) / 80 = 0.5. In a strip 120 high that
                // is y = 120 - 56 - 4 = 60. Values out of range are held 4 pixels from the top or
                // bottom edge.
                const double norm = std::clamp((power[k] - floor) / (ceiling - floor), 0.0, 1.0);
                line_ << QPointF(x_of(freqs[k]), h - norm * (h - 8) - 4);
            }
            p.setPen(QPen(QColor(QStringLiteral("#ffd58a")), 1.5));
            p.drawPolyline(line_);
        }
    }
    const struct {
        double hz;
        const char *colour;
        const char *name;
    } lines[] = {{mark_hz, "#7CFC9A", "MARK"}, {space_hz, "#69C8FF", "SPACE"}};
    for (const auto &line : lines) {
        const int x = static_cast<int>(x_of(line.hz));
        const QColor colour(QString::fromLatin1(line.colour));
        p.setPen(QPen(colour, 2));
        p.drawLine(x, 0, x, h);
        p.drawText(QPoint(x + 4, 16), QString::fromLatin1(line.name));
    }
    const int cx = static_cast<int>(x_of((mark_hz + space_hz) / 2.0));
    p.setPen(QPen(QColor(QStringLiteral("#909090")), 1));
    p.drawLine(cx, 0, cx, 12);
    p.setPen(QColor(QStringLiteral("#bdbdbd")));
    p.drawText(QPoint(8, h - 7), QString::number(static_cast<long long>(low)) + QStringLiteral(" Hz"));
    p.drawText(QPoint(w - 70, h - 7), QString::number(static_cast<long long>(high)) + QStringLiteral(" Hz"));
}

// Returns a half-open range that keeps one point beyond the margin on each side, so the segments
// entering and leaving the strip survive. With points at x = -30, -20 and -5, first stops at the
// one at -20. On the right, in a strip 500 wide, points at 505, 512 and 530 lose only the last.
std::pair<std::size_t, std::size_t> SpectrumWidget::drawn_range(std::size_t count) const
{
    // Bins are in rising frequency. A segment whose both ends lie farther
    // than MARGIN pixels outside the strip cannot touch it (the pen is 1.5 px).
    constexpr double MARGIN = 8.0;
    const double left = -MARGIN;
    const double right = width() + MARGIN;
    std::size_t first = 0;
    while (first + 1 < count && x_of(freqs[first + 1]) < left)
        ++first;
    std::size_t last = count;
    // Stopping at first + 2 leaves at least two points, the minimum for a line.
    while (last > first + 2 && x_of(freqs[last - 2]) > right)
        --last;
    return {first, last};
}

void SpectrumWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPointF pos = event->position();
    if (near_handle(pos.x(), pos.y())) {
        const auto [low, high] = bounds();
        // Freezes the view for the drag. Otherwise each set_tones() would recentre it, and the
        // lines would stand still while the pointer moved.
        view_bounds = std::make_pair(low, high);
        drag = Drag{pos.x(), mark_hz, space_hz, high - low};
        setCursor(Qt::ClosedHandCursor);
    } else {
        emit frequency_clicked(hz_at(pos.x()));
    }
    event->accept();
}

void SpectrumWidget::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF pos = event->position();
    if (drag) {
        // Measured from the press position and the tones at that time, not from the last move, so
        // rounding and clamping do not build up. In a strip 500 wide with a span of 1000, moving
        // 50 pixels shifts both tones by 100 Hz.
        double delta = (pos.x() - drag->press_x) / std::max(1, width()) * drag->span;
        // Limits the shift so the lower tone stays at 100 or above and the upper at 3900 or below:
        // for 2125 and 2295 it may run from -2025 to 1605.
        const double lowest = 100.0 - std::min(drag->mark, drag->space);
        const double highest = 3900.0 - std::max(drag->mark, drag->space);
        // Tones more than 3800 apart would make highest smaller than lowest, which std::clamp does
        // not allow. The inner max then puts the lower tone at 100.
        delta = std::clamp(delta, lowest, std::max(lowest, highest));
        emit tones_dragged(drag->mark + delta, drag->space + delta);
    } else {
        setCursor(near_handle(pos.x(), pos.y()) ? Qt::OpenHandCursor : Qt::CrossCursor);
    }
    event->accept();
}

void SpectrumWidget::mouseReleaseEvent(QMouseEvent *event)
{
    // Remembered before the reset, so the drag and the frozen view are already gone when
    // tones_committed is emitted. Pressing and releasing a handle without moving emits it too.
    const bool was_dragging = drag.has_value();
    drag.reset();
    view_bounds.reset();
    setCursor(Qt::CrossCursor);
    update();
    if (was_dragging)
        emit tones_committed();
    event->accept();
}

} // namespace ravelk
