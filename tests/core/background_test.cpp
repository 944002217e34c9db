/*
 * Runs real background jobs and checks how their results, errors and lifetimes reach the thread
 * that started them. Work runs on its own thread, while done is called back on the starting
 * thread, so the tests share atomics with the work but plain variables with done. A job deletes
 * itself after a normal report and goes earlier if its parent does; its thread may outlive it. The
 * last two tests cover the end of the process, with and without a thread still running.
 */
#include "core/diagnostics.h"
#include "core/error.h"
#include "core/ui/background.h"
#include "support/test_support.h"

#include <QDir>
#include <QPointer>
#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace ravelk;
using namespace std::chrono_literals;

namespace {

// Gives each test a fresh log folder, so app_log() holds only what that test caused. TearDown
// resets the diagnostics path while dir still exists, since the member is destroyed only
// afterwards.
class BackgroundJobTest : public ::testing::Test {
protected:
    void SetUp() override { diagnostics::configure(dir.path()); }
    void TearDown() override { diagnostics::configure(QString()); }
    QString app_log() const { return QString::fromUtf8(test::read_file(QDir(dir.path()).filePath(QStringLiteral("app.log")))); }
    QTemporaryDir dir;
};

TEST_F(BackgroundJobTest, ResultArrivesOnceOnTheGuiThread)
{
    QObject parent;
    int calls = 0;
    QThread *done_thread = nullptr;
    std::thread::id work_thread;
    std::optional<int> got;
    // A QPointer becomes null when its object is destroyed, so the self-deletion can be observed
    // without touching a dangling pointer.
    QPointer<BackgroundJob> job = start_background_job(
        &parent, QStringLiteral("answer"),
        [&work_thread] {
            work_thread = std::this_thread::get_id();
            return 42;
        },
        [&](std::optional<int> result, std::exception_ptr error) {
            ++calls;
            done_thread = QThread::currentThread();
            got = result;
            EXPECT_FALSE(error);
        });
    ASSERT_TRUE(test::wait_until([&] { return job.isNull(); })) << "the job deletes itself after reporting";
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(got, 42);
    EXPECT_EQ(done_thread, QThread::currentThread());
    EXPECT_NE(work_thread, std::this_thread::get_id());
    // Nothing more arrives later.
    QTest::qWait(3 * BackgroundJob::POLL_MS);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(app_log().isEmpty());
}

TEST_F(BackgroundJobTest, WorkReturningNothingGivesNoneAndNoError)
{
    QObject parent;
    bool called = false;
    // Starts with a value, so the later has_value() check can pass only if done really stored an
    // empty result.
    std::any seen = 1;
    std::exception_ptr seen_error;
    // The constructor is the untyped form: work returns std::any and done receives one.
    // start_background_job offers typed callbacks instead.
    new BackgroundJob(&parent, QStringLiteral("nothing"), [] { return std::any(); },
                      [&](std::any result, std::exception_ptr error) {
                          called = true;
                          seen = std::move(result);
                          seen_error = error;
                      });
    ASSERT_TRUE(test::wait_until([&] { return called; }));
    EXPECT_FALSE(seen.has_value());
    EXPECT_FALSE(seen_error);
}

TEST_F(BackgroundJobTest, FailingWorkIsLoggedOnceAndHandedToDone)
{
    QObject parent;
    std::exception_ptr seen;
    int calls = 0;
    // For work that returns void, done takes only the error and no result parameter.
    start_background_job(
        &parent, QStringLiteral("open_port"), []() -> void { throw IoError(QStringLiteral("port busy")); },
        [&](std::exception_ptr error) {
            ++calls;
            seen = error;
        });
    ASSERT_TRUE(test::wait_until([&] { return calls > 0; }));
    ASSERT_TRUE(seen);
    // Rethrowing shows that the exception keeps its type on the way between the threads.
    EXPECT_THROW(std::rethrow_exception(seen), IoError);
    const QString log = app_log();
    EXPECT_EQ(log.count(QStringLiteral("Background operation ")), 1);
    EXPECT_TRUE(log.contains(QStringLiteral(" ERROR Background operation open_port\nravelk::IoError: port busy\n")))
        << log.toStdString();
}

TEST_F(BackgroundJobTest, ParentDestroyedFirstDropsTheResult)
{
    // The worker reads and writes these two from its own thread, so they are atomic. They are also
    // declared outside the inner scope because the work goes on using them after the parent is
    // gone.
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    bool called = false;
    // The count is static and not tied to a parent, so the test compares against a starting value
    // instead of assuming zero.
    const int before = BackgroundJob::running_threads();
    QPointer<BackgroundJob> job;
    {
        auto parent = std::make_unique<QObject>();
        job = new BackgroundJob(
            parent.get(), QStringLiteral("slow"),
            [&release, &finished] {
                while (!release.load())
                    std::this_thread::sleep_for(1ms);
                finished = true;
                return std::any(std::string("late"));
            },
            [&](std::any, std::exception_ptr) { called = true; });
        EXPECT_TRUE(job->running());
        EXPECT_EQ(BackgroundJob::running_threads(), before + 1);
    }
    // The work is still looping here because release is false. Destroying the job therefore must
    // not wait for its thread, or this test would hang at the closing brace.
    EXPECT_TRUE(job.isNull()) << "the job goes with its parent";
    release = true;
    // Once the count is back the work has ended; the further wait of three poll intervals gives a
    // wrongly delivered result time to show up.
    ASSERT_TRUE(test::wait_until([&] { return BackgroundJob::running_threads() == before; }));
    EXPECT_TRUE(finished.load());
    QTest::qWait(3 * BackgroundJob::POLL_MS);
    EXPECT_FALSE(called);
}

TEST_F(BackgroundJobTest, ManyJobsRunAtOnce)
{
    QObject parent;
    constexpr int JOBS = 16;
    std::atomic<int> inside{0};
    std::atomic<int> peak{0};
    int reported = 0;
    for (int i = 0; i < JOBS; ++i)
        start_background_job(
            &parent, QStringLiteral("wait"),
            [&inside, &peak, i] {
                const int now = ++inside;
                int seen = peak.load();
                // A failed exchange reloads seen with the current peak. With now 5 and seen 3, if
                // another thread has stored 6, the exchange fails, seen becomes 6 and the loop
                // ends without lowering the peak.
                while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                }
                // Each waits until all have started, or a short while.
                for (int n = 0; n < 500 && peak.load() < JOBS; ++n)
                    std::this_thread::sleep_for(1ms);
                // Counting down only after the wait lets the jobs overlap. The wait is bounded at
                // 500 sleeps, so if the jobs ran one after another the test would fail with a peak
                // of 1 instead of hanging.
                --inside;
                return i;
            },
            [&](std::optional<int> result, std::exception_ptr) {
                if (result)
                    ++reported;
            });
    ASSERT_TRUE(test::wait_until([&] { return reported == JOBS; }));
    EXPECT_EQ(peak.load(), JOBS) << "one thread per job";
}

