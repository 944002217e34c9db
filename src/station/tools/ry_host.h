#pragma once
// The operating window as the band-map tools see it (one host for the radar
// and the skimmer window), and the skimmer window's launch: built once,
// revealed, and set up while it has no accepted input options.
#include "skimmer/ui/radar_window.h"
#include "station/window/main_window.h"

namespace ravelk {

class MainWindow::StationRYHost : public ry::RadarHost {
public:
    explicit StationRYHost(MainWindow &window) : w(window) {}
    // The band-map windows have no parent widget and hold this host: they go
    // with it, when the operating window goes.
    ~StationRYHost() override;
    StationRYHost(const StationRYHost &) = delete;
    StationRYHost &operator=(const StationRYHost &) = delete;
    QWidget *main_widget() override;
    ConfigStore &store() override;
    void ry_tune(std::int64_t hz) override;
    void show_status(const QString &text, int timeout_ms) override;
    std::vector<ry::RYWindow *> ry_windows() override;
    QString station_call() override;
    bool radio_connected() override;
    std::optional<std::int64_t> radio_frequency() override;

    // _show_ry_skimmer's work.
    void show_skimmer_window();

private:
    MainWindow &w;
};

} // namespace ravelk
