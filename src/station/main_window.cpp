/*
 * Builds the operating window and carries it through its close. The settings store must exist
 * before the display language can be read from it, so both are set up in the constructor. Jobs
 * handed to track_job are held as weak pointers, and closeEvent refuses the close as long as
 * own_jobs_running reports one of them active.
 */
#include "station/main_window.h"

#include "core/app_identity.h"
#include "core/config.h"
#include "core/diagnostics.h"
#include "core/i18n.h"
#include "core/ui/background.h"
#include "core/ui/prompts.h"

#include <QCloseEvent>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>

namespace ravelk {

// Members are initialised in declaration order, so paths_ creates the runtime folders before
// store_ is constructed.
MainWindow::MainWindow(bool reset_window, QWidget *parent)
    : QMainWindow(parent), reset_window_(reset_window), paths_(paths::ensure_runtime_dirs()),
      store_(std::make_unique<ConfigStore>())
{
    setWindowTitle(QString::fromLatin1(APPLICATION_NAME));
    setWindowIcon(application_icon());
    statusBar();
    resize(960, 640);

    // The display language of the process's store, once more; a catalogue
    // that could not be used is reported once, on the first turn of the
    // event loop.
    i18n::configure(store_->text({"ui", "language"}, QStringLiteral("ja")));
    i18n::install_qt_translation();
    const QString notice = i18n::startup_notice();
    if (!notice.isEmpty())
        QTimer::singleShot(0, this, [this, notice] { prompts().information(this, ravelk::tr("language.title"), notice); });
}

// Defined here because the header only forward-declares ConfigStore, and unique_ptr needs the
// complete type to delete it.
MainWindow::~MainWindow() = default;

void MainWindow::track_job(BackgroundJob *job)
{
    // A QPointer turns null when its job is deleted. Dropping those entries on each call keeps the
    // list from growing; finished jobs that still exist stay in it.
    own_jobs_.erase(std::remove_if(own_jobs_.begin(), own_jobs_.end(),
                                   [](const QPointer<BackgroundJob> &p) { return p.isNull(); }),
                    own_jobs_.end());
    own_jobs_.emplace_back(job);
}

bool MainWindow::own_jobs_running() const
{
    return std::any_of(own_jobs_.begin(), own_jobs_.end(),
                       [](const QPointer<BackgroundJob> &job) { return job && job->running(); });
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Each retry enters closeEvent again, so the flag limits the save and its possible warning to
    // the first pass.
    if (!closing_) {
        closing_ = true;
        save_settings();
    }
    if (own_jobs_running()) {
        event->ignore();
        // Retrying by timer leaves the event loop free while the jobs finish.
        QTimer::singleShot(CLOSE_RETRY_MS, this, &QWidget::close);
        return;
    }
    event->accept();
}

void MainWindow::save_settings()
{
    try {
        store_->save();
    } catch (const std::exception &error) {
        // The close goes on: the files on disk keep their previous contents.
        diagnostics::event("settings", QStringLiteral("Settings save on close failed"), error);
        prompts().warning(this, QString::fromLatin1(APPLICATION_NAME),
                          ravelk::tr("設定を保存できませんでした。") + QChar(u'\n') + ravelk::tr(QString::fromUtf8(error.what())));
    }
}

} // namespace ravelk
