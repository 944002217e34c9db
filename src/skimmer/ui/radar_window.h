#pragma once
// RO Durov: the receive-only spot radar. Spots from RBN, DX clusters and
// J-Cluster on vertical band maps: the radio's band on the left, one panel
// per further selected band on the right. A double-click tunes the radio
// through the host.
#include "skimmer/radar_model.h"
#include "skimmer/ui/ry_windows.h"

#include <QPointer>
#include <functional>
#include <map>
#include <memory>

class QGridLayout;
class QPushButton;
class QWidget;

namespace ravelk::ry {

// What the radar reads of the operating window besides RYHost.
class RadarHost : public RYHost {
public:
    // The station callsign entry's text.
    virtual QString station_call() = 0;
    virtual bool radio_connected() = 0;
    // The last polled dial frequency.
    virtual std::optional<std::int64_t> radio_frequency() = 0;
};

class RadarWindow : public RYWindow {
    Q_OBJECT
public:
    using FeedsFactory = std::function<std::unique_ptr<RadarFeeds>(FeedConfig config, const QString &call)>;

    explicit RadarWindow(RadarHost &host);
    ~RadarWindow() override;

    void start_feeds();
    void stop_feeds();
    void layout_bands() override;
    void refresh() override;

    // Test seams: the source file (empty: config/ under the installation)
    // and how the feeds are built.
    void set_sources_path(const QString &path) { sources_path_ = path; }
    void set_feeds_factory(FeedsFactory factory) { factory_ = std::move(factory); }
    // The wall clock in seconds since the epoch.
    void set_clock(std::function<double()> now) { now_ = std::move(now); }

    RadarModel &model() { return model_; }
    bool running() const { return feeds_ != nullptr; }
    // Events the running feeds' queue dropped so far (0 when stopped).
    std::size_t dropped() const { return feeds_ ? feeds_->dropped() : 0; }
    std::optional<double> active_band() const { return active_band_; }
    BandCanvas *left() const { return left_; }
    // Band label → its canvas, for the panels created so far.
    std::map<double, BandCanvas *> panel_canvases() const;
    // The panels shown now, in grid order, with their (row, column).
    std::vector<std::tuple<double, int, int>> shown_panels() const;
    QPushButton *band_button(double band) const;
    QPushButton *start_button() const { return start_; }
    QPushButton *stop_button() const { return stop_; }
    QLabel *status() const { return status_; }
    QCheckBox *ja_box() const { return ja_; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    bool ja_only() const;
    RadarHost &radar_host_;
    RadarModel model_;
    std::unique_ptr<RadarFeeds> feeds_;
    FeedsFactory factory_;
    QString sources_path_;
    std::function<double()> now_;
    std::optional<double> active_band_;
    bool layout_ready_ = false;

    QPushButton *start_ = nullptr;
    QPushButton *stop_ = nullptr;
    QCheckBox *ja_ = nullptr;
    QGridLayout *button_grid_ = nullptr;
    std::vector<std::pair<double, QPushButton *>> buttons_;
    BandCanvas *left_ = nullptr;
    QGridLayout *panel_grid_ = nullptr;
    std::map<double, std::pair<QWidget *, BandCanvas *>> panels_;
    std::vector<std::tuple<double, int, int>> shown_;
    QLabel *status_ = nullptr;
};

} // namespace ravelk::ry
