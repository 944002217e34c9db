// The main window's shut-down: the window's side of the close controller
// (shutdown.h).
#include "station/window/main_window.h"

#include "core/config.h"
#include "core/ui/window_state.h"
#include "core/window_place_settings.h"
#include "core/diagnostics.h"
#include "core/station_settings.h"
#include "links/integration.h"
#include "links/printer.h"
#include "links/ui/integration_dialog.h"
#include "logbook/ui/qso_datetime.h"
#include "modem/audio_engine.h"
#include "modem/ui/cross_scope.h"
#include "rig/external_ptt.h"
#include "rig/radio.h"
#include "station/tools/rit_service.h"
#include "station/window/shutdown.h"
#include "station/tools/ui/control_window.h"
#include "station/tools/ui/direct_tx_window.h"
#include "station/tools/ui/rit_window.h"
#include "station/tools/ui/sub_decode_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>

namespace ravelk {

// The window's answers and actions for the close controller. It holds a plain reference, so it
// must not be used after the window is gone. Most members here are tested for null first, because
// a close can come while a tool window or service does not exist.
struct MainWindow::ShutdownWindowHost final : ShutdownHost {
    explicit ShutdownWindowHost(MainWindow &window) : w(window) {}
    MainWindow &w;

    bool links_busy() const override { return w.integration && w.integration->links_busy(); }
    void every_pass() override
    {
        if (w.integration_dialogs)
            w.integration_dialogs->close_hamlog();
        if (w.integration)
            w.integration->close();
        // Collects the timers in one list; q_datetime is tested before its timer is read, and null
        // entries are skipped in the loop.
        for (QTimer *timer : {w.center_timer, w.track_timer, w.printer_timer,
                              w.q_datetime ? w.q_datetime->timer : nullptr})
            if (timer)
                timer->stop();
        if (w.printer)
            w.printer->stop();
        if (w.printer_window)
            w.printer_window->close();
    }
    void close_windows_and_store_options() override
    {
        // Unchecking a checked button emits toggled, which runs _toggle_scope(false) and so stores
        // the scope's place before the window is closed below.
        if (w.scope_button && w.scope_button->isCheckable())
            w.scope_button->setChecked(false);
        if (w.scope_window)
            w.scope_window->close();
        // The place is read while the window is still open, then the window is closed.
        if (w.sub_window) {
            store_place(w.store->data, WindowPlace::SubDecode, window_state::save_window(w.sub_window));
            w.sub_window->close();
        }
        for (auto &[title, window] : w.help_windows)
            if (window)
                window->close();
        if (w.rit_service)
            w.rit_service->stop_ticking();
        if (w.rit_window)
            w.rit_window->close();
        for (QWidget *window : {w.ry_radar_window.data(), w.ry_skimmer_window.data()})
            if (window)
                window->close();
        if (w.control_window) {
            store_place(w.store->data, WindowPlace::Control, window_state::save_window(w.control_window));
            w.control_window->close();
        }
        // A braced list needs one element type, hence the cast of the first pointer to QWidget.
        for (QWidget *window : {static_cast<QWidget *>(w.direct_window.data()), w.shortcut_window.data(),
                                 w.settings_window.data()})
            if (window)
                window->close();
        w._remember_cq_options();
        // These writes change the store in memory; save_settings() is the separate step that puts
        // them on disk.
        if (w.auto_get)
            UiPreferences::put_flag(w.store->data, UiPreferences::AUTO_GET_CALL, w.auto_get->isChecked());
        if (w.auto_log)
            UiPreferences::put_flag(w.store->data, UiPreferences::AUTO_LOG, w.auto_log->isChecked());
        if (w.my_call) {
            // Blanks are removed inside the call too, so " n0 call " is stored as "N0CALL". The
            // expression is static and compiled once.
            static const QRegularExpression blanks(QStringLiteral("\\s+"));
            StationIdentity::store_callsign(w.store->data, w.my_call->text().remove(blanks).toUpper());
        }
        store_place(w.store->data, WindowPlace::Main, window_state::save_window(&w));
    }
    void save_settings() override { w.store->save(); }
    void disconnect_radio() override { w.disconnect_radio(); }
    void stop_audio_input() override { w._restart_audio_input(); }
    // Lists what still holds up the end, one fixed name for each kind of work. An empty list means
    // that none of the five checks found any.
    QStringList still_running() const override
    {
        QStringList running;
        if (w._audio_input_busy())
            running << QStringLiteral("audio input job");
        if (w._radio_cleanup_running())
            running << QStringLiteral("radio clean-up");
        if (w.audio && w.audio->tx_active.load())
            running << QStringLiteral("transmission");
        if (w.own_jobs_running())
            running << QStringLiteral("window jobs");
        if (w.printer && w.printer->worker_alive())
            running << QStringLiteral("printer thread");
        return running;
    }
    bool backup_on_exit() const override { return BackupPreferences::of(w.store->data).on_exit; }
    void backup_logs() override { w._backup_logs(false); }
    void release_own_external_ptt() override { w._release_own_external_ptt(); }
};

// False until the first close event has created the controller.
bool MainWindow::_exit_backup_done() const
{
    return shutdown && shutdown->exit_backup_done();
}

// A close may take several attempts. The controller decides on each one; when it has to wait, the
// event is ignored and a timer calls close() again, which leads back here.
void MainWindow::closeEvent(QCloseEvent *event)
{
    // Made once and kept, so the controller's progress survives the repeated close events. The
    // host comes first because the controller is given a reference to it.
    if (!shutdown) {
        shutdown_host = std::make_shared<ShutdownWindowHost>(*this);
        shutdown = std::make_shared<Shutdown>(state, *shutdown_host, *this);
    }
    switch (shutdown->pass()) {
    case Shutdown::Step::WaitLinks:
        event->ignore();
        QTimer::singleShot(Shutdown::LINK_RETRY_MS, this, &QWidget::close);
        return;
    case Shutdown::Step::Wait:
        event->ignore();
        QTimer::singleShot(Shutdown::WAIT_RETRY_MS, this, &QWidget::close);
        return;
    case Shutdown::Step::Accept:
        event->accept();
        return;
    }
}

// Acts only if the sequencer still exists, is enabled and has a serial line of its own or a
// borrowed one. The weak pointer is locked so that the object lives through the call. A failure is
// logged and does not stop the shut-down.
void MainWindow::_release_own_external_ptt()
{
    const std::shared_ptr<ExternalPTT> sequencer = tx_sequencer.lock();
    if (!sequencer || !sequencer->enabled() || !(sequencer->serial || sequencer->borrowed_serial))
        return;
    try {
        sequencer->after_ptt();
        diagnostics::event("tx", QStringLiteral("External PTT line released at shut-down"));
    } catch (const std::exception &error) {
        diagnostics::event("tx", QStringLiteral("External PTT line release at shut-down failed"), error);
    }
}

void MainWindow::track_job(BackgroundJob *job)
{
    // Entries of deleted jobs have turned null; they are dropped at each addition, so the list
    // does not grow with every job ever started.
    own_jobs.erase(std::remove_if(own_jobs.begin(), own_jobs.end(),
                                  [](const QPointer<BackgroundJob> &p) { return p.isNull(); }),
                   own_jobs.end());
    own_jobs.emplace_back(job);
}

// A deleted job counts as finished, since its pointer is null.
bool MainWindow::own_jobs_running() const
{
    return std::any_of(own_jobs.begin(), own_jobs.end(),
                       [](const QPointer<BackgroundJob> &job) { return job && job->running(); });
}

} // namespace ravelk
