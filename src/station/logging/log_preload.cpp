/*
 * Reads log files on a background thread and hands the result over exactly once, either through a
 * queued ready call on the creating thread or through a take() that blocks until the reading ends.
 * Both sides meet in one mutex-guarded Shared block: the thread fills it, sets finished, wakes a
 * waiting take() and then posts the ready call. Whoever sets taken first, take() or the
 * destructor, silences a ready call that is still queued.
 */
#include "station/logging/log_preload.h"

#include "platform/realtime.h"

#include <QMetaObject>
#include <QObject>
#include <condition_variable>
#include <exception>
#include <mutex>

namespace ravelk {

// Held by shared_ptr because the thread and the posted call each keep a copy; the posted call may
// still sit in the event queue when the LogPreload is gone.
struct LogPreload::Shared {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool taken = false; // or the preload has gone: ready is not called
    LogFiles result;
    std::exception_ptr error;
    std::function<void()> ready;
};

LogPreload::LogPreload(QStringList files, std::function<void()> ready)
    : shared_(std::make_shared<Shared>()), receiver_(new QObject)
{
    shared_->ready = std::move(ready);
    QObject *receiver = receiver_.data();
    thread_ = std::thread([shared = shared_, files = std::move(files), receiver] {
        LogFiles result;
        std::exception_ptr error;
        // The window being built comes first.
        platform::lower_thread_priority();
        try {
            result = read_log_files(files);
        } catch (...) {
            error = std::current_exception();
        }
        {
            // The reading ran without the lock; result, error and finished change together, so
            // finished never shows before the data is in place.
            std::lock_guard lock(shared->mutex);
            shared->result = std::move(result);
            shared->error = error;
            shared->finished = true;
        }
        shared->done.notify_all();
        // The receiver is released only after this thread has been joined,
        // so it is alive here.
        QMetaObject::invokeMethod(
            receiver,
            [shared] {
                std::function<void()> ready;
                {
                    // The callback is copied under the lock but called outside it: it may call
                    // take(), which locks the same non-recursive mutex, or destroy the preload.
                    std::lock_guard lock(shared->mutex);
                    if (!shared->taken)
                        ready = shared->ready;
                }
                if (ready)
                    ready();
            },
            Qt::QueuedConnection);
    });
}

LogPreload::~LogPreload()
{
    {
        std::lock_guard lock(shared_->mutex);
        shared_->taken = true;
        // Also lets go of whatever the callback captured.
        shared_->ready = nullptr;
    }
    if (thread_.joinable())
        thread_.join();
    // Later, not now: this may run inside the receiver's own ready call.
    if (receiver_)
        receiver_->deleteLater();
}

bool LogPreload::finished() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->finished;
}

LogFiles LogPreload::take()
{
    std::unique_lock lock(shared_->mutex);
    // The predicate makes this return at once when the reading ended before the wait began.
    shared_->done.wait(lock, [this] { return shared_->finished; });
    // Set before the rethrow, so a failed reading that was taken brings no ready call either.
    shared_->taken = true;
    if (shared_->error)
        std::rethrow_exception(std::exchange(shared_->error, nullptr));
    return std::move(shared_->result);
}

} // namespace ravelk
