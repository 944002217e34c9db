/*
 * Lets the band-map windows reach the operating window, mostly by passing each call straight to
 * its members. The skimmer window is built on first request, given this host and callbacks that
 * read the station's state when called, and its pointer is kept in the operating window. Later
 * requests, the window list and the destructor all work from that pointer.
 */
#include "station/tools/ry_host.h"

#include "core/config.h"
#include "core/station_settings.h"
#include "modem/audio_engine.h"
#include "modem/ui/spectrum.h"
#include "skimmer/ui/skimmer_window.h"
#include "station/window/main_window.h"

#include <QLineEdit>

namespace ravelk {

MainWindow::StationRYHost::~StationRYHost()
{
    // delete accepts a null pointer, so a window that was never built needs no check.
    delete w.ry_radar_window.data();
    delete w.ry_skimmer_window.data();
}

QWidget *MainWindow::StationRYHost::main_widget()
{
    return &w;
}

ConfigStore &MainWindow::StationRYHost::store()
{
    return *w.store;
}

void MainWindow::StationRYHost::ry_tune(std::int64_t hz)
{
    w._ry_tune(hz);
}

void MainWindow::StationRYHost::show_status(const QString &text, int timeout_ms)
{
    w.show_status(text, timeout_ms);
}

std::vector<ry::RYWindow *> MainWindow::StationRYHost::ry_windows()
{
    std::vector<ry::RYWindow *> out;
    // qobject_cast returns null for a null pointer, so unbuilt windows drop out of the list.
    for (QWidget *window : {w.ry_radar_window.data(), w.ry_skimmer_window.data()})
        if (auto *ry_window = qobject_cast<ry::RYWindow *>(window))
            out.push_back(ry_window);
    return out;
}

QString MainWindow::StationRYHost::station_call()
{
    return w.my_call ? w.my_call->text() : QString();
}

bool MainWindow::StationRYHost::radio_connected()
{
    return w._connected();
}

std::optional<std::int64_t> MainWindow::StationRYHost::radio_frequency()
{
    return w.state.current_freq_hz();
}

void MainWindow::StationRYHost::show_skimmer_window()
{
    auto *window = qobject_cast<ry_skimmer::SkimmerWindow *>(w.ry_skimmer_window.data());
    if (!window) {
        ry_skimmer::SkimmerWindow::Station station;
        station.current_hz = [&w = w] { return w.state.current_freq_hz(); };
        // Either sign counts: an active transmit id, or the audio engine's flag, which is skipped
        // while no engine exists.
        station.transmitting = [&w = w] {
            return w.state.active_tx_id().has_value() || (w.audio && w.audio->tx_active.load());
        };
        station.mark_tone = [&w = w] { return w.spectrum ? w.spectrum->mark_hz : tones::DEFAULT_MARK_HZ; };
        station.language = [&w = w] { return UiPreferences::of(w.store->data).language; };
        window = new ry_skimmer::SkimmerWindow(*this, std::move(station));
        w.ry_skimmer_window = window;
    }
    window->reveal();
    if (!window->options())
        window->configure();
}

} // namespace ravelk
