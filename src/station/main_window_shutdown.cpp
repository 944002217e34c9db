// The main window's shut-down.
#include "station/main_window.h"

#include "core/app_identity.h"
#include "core/config.h"
#include "core/diagnostics.h"
#include "core/i18n.h"
#include "core/ui/prompts.h"

#include <QCloseEvent>
#include <QTimer>
#include <algorithm>

namespace ravelk {

// The close as the frame has it until the shut-down controller fills it:
// the first pass marks the window closing and saves the settings; the close
// is put off while the window's own jobs run.
void MainWindow::closeEvent(QCloseEvent *event)
{
    if (!closing) {
        closing = true;
        try {
            store->save();
        } catch (const std::exception &error) {
            // The close goes on: the files on disk keep their previous contents.
            diagnostics::event("settings", QStringLiteral("Settings save on close failed"), error);
            prompts().warning(this, QString::fromLatin1(APPLICATION_NAME),
                              ravelk::tr("設定を保存できませんでした。") + QChar(u'\n') +
                                  ravelk::tr(QString::fromUtf8(error.what())));
        }
    }
    if (own_jobs_running()) {
        event->ignore();
        QTimer::singleShot(CLOSE_RETRY_MS, this, &QWidget::close);
        return;
    }
    event->accept();
}

void MainWindow::track_job(BackgroundJob *job)
{
    own_jobs.erase(std::remove_if(own_jobs.begin(), own_jobs.end(),
                                  [](const QPointer<BackgroundJob> &p) { return p.isNull(); }),
                   own_jobs.end());
    own_jobs.emplace_back(job);
}

bool MainWindow::own_jobs_running() const
{
    return std::any_of(own_jobs.begin(), own_jobs.end(),
                       [](const QPointer<BackgroundJob> &job) { return job && job->running(); });
}

} // namespace ravelk
