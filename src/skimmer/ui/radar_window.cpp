/*
 * Runs the radar window: it starts and stops the spot feeds, moves their events into the model and
 * shows the model's spots on band maps. A timer calls refresh, which expires old spots, applies
 * new events, follows the radio's band and hands rows to the canvases. layout_bands decides which
 * buttons and panels are placed, and runs when a band button or the JA box changes or the radio's
 * band does. Both work on active_band_, which refresh sets before it asks for a new layout. Feeds
 * exist in feeds_ only between a successful start and the next stop.
 */
#include "skimmer/ui/radar_window.h"

#include "core/config.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/window_place_settings.h"
#include "logbook/parser.h"
#include "skimmer/spot_settings.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTimer>
#include <algorithm>

namespace ravelk::ry {

RadarWindow::RadarWindow(RadarHost &host)
    : RYWindow(host, ravelk::tr("ry.radar"), WindowPlace::RyRadar), radar_host_(host)
{
    // The clock and the feeds factory get working defaults here; the setters can replace them
    // later because both are looked up at each use.
    now_ = [] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
    factory_ = [](FeedConfig config, const QString &call) {
        return std::make_unique<RadarFeeds>(std::move(config), call);
    };

    start_ = new QPushButton(ravelk::tr("ry.start"));
    stop_ = new QPushButton(ravelk::tr("ry.stop"));
    stop_->setEnabled(false);
    ja_ = ja_checkbox(QLatin1String(SpotSettings::RADAR_JA_ONLY.data()));
    root->addWidget(control_row({start_, stop_}, {ja_, mode_checkbox()}));
    connect(start_, &QPushButton::clicked, this, [this] { start_feeds(); });
    connect(stop_, &QPushButton::clicked, this, [this] { stop_feeds(); });

    // Band buttons, checked from ui.ry_radar_bands.
    const std::vector<double> checked = SpotSettings::of(host.store().data).radar_bands;
    auto *buttons = new QWidget;
    button_grid_ = new QGridLayout(buttons);
    button_grid_->setContentsMargins(0, 0, 0, 0);
    // Buttons fill columns 0 to 7, so the empty ninth column takes the spare width.
    button_grid_->setColumnStretch(8, 1); // the buttons keep to the left
    for (const Band &band : BANDS) {
        // Owned by the row from the start: a band the plan leaves out is
        // never placed in the grid, and would otherwise outlive the window.
        auto *button = new QPushButton(band_text(band.label), buttons);
        button->setCheckable(true);
        button->setMaximumWidth(58);
        // Set before the signal is connected, so restoring the saved choice does not trigger a
        // layout. The comparison is exact: a stored 14 reads back as 14.0 and matches.
        button->setChecked(std::find(checked.begin(), checked.end(), band.label) != checked.end());
        connect(button, &QPushButton::toggled, this, [this] {
            layout_bands();
            refresh();
        });
        buttons_.emplace_back(band.label, button);
    }
    root->addWidget(buttons);
    root->addWidget(explanation());

    auto *splitter = new QSplitter(Qt::Horizontal);
    // The left map starts without a band; refresh gives it the radio's band and the message.
    left_ = new BandCanvas(std::nullopt);
    hook(left_);
    splitter->addWidget(scroll_canvas(left_));
    auto *grid_host = new QWidget;
    panel_grid_ = new QGridLayout(grid_host);
    panel_grid_->setContentsMargins(0, 0, 0, 0);
    splitter->addWidget(grid_host);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 2);
    splitter->setSizes({340, 680});
    root->addWidget(splitter, 1);
    root->addWidget(detail());
    auto *legend = new QLabel(ravelk::tr("ry.age_legend"));
    legend->setWordWrap(true);
    root->addWidget(legend);
    status_ = new QLabel(ravelk::tr("ry.sources_note"));
    status_->setWordWrap(true);
    status_->setTextFormat(Qt::PlainText);
    root->addWidget(status_);

    // An exception must not leave a slot into Qt's event loop, so a failed refresh becomes status
    // text and the next tick tries again.
    auto *timer = new QTimer(this);
    timer->setInterval(500);
    connect(timer, &QTimer::timeout, this, [this] {
        try {
            refresh();
        } catch (const std::exception &error) {
            status_->setText(ravelk::format(ravelk::tr("ry.error"), arg(QStringLiteral("error"),
                                                                          QString::fromUtf8(error.what()))));
        }
    });
    set_timer(timer);
    // From here layout_bands does real work: the grids, buttons and canvases it touches now exist.
    // The layout comes before the first refresh so that panels are there to receive rows.
    layout_ready_ = true;
    layout_bands();
    refresh();
    timer->start();
}

RadarWindow::~RadarWindow()
{
    // Covers a window destroyed without being closed; after a close feeds_ is already empty.
    if (feeds_)
        feeds_->stop();
}

// The null test covers calls made before the constructor has created the box.
bool RadarWindow::ja_only() const { return ja_ && ja_->isChecked(); }

void RadarWindow::start_feeds()
{
    // The callsign is trimmed and put in upper case before the check, and the feeds get that same
    // form.
    const QString call = radar_host_.station_call().trimmed().toUpper();
    if (!is_callsign(call)) {
        status_->setText(ravelk::tr("ry.call_required"));
        return;
    }
    try {
        FeedConfig config = load_sources(sources_path_);
        auto feeds = factory_(std::move(config), call);
        // Old feed state goes only after the sources were loaded and the feeds built, so a failure
        // in either leaves the model alone. It goes before the start, so nothing the new feeds
        // deliver is wiped.
        model_.clear_feed_state();
        feeds->start();
        // Ownership passes to the window only after start returned. If start throws, the local
        // pointer destroys the feeds, feeds_ stays as it was and the buttons do not change.
        feeds_ = std::move(feeds);
    } catch (const std::exception &error) {
        status_->setText(
            ravelk::format(ravelk::tr("ry.error"), arg(QStringLiteral("error"), QString::fromUtf8(error.what()))));
        return;
    }
    start_->setEnabled(false);
    stop_->setEnabled(true);
}

