// The passes of the close: links first, one real first pass, waits bounded
// once closing is set, the backup on exit exactly once.
#include "core/diagnostics.h"
#include "core/i18n.h"
#include "station/window/shutdown.h"
#include "support/test_support.h"
#include "support/ui_text.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <stdexcept>

using ravelk::test::ui_text;

namespace ravelk {
namespace {

// Plays both the host and the status sink of Shutdown: the close's actions are written to calls in
// order, while links, running, backup and save_fails decide what it is told. The tests call pass()
// by hand and move the clock through now, so each wait and its bound is exact and nothing sleeps.
// A pass answers WaitLinks before closing is set, Wait while work is still running, or Accept when
// the window may go.
struct FakeClose : ShutdownHost, StatusSink {
    bool links = false;
    QStringList running;
    bool backup = true;
    bool save_fails = false;
    // Only actions are listed. Questions such as links_busy() and still_running() leave no entry,
    // nor do warnings, so whole-list comparisons show what was done and in what order.
    QStringList calls;
    std::vector<std::pair<QString, QString>> warnings;

    bool links_busy() const override { return links; }
    void every_pass() override { calls << QStringLiteral("every"); }
    void close_windows_and_store_options() override { calls << QStringLiteral("windows"); }
    void save_settings() override
    {
        // Noted before the throw, so a failed save still counts as tried.
        calls << QStringLiteral("save");
        if (save_fails)
            throw std::runtime_error("disk full");
    }
    void disconnect_radio() override { calls << QStringLiteral("disconnect"); }
    void stop_audio_input() override { calls << QStringLiteral("input"); }
    QStringList still_running() const override { return running; }
    bool backup_on_exit() const override { return backup; }
    void backup_logs() override { calls << QStringLiteral("backup"); }
    void release_own_external_ptt() override { calls << QStringLiteral("release"); }
    void show_status(const QString &, int) override {}
    void warn(const QString &title, const QString &text) override { warnings.emplace_back(title, text); }
};

class ShutdownTest : public ::testing::Test {
protected:
    // Sends the diagnostics to a temporary directory, where app_log() reads them back.
    void SetUp() override { diagnostics::configure(logs.path()); }
    void TearDown() override { diagnostics::configure(QString()); }
    QString app_log() const { return QString::fromUtf8(test::read_file(logs.filePath(QStringLiteral("app.log")))); }

