/*
 * Draws spots on vertical band maps and provides the window base that the spot tools share.
 * Setters of BandCanvas put their data into map_ and call redraw, which rebuilds the whole scene
 * from it, including one clickable item per spot. Clicks travel back as signals: an item tells its
 * canvas, the canvas emits selected, tune or manual, and hook connects the first two to the
 * window's detail line and the host's tuning. RYWindow also builds the shared check boxes, which
 * write their switch to the settings tree and save it. The timer a window hands over runs while
 * the window is shown and stops when it hides or closes.
 */
#include "skimmer/ui/ry_windows.h"

#include "core/config.h"
#include "core/diagnostics.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/ui/elided_label.h"
#include "core/ui/flow_layout.h"
#include "core/ui/window_state.h"
#include "core/window_place_settings.h"
#include "logbook/card_entity.h"
#include "modem/aids_dsp.h"
#include "skimmer/spot_settings.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QFontMetrics>
#include <QGraphicsLineItem>
#include <QHash>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsSimpleTextItem>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

namespace ravelk::ry {

namespace {

// Registered at program start under its full name, so that Qt can carry a Spot in queued signals
// and variants.
const int spot_type_id = qRegisterMetaType<Spot>("ravelk::ry::Spot");

double now_seconds() { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

// Entity names of the labels, remembered: a crowded band is drawn every
// tick and the callsign lookup is the costly part of a label. GUI thread only.
QString label_entity(const QString &call)
{
    static QHash<QString, QString> names;
    static QString language;
    const QString current = i18n::LANGUAGE();
    // Names depend on the interface language, so a change of language empties the cache. Past
    // 20000 entries it is emptied as a whole, which bounds its size without tracking the age of
    // entries.
    if (current != language || names.size() > 20000) {
        names.clear();
        language = current;
    }
    auto found = names.constFind(call);
    // An empty result is remembered as well, so a callsign without an entity is looked up once,
    // not on each redraw.
    if (found == names.constEnd())
        found = names.insert(call, entity_name(call));
    return *found;
}

} // namespace

// ---- label item ----------------------------------------------------------------

SpotLabelItem::SpotLabelItem(const Spot &spot, const QString &text, const QColor &color, const QRectF &box)
    : spot_(spot), text_(text), color_(color), box_(box)
{
    // Other buttons are not delivered to the item and pass to whatever lies beneath it.
    setAcceptedMouseButtons(Qt::LeftButton);
}

void SpotLabelItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    painter->setPen(color_);
    const QFontMetrics metrics(painter->font());
    // Text too wide for the box is cut with an ellipsis at the right, so the frequency and
    // callsign at its start survive longest.
    painter->drawText(box_, Qt::AlignLeft | Qt::AlignVCenter,
                      metrics.elidedText(text_, Qt::ElideRight, int(box_.width())));
}

void SpotLabelItem::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Accepting the press makes the item the mouse grabber and tells the canvas that the press was
    // used.
    event->accept();
    emit spot_clicked(spot_);
}

void SpotLabelItem::mouseDoubleClickEvent(QGraphicsSceneMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    // Qt delivers the second press of a double-click here instead of to mousePressEvent. One
    // double-click therefore gives spot_clicked first and then this signal.
    emit spot_double_clicked(spot_);
}

// ---- canvas --------------------------------------------------------------------

BandCanvas::BandCanvas(std::optional<double> band, QWidget *parent) : QGraphicsView(parent), map_(band)
{
    (void)spot_type_id;
    setScene(new QGraphicsScene(this));
    setMinimumSize(180, 100);
    setFrameShape(QFrame::NoFrame);
    // The scene is made exactly as large as the viewport, so the view itself has nothing to
    // scroll; scrolling belongs to the area made by scroll_canvas.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Anchored at the top left, so scene and viewport coordinates agree. mousePressEvent relies on
    // this when it turns a pointer position into a frequency.
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setRenderHint(QPainter::Antialiasing);
    setBackgroundBrush(QColor(0xff, 0xfd, 0xf8));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    redraw();
}

void BandCanvas::set_band(std::optional<double> band)
{
    // Windows set the band and message on each tick, so an equal value returns early and saves
    // rebuilding the scene.
    if (map_.band == band)
        return;
    map_.band = band;
    redraw();
}

