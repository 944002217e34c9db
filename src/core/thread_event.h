#pragma once
// A settable flag that threads can wait on with a time-out (the cancel
// event of the transmitters).
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ravelk {

class ThreadEvent {
public:
    void set()
    {
        {
            std::lock_guard lock(mutex_);
            set_ = true;
        }
        cv_.notify_all();
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        set_ = false;
    }
    bool is_set() const
    {
        std::lock_guard lock(mutex_);
        return set_;
    }
    // Waits up to `seconds` for the event; returns whether it is set.
    bool wait(double seconds) const
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return set_; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    bool set_ = false;
};

} // namespace ravelk
