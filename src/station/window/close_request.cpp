#include "station/window/close_request.h"

#include "core/diagnostics.h"
#include "core/ui/prompts.h"
#include "platform/termination.h"
#include "station/window/main_window.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <thread>

namespace ravelk {
namespace {

// A dialog that stays after being dismissed is asked again this often, this
// many times, before the window closes all the same.
constexpr int MODAL_RETRY_MS = 50;
constexpr int MODAL_TRIES = 20;

void close_step(QPointer<MainWindow> window, int attempt)
{
    if (!window)
        return;
    // Dismissed now, a dialog's own loop ends before the next step, so that
    // whatever opened it finishes before the window closes.
    if (QWidget *modal = QApplication::activeModalWidget(); modal && attempt < MODAL_TRIES) {
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
        QTimer::singleShot(MODAL_RETRY_MS, window, [window, attempt] { close_step(window, attempt + 1); });
        return;
    }
    window->close();
}

}  // namespace

void close_on_request(MainWindow &window, const QString &what)
{
    diagnostics::event("app", QStringLiteral("%1 received: closing the window").arg(what));
    static UnattendedPrompts unattended;
    set_prompts(&unattended);
    window._stop_tx();
    close_step(&window, 0);
}

std::function<void()> watch_close_requests(MainWindow &window)
{
    MainWindow *receiver = &window;
    // Tests only: the GUI thread is held this long before the close starts,
    // as a GUI thread busy elsewhere would be; a second request must not
    // depend on it.
    const int hold_ms = qEnvironmentVariableIntValue("RAVELK_TEST_HOLD_CLOSE_MS");
    const bool watched = platform::termination::install(
        [receiver, hold_ms](const char *name) {
            // On the watcher thread: only queued to the window, which
            // disarm() keeps alive for the duration of this call.
            const QString what = QString::fromLatin1(name);
            QMetaObject::invokeMethod(
                receiver,
                [receiver, what, hold_ms] {
                    if (hold_ms > 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
                    close_on_request(*receiver, what);
                },
                Qt::QueuedConnection);
        },
        [](const char *name) {
            diagnostics::event("app", QStringLiteral("%1 again while closing: PTT released at once, ending now")
                                          .arg(QLatin1String(name)));
        });
    if (!watched)
        return {};
    return [] { platform::termination::disarm(); };
}

}  // namespace ravelk