void BandCanvas::set_message(const QString &message)
{
    if (map_.message == message)
        return;
    map_.message = message;
    redraw();
}

void BandCanvas::set_range(std::optional<std::pair<double, double>> range)
{
    map_.range = range;
    redraw();
}

void BandCanvas::set_spectrum(std::optional<BandSpectrum> spectrum)
{
    map_.spectrum = std::move(spectrum);
    redraw();
}

void BandCanvas::set_rows(const std::vector<Spot> &spots) { set_rows(spots, now_seconds()); }

void BandCanvas::set_rows(const std::vector<Spot> &spots, double now)
{
    // The map reports whether the rows changed what is drawn; if not, the scene and its items stay
    // as they are.
    if (!map_.set_rows(spots, now))
        return;
    // More labels need more height. Raising the minimum makes the surrounding scroll area offer a
    // scroll bar instead of squeezing the map.
    setMinimumHeight(map_.minimum_height(fontMetrics().height()));
    redraw();
}

double BandCanvas::y_for(double hz) const { return map_.y_for(hz, viewport()->height()); }

std::vector<SpotLabelItem *> BandCanvas::labels() const { return labels_; }

void BandCanvas::resizeEvent(QResizeEvent *event)
{
    QGraphicsView::resizeEvent(event);
    // Positions are computed from the viewport's size, so each resize needs a complete redraw.
    redraw();
}

void BandCanvas::showEvent(QShowEvent *event)
{
    QGraphicsView::showEvent(event);
    // Catches up on the changes that redraw put off while the map was hidden.
    if (stale_)
        redraw();
}

