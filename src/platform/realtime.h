#pragma once
// Timing help for threads that must act on exact instants (FSK keying):
// real-time scheduling while a scope lives, and sleeping until an absolute
// instant of the monotonic clock.
#include <functional>

namespace ravelk::platform {

// Raises the calling thread to real-time scheduling (and the finest timer
// slack) for the scope's life, where the system allows it; elsewhere it
// changes nothing and says so through active(). The destructor puts the
// thread's previous scheduling back. Create and destroy it on one thread.
class RealtimeScope {
public:
    RealtimeScope();
    ~RealtimeScope();
    RealtimeScope(const RealtimeScope &) = delete;
    RealtimeScope &operator=(const RealtimeScope &) = delete;
    bool active() const { return raised_; }

private:
    bool raised_ = false;
    int policy_ = 0;
    int priority_ = 0;
    long slack_ = -1;
};

// Lowers the calling thread's priority for work that must leave the
// processor to the interface first (and to the threads it starts, which
// inherit it). Where the system has no such step it changes nothing.
void lower_thread_priority();

// Sleeps until `deadline` (seconds of the steady clock, as
// monotonic_seconds) on the absolute timer, so that a late wake-up never
// adds up; wakes at least every `poll_seconds` to ask `stopped`. True when
// stopped() said so.
bool sleep_until(double deadline, const std::function<bool()> &stopped = {}, double poll_seconds = 0.01);

} // namespace ravelk::platform
