/*
 * Switches a thread's scheduling for a limited time and sleeps in short steps towards a deadline,
 * asking a stop function between steps. On Linux the constructor saves each old setting as it
 * changes it, and the destructor undoes only what took effect. On other systems scheduling stays
 * untouched and only the stepped sleep does any work.
 */
#include "platform/realtime.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace ravelk::platform {

#ifdef __linux__

RealtimeScope::RealtimeScope()
{
    const int got = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    // The old slack is kept only when the change worked, so the initial -1 tells the destructor
    // that there is nothing to restore.
    if (got >= 0 && prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0) == 0)
        slack_ = got;
    sched_param old {};
    if (pthread_getschedparam(pthread_self(), &policy_, &old) != 0)
        return;
    priority_ = old.sched_priority;
    // A middle real-time priority: above every normal thread, below the
    // kernel's own real-time work.
    sched_param wanted {};
    wanted.sched_priority = std::clamp(50, sched_get_priority_min(SCHED_FIFO), sched_get_priority_max(SCHED_FIFO));
    // Without the privilege this fails, raised_ stays false and the thread runs on as before.
    raised_ = pthread_setschedparam(pthread_self(), SCHED_FIFO, &wanted) == 0;
}

RealtimeScope::~RealtimeScope()
{
    if (raised_) {
        sched_param old {};
        old.sched_priority = priority_;
        pthread_setschedparam(pthread_self(), policy_, &old);
    }
    if (slack_ >= 0)
        prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack_), 0, 0, 0);
}

void lower_thread_priority()
{
    // A nice value belongs to the thread here (its kernel task id).
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    // getpriority can return -1 as a real nice value, so only errno tells an error apart.
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, tid);
    // Nice 0 becomes 10, while 15 stops at the limit of 19.
    if (errno == 0)
        setpriority(PRIO_PROCESS, tid, std::min(19, current + 10));
}

bool sleep_until(double deadline, const std::function<bool()> &stopped, double poll_seconds)
{
    using namespace std::chrono;
    const double poll = std::max(0.0005, poll_seconds);
    for (;;) {
        // Asked before the clock is read, so a stop wins even when the deadline has already
        // passed.
        if (stopped && stopped())
            return true;
        const double now = duration<double>(steady_clock::now().time_since_epoch()).count();
        if (now >= deadline)
            return false;
        // steady_clock is CLOCK_MONOTONIC here: one time base for both.
        const double target = std::min(deadline, now + poll);
        // Splits the seconds for the kernel: 12.25 gives 12 s and 250000000 ns.
        timespec ts {};
        ts.tv_sec = static_cast<time_t>(std::floor(target));
        ts.tv_nsec = static_cast<long>((target - std::floor(target)) * 1e9);
        if (ts.tv_nsec >= 1000000000L) {
            ts.tv_sec += 1;
            ts.tv_nsec -= 1000000000L;
        }
        // The call returns its error instead of setting errno. The target is absolute, so starting
        // again after a signal does not lengthen the sleep.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
    }
}

#else

RealtimeScope::RealtimeScope() = default;
RealtimeScope::~RealtimeScope() = default;

void lower_thread_priority() {}

bool sleep_until(double deadline, const std::function<bool()> &stopped, double poll_seconds)
{
    using namespace std::chrono;
    const double poll = std::max(0.0005, poll_seconds);
    for (;;) {
        if (stopped && stopped())
            return true;
        const double now = duration<double>(steady_clock::now().time_since_epoch()).count();
        if (now >= deadline)
            return false;
        // This sleep is relative, so the remainder is worked out afresh from the clock on each
        // pass.
        std::this_thread::sleep_for(duration<double>(std::min(deadline - now, poll)));
    }
}

#endif

} // namespace ravelk::platform
