/*
 * Turns the command line into one of three modes and carries the GUI mode from its first log entry
 * to the exit code. main_entry picks a function from an EntryPoints table, and the GUI entry hands
 * run a StartupServices table whose steps can be replaced or left empty. The order inside run
 * matters: the language is set before the lock messages are shown, the folders are checked before
 * the lock is tried, and the lock is held before old files are moved or the window is built. The
 * window is destroyed before the lock is released. Storage retention runs beside the event loop,
 * with retention_attempt rescheduling itself while the storage is busy.
 */
#include "station/window/app.h"

#include "core/app_identity.h"
#include "core/config.h"
#include "core/diagnostics.h"
#include "core/error.h"
#include "core/error_text.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/single_instance.h"
#include "core/station_settings.h"
#include "core/ui/application.h"
#include "core/ui/background.h"
#include "core/ui/prompts.h"
#include "links/settings_checks.h"
#include "logbook/backup.h"
#include "logbook/club_database.h"
#include "skimmer/skimmer_selftest.h"
#include "station/window/close_request.h"
#include "station/window/main_window.h"
#include "updater/helper.h"
#include "updater/restart.h"
#include "updater/storage.h"

#include <QDir>
#include <QLocalServer>
#include <QLockFile>
#include <QStatusBar>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

namespace ravelk {
namespace {

QString version_text()
{
    return QString::fromLatin1(VERSION);
}

void print_line(const QString &text)
{
    // The text goes out in the system's local 8-bit encoding, with the line end added here, so
    // callers pass the bare message.
    const QByteArray bytes = (text + QChar(u'\n')).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// The value is the exit code of a mode whose entry point is empty; main_entry returns it
// unchanged.
int not_built(const char *mode)
{
    print_line(QStringLiteral("ravelk: %1 is not built into this program").arg(QString::fromLatin1(mode)));
    return 1;
}

// The refusal of a start whose log or runtime folder cannot be written.
int refuse_unwritable(const QString &log_dir, const QString &target, const QString &reason)
{
    // The target differs from the log folder only when the error names a path or the lock file is
    // at fault; otherwise both lines of the message show the same folder.
    const QString text = format(
        tr("ログ保存先または動作フォルダーに書き込めないため、Ravelkを起動できません。\nログフォルダー：{p0}\n対象：{p1}\n原因：{p2}\n保存先のアクセス権や空き容量を確認してください。"),
        arg(QStringLiteral("p0"), QDir::toNativeSeparators(log_dir)),
        arg(QStringLiteral("p1"), QDir::toNativeSeparators(target)), arg(QStringLiteral("p2"), reason));
    prompts().critical(nullptr, tr("Ravelk：起動できません"), text);
    return 1;
}

// The whole argument must match, case included: "--reset-window" is found, "--reset-window=1" is
// not.
bool has_argument(int argc, char **argv, const char *wanted)
{
    // Index 0 is skipped because it holds the program's own name.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], wanted) == 0)
            return true;
    return false;
}

// One attempt at storage retention. A StorageBusy result arms a timer that calls this function
// again with the same arguments, and there is no limit on the number of attempts; success, any
// other error or a closing window ends the chain.
void retention_attempt(QPointer<MainWindow> window, QString root, std::function<Json(const QString &)> maintain,
                       int retry_ms)
{
    if (!window || window->closing())
        return;
    // The work function captures only the root and the maintenance call, so it never touches the
    // window; the status messages and the retry belong to the completion function below.
    auto *job = new BackgroundJob(
        window, QStringLiteral("maintain_storage"), [root, maintain]() -> std::any { return maintain(root); },
        [window, root, maintain, retry_ms](std::any result, std::exception_ptr error) {
            // The window may have been destroyed while the job ran, so the weak pointer is tested
            // again before the status bar is used.
            if (!window)
                return;
            if (!error) {
                (void)result;
                window->statusBar()->showMessage(
                    tr("storage.done"), 6000);
                return;
            }
            // The error arrives as an exception_ptr, and rethrowing it here lets the catch clauses
            // sort it by type. StorageBusy comes first so that a busy storage leads to a retry and
            // not to an error message.
            try {
                std::rethrow_exception(error);
            } catch (const StorageBusy &) {
                if (window->closing())
                    return;
                // The window is the timer's context object, so a retry still waiting when the
                // window is destroyed is dropped. With the default delays and a storage busy
                // twice, attempts start about 3, 13 and 23 seconds after scheduling, plus the time
                // the attempts themselves take.
                QTimer::singleShot(retry_ms, window, [window, root, maintain, retry_ms] {
                    retention_attempt(window, root, maintain, retry_ms);
                });
            } catch (const std::exception &failure) {
                diagnostics::event("update", QStringLiteral("Storage retention failed; originals retained"), failure);
                window->statusBar()->showMessage(
                    format(tr("storage.error"), arg(QStringLiteral("error"), error_text(failure))), 15000);
            } catch (...) {
                // An exception outside std::exception carries no text to show, so the placeholder
                // in the status message is filled with an empty string.
                diagnostics::event("update", QStringLiteral("Storage retention failed; originals retained"),
                                   std::current_exception());
                window->statusBar()->showMessage(
                    format(tr("storage.error"), arg(QStringLiteral("error"), QString())), 15000);
            }
        });
    // Handing the job over makes it reachable from the window; each retry hands over a new job.
    window->keep_storage_cleanup(job);
}

} // namespace

// ---- Process entry ---------------------------------------------------------

EntryPoints default_entry_points()
{
    EntryPoints entries;
    entries.self_test_skimmer = [](const QString &report_path) { return skimmer_selftest::main(report_path); };
    entries.update_helper = [](const QStringList &arguments) { return updater::helper_main(arguments); };
    entries.gui = [](int &argc, char **argv) { return run(argc, argv, default_startup_services()); };
    return entries;
}

// The two helper modes return before run is reached, so they neither take the installation lock
// nor build the main window.
int main_entry(int argc, char **argv, const EntryPoints &entries)
{
    const auto arg = [&](int i) { return QString::fromLocal8Bit(argv[i]); };
    if (argc >= 2 && std::strcmp(argv[1], "--self-test-skimmer") == 0) {
        // The count includes the program name, so exactly one report path must follow the option.
        // A wrong count ends with 2 here and does not fall through to the GUI.
        if (argc != 3)
            return 2;
        if (!entries.self_test_skimmer)
            return not_built("the skimmer self-test");
        return entries.self_test_skimmer(arg(2));
    }
    // Unlike the self-test, a wrong argument count is not refused: "--apply-update" with two
    // values gives argc 4, fails this test and starts the GUI.
    if (argc == 5 && std::strcmp(argv[1], "--apply-update") == 0) {
        if (!entries.update_helper)
            return not_built("the update helper");
        return entries.update_helper({arg(2), arg(3), arg(4)});
    }
    if (!entries.gui)
        return not_built("the GUI");
    try {
        return entries.gui(argc, argv);
    } catch (...) {
        diagnostics::report_unhandled(std::current_exception());
        return 1;
    }
}

// ---- GUI run ---------------------------------------------------------------

StartupServices default_startup_services()
{
    StartupServices services;
    services.install_settings_checks = [] { ravelk::install_settings_checks(); };
    services.read_language = [] {
        // This store lives only for the duration of the call; the main window builds its own later
        // and reads the language again from that one.
        const ConfigStore store;
        return UiPreferences::of(store.data).language;
    };
    services.apply_language = [](const QString &language) {
        i18n::configure(language);
        i18n::install_qt_translation();
        use_language_font(language);
    };
    services.check_log_writable = [](const QString &log_dir) { ravelk::check_log_writable(log_dir); };
    services.retire_legacy_manifest = [](const QString &root, const QString &version) {
        // An update cut off after its backup is rolled back first, so that
        // the installation is the old release again.
        try {
            // A failed rollback is logged and does not stop the start; the manifest step after it
            // runs either way.
            updater::recover_interrupted_updates(root);
        } catch (const std::exception &error) {
            diagnostics::event("update", QStringLiteral("Could not roll back an interrupted update"), error);
        }
        updater::retire_legacy_manifest(root, version);
    };
    services.retire_compatibility_terms = [](const QString &root) { updater::retire_compatibility_terms(root); };
    services.migrate_clubs = [](const QString &root) { ravelk::migrate_clubs(root); };
    services.request_activation = [](const QString &root) { return single_instance::request_activation(root); };
    services.make_main_window = [](bool reset_window) { return std::make_unique<MainWindow>(reset_window); };
    services.start_activation_server = [](const QString &root, MainWindow &window) {
        // The weak pointer lets the returned call do nothing if the server object has already been
        // destroyed by the time it runs.
        QPointer<single_instance::ActivationServer> server = new single_instance::ActivationServer(root, &window);
        return std::function<void()>([server] {
            if (server)
                server->server()->close();
        });
    };
    services.watch_close_requests = [](MainWindow &window) { return watch_close_requests(window); };
    services.report_startup = [](const QString &root) { updater::report_startup(root); };
    services.maintain_storage = [](const QString &root) { return updater::maintain_storage(root); };
    return services;
}

int run(int &argc, char **argv, const StartupServices &services)
{
    // 1. Diagnostics first of all.
    diagnostics::configure();
    diagnostics::install_exception_hooks();
    diagnostics::event("app", QStringLiteral("RAVELK %1 starting").arg(version_text()));

    // 2. and 3. The taskbar identity, then the application object (a test
    // process brings its own).
    configure_app_identity();
    // Declared before the lock and the window so that it is destroyed after both, also when an
    // exception leaves this function: widgets must not outlive the application object.
    std::unique_ptr<GuiApplication> owned_app;
    if (!QCoreApplication::instance())
        owned_app = std::make_unique<GuiApplication>(argc, argv);

    const QString root = paths::app_root();
    const QString log_dir = QDir(root).filePath(QStringLiteral("logdata"));

    // 4. The display language, from a store built only for it; building it
    // creates the runtime folders.
    if (services.install_settings_checks)
        services.install_settings_checks();
    // Only IoError becomes a refusal with a message. Any other exception leaves run and is logged
    // by main_entry, which then returns 1.
    try {
        const QString language = services.read_language ? services.read_language() : QStringLiteral("ja");
        if (services.apply_language)
            services.apply_language(language);
    } catch (const IoError &error) {
        // An error without a path is reported against the log folder, so the message always names
        // a target.
        return refuse_unwritable(log_dir, error.path().isEmpty() ? log_dir : error.path(), error_text(error));
    }

    // 5. The log folder must take a file; the runtime folders must exist.
    try {
        if (services.check_log_writable)
            services.check_log_writable(log_dir);
        // Called even when no write probe is supplied, and before the lock, whose file lies in a
        // subfolder of the root.
        paths::ensure_runtime_dirs();
    } catch (const IoError &error) {
        return refuse_unwritable(log_dir, error.path().isEmpty() ? log_dir : error.path(), error_text(error));
    }

    // 6. The installation lock: one attempt, no wait, never stale by age.
    const QString lock_path = QDir(root).filePath(QStringLiteral("var/ravelk.lock"));
    // The lock object is declared before the window, so if an exception unwinds this function the
    // window still goes first and the folder stays locked until then.
    QLockFile lock(lock_path);
    // Zero switches off expiry by age, so a session left running for days keeps its lock. Qt can
    // still take over a lock whose process on this machine no longer exists.
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0)) {
        // LockFailedError means another process holds the lock; the other errors mean the file
        // could not be created or written. They are turned into a system error text, with
        // "permission denied" kept apart from a general input/output error.
        if (lock.error() != QLockFile::LockFailedError) {
            // Not held by anyone: the lock file itself cannot be written.
            const auto code = lock.error() == QLockFile::PermissionError ? std::errc::permission_denied
                                                                          : std::errc::io_error;
            return refuse_unwritable(log_dir, lock_path, QString::fromStdString(std::make_error_code(code).message()));
        }
        // 7. Someone holds it: bring that instance forward, or refuse.
        if (services.request_activation && services.request_activation(root))
            return 0;
        // The process id and host are filled in only because getLockInfo returns them together;
        // the choice of message uses the application name alone.
        qint64 pid = 0;
        QString host, application;
        const bool known = lock.getLockInfo(&pid, &host, &application);
        // An application name containing "updater" in any letter case selects the update message.
        // If the lock's details cannot be read, the "already running" message is used.
        const QString text = known && application.contains(QStringLiteral("updater"), Qt::CaseInsensitive)
                                 ? tr("Ravelkはバージョンアップ処理中です。完了後に自動で再起動します。")
                                 : tr("このフォルダーのRavelkはすでに起動しています。起動済みのウィンドウを確認してください。");
        prompts().warning(nullptr, tr("Ravelk：二重起動できません"), text);
        return 1;
    }

