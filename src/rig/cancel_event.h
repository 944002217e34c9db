#pragma once
// A manual-reset event: set by one thread, waited on by others.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ravelk {

class CancelEvent {
public:
    void set()
    {
        {
            std::lock_guard guard(lock_);
            set_ = true;
        }
        cv_.notify_all();
    }
    void clear()
    {
        std::lock_guard guard(lock_);
        set_ = false;
    }
    bool is_set() const
    {
        std::lock_guard guard(lock_);
        return set_;
    }
    // Waits up to seconds; true when the event is set.
    bool wait(double seconds) const
    {
        std::unique_lock guard(lock_);
        if (seconds <= 0)
            return set_;
        return cv_.wait_for(guard, std::chrono::duration<double>(seconds), [this] { return set_; });
    }

private:
    mutable std::mutex lock_;
    mutable std::condition_variable cv_;
    bool set_ = false;
};

}  // namespace ravelk
