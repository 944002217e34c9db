/*
 * Runs one blocking call on a detached thread and brings its outcome to the GUI thread. The worker
 * stores a value or an exception under a mutex, and a timer on the job's side takes it out and
 * passes it to the callback. A process-wide count of workers decides how the process may end.
 */
#include "core/ui/background.h"

#include "core/diagnostics.h"

#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace ravelk {
namespace {

// Read by threads that may outlive every other object: never destroyed.
std::atomic<int> &thread_count()
{
    static auto *count = new std::atomic<int>(0);
    return *count;
}

} // namespace

// Owned jointly by the job and its worker, so a worker that outlasts the job still has a place to
// write.
struct BackgroundJob::Shared {
    std::mutex mutex;
    std::optional<std::pair<std::any, std::exception_ptr>> outcome;
    std::atomic<bool> running{true};
};

BackgroundJob::BackgroundJob(QObject *parent, const QString &name, Work work, Done done)
    : QObject(parent), shared_(std::make_shared<Shared>()), done_(std::move(done)), name_(name)
{
    timer_ = new QTimer(this);
    timer_->setInterval(POLL_MS);
    connect(timer_, &QTimer::timeout, this, &BackgroundJob::poll);

    // Counted before the thread exists, so the worker's own decrement cannot come first; a failed
    // start takes it back below.
    thread_count().fetch_add(1);
    try {
        std::thread worker([shared = shared_, name, work = std::move(work)]() mutable {
            diagnostics::run_thread_body(QStringLiteral("RAVELK-Job"), [&] {
                std::any value;
                std::exception_ptr error;
                try {
                    value = work();
                } catch (...) {
                    error = std::current_exception();
                    diagnostics::event("app", QStringLiteral("Background operation ") + name, error);
                }
                {
                    std::lock_guard guard(shared->mutex);
                    shared->outcome.emplace(std::move(value), error);
                }
            });
            // What the work holds goes on this thread, before the thread counts
            // as ended.
            work = nullptr;
            shared->running.store(false);
            shared.reset();
            // Falls only after the work and this thread's share of the state are released, since
            // finish_process() reads zero as leave for a normal exit.
            thread_count().fetch_sub(1);
        });
        worker.detach();
    } catch (...) {
        thread_count().fetch_sub(1);
        throw;
    }
    timer_->start();
}

BackgroundJob::~BackgroundJob() = default;

bool BackgroundJob::running() const
{
    return shared_->running.load();
}

int BackgroundJob::running_threads()
{
    return thread_count().load();
}

void BackgroundJob::poll()
{
    if (reported_)
        return;
    std::optional<std::pair<std::any, std::exception_ptr>> outcome;
    {
        std::lock_guard guard(shared_->mutex);
        if (!shared_->outcome)
            return;
        // Taken out under the lock, so done_ runs without holding the mutex.
        outcome.swap(shared_->outcome);
    }
    // Set before done_, so a nested event loop there cannot report twice.
    reported_ = true;
    timer_->stop();
    done_(std::move(outcome->first), outcome->second);
    deleteLater();
}

int finish_process(int code)
{
    if (BackgroundJob::running_threads() == 0)
        return code;
    // _Exit() need not flush stdio buffers, so they are written out first.
    std::fflush(nullptr);
    std::_Exit(code);
}

} // namespace ravelk