void BandCanvas::redraw()
{
    // A hidden map (a band panel not laid out now) is drawn when it shows.
    if (!isVisible()) {
        stale_ = true;
        return;
    }
    stale_ = false;
    QGraphicsScene *s = scene();
    // Clearing the scene deletes its items, so the list of pointers to them is emptied first.
    labels_.clear();
    s->clear();
    const int width = viewport()->width();
    const int height = viewport()->height();
    s->setSceneRect(0, 0, width, height);
    const QFont font = this->font();
    const QFontMetrics metrics(font);

    auto *heading = s->addSimpleText(map_.heading(), font);
    heading->setBrush(QColor(0x55, 0x4b, 0x3e));
    // The item is placed by its top edge, so the ascent is subtracted to put the baseline at y 20:
    // with an ascent of 12 the top is at 8.
    heading->setPos(8, 20 - metrics.ascent());

    // A message takes the place of scale, spectrum and labels, so labels_ stays empty in this
    // case.
    if (!map_.message.isEmpty()) {
        auto *text = new QGraphicsTextItem;
        text->setPlainText(map_.message);
        text->setFont(font);
        text->setDefaultTextColor(QColor(0x55, 0x4b, 0x3e));
        // A negative text width would switch wrapping off in Qt, so a very narrow view still gets
        // 1.
        text->setTextWidth(std::max(1, width - 24));
        QTextOption option = text->document()->defaultTextOption();
        option.setAlignment(Qt::AlignHCenter);
        option.setWrapMode(QTextOption::WordWrap);
        text->document()->setDefaultTextOption(option);
        const double box_height = std::max(1, height - 30 - 12);
        // Centres the text between the heading and the bottom margin. At height 300 the box is 258
        // high, and a text 40 high starts at 30 + 109 = 139. Text taller than the box starts at
        // 30.
        text->setPos(12, 30 + std::max(0.0, (box_height - text->boundingRect().height()) / 2));
        s->addItem(text);
        return;
    }

    // Scale.
    const std::vector<double> values = map_.scale_values();
    int widest = 0;
    for (double hz : values)
        widest = std::max(widest, metrics.horizontalAdvance(BandMap::scale_text(hz)));
    // The 12 pixels are the gap of 8 between text and axis plus 4 at the left edge: a widest label
    // of 60 puts the axis at 72, one of 40 leaves it at 65.
    const int axis = std::max(65, widest + 12);
    const QPen axis_pen(QColor(0x7c, 0x8d, 0xa7), 1);
    s->addLine(axis, BandMap::TOP, axis, height - BandMap::BOTTOM_GAP, axis_pen);
    for (double hz : values) {
        const double y = map_.y_for(hz, height);
        s->addLine(axis - 4, y, axis + 4, y, axis_pen);
        auto *label = s->addSimpleText(BandMap::scale_text(hz), font);
        label->setBrush(QColor(0x55, 0x4b, 0x3e));
        const double label_width = metrics.horizontalAdvance(label->text());
        label->setPos(axis - 8 - label_width, y - metrics.height() / 2.0);
    }

    // Spectrum behind the labels.
    if (map_.spectrum && !map_.spectrum->db.empty()) {
        const BandSpectrum &spectrum = *map_.spectrum;
        // The level that a quarter of the values lie under serves as the base, so line lengths
        // follow the signal above the noise and not the absolute level.
        const double floor = aids_dsp::percentile(spectrum.db, 25);
        const auto [low, high] = map_.limits();
        const QPen pen(QColor(0xaa, 0x9a, 0x80), 1);
        // The shorter list sets the limit, so lists of different length are never read past their
        // end.
        const std::size_t count = std::min(spectrum.hz.size(), spectrum.db.size());
        // Every second value is drawn, which halves the number of line items in the scene.
        for (std::size_t i = 0; i < count; i += 2) {
            if (spectrum.hz[i] < low || spectrum.hz[i] > high)
                continue;
            const double y = map_.y_for(spectrum.hz[i], height);
            s->addLine(axis, y, axis + BandMap::spectrum_length(spectrum.db[i], floor, width - axis), y, pen);
        }
    }

    // Station labels.
    const int line = metrics.height() + BandMap::LABEL_PAD;
    const std::vector<int> ys = map_.label_ys(height, metrics.height());
    const std::vector<BandMapRow> &rows = map_.rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Spot &spot = rows[i].spot;
        const QColor color(rows[i].color);
        const double target = map_.y_for(double(spot.hz), height);
        // The mark on the axis shows the true frequency, while the label may have been moved to
        // keep it readable; the slanted line joins the two.
        s->addLine(axis, target, axis + 16, ys[i] - 4, QPen(color, 1));
        QString text = short_frequency(spot.hz) + QStringLiteral("  ") + spot.call;
        if (!spot.call.isEmpty()) {
            const QString entity = label_entity(spot.call);
            if (!entity.isEmpty())
                text += QStringLiteral("  ") + entity;
        }
        // The box ends 3 pixels below the label's y and 3 before the right edge: with width 300
        // and axis 72 it starts at 91 and is 206 wide. A narrow view still gets a width of 1.
        const QRectF box(axis + 19, ys[i] - line + 3, std::max(1, width - axis - 22), line);
        auto *item = new SpotLabelItem(spot, text, color, box);
        item->setParent(nullptr);
        // The scene owns the item from here, and the next redraw deletes it; pointers from
        // labels() are valid only until then.
        s->addItem(item);
        connect(item, &SpotLabelItem::spot_clicked, this, &BandCanvas::selected);
        connect(item, &SpotLabelItem::spot_double_clicked, this, [this](const Spot &clicked) {
            // The detail line is filled before the tuning request goes out.
            emit selected(clicked);
            emit tune(clicked.hz);
        });
        labels_.push_back(item);
    }
}

void BandCanvas::mousePressEvent(QMouseEvent *event)
{
    // The base class runs first, because it hands the press to the item under the pointer.
    QGraphicsView::mousePressEvent(event);
    // A press on a label has already been answered by the label and must not also set a frequency
    // by hand.
    if (event->isAccepted() && itemAt(event->position().toPoint()) != nullptr
        && dynamic_cast<SpotLabelItem *>(itemAt(event->position().toPoint())))
        return;
    // Only a skimmer map takes a free click as a frequency, and not while a message covers it,
    // since no scale is drawn then.
    if (event->button() == Qt::LeftButton && map_.skimmer && map_.message.isEmpty())
        emit manual(map_.hz_at(event->position().y(), viewport()->height()));
}

QScrollArea *scroll_canvas(BandCanvas *canvas)
{
    auto *area = new QScrollArea;
    // The area takes ownership of the canvas. As it is resizable, the canvas fills the area but
    // never goes below its own minimum height, which is what brings up the vertical scroll bar.
    area->setWidget(canvas);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setFrameShape(QFrame::NoFrame);
    return area;
}

