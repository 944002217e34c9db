// The band-map tools' side of the operating window: the radar's launch and
// the spot tuning road.
#include "core/config.h"
#include "core/i18n.h"
#include "core/station_settings.h"
#include "skimmer/spot_settings.h"
#include "skimmer/ui/radar_window.h"
#include "station/tools/control_panel.h"
#include "station/tools/rit_service.h"
#include "station/window/main_window.h"
#include "station/tools/ry_host.h"

#include <QStatusBar>

namespace ravelk {

void MainWindow::_show_ry_radar()
{
    if (!ry_radar_window)
        ry_radar_window = new ry::RadarWindow(*ry_host);
    static_cast<ry::RadarWindow *>(ry_radar_window.data())->reveal();
}

void MainWindow::_ry_tune(std::int64_t hz)
{
    // The radio is retuned only while the RIT service could use it: connected
    // and idle (no connect, transmission, Auto CQ, antenna tuning or queued send).
    if (!rit_service || !rit_service->ready()) {
        statusBar()->showMessage(ravelk::tr("ry.tune_unavailable"), 5000);
        return;
    }
    // The control panel is the one road to the radio, shown or not.
    ControlPanel &panel = control_panel_();
    std::optional<QString> linked_mode;
    if (ry::SpotSettings::of(store->data).mode_link)
        linked_mode = RadioSettings::of(store->data).fsk() ? FskSettings::of(store->data).mode
                                                           : ToneSettings::of(store->data).data_mode;
    panel.request_external(hz, linked_mode);
    statusBar()->showMessage(panel.note(), 5000);
}

} // namespace ravelk
