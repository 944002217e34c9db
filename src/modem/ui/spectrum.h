#pragma once
// Receive spectrum strip with MARK and SPACE lines. It only reports clicks
// and drags; its owner decides the tones and hands them back with set_tones.
#include "core/station_settings.h"

#include <QPolygonF>
#include <QWidget>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace ravelk {

class SpectrumWidget : public QWidget {
    Q_OBJECT
public:
    struct Drag {
        double press_x;
        double mark;
        double space;
        double span;
    };

    explicit SpectrumWidget(QWidget *parent = nullptr);

    void set_data(std::span<const float> freqs, std::span<const float> power);
    void set_tones(double mark, double space);
    void set_width(double width_hz);
    void set_gain(double value);

    // The view's (low Hz, high Hz): frozen during a drag, else around the tones.
    std::pair<double, double> bounds() const;
    double x_of(double hz) const;
    double hz_at(double x) const;

    std::vector<float> freqs;
    std::vector<float> power;
    double mark_hz = tones::DEFAULT_MARK_HZ;
    double space_hz = tones::DEFAULT_SPACE_HZ;
    double width_hz = 1000.0;
    double gain_db = 0.0;
    std::optional<Drag> drag;
    std::optional<std::pair<double, double>> view_bounds;

signals:
    void frequency_clicked(double hz);
    void tones_dragged(double mark, double space);
    void tones_committed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool near_handle(double x, double y) const;
    // The bins [first, last) whose curve can reach the strip.
    std::pair<std::size_t, std::size_t> drawn_range(std::size_t count) const;

    QPolygonF line_; // the curve's points, kept between frames
};

} // namespace ravelk