// ---- window base ---------------------------------------------------------------

RYWindow::RYWindow(RYHost &host, const QString &title, WindowPlace place)
    : QDialog(nullptr, Qt::Window), host_(host), place_(place)
{
    window_state::independent_tool_window(this, host.main_widget());
    setWindowTitle(title);
    resize(1050, 650);
    setMinimumSize(600, 400);
    root = new QVBoxLayout(this);
    root->setSpacing(6);
    // The window owns both labels whether or not a window places them.
    explanation_ = new QLabel(ravelk::tr("ry.tune_help"), this);
    explanation_->setWordWrap(true);
    // The detail line keeps the height of its two lines from the start: a
    // click that fills it must not move the map under the pointer before
    // the second click of a double-click. Longer lines are cut; the tooltip
    // has them whole.
    detail_ = new ElidedLabel(this, 2);
}

QCheckBox *RYWindow::ja_checkbox(const QString &key)
{
    auto *box = new QCheckBox(QStringLiteral("JA-BAND ONLY"));
    // Kept as a string of its own and captured by value, because the connection outlives this call
    // and the caller's key.
    const std::string ui_key = key.toStdString();
    // Set before the signal is connected, so showing the stored choice does not save it again.
    box->setChecked(SpotSettings::of(host_.store().data).ja_only(ui_key));
    box->setToolTip(ravelk::tr("ry.ja_help"));
    connect(box, &QCheckBox::toggled, this, [this, ui_key](bool on) {
        SpotSettings spots = SpotSettings::of(host_.store().data);
        spots.set_ja_only(ui_key, on);
        // Only this box's key is written, so the defaults of other switches do not enter the
        // settings.
        spots.to_json(SpotSettings::section(host_.store().data), {ui_key});
        try {
            host_.store().save();
        } catch (const std::exception &error) {
            // The choice stays in force for this run; the failure is shown
            // like the mode-link box's.
            diagnostics::event("settings", QStringLiteral("RY JA filter save failed"), error);
            host_.show_status(ravelk::format(ravelk::tr("ry.error"), arg(QStringLiteral("error"), QString::fromUtf8(error.what()))), 10000);
        }
        // The layout comes first because the filter can change which panels exist; refresh then
        // fills those panels.
        layout_bands();
        ja_filter_changed(on);
        refresh();
    });
    return box;
}

QCheckBox *RYWindow::mode_checkbox()
{
    auto *box = new QCheckBox(ravelk::tr("ry.mode_link"));
    box->setChecked(SpotSettings::of(host_.store().data).mode_link);
    box->setToolTip(ravelk::tr("ry.mode_help"));
    // Remembered so that mode_toggled can set this box when another window's box was clicked.
    mode_link_ = box;
    connect(box, &QCheckBox::toggled, this, [this](bool on) { mode_toggled(on); });
    return box;
}

void RYWindow::mode_toggled(bool on)
{
    Json &ui = SpotSettings::section(host_.store().data);
    const std::string key(SpotSettings::MODE_LINK);
    // Whether the key was there is kept apart from its value: a failed save must restore the old
    // value or remove the key again, not leave a default behind.
    const bool had = ui.contains(key);
    const Json old = had ? ui[key] : Json();
    SpotSettings spots = SpotSettings::from_json(ui);
    spots.mode_link = on;
    spots.to_json(ui, {SpotSettings::MODE_LINK});
    try {
        host_.store().save();
    } catch (const std::exception &error) {
        if (had)
            ui[key] = old;
        else
            ui.erase(key);
        // Without the blocker, putting the box back would emit toggled and enter this method
        // again.
        const QSignalBlocker block(mode_link_);
        mode_link_->setChecked(!on);
        diagnostics::event("settings", QStringLiteral("RY mode linkage save failed"), error);
        host_.show_status(ravelk::format(ravelk::tr("ry.error"), arg(QStringLiteral("error"), QString::fromUtf8(error.what()))), 10000);
        return;
    }
    // The linkage is one setting for all the tools, so the boxes of the other open windows follow
    // once the save has succeeded. A window without such a box is passed over.
    for (RYWindow *window : host_.ry_windows()) {
        if (!window || !window->mode_link_)
            continue;
        const QSignalBlocker block(window->mode_link_);
        window->mode_link_->setChecked(on);
    }
}

