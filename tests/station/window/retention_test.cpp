// Storage retention after start-up: retried on StorageBusy only, and never
// once the window is closing.
#include "core/config.h"
#include "core/diagnostics.h"
#include "core/error.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "station/window/app.h"
#include "station/main_window_probe.h"
#include "station/startup_support.h"
#include "support/test_support.h"

#include <QDir>
#include <QStatusBar>
#include <QTest>
#include <atomic>
#include <thread>
#include <gtest/gtest.h>

namespace ravelk {
namespace {

using namespace std::chrono_literals;

// Runs schedule_storage_retention on a window probe with scripted outcomes and judges it by the
// attempts counted, the status bar text and the diagnostics log. A test passes a list built from
// busy(), kept() or its own lambda; outcomes() turns it into the callable the scheduler runs,
// which raises attempts before it returns or throws. The job runs off the test thread, so the
// tests wait for a visible effect first and then let the event loop run on to show that nothing
// more follows.
class RetentionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<MainWindowProbe>(false);
    }
    void TearDown() override
    {
        // Ends the window while dir and attempts still exist; left to the member order, attempts
        // would go before it. After the test that has already reset the window this does nothing.
        window.reset();
    }
    // Counts attempts; each attempt takes the next outcome (the last repeats).
    std::function<Json(const QString &)> outcomes(std::vector<std::function<Json()>> list)
    {
        // Held by shared_ptr so that copies of the returned function use one list, which lives as
        // long as the last copy.
        auto shared = std::make_shared<std::vector<std::function<Json()>>>(std::move(list));
        return [this, shared](const QString &root) {
            EXPECT_EQ(root, dir.path());
            // fetch_add gives the count before this attempt, so the first attempt takes entry 0.
            // Atomic because the test thread reads it while a job runs.
            const int n = attempts.fetch_add(1);
            // With {busy, busy, kept} attempts 0, 1 and 2 take their own entry and a fourth would
            // take entry 2 again. The list needs at least one entry.
            return (*shared)[std::min<std::size_t>(std::size_t(n), shared->size() - 1)]();
        };
    }
    static std::function<Json()> busy()
    {
        return []() -> Json { throw StorageBusy(QStringLiteral("storage lease held")); };
    }
    static std::function<Json()> kept()
    {
        return [] { return Json{{"updates", 1}, {"backups", 2}}; };
    }
    QString status() const { return window->statusBar()->currentMessage(); }

    test::TemporaryRoot dir;
    std::unique_ptr<MainWindowProbe> window;
    std::atomic<int> attempts{0};
};

TEST_F(RetentionTest, BusyIsRetriedSilentlyUntilItSucceeds)
{
    schedule_storage_retention(*window, dir.path(), outcomes({busy(), busy(), kept()}), 0, 20);
    // The done text comes only from the third outcome, so once it shows, both busy attempts are
    // over and the count can be compared exactly.
    ASSERT_TRUE(test::wait_until([&] { return status() == tr("storage.done"); }));
    EXPECT_EQ(attempts.load(), 3);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("var/diagnostics/update.log")))) << "busy is not logged";
    QTest::qWait(60);
    EXPECT_EQ(attempts.load(), 3) << "no attempt after success";
}

TEST_F(RetentionTest, TheFirstAttemptWaitsForItsDelay)
{
    schedule_storage_retention(*window, dir.path(), outcomes({kept()}), 150, 20);
    // 60 ms is well inside the 150 ms delay, so an attempt made at once would already be counted.
    QTest::qWait(60);
    EXPECT_EQ(attempts.load(), 0);
    ASSERT_TRUE(test::wait_until([&] { return attempts.load() == 1; }));
}

