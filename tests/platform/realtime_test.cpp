// Absolute sleeps and the real-time scope of the keying thread.
#include "platform/realtime.h"
#include "platform/serial_port.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <thread>

namespace ravelk::platform {
namespace {

TEST(SleepUntil, NeverWakesBeforeTheInstantAndStopsWhenAsked)
{
    for (double ahead : {0.0, 0.003, 0.025}) {
        const double deadline = monotonic_seconds() + ahead;
        EXPECT_FALSE(sleep_until(deadline));
        EXPECT_GE(monotonic_seconds(), deadline) << ahead;
    }
    // An instant already past returns at once.
    EXPECT_FALSE(sleep_until(monotonic_seconds() - 1.0));
    // A stop is seen within one poll, long before a far deadline.
    int asked = 0;
    const double start = monotonic_seconds();
    EXPECT_TRUE(sleep_until(start + 60.0, [&] { return ++asked == 3; }, 0.005));
    EXPECT_EQ(asked, 3);
    EXPECT_LT(monotonic_seconds() - start, 30.0);
}

TEST(RealtimeScope, RaisesTheThreadForItsLifeAndPutsItBack)
{
    std::thread([] {
        int before_policy = -1;
        sched_param before {};
        ASSERT_EQ(pthread_getschedparam(pthread_self(), &before_policy, &before), 0);
        const int before_slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
        {
            RealtimeScope scope;
            int policy = -1;
            sched_param now {};
            ASSERT_EQ(pthread_getschedparam(pthread_self(), &policy, &now), 0);
            if (scope.active()) {
                EXPECT_EQ(policy, SCHED_FIFO);
                EXPECT_GT(now.sched_priority, 0);
            } else {
                // Not allowed here: nothing changed.
                EXPECT_EQ(policy, before_policy);
            }
            EXPECT_LE(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), 1);  // real-time threads have none
        }
        int after_policy = -1;
        sched_param after {};
        ASSERT_EQ(pthread_getschedparam(pthread_self(), &after_policy, &after), 0);
        EXPECT_EQ(after_policy, before_policy);
        EXPECT_EQ(after.sched_priority, before.sched_priority);
        EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), before_slack);
    }).join();
}

} // namespace
} // namespace ravelk::platform