    QTemporaryDir logs;
    StationState state;
    double now = 100.0;
    FakeClose host;
    // host is passed twice, once for each of its two roles. The clock is read through the lambda
    // at each use, so changing now is enough to move time. Declared last, after all it refers to.
    Shutdown close {state, host, host, [this] { return now; }};
};

using Step = Shutdown::Step;

TEST_F(ShutdownTest, LinkTransferPutsTheCloseOffWithTheWindowUsable)
{
    host.links = true;
    // The clock goes from 100 to 280 s, far past the 10 s that bound a wait once closing is set.
    for (int i = 0; i < 3; ++i) {
        now += 60.0;  // no bound before closing is set
        EXPECT_EQ(close.pass(), Step::WaitLinks);
    }
    EXPECT_FALSE(state.closing());
    // Not even every_pass() runs while a link transfer puts the close off.
    EXPECT_TRUE(host.calls.isEmpty());
    host.links = false;
    EXPECT_EQ(close.pass(), Step::Accept);
    EXPECT_TRUE(state.closing());
    // With nothing left running, one pass does the whole sequence, and the backup comes last.
    EXPECT_EQ(host.calls, (QStringList {"every", "windows", "save", "disconnect", "input", "backup"}));
}

TEST_F(ShutdownTest, FirstPassOnceThenWaitsThenOneBackup)
{
    host.running = {QStringLiteral("audio input job"), QStringLiteral("radio clean-up")};
    EXPECT_EQ(close.pass(), Step::Wait);
    EXPECT_TRUE(state.closing());
    // No backup yet: it waits until the running jobs have ended.
    EXPECT_EQ(host.calls, (QStringList {"every", "windows", "save", "disconnect", "input"}));
    now += 1.0;
    EXPECT_EQ(close.pass(), Step::Wait);
    host.running.clear();
    EXPECT_EQ(close.pass(), Step::Accept);
    EXPECT_TRUE(close.exit_backup_done());
    // The later passes add only "every"; saving, disconnecting and stopping the input are not
    // repeated.
    EXPECT_EQ(host.calls, (QStringList {"every", "windows", "save", "disconnect", "input", "every", "every", "backup"}));
    // A close asked again after the backup makes no second one.
    EXPECT_EQ(close.pass(), Step::Accept);
    EXPECT_EQ(host.calls.count(QStringLiteral("backup")), 1);
    // The jobs ended by themselves within the bound, so the external PTT is not released by the
    // close.
    EXPECT_FALSE(host.calls.contains(QStringLiteral("release")));
}

TEST_F(ShutdownTest, BackupOnExitFollowsTheSetting)
{
    host.backup = false;
    EXPECT_EQ(close.pass(), Step::Accept);
    // True although no backup was made: the flag says the question is settled, not that a backup
    // exists.
    EXPECT_TRUE(close.exit_backup_done());
    EXPECT_FALSE(host.calls.contains(QStringLiteral("backup")));
}

TEST_F(ShutdownTest, FailedSaveIsReportedOnceAndTheCloseGoesOn)
{
    host.save_fails = true;
    host.running = {QStringLiteral("transmission")};
    // The exception from save_settings() must not leave pass(), which goes on to the remaining
    // steps and answers as usual.
    EXPECT_EQ(close.pass(), Step::Wait);
    host.running.clear();
    EXPECT_EQ(close.pass(), Step::Accept);
    // Two passes but one warning, because only the first one saves.
    ASSERT_EQ(host.warnings.size(), 1u);
    EXPECT_EQ(host.warnings[0].first, ui_text(u"Save settings on exit"));
    // Compares just the template's first line, since {0} on the next is replaced by the reason,
    // which is checked separately below.
    EXPECT_TRUE(host.warnings[0].second.startsWith(
        ui_text(u"Could not save settings. Log backup and shutdown will continue.\n{0}")
            .section(QChar(u'\n'), 0, 0)));
    EXPECT_TRUE(host.warnings[0].second.endsWith(QStringLiteral("disk full")));
    EXPECT_TRUE(host.calls.contains(QStringLiteral("disconnect")));
    EXPECT_TRUE(host.calls.contains(QStringLiteral("backup")));
}

TEST_F(ShutdownTest, WaitsAreBoundedOnceClosingIsSet)
{
    struct Case {
        const char *name;
        bool links;
        QStringList running;
        QString logged;
    };
    // The second case has an empty running list, so the link alone must hold the close and be
    // named in the log.
    const std::vector<Case> cases = {
        {"stuck transmission", false, {QStringLiteral("transmission")}, QStringLiteral("transmission")},
        {"link that never reports", true, {}, QStringLiteral("logger-link transfer")},
    };
    for (const auto &c : cases) {
        // Each case is a close of its own.
        state.set_closing(false);
        Shutdown own {state, host, host, [this] { return now; }};
        host.calls.clear();
        // The first pass needs free links, or it would answer WaitLinks and never set closing. The
        // stuck condition is put in place afterwards.
        host.links = false;
        host.running = {QStringLiteral("audio input job")};
        const double started = now;
        EXPECT_EQ(own.pass(), Step::Wait) << c.name;
        host.running = c.running;
        host.links = c.links;
        now = started + 9.9;
        // Which kind of wait is answered is left open; only acceptance would be wrong this early.
        EXPECT_NE(own.pass(), Step::Accept) << c.name;
        EXPECT_FALSE(host.calls.contains(QStringLiteral("release"))) << c.name;
        // The bound counts from the first pass and includes its end: started at 100, the close
        // still waits at 109.9 and is accepted at 110.
        now = started + 10.0;
        EXPECT_EQ(own.pass(), Step::Accept) << c.name;
        EXPECT_EQ(host.calls.count(QStringLiteral("release")), 1) << c.name;
        EXPECT_EQ(host.calls.count(QStringLiteral("backup")), 1) << c.name;
        // The log grows over both cases, but their names differ, so an earlier entry can't satisfy
        // the later check.
        EXPECT_TRUE(app_log().contains(QStringLiteral("still running: ") + c.logged)) << c.name;
        now += 100.0;
    }
}

}  // namespace
}  // namespace ravelk
