#pragma once
// The process entry and the GUI run: start-up in its fixed order, the event
// loop and the ordered exit.
#include "core/json.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace ravelk {

class MainWindow;

// The three modes of the process. An empty entry point is a mode this build
// does not have: it says so on standard error and the process exits with 1.
struct EntryPoints {
    // The skimmer self-test: 0 when the check passed, 1 when it failed.
    std::function<int(const QString &report_path)> self_test_skimmer;
    // The update helper with (stage, root, pid): 0, 1 or 2.
    std::function<int(const QStringList &arguments)> update_helper;
    // The GUI run.
    std::function<int(int &argc, char **argv)> gui;
};
EntryPoints default_entry_points();

// Picks the mode from the command line and runs it:
//   --self-test-skimmer <report>            the self-test (2 with any other
//                                           number of arguments)
//   --apply-update <stage> <root> <pid>     the update helper
//   anything else                           the GUI
// An error escaping the GUI run is logged as unhandled and gives 1.
int main_entry(int argc, char **argv, const EntryPoints &entries);

// What the GUI start uses of the rest of the program. Empty members are
// parts this build does not have: their step does nothing (a missing
// activation request counts as "nobody answered").
struct StartupServices {
    // Installs the checks every settings load applies to the sections other
    // parts own (before the first store is built).
    std::function<void()> install_settings_checks;
    // Builds a settings store only to read ui.language; building it creates
    // the runtime folders (an IoError refuses the start).
    std::function<QString()> read_language;
    // Configures the translation layer and installs Qt's own translations.
    std::function<void(const QString &language)> apply_language;
    // The write probe of the log folder.
    std::function<void(const QString &log_dir)> check_log_writable;
    // Asks the instance that holds the lock to come forward; true when it
    // confirmed.
    std::function<bool(const QString &root)> request_activation;
    // Packaged release only: tidying of files left by older releases.
    std::function<void(const QString &root, const QString &version)> retire_legacy_manifest;
    std::function<void(const QString &root)> retire_compatibility_terms;
    // Moves the club list into config/.
    std::function<void(const QString &root)> migrate_clubs;
    // Builds the operating window.
    std::function<std::unique_ptr<MainWindow>(bool reset_window)> make_main_window;
    // Starts listening for activation requests on behalf of the window; the
    // returned call closes the server.
    std::function<std::function<void()>(const QString &root, MainWindow &window)> start_activation_server;
    // Hands SIGTERM, SIGINT and SIGHUP to the window as its own close (a
    // second one releases PTT and ends the process at once); the returned
    // call stops handing them to the window before it goes.
    std::function<std::function<void()>(MainWindow &window)> watch_close_requests;
    // Writes the updater's restart receipt when the updater started us.
    std::function<void(const QString &root)> report_startup;
    // Packaged release only: storage retention (throws StorageBusy to be
    // retried later); returns what was kept.
    std::function<Json(const QString &root)> maintain_storage;

    int retention_delay_ms = 3000;
    int retention_retry_ms = 10000;
};
StartupServices default_startup_services();

// The GUI run. Returns the exit code: 0 after a normal run or after the
// running instance came forward, 1 when the start is refused.
int run(int &argc, char **argv, const StartupServices &services);

// Schedules storage retention on the window after delay_ms: each attempt
// runs maintain in a background job owned by the window (kept in its
// storage_cleanup_job) unless the window is closing; StorageBusy schedules
// the next attempt retry_ms later, unless the window is closing by then.
void schedule_storage_retention(MainWindow &window, const QString &root,
                                std::function<Json(const QString &root)> maintain, int delay_ms, int retry_ms);

} // namespace ravelk
