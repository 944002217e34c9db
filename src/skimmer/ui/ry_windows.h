#pragma once
// The band-map canvas and the window base shared by the two band-map tools
// (the spot radar and the skimmer window).
//
// BandCanvas draws one band as a vertical frequency scale in a graphics
// scene with one label item per station; the items report clicks, and the
// canvas turns them into `selected` (a click) and `tune` (a double-click).
// RYWindow is the common dialog: JA filter and mode-link checkboxes,
// placement, spot details and a timer that runs only while it is shown.
// The windows reach the operating window only through RYHost.
#include "skimmer/band_map.h"

#include <QDialog>
#include <QGraphicsObject>
#include <QGraphicsView>
#include <cstdint>
#include <initializer_list>
#include <vector>

class QCheckBox;
class QLabel;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace ravelk {
class ConfigStore;
class FlowLayout;
enum class WindowPlace;
}

namespace ravelk::ry {

class RYWindow;

// What the band-map windows need of the operating window.
class RYHost {
public:
    virtual ~RYHost() = default;
    // The operating window (font, style, icon, placement, status bar).
    virtual QWidget *main_widget() = 0;
    virtual ConfigStore &store() = 0;
    // Asks the operating window to tune the radio to hz.
    virtual void ry_tune(std::int64_t hz) = 0;
    virtual void show_status(const QString &text, int timeout_ms) = 0;
    // The band-map windows that exist (at most the radar and the skimmer).
    virtual std::vector<RYWindow *> ry_windows() = 0;
};

// One station label of a band map.
class SpotLabelItem : public QGraphicsObject {
    Q_OBJECT
public:
    SpotLabelItem(const Spot &spot, const QString &text, const QColor &color, const QRectF &box);
    QRectF boundingRect() const override { return box_; }
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;
    const Spot &spot() const { return spot_; }
    const QString &text() const { return text_; }

signals:
    void spot_clicked(const ravelk::ry::Spot &spot);
    void spot_double_clicked(const ravelk::ry::Spot &spot);

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent *event) override;

private:
    Spot spot_;
    QString text_;
    QColor color_;
    QRectF box_;
};

class BandCanvas : public QGraphicsView {
    Q_OBJECT
public:
    explicit BandCanvas(std::optional<double> band = 14.0, QWidget *parent = nullptr);

    std::optional<double> band() const { return map_.band; }
    void set_band(std::optional<double> band);
    const QString &message() const { return map_.message; }
    void set_message(const QString &message);
    // Fixed (low Hz, high Hz), or none to follow the band and the spots.
    void set_range(std::optional<std::pair<double, double>> range);
    void set_spectrum(std::optional<BandSpectrum> spectrum);
    void set_skimmer(bool skimmer) { map_.skimmer = skimmer; }
    // Shows the spots coloured by their age at `now` (seconds since the epoch).
    void set_rows(const std::vector<Spot> &spots, double now);
    void set_rows(const std::vector<Spot> &spots);
    const std::vector<BandMapRow> &rows() const { return map_.rows(); }
    std::pair<double, double> limits() const { return map_.limits(); }
    double y_for(double hz) const;
    const BandMap &map() const { return map_; }
    // The label items of the last drawing, in frequency order.
    std::vector<SpotLabelItem *> labels() const;
    // Redraws the scene now (also done on every change and resize).
    void redraw();

signals:
    void tune(qint64 hz);
    void selected(const ravelk::ry::Spot &spot);
    void manual(double hz);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    BandMap map_;
    bool stale_ = true;
    std::vector<SpotLabelItem *> labels_;
};

// A vertical scroll area around the canvas: the canvas takes the area's
// width and scrolls when its rows need more height.
QScrollArea *scroll_canvas(BandCanvas *canvas);

class RYWindow : public QDialog {
    Q_OBJECT
public:
    RYWindow(RYHost &host, const QString &title, WindowPlace place);

    RYHost &host() { return host_; }
    // Where the window's geometry record is kept.
    WindowPlace place() const { return place_; }

    // "JA-BAND ONLY", bound to ui.<key>.
    QCheckBox *ja_checkbox(const QString &key);
    // The mode-link box bound to ui.ry_mode_link; kept as mode_link().
    QCheckBox *mode_checkbox();
    QCheckBox *mode_link() const { return mode_link_; }
    // The window's top row: the buttons, then the check boxes, kept to the
    // left; the check boxes go to a second line when the window is too
    // narrow for one.
    QWidget *control_row(std::initializer_list<QWidget *> buttons, std::initializer_list<QWidget *> checks);
    QWidget *control_row_widget() const { return control_row_; }
    void reveal();
    // Connects the canvas's tune to the host and its selected to select().
    void hook(BandCanvas *canvas);
    void select(const Spot &spot);
    QLabel *detail() const { return detail_; }
    QLabel *explanation() const { return explanation_; }
    QTimer *timer() const { return timer_; }

    // Called by the base after the JA filter changed, then refresh().
    virtual void layout_bands() {}
    // Called after the JA filter changed (the skimmer passes it to its worker).
    virtual void ja_filter_changed(bool) {}
    virtual void refresh() = 0;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    // The subclass's timer, started while the window is shown.
    void set_timer(QTimer *timer) { timer_ = timer; }

    QVBoxLayout *root = nullptr;

private:
    void mode_toggled(bool on);
    RYHost &host_;
    WindowPlace place_;
    QLabel *explanation_ = nullptr;
    QLabel *detail_ = nullptr;
    QCheckBox *mode_link_ = nullptr;
    QTimer *timer_ = nullptr;
    QWidget *control_row_ = nullptr;
    FlowLayout *control_flow_ = nullptr;
    void reflow_controls();
};

} // namespace ravelk::ry
