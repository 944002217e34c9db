#pragma once
// Closing the main window in passes: while a logger link still transfers
// the close is put off and the window stays usable; the first real pass
// sets `closing`, closes the tool windows, saves the settings and starts
// the radio disconnect and the audio-input stop; later passes wait for the
// running work (at most WAIT_LIMIT_S in all); the last one runs the log
// backup on exit once and lets the window close.
#include "station/window/station_state.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace ravelk {

class ShutdownHost {
public:
    virtual ~ShutdownHost() = default;
    // The HAMLOG job runs or a UDP send is pending.
    virtual bool links_busy() const = 0;
    // Every pass after the links: the integrations close, the window's
    // timers and the printer spool stop, the printer dialog closes.
    virtual void every_pass() = 0;
    // First pass: the tool and help windows close with their geometry
    // stored; the contact options, the station callsign and the window's
    // geometry go into the settings tree.
    virtual void close_windows_and_store_options() = 0;
    // Writes the settings; raises on failure.
    virtual void save_settings() = 0;
    virtual void disconnect_radio() = 0;
    virtual void stop_audio_input() = 0;
    // What the close still waits for, named for the diagnostics log
    // (empty when nothing runs).
    virtual QStringList still_running() const = 0;
    virtual bool backup_on_exit() const = 0;
    // The log backup on exit (reports its own failure).
    virtual void backup_logs() = 0;
    // Puts an external PTT line that this window keyed itself back to its
    // idle level.
    virtual void release_own_external_ptt() = 0;
};

class Shutdown {
public:
    enum class Step {
        WaitLinks,  // ignore the close, ask again after LINK_RETRY_MS
        Wait,       // ignore the close, ask again after WAIT_RETRY_MS
        Accept,     // let the window close
    };
    static constexpr int LINK_RETRY_MS = 100;
    static constexpr int WAIT_RETRY_MS = 50;
    // Longest the close waits once `closing` is set.
    static constexpr double WAIT_LIMIT_S = 10.0;

    // The close sets state's closing flag; a failed save is warned of
    // through `status`; clock gives monotonic seconds.
    Shutdown(StationState &state, ShutdownHost &host, StatusSink &status, std::function<double()> clock = {});

    // One pass of the close handler.
    Step pass();
    // The close has reached its log backup (made or not, by the setting);
    // a close asked again makes none.
    bool exit_backup_done() const { return exit_backup_done_; }

private:
    void first_pass();

    StationState &state_;
    ShutdownHost &host_;
    StatusSink &status_;
    std::function<double()> clock_;
    double started_ = 0.0;
    bool exit_backup_done_ = false;
};

}  // namespace ravelk