    // 8. The lock is held.
    QCoreApplication::setApplicationName(QString::fromLatin1(APPLICATION_NAME));
    QCoreApplication::setApplicationVersion(version_text());
    QApplication::setWindowIcon(application_icon());

    // 9. Files left by older releases (packaged release only).
    if (paths::is_packaged_release()) {
        if (services.retire_legacy_manifest) {
            // A failure here costs a warning, not the start: the operator confirms it and the next
            // step follows.
            try {
                services.retire_legacy_manifest(root, version_text());
            } catch (const std::exception &error) {
                prompts().warning(nullptr, tr("旧版情報の整理"),
                                  format(tr("旧JSONを移動できませんでした。データは残しています。\n{p0}"),
                                       arg(QStringLiteral("p0"), error_text(error))));
            }
        }
        if (services.retire_compatibility_terms) {
            auto warn = [](const std::exception &error) {
                prompts().warning(nullptr, tr("旧版ファイルの整理"),
                                  format(tr("互換用ファイルを削除できませんでした。データは残しています。\n{p0}"),
                                       arg(QStringLiteral("p0"), error_text(error))));
            };
            // Narrower than the step above: IoError and std::system_error give a warning, while
            // any other type leaves run and ends the start.
            try {
                services.retire_compatibility_terms(root);
            } catch (const IoError &error) {
                warn(error);
            } catch (const std::system_error &error) {
                warn(error);
            }
        }
    }