void RadarWindow::stop_feeds()
{
    // Stopping without feeds is allowed, as closing the window always comes through here; then
    // just the buttons and the status are set.
    if (feeds_) {
        feeds_->stop();
        feeds_.reset();
    }
    start_->setEnabled(true);
    stop_->setEnabled(false);
    status_->setText(ravelk::tr("ry.stopped"));
}

void RadarWindow::layout_bands()
{
    if (!layout_ready_)
        return;
    std::vector<double> labels;
    for (const auto &[band, button] : buttons_)
        if (button->isChecked())
            labels.push_back(band);
    // The record is read afresh and one key is written back, so switches changed elsewhere in the
    // tree are kept. This changes the tree in memory and does not save it.
    SpotSettings spots = SpotSettings::of(host().store().data);
    spots.radar_bands = labels;
    spots.to_json(SpotSettings::section(host().store().data), {SpotSettings::RADAR_BANDS});
    const RadarLayout plan = RadarModel::layout(labels, active_band_, ja_only());

    // Buttons: 8 per row without gaps.
    for (const auto &[band, button] : buttons_) {
        // Taking a widget out of a grid neither hides nor deletes it, so each button is also
        // hidden. All leave first, because the ones that stay may move to other cells.
        button_grid_->removeWidget(button);
        button->hide();
    }
    int index = 0;
    for (const auto &[band, button] : buttons_) {
        if (std::find(plan.buttons.begin(), plan.buttons.end(), band) == plan.buttons.end())
            continue;
        // The index counts placed buttons only, so left-out bands leave no holes: the tenth placed
        // button has index 9 and goes to row 1, column 1.
        button_grid_->addWidget(button, index / 8, index % 8);
        button->setEnabled(band != plan.disabled);
        button->show();
        ++index;
    }

    // Panels.
    for (auto &[band, panel] : panels_) {
        panel_grid_->removeWidget(panel.first);
        panel.first->hide();
    }
    // A grid keeps the stretch of a row or column after its widgets have left, so old values would
    // hold space open for panels no longer there.
    for (int i = 0; i < 16; ++i) {
        panel_grid_->setRowStretch(i, 0);
        panel_grid_->setColumnStretch(i, 0);
    }
    shown_.clear();
    for (std::size_t i = 0; i < plan.panels.size(); ++i) {
        const double band = plan.panels[i];
        auto found = panels_.find(band);
        // A canvas is made the first time its band is shown and then kept in panels_; later
        // layouts hide and show the same one.
        if (found == panels_.end()) {
            auto *canvas = new BandCanvas(band);
            hook(canvas);
            found = panels_.emplace(band, std::pair<QWidget *, BandCanvas *>{scroll_canvas(canvas), canvas}).first;
        }
        // With two columns, panel 3 goes to row 1, column 1. plan.columns must not be zero when
        // there are panels.
        const int row = int(i) / plan.columns;
        const int column = int(i) % plan.columns;
        panel_grid_->addWidget(found->second.first, row, column);
        panel_grid_->setRowStretch(row, 1);
        panel_grid_->setColumnStretch(column, 1);
        found->second.first->show();
        shown_.emplace_back(band, row, column);
    }
}

void RadarWindow::refresh()
{
    const double now = now_();
    model_.cache.expire(now);
    if (feeds_) {
        model_.apply(feeds_->take(RadarModel::EVENTS_PER_TICK), now);
        // Replaced only while feeds run, so the stopped text or a start error stays readable
        // afterwards.
        status_->setText(model_.status_line());
    }
    const bool connected = radar_host_.radio_connected();
    // The frequency is asked for only when the radio is connected; otherwise none is passed on.
    const auto [band, message] = RadarModel::own_band(connected, connected ? radar_host_.radio_frequency() : std::nullopt);
    if (band != active_band_) {
        // Stored before the layout, which reads it. Comparing first keeps the grids from being
        // rebuilt on each tick.
        active_band_ = band;
        layout_bands();
    }
    left_->set_band(band);
    left_->set_message(message);
    const bool ja = ja_only();
    left_->set_rows(band ? model_.spots_for(*band, ja) : std::vector<Spot>{}, now);
    left_->viewport()->update();
    // Panels now hidden get rows too; their canvases note the change and draw when shown again.
    for (auto &[panel_band, panel] : panels_)
        panel.second->set_rows(model_.spots_for(panel_band, ja), now);
}

std::map<double, BandCanvas *> RadarWindow::panel_canvases() const
{
    std::map<double, BandCanvas *> out;
    for (const auto &[band, panel] : panels_)
        out[band] = panel.second;
    return out;
}

std::vector<std::tuple<double, int, int>> RadarWindow::shown_panels() const { return shown_; }

QPushButton *RadarWindow::band_button(double band) const
{
    // Labels are compared exactly, and a band without a button gives null.
    for (const auto &[label, button] : buttons_)
        if (label == band)
            return button;
    return nullptr;
}

void RadarWindow::closeEvent(QCloseEvent *event)
{
    // The feeds stop before the base class stores the window's place and closes, so a closed
    // window receives nothing more.
    stop_feeds();
    RYWindow::closeEvent(event);
}

} // namespace ravelk::ry
