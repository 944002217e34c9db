#pragma once
// The operating window: the one owner of the program's long-lived objects.
#include "core/paths.h"
#include "core/ui/background.h"

#include <QMainWindow>
#include <QPointer>
#include <memory>
#include <vector>

namespace ravelk {

class ConfigStore;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Built once by start-up, after the installation lock is held. Creates
    // the runtime folders and the settings store of the process. reset_window:
    // the saved window geometry is ignored.
    explicit MainWindow(bool reset_window, QWidget *parent = nullptr);
    ~MainWindow() override;

    // False after construction; true from the first pass of the close on.
    bool closing() const { return closing_; }
    bool reset_window() const { return reset_window_; }
    // The settings store of the process.
    ConfigStore &store() { return *store_; }
    // The runtime folders of the installation as created at start-up.
    const paths::RuntimeDirs &paths() const { return paths_; }

    // The background job of the current storage-retention attempt.
    BackgroundJob *storage_cleanup_job() const { return storage_cleanup_job_; }
    void set_storage_cleanup_job(BackgroundJob *job) { storage_cleanup_job_ = job; }

    // A job of the window's own that its close waits for.
    void track_job(BackgroundJob *job);
    // True while one of the window's own jobs still runs.
    bool own_jobs_running() const;

    // Period at which a close put off for running work is tried again.
    static constexpr int CLOSE_RETRY_MS = 50;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void save_settings();

    bool reset_window_ = false;
    bool closing_ = false;
    paths::RuntimeDirs paths_;
    std::unique_ptr<ConfigStore> store_;
    QPointer<BackgroundJob> storage_cleanup_job_;
    std::vector<QPointer<BackgroundJob>> own_jobs_;
};

} // namespace ravelk