    // 10. The club list moves into config/.
    QString club_failure;
    // Kept apart from the text so that a failure with an empty message is still reported. The
    // report has to wait, because the status bar it appears in does not exist yet.
    bool club_failed = false;
    if (services.migrate_clubs) {
        auto note = [&](const std::exception &error) {
            diagnostics::event("settings", QStringLiteral("Startup club migration failed; original retained"), error);
            club_failed = true;
            club_failure = error_text(error);
        };
        try {
            services.migrate_clubs(root);
        } catch (const IoError &error) {
            note(error);
        } catch (const std::system_error &error) {
            note(error);
        }
    }

    // 11. The operating window.
    std::unique_ptr<MainWindow> window = services.make_main_window(has_argument(argc, argv, "--reset-window"));
    // From now on a signal to end the program closes the window as the
    // operator does.
    std::function<void()> stop_close_requests;
    // Watching begins before the window is shown. A request arriving in between is queued to the
    // GUI thread and handled once events are processed. The returned call may be empty where the
    // system has no such requests, hence the test at exit.
    if (services.watch_close_requests)
        stop_close_requests = services.watch_close_requests(*window);

    // 12. A club list that could not be moved is reported in the status bar.
    if (club_failed)
        window->statusBar()->showMessage(format(tr("ry.error"), arg(QStringLiteral("error"), club_failure)), 10000);