QWidget *RYWindow::control_row(std::initializer_list<QWidget *> buttons, std::initializer_list<QWidget *> checks)
{
    control_row_ = new QWidget;
    // The row's own minimum must not hold the window wide: the reflow puts
    // the check boxes under the buttons when both do not fit.
    control_row_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    control_flow_ = new FlowLayout(control_row_);
    // Each group sits in a holder of its own, so buttons and check boxes wrap as two blocks and a
    // group is not split.
    for (const auto &group : {buttons, checks}) {
        auto *holder = new QWidget;
        auto *line = new QHBoxLayout(holder);
        line->setContentsMargins(0, 0, 0, 0);
        for (QWidget *widget : group)
            line->addWidget(widget);
        control_flow_->addWidget(holder);
    }
    // An empty last column takes the spare width: the groups keep left.
    control_flow_->setColumnStretch(2, 1);
    reflow_controls();
    return control_row_;
}

void RYWindow::reflow_controls()
{
    // A resize can arrive before control_row has been called, and some windows may have no row.
    if (!control_flow_)
        return;
    const QMargins margins = root ? root->contentsMargins() : QMargins();
    // The width left inside the window's margins decides the arrangement: 1050 with margins of 9
    // on both sides gives 1032.
    control_flow_->reflow(width() - margins.left() - margins.right());
    // Set again after the reflow, so the spare width stays in the third column wherever the groups
    // were placed.
    control_flow_->setColumnStretch(2, 1);
}

void RYWindow::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    reflow_controls();
}

void RYWindow::reveal()
{
    const Json *saved = stored_place(host_.store().data, place_);
    // Placed before it is shown, so the window does not appear in one spot and then jump. Without
    // a stored place null is passed along with the usual and smallest sizes.
    window_state::place_tool_window(this, host_.main_widget(), QSize(1050, 650), QSize(600, 400),
                                    saved ? *saved : Json());
    show();
    // Needed when the window is already open behind others: show alone would not bring it forward.
    raise();
    activateWindow();
}

void RYWindow::hook(BandCanvas *canvas)
{
    connect(canvas, &BandCanvas::tune, this, [this](qint64 hz) { host_.ry_tune(hz); });
    connect(canvas, &BandCanvas::selected, this, &RYWindow::select);
}

void RYWindow::select(const Spot &spot)
{
    QStringList parts;
    // Six decimals of MHz show whole Hz: 14090000 reads 14.090000 MHz.
    parts << QString::number(double(spot.hz) / 1e6, 'f', 6) + QStringLiteral(" MHz") << spot.call
          << entity_name(spot.call) << spot.source << spot.reporter
          << QDateTime::fromMSecsSinceEpoch(qint64(spot.stamp * 1000), Qt::UTC).toString(QStringLiteral("HH:mm:ss"))
                 + QStringLiteral(" UTC");
    // The second line is the decoded text, or the spot's comment when there is none.
    detail_->setText(parts.join(QStringLiteral("  ")) + QLatin1Char('\n')
                     + (spot.text.isEmpty() ? spot.comment : spot.text));
}

void RYWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (timer_)
        timer_->start();
    // Texts changed while the window was hidden (Stop on closing, say) move
    // the lines below them: lay the window out now and paint all of it
    // again once it is on the screen, so nothing of its last showing stays.
    if (layout())
        layout()->activate();
    update();
    QTimer::singleShot(0, this, [this] { update(); });
}

void RYWindow::hideEvent(QHideEvent *event)
{
    QDialog::hideEvent(event);
    // Nothing is refreshed while the window is hidden; showEvent starts the timer again.
    if (timer_)
        timer_->stop();
}

void RYWindow::closeEvent(QCloseEvent *event)
{
    if (timer_)
        timer_->stop();
    // Stored before the base class handles the close, while the window still has its geometry on
    // the screen. This updates the tree in memory only.
    store_place(host_.store().data, place_, window_state::save_window(this));
    QDialog::closeEvent(event);
}

} // namespace ravelk::ry
