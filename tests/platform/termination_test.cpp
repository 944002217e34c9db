// Requests from outside to end the program: the first is handed over, a
// second one runs the last-moment releases and ends the process at once.
// Each request test runs in a process of its own (a death test), since the
// handlers stay installed for the life of a process.
#include "platform/termination.h"

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ravelk::platform::termination {
namespace {

void wait_for(const std::atomic<int> &value, int wanted)
{
    for (int i = 0; i < 500 && value.load() < wanted; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST(TerminationReleases, RunInOrderAndGoWhenRemoved)
{
    std::vector<int> ran;
    int a = 0, b = 0, c = 0;
    add_release(&a, [&] { ran.push_back(1); });
    add_release(&b, [&] { ran.push_back(2); });
    add_release(&c, [&] { throw 1; });
    add_release(&a, [&] { ran.push_back(3); });  // replaces, keeps its place
    run_releases();
    EXPECT_EQ(ran, (std::vector<int> {3, 2}));
    EXPECT_TRUE(has_release(&b));
    remove_release(&a);
    remove_release(&b);
    remove_release(&c);
    EXPECT_FALSE(has_release(&b));
    ran.clear();
    run_releases();
    EXPECT_TRUE(ran.empty());
}

TEST(TerminationReleases, RemovalWaitsWhileTheReleasesRun)
{
    int owner = 0;
    std::atomic<int> state {0};
    add_release(&owner, [&] {
        state = 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        state = 2;
    });
    std::thread runner([] { run_releases(); });
    wait_for(state, 1);
    remove_release(&owner);
    EXPECT_EQ(state.load(), 2) << "the owner could have gone while its release ran";
    runner.join();
}

class TerminationDeathTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The first request of each watched signal reaches `first` by name; the
// process goes on.
TEST_F(TerminationDeathTest, FirstRequestIsHandedOverByName)
{
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        EXPECT_EXIT(
            {
                std::atomic<int> firsts {0};
                static char name[16] = {};
                ASSERT_TRUE(install([&](const char *signal) {
                    std::snprintf(name, sizeof name, "%s", signal);
                    ++firsts;
                }));
                ::kill(::getpid(), number);
                wait_for(firsts, 1);
                std::fprintf(stderr, "first=%s count=%d\n", name, firsts.load());
                std::fflush(stderr);
                std::_Exit(7);
            },
            ::testing::ExitedWithCode(7), number == SIGTERM ? "first=SIGTERM count=1"
                                          : number == SIGINT ? "first=SIGINT count=1"
                                                             : "first=SIGHUP count=1");
    }
}

// A second request runs the releases, then the note, and ends with
// 128 + the signal's number without waiting for anyone. A release that
// hangs is given RELEASE_LIMIT_S; the process ends all the same.
TEST_F(TerminationDeathTest, SecondRequestReleasesAndEndsAtOnce)
{
    struct Case {
        int first, second;
        bool hanging_release;
        const char *output;
    };
    for (const Case &c : {Case{SIGTERM, SIGINT, false, "released\nagain=SIGINT"},
                          Case{SIGHUP, SIGHUP, true, ""}}) {
        SCOPED_TRACE(c.hanging_release ? "a release that hangs" : "a release that returns");
        EXPECT_EXIT(
            {
                std::atomic<int> firsts {0};
                int owner = 0;
                ASSERT_TRUE(install([&](const char *) { ++firsts; },
                                    [](const char *signal) { std::fprintf(stderr, "again=%s\n", signal); }));
                if (c.hanging_release)
                    add_release(&owner, [] { std::this_thread::sleep_for(std::chrono::seconds(60)); });
                else
                    add_release(&owner, [] { std::fprintf(stderr, "released\n"); });
                ::kill(::getpid(), c.first);
                wait_for(firsts, 1);
                ::kill(::getpid(), c.second);
                // Whatever this thread does now (here: sleeps), the process ends.
                std::this_thread::sleep_for(std::chrono::seconds(30));
                std::_Exit(7);
            },
            ::testing::ExitedWithCode(128 + c.second), c.output);
    }
}

// After disarm() a first request is only counted; the second still ends
// the process.
TEST_F(TerminationDeathTest, DisarmedFirstRequestIsOnlyCounted)
{
    EXPECT_EXIT(
        {
            std::atomic<int> firsts {0};
            ASSERT_TRUE(install([&](const char *) { ++firsts; }));
            disarm();
            ::kill(::getpid(), SIGTERM);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            std::fprintf(stderr, "firsts=%d\n", firsts.load());
            std::fflush(stderr);
            ::kill(::getpid(), SIGTERM);
            std::this_thread::sleep_for(std::chrono::seconds(30));
            std::_Exit(7);
        },
        ::testing::ExitedWithCode(128 + SIGTERM), "firsts=0");
}

// A signal the process was started with ignored (nohup) stays ignored.
TEST_F(TerminationDeathTest, AnIgnoredSignalStaysIgnored)
{
    EXPECT_EXIT(
        {
            ::signal(SIGHUP, SIG_IGN);
            std::atomic<int> firsts {0};
            ASSERT_TRUE(install([&](const char *) { ++firsts; }));
            ::kill(::getpid(), SIGHUP);
            ::kill(::getpid(), SIGHUP);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            std::fprintf(stderr, "firsts=%d\n", firsts.load());
            std::fflush(stderr);
            std::_Exit(7);
        },
        ::testing::ExitedWithCode(7), "firsts=0");
}

}  // namespace
}  // namespace ravelk::platform::termination