TEST_F(RetentionTest, OtherFailuresAreLoggedShownAndNotRetried)
{
    schedule_storage_retention(
        *window, dir.path(), outcomes({[]() -> Json { throw IoError(QStringLiteral("backup ZIP damaged")); }}), 0, 10);
    // Built with the same tr() and format() calls as the message, so the check doesn't depend on
    // the interface language.
    const QString expected = format(tr("storage.error"), arg(QStringLiteral("error"), QStringLiteral("backup ZIP damaged")));
    ASSERT_TRUE(test::wait_until([&] { return status() == expected; })) << status().toStdString();
    QTest::qWait(60);
    EXPECT_EQ(attempts.load(), 1);
    // The failure must reach the log as well as the status bar: one line with the level and
    // message, then one with the exception's type and text. What stands before the level isn't
    // checked.
    const QString log = QString::fromUtf8(test::read_file(dir.filePath(QStringLiteral("var/diagnostics/update.log"))));
    EXPECT_TRUE(log.contains(QStringLiteral(" ERROR Storage retention failed; originals retained\nravelk::IoError: backup ZIP damaged\n")))
        << log.toStdString();
}

TEST_F(RetentionTest, BusyAfterTheCloseSchedulesNothing)
{
    // Holds the job inside its attempt until the test lets it go, so the close is sure to happen
    // while it runs.
    std::atomic<bool> release{false};
    auto slow_busy = [&]() -> Json {
        while (!release.load())
            std::this_thread::sleep_for(1ms);
        throw StorageBusy(QStringLiteral("storage lease held"));
    };
    test::PromptsScope prompts;
    schedule_storage_retention(*window, dir.path(), outcomes({slow_busy, kept()}), 0, 10);
    // The attempt is counted before slow_busy starts to loop, so from here the job is known to be
    // in progress.
    ASSERT_TRUE(test::wait_until([&] { return attempts.load() == 1; }));
    ASSERT_NE(window->storage_cleanup_job, nullptr) << "the running attempt's job is kept on the window";
    EXPECT_TRUE(window->storage_cleanup_job->running());
    // The window must be visible first, or the later wait for it to be hidden would pass at once
    // and prove nothing.
    window->show();
    window->close();
    EXPECT_TRUE(window->state.closing());
    // The audio input stops in a job of its own; the retention job, still
    // running, does not hold the close.
    ASSERT_TRUE(test::wait_until([&] { return !window->isVisible(); })) << "the retention job does not hold the close";
    EXPECT_TRUE(window->storage_cleanup_job->running());
    // Only now can the attempt throw, so the busy report reaches a window that is already closing.
    release = true;
    ASSERT_TRUE(test::wait_until([&] { return window->storage_cleanup_job == nullptr; }))
        << "the busy report arrives and its job is gone";
    // Time for a retry that must not come; had one been scheduled, kept() would raise the count to
    // 2.
    QTest::qWait(80);
    EXPECT_EQ(attempts.load(), 1);
}

TEST_F(RetentionTest, NoAttemptOnceTheWindowIsClosing)
{
    test::PromptsScope prompts;
    // The 30 ms delay leaves the first attempt pending while the window is shown and closed.
    schedule_storage_retention(*window, dir.path(), outcomes({kept()}), 30, 10);
    window->show();
    window->close();
    QTest::qWait(100);
    EXPECT_EQ(attempts.load(), 0);
    EXPECT_EQ(window->storage_cleanup_job, nullptr);
}

TEST_F(RetentionTest, WindowDestroyedWhileTheJobRunsDropsTheReport)
{
    std::atomic<bool> release{false};
    // Set when the job has left its loop. The lambda holds both flags by reference, so the test
    // must not return before then.
    std::atomic<bool> ended{false};
    schedule_storage_retention(*window, dir.path(), outcomes({[&]() -> Json {
                                   while (!release.load())
                                       std::this_thread::sleep_for(1ms);
                                   ended = true;
                                   throw StorageBusy(QStringLiteral("storage lease held"));
                               }}),
                               0, 10);
    ASSERT_TRUE(test::wait_until([&] { return attempts.load() == 1; }));
    // release is still false here, so a destructor that waited for the job would hang the test.
    window.reset();
    release = true;
    ASSERT_TRUE(test::wait_until([&] { return ended.load(); }));
    // Runs the event loop with the window gone, giving a late report or a retry the chance to show
    // itself.
    QTest::qWait(80);
    EXPECT_EQ(attempts.load(), 1);
}

} // namespace
} // namespace ravelk
