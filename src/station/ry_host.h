#pragma once
// The operating window as the band-map tools see it (RYHost), and the
// skimmer window's launch: built once, revealed, and set up while it has no
// accepted input options.
#include "skimmer/ui/ry_windows.h"

namespace ravelk {

class MainWindow;

class StationRYHost : public ry::RYHost {
public:
    explicit StationRYHost(MainWindow &window) : w(window) {}
    QWidget *main_widget() override;
    ConfigStore &store() override;
    void ry_tune(std::int64_t hz) override;
    void show_status(const QString &text, int timeout_ms) override;
    std::vector<ry::RYWindow *> ry_windows() override;

private:
    MainWindow &w;
};

// _show_ry_skimmer's work.
void show_skimmer_window(MainWindow &window);

} // namespace ravelk