    // 13. Activation requests are answered from now on; the window shows.
    std::function<void()> close_server;
    if (services.start_activation_server)
        close_server = services.start_activation_server(root, *window);
    window->show();

    // 14. Timed steps, dropped with the window.
    if (services.report_startup) {
        QPointer<MainWindow> target = window.get();
        auto report = services.report_startup;
        // A zero delay still waits for the event loop, so the restart is reported only after the
        // window has been shown and events are running. The window as context drops the call if it
        // is destroyed first.
        QTimer::singleShot(0, window.get(), [target, root, report] {
            auto show = [&](const std::exception &error) {
                if (target)
                    target->statusBar()->showMessage(
                        format(tr("再起動確認の記録に失敗: {p0}"), arg(QStringLiteral("p0"), error_text(error))),
                        10000);
            };
            try {
                report(root);
            } catch (const IoError &error) {
                show(error);
            } catch (const std::system_error &error) {
                show(error);
            }
        });
    }
    if (paths::is_packaged_release() && services.maintain_storage)
        schedule_storage_retention(*window, root, services.maintain_storage, services.retention_delay_ms,
                                   services.retention_retry_ms);

    // 15. Until the last window has closed.
    const int result = QCoreApplication::exec();

    // 16. The ordered exit.
    if (close_server)
        close_server();
    // The watcher holds a plain pointer to the window, so it must be disarmed before the window is
    // destroyed below.
    if (stop_close_requests)
        stop_close_requests();
    // Destroyed explicitly while the application object and the lock still exist. The destructor
    // can wait up to five seconds for an audio input job, and a second start during that time
    // still finds the folder locked.
    window.reset();
    // Released only now, so that another instance cannot start in this folder while the old window
    // is still shutting down.
    lock.unlock();
    diagnostics::event("app", QStringLiteral("RAVELK exiting result=%1").arg(result));
    return result;
}

void schedule_storage_retention(MainWindow &window, const QString &root,
                                std::function<Json(const QString &root)> maintain, int delay_ms, int retry_ms)
{
    QPointer<MainWindow> target = &window;
    // The maintenance call is moved into the timer's function, so nothing here depends on the
    // caller's services table staying alive. Returns at once; the first attempt runs from the
    // event loop.
    QTimer::singleShot(delay_ms, &window, [target, root, maintain = std::move(maintain), retry_ms] {
        retention_attempt(target, root, maintain, retry_ms);
    });
}

} // namespace ravelk