TEST_F(BackgroundJobTest, ErrorRaisedByDoneReachesTheBackstopAndTheJobStays)
{
    QObject parent;
    int calls = 0;
    QPointer<BackgroundJob> job = start_background_job(
        &parent, QStringLiteral("done_fails"), [] { return 1; },
        [&](std::optional<int>, std::exception_ptr) {
            ++calls;
            throw ValueError("done failed");
        });
    // After the first call the test waits three more poll intervals, to show that a done that
    // throws is not called again. The job then remains until its parent is destroyed at the end of
    // the test.
    ASSERT_TRUE(test::wait_until([&] { return calls > 0; }));
    QTest::qWait(3 * BackgroundJob::POLL_MS);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(job.isNull());
    EXPECT_TRUE(app_log().contains(QStringLiteral("ERROR unhandled GUI/main exception\nravelk::ValueError: done failed")));
}

TEST(FinishProcessTest, ReturnsTheCodeWhenNoJobRuns)
{
    // Threads of earlier tests may still be winding down, and finish_process() is expected to
    // return its code only when none is left.
    ASSERT_TRUE(test::wait_until([] { return BackgroundJob::running_threads() == 0; }));
    EXPECT_EQ(finish_process(7), 7);
}

TEST(FinishProcessDeathTest, EndsAtOnceWhileAJobStillRuns)
{
    // The threadsafe style runs the test program anew for the child instead of continuing in a
    // bare fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Static teardown would meet objects the job's thread may still use: it
    // must not run (an atexit handler stands for it here).
    EXPECT_EXIT(
        {
            std::atexit([] { std::fputs("static teardown ran\n", stderr); });
            auto *parent = new QObject;
            new BackgroundJob(parent, QStringLiteral("forever"),
                              [] {
                                  // Sleeps far longer than the exit should take, so the thread is
                                  // still counted when finish_process() is called, although its
                                  // job went with the parent. If finish_process() returned,
                                  // std::exit would run the atexit handler and its text would fail
                                  // the matcher.
                                  std::this_thread::sleep_for(60s);
                                  return std::any();
                              },
                              [](std::any, std::exception_ptr) {});
            delete parent;
            std::exit(finish_process(3));
        },
        ::testing::ExitedWithCode(3), ::testing::Not(::testing::HasSubstr("static teardown ran")));
}

} // namespace
