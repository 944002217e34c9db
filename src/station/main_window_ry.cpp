// The band-map tools' side of the operating window: their host, the radar's
// launch and the spot tuning road.
#include "core/config.h"
#include "core/diagnostics.h"
#include "core/i18n.h"
#include "core/ui/background.h"
#include "rig/radio.h"
#include "skimmer/ui/radar_window.h"
#include "station/guarded.h"
#include "station/main_window.h"

#include <QLineEdit>
#include <QStatusBar>

namespace ravelk {

// Adapter through which the radar reaches the main window. It holds a plain reference, so it must
// not be used after the window is gone, and it caches nothing: each query reads the window's state
// at that moment.
struct MainWindow::RYHosts : ry::RadarHost {
    explicit RYHosts(MainWindow &w) : w(w) {}
    MainWindow &w;

    QWidget *main_widget() override { return &w; }
    ConfigStore &store() override { return *w.store; }
    void ry_tune(std::int64_t hz) override { w._ry_tune(hz); }
    void show_status(const QString &text, int timeout_ms) override { w.statusBar()->showMessage(text, timeout_ms); }
    std::vector<ry::RYWindow *> ry_windows() override
    {
        std::vector<ry::RYWindow *> out;
        // qobject_cast gives null for a null pointer as well as for another type, so a window that
        // is not open is simply left out. The radar comes before the skimmer.
        for (QWidget *window : {w.ry_radar_window.data(), w.ry_skimmer_window.data()})
            if (auto *ry_window = qobject_cast<ry::RYWindow *>(window))
                out.push_back(ry_window);
        return out;
    }
    QString station_call() override { return w.my_call ? w.my_call->text() : QString(); }
    bool radio_connected() override { return w._connected(); }
    std::optional<std::int64_t> radio_frequency() override { return w.current_freq_hz; }
};

void MainWindow::_show_ry_radar()
{
    // The host is created before the radar, which takes a reference to it, and is reused when the
    // radar is opened again.
    if (!ry_hosts)
        ry_hosts = std::make_shared<RYHosts>(*this);
    if (!ry_radar_window)
        ry_radar_window = new ry::RadarWindow(*ry_hosts);
    static_cast<ry::RadarWindow *>(ry_radar_window.data())->reveal();
}

void MainWindow::_ry_tune(std::int64_t hz)
{
    // The radio is retuned only while it is connected and idle: no connect,
    // transmission, Auto CQ, antenna tuning or earlier tune in progress.
    const bool ready = !closing && _connected() && !connecting && radio && !radio->manual && !active_tx_id
                       && !auto_cq_active && !antenna_tuning && !(ry_tune_job && ry_tune_job->running());
    if (!ready) {
        statusBar()->showMessage(ravelk::tr("ry.tune_unavailable"), 5000);
        return;
    }
    std::optional<QString> mode;
    // With the link switched off, mode stays empty and the job leaves the radio's mode alone. With
    // it on, a tx_method of "fsk" takes the FSK mode, by default RTTY, and any other value takes
    // the data mode, by default LSB-D.
    if (store->flag({"ui", "ry_mode_link"}, true))
        mode = store->text({"radio", "tx_method"}, QStringLiteral("afsk")) == u"fsk"
                   ? store->text({"fsk", "mode"}, QStringLiteral("RTTY"))
                   : store->text({"advanced", "data_mode"}, QStringLiteral("LSB-D"));
    // The job gets its own shared pointer, so the controller stays alive even if the window drops
    // its copy during the tune.
    const std::shared_ptr<CIVController> controller = radio;
    // Remembered to recognise a stale result: a tune begun at generation 4 is ignored if the
    // counter reads 5 when it ends.
    const int generation = connection_generation;
    QPointer<MainWindow> self(this);
    ry_tune_job = start_background_job(
        this, QStringLiteral("ry_tune"),
        [controller, hz, mode] {
            // The mode is set only after the frequency was accepted. If the mode then fails, the
            // whole tune counts as failed although the frequency has already changed.
            bool ok = controller->set_frequency(hz);
            if (ok && mode)
                ok = controller->set_linked_mode(*mode);
            return ok;
        },
        [self, generation, hz](std::optional<bool> ok, std::exception_ptr error) {
            if (!self || self->closing || generation != self->connection_generation)
                return;
            // An exception, a missing result and a plain false all show the same message; only the
            // exception has details to log.
            if (error || !ok || !*ok) {
                if (error)
                    diagnostics::event("radio", QStringLiteral("Spot tune failed"), error);
                self->statusBar()->showMessage(ravelk::tr("ry.tune_unavailable"), 5000);
                return;
            }
            // Passes on the requested frequency, not one read back from the radio.
            self->_radio_observed(hz);
        });
    // Tracked so that closing the window waits for the radio commands to end.
    track_job(ry_tune_job);
    // Shown when the job starts, not when it succeeds. For hz = 14085000 the number reads
    // 14.085000.
    statusBar()->showMessage(ravelk::tr("ui.0e2faf3986020c5e") + QString::number(double(hz) / 1e6, 'f', 6)
                                 + QStringLiteral(" MHz"),
                             5000);
}

} // namespace ravelk
