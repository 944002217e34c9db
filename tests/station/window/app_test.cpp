// The GUI start in this process, with the parts it calls replaced by fakes.
#include "core/config.h"
#include "core/diagnostics.h"
#include "core/error.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "station/window/app.h"
#include "station/window/main_window.h"
#include "station/startup_support.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QStatusBar>
#include <QTimer>
#include <gtest/gtest.h>

namespace ravelk {
namespace {

// Runs the real start, run(), against fakes that append a word to calls, so a test can compare the
// exact order of steps. The bool parameter is the packaged flag handed to paths::override_root, so
// each test body runs once as a development build and once as a packaged one. Everything the start
// writes goes below a temporary root.
class StartupRunTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = QDir(dir.path()).filePath(QStringLiteral("Ravelk"));
        test::link_language(root);
        paths::override_root(root, packaged());
    }
    // The start runs inside the test process, so language, log folder, root and settings checks
    // are process-wide state that would leak into the next test. They are put back even when the
    // test body failed.
    void TearDown() override
    {
        test::restore_language();
        diagnostics::configure(QString());
        paths::override_root(QString());
        set_settings_checks({});
    }
    bool packaged() const { return GetParam(); }

    // Every service recorded; the window closes itself once `ready` says so
    // (or after 5 s, which fails the test's own checks).
    StartupServices fakes()
    {
        // Starts from the real services, so one that is not replaced below stays real. A service
        // added later needs a fake here if it must not touch the system or if its order matters.
        StartupServices s = default_startup_services();
        s.install_settings_checks = [this] { calls << QStringLiteral("checks"); };
        s.read_language = [this] {
            calls << QStringLiteral("language");
            return QStringLiteral("en");
        };
        s.apply_language = [this](const QString &language) { calls << QStringLiteral("apply ") + language; };
        s.check_log_writable = [this](const QString &log_dir) {
            // The path is recorded relative to the root, so the expected list can say "probe
            // logdata" although the temporary folder differs on each run.
            calls << QStringLiteral("probe ") + QDir(root).relativeFilePath(log_dir);
            lock_existed_at_probe = QFile::exists(lock_path());
        };
        s.request_activation = [this](const QString &r) {
            // The exact root is shortened to "root" for comparison; another path would be recorded
            // in full and so fail the check for "activate root".
            calls << QStringLiteral("activate ") + (r == root ? QStringLiteral("root") : r);
            return activation_answers;
        };
        s.retire_legacy_manifest = [this](const QString &, const QString &version) {
            // The call is recorded before the error is thrown, so calls shows a failed step as
            // well. The error functions are read through this when the step runs, which lets a
            // test set them after fakes() has returned. The terms, clubs and receipt fakes work
            // the same way.
            calls << QStringLiteral("legacy ") + version;
            lock_held_at_tidy = QFile::exists(lock_path());
            if (legacy_error)
                legacy_error();
        };
        s.retire_compatibility_terms = [this](const QString &) {
            calls << QStringLiteral("terms");
            if (terms_error)
                terms_error();
        };
        s.migrate_clubs = [this](const QString &) {
            calls << QStringLiteral("clubs");
            if (clubs_error)
                clubs_error();
        };
        s.make_main_window = [this](bool reset_window) {
            calls << QStringLiteral("window reset=%1").arg(reset_window);
            // A real main window, not a fake, because the tests read its status bar and depend on
            // its own closing. Ownership goes to run(); the fixture keeps just a QPointer, which
            // turns null when the window is destroyed.
            auto window = std::make_unique<MainWindow>(reset_window);
            MainWindow *w = window.get();
            window_seen = w;
            // The window is the timer's parent, so the timer dies with it and the lambda cannot
            // fire on a dangling w.
            auto *poll = new QTimer(w);
            QObject::connect(poll, &QTimer::timeout, w, [this, w] {
                ++ticks;
                // One tick is 10 ms, so ticks > 500 gives up after about 5 s instead of hanging
                // the event loop. ready is looked up on each tick, so a test may replace it after
                // calling fakes().
                if (ready(*w) || ticks > 500) {
                    // The close may take several passes; the status is the
                    // one shown when the close was first asked for.
                    if (!close_asked) {
                        status_at_close = w->statusBar()->currentMessage();
                        close_asked = true;
                    }
                    // Asked again on each later tick while the window still exists, since one
                    // close() may not finish the job.
                    w->close();
                }
            });
            poll->start(10);
            return window;
        };
        s.start_activation_server = [this](const QString &, MainWindow &window) {
            calls << QStringLiteral("server visible=%1").arg(window.isVisible());
            // The returned function is the stop action. Recording its call shows that run() shuts
            // the server down, and at what point.
            return std::function<void()>([this] { calls << QStringLiteral("server closed"); });
        };
        // This process keeps its own signal handling.
        s.watch_close_requests = [this](MainWindow &window) {
            calls << QStringLiteral("close requests visible=%1").arg(window.isVisible());
            return std::function<void()>([this] { calls << QStringLiteral("close requests stopped"); });
        };
        s.report_startup = [this](const QString &) {
            calls << QStringLiteral("receipt");
            if (receipt_error)
                receipt_error();
        };
        s.maintain_storage = [this](const QString &) {
            calls << QStringLiteral("retention");
            retention_done = true;
            return Json{{"updates", 1}, {"backups", 2}};
        };
        // Short waits bring the storage step within the few ticks the window lives; otherwise a
        // packaged run would sit until the 5 s limit.
        s.retention_delay_ms = 0;
        s.retention_retry_ms = 10;
        return s;
    }

    int run_with(StartupServices services, QStringList args = {})
    {
        args.prepend(QStringLiteral("ravelk"));
        // Owns the argument text for the whole of run(), because argv holds bare pointers into it.
        // The pointers are taken in a second loop, once bytes has stopped growing.
        std::vector<QByteArray> bytes;
        for (const QString &a : args)
            bytes.push_back(a.toLocal8Bit());
        std::vector<char *> argv;
        for (QByteArray &b : bytes)
            argv.push_back(b.data());
        // argv ends with a null pointer, as main receives it, but argc leaves it out: with --other
        // and --reset-window, argc is 3 and argv has 4 entries.
        argv.push_back(nullptr);
        int argc = int(bytes.size());
        return run(argc, argv.data(), services);
    }

    // The same file that run() locks; two tests take it by hand to play a running instance.
    QString lock_path() const { return QDir(root).filePath(QStringLiteral("var/ravelk.lock")); }
    QString log(const char *category) const
    {
        return QString::fromUtf8(test::read_file(QDir(root).filePath(QStringLiteral("var/diagnostics/%1.log").arg(QLatin1String(category)))));
    }

    QTemporaryDir dir;
    QString root;
    QStringList calls;
    bool activation_answers = false;
    // Starts at the failing value, so a probe that is never called fails the check instead of
    // passing unnoticed. lock_held_at_tidy starts false for the same reason.
    bool lock_existed_at_probe = true;
    bool lock_held_at_tidy = false;
    bool retention_done = false;
    int ticks = 0;
    QString status_at_close;
    bool close_asked = false;
    QPointer<MainWindow> window_seen;
    // Left empty, the matching step succeeds; set, it is called by the fake and is expected to
    // throw.
    std::function<void()> legacy_error, terms_error, clubs_error, receipt_error;
    // Default condition for closing: the receipt is recorded, a packaged build has also done its
    // storage step, and at least six ticks have passed. A test that removes one of these services
    // must replace ready too, or the window closes only at the time limit.
    std::function<bool(MainWindow &)> ready = [this](MainWindow &) {
        return calls.contains(QStringLiteral("receipt")) && (!packaged() || retention_done) && ticks > 5;
    };
};

TEST_P(StartupRunTest, RunsEveryStepInOrderAndExitsWithZero)
{
    test::PromptsScope prompts;
    const int result = run_with(fakes());
    EXPECT_EQ(result, 0);

    QStringList expected = {QStringLiteral("checks"), QStringLiteral("language"), QStringLiteral("apply en"),
                            QStringLiteral("probe logdata")};
    // The two tidying steps belong to packaged builds alone and come before the club migration;
    // the storage step further down is packaged only as well.
    if (packaged())
        expected << QStringLiteral("legacy 1.29") << QStringLiteral("terms");
    // visible=0 pins that close requests and the activation server are both set up before the
    // window is shown.
    expected << QStringLiteral("clubs") << QStringLiteral("window reset=0") << QStringLiteral("close requests visible=0")
             << QStringLiteral("server visible=0") << QStringLiteral("receipt");
    if (packaged())
        expected << QStringLiteral("retention");
    // Stopping goes in the reverse order of starting: the server first, then the close requests.
    expected << QStringLiteral("server closed") << QStringLiteral("close requests stopped");
    EXPECT_EQ(calls, expected);
    EXPECT_TRUE(prompts.recorder.shown.empty());

    // The lock is taken after the probe, held while the program runs and
    // released at the end.
    EXPECT_FALSE(lock_existed_at_probe);
    if (packaged()) {
        EXPECT_TRUE(lock_held_at_tidy);
    }
    EXPECT_FALSE(QFile::exists(lock_path()));
    EXPECT_TRUE(window_seen.isNull()) << "the window is gone before run returns";

    const QStringList app = log("app").split(QChar(u'\n'), Qt::SkipEmptyParts);
    // Exactly two lines, start and exit, so an extra message in the app log fails here. ASSERT
    // guards the first() and last() calls below against an empty list.
    ASSERT_EQ(app.size(), 2) << log("app").toStdString();
    EXPECT_TRUE(app.first().endsWith(QStringLiteral(" INFO RAVELK 1.29 starting")));
    EXPECT_TRUE(app.last().endsWith(QStringLiteral(" INFO RAVELK exiting result=0")));
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("RAVELK"));
    EXPECT_EQ(QCoreApplication::applicationVersion(), QStringLiteral("1.29"));
    if (packaged()) {
        // The status bar carries the result of the storage step, which development builds do not
        // run.
        EXPECT_EQ(status_at_close, tr("storage.done"));
    }
}

TEST_P(StartupRunTest, ResetWindowAnywhereOnTheCommandLine)
{
    test::PromptsScope prompts;
    // The unknown --other comes first, so the flag has to be found beyond the first argument and
    // the unknown one tolerated.
    EXPECT_EQ(run_with(fakes(), {QStringLiteral("--other"), QStringLiteral("--reset-window")}), 0);
    EXPECT_TRUE(calls.contains(QStringLiteral("window reset=1")));
}

TEST_P(StartupRunTest, FailedTidyingAndMigrationAreShownAndTheStartGoesOn)
{
    test::PromptsScope prompts;
    auto s = fakes();
    // A ValueError here and an IoError in the next step: both kinds must be survived by tidying.
    // The message is a translatable text, and the expected warning below holds it passed through
    // tr().
    legacy_error = [] { throw ValueError("旧版JSONと現在のEXEを確認できません。旧JSONを保持しました"); };
    terms_error = [] { throw IoError(QStringLiteral("terms locked")); };
    clubs_error = [] { throw IoError(QStringLiteral("club list busy")); };
    EXPECT_EQ(run_with(s), 0);

    std::vector<QString> warnings;
    for (const auto &shown : prompts.recorder.shown) {
        EXPECT_EQ(shown.kind, Prompts::Kind::Warning);
        warnings.push_back(shown.title + QChar(u'|') + shown.text);
    }
    // Two warnings for three failures: the club migration error opens no dialog but goes to the
    // settings log, in both kinds of build.
    if (packaged()) {
        ASSERT_EQ(warnings.size(), 2u);
        EXPECT_EQ(warnings[0], tr("旧版情報の整理") + QChar(u'|') +
                                   format(tr("旧JSONを移動できませんでした。データは残しています。\n{p0}"),
                                          arg(QStringLiteral("p0"), tr("旧版JSONと現在のEXEを確認できません。旧JSONを保持しました"))));
        EXPECT_EQ(warnings[1], tr("旧版ファイルの整理") + QChar(u'|') +
                                   format(tr("互換用ファイルを削除できませんでした。データは残しています。\n{p0}"),
                                          arg(QStringLiteral("p0"), QStringLiteral("terms locked"))));
    } else {
        EXPECT_TRUE(warnings.empty()) << "a development build does not tidy";
    }
    EXPECT_TRUE(log("settings").contains(
        QStringLiteral(" ERROR Startup club migration failed; original retained\nravelk::IoError: club list busy\n")))
        << log("settings").toStdString();
    EXPECT_TRUE(calls.contains(QStringLiteral("window reset=0")));
}

TEST_P(StartupRunTest, ClubMigrationFailureShowsInTheStatusBar)
{
    test::PromptsScope prompts;
    auto s = fakes();
    clubs_error = [] { throw IoError(QStringLiteral("club list busy")); };
    // Steps may be left unset, and the start skips them. Here that keeps later messages, such as
    // the one from the storage step, out of the status bar, so the migration error is still there
    // when the window closes.
    s.report_startup = nullptr;
    s.maintain_storage = nullptr;
    // The default ready waits for the receipt, which is not recorded in this test.
    ready = [this](MainWindow &) { return ticks > 2; };
    EXPECT_EQ(run_with(s), 0);
    EXPECT_EQ(status_at_close, format(tr("ry.error"), arg(QStringLiteral("error"), QStringLiteral("club list busy"))));
}

TEST_P(StartupRunTest, RestartReceiptFailureShowsInTheStatusBar)
{
    test::PromptsScope prompts;
    auto s = fakes();
    receipt_error = [] { throw IoError(QStringLiteral("var is full")); };
    // Without this a packaged build would show the storage result in the same status bar.
    s.maintain_storage = nullptr;
    ready = [this](MainWindow &) { return calls.contains(QStringLiteral("receipt")) && ticks > 2; };
    EXPECT_EQ(run_with(s), 0);
    EXPECT_EQ(status_at_close, format(tr("再起動確認の記録に失敗: {p0}"), arg(QStringLiteral("p0"), QStringLiteral("var is full"))));
}

TEST_P(StartupRunTest, AnErrorOtherThanIoFromTidyingEndsTheStart)
{
    if (!packaged())
        GTEST_SKIP() << "a development build does not tidy";
    test::PromptsScope prompts;
    auto s = fakes();
    // Tidying forgives the project's own ValueError and IoError, but a std::logic_error passes
    // through run() to the caller. The lock must still be released on that way out, and no window
    // may have been made.
    terms_error = [] { throw std::logic_error("broken"); };
    EXPECT_THROW(run_with(s), std::logic_error);
    EXPECT_FALSE(QFile::exists(lock_path())) << "the lock goes with the failed start";
    EXPECT_FALSE(calls.contains(QStringLiteral("window reset=0")));
}

TEST_P(StartupRunTest, UnwritableLogFolderRefusesBeforeTheLock)
{
    test::PromptsScope prompts;
    auto s = fakes();
    s.check_log_writable = [this](const QString &log_dir) {
        calls << QStringLiteral("probe");
        // The second argument is the path concerned. The dialog shows it as {p1}, apart from the
        // log folder {p0} and the reason {p2}.
        throw IoError(QStringLiteral("No space left on device"), log_dir + QStringLiteral("/.ravelk-write-x"));
    };
    EXPECT_EQ(run_with(s), 1);
    EXPECT_FALSE(calls.contains(QStringLiteral("window reset=0")));
    // The probe comes before the lock, so a refusal at this point leaves no lock file behind.
    EXPECT_FALSE(QFile::exists(lock_path()));
    ASSERT_EQ(prompts.recorder.shown.size(), 1u);
    const auto &shown = prompts.recorder.shown.front();
    EXPECT_EQ(shown.kind, Prompts::Kind::Critical);
    EXPECT_EQ(shown.title, tr("Ravelk：起動できません"));
    const QString log_dir = QDir(root).filePath(QStringLiteral("logdata"));
    EXPECT_EQ(shown.text,
              format(tr("ログ保存先または動作フォルダーに書き込めないため、Ravelkを起動できません。\nログフォルダー：{p0}\n対象：{p1}\n原因：{p2}\n保存先のアクセス権や空き容量を確認してください。"),
                     arg(QStringLiteral("p0"), log_dir), arg(QStringLiteral("p1"), log_dir + QStringLiteral("/.ravelk-write-x")),
                     arg(QStringLiteral("p2"), QStringLiteral("No space left on device"))));
    // The start line is written; no exit line follows a refusal.
    EXPECT_TRUE(log("app").contains(QStringLiteral("RAVELK 1.29 starting")));
    EXPECT_FALSE(log("app").contains(QStringLiteral("exiting")));
}

TEST_P(StartupRunTest, RuntimeFolderInTheWayRefusesTheStart)
{
    // The real store and probe: var/ is a file.
    test::PromptsScope prompts;
    // With a plain file named var, no folder or lock file can be created below it, whatever rights
    // the user has.
    test::write_file(QDir(root).filePath(QStringLiteral("var")), "in the way");
    // No fake timer closes a window here, so the test depends on the refusal coming before the
    // window is made.
    auto s = default_startup_services();
    EXPECT_EQ(run_with(s), 1);
    ASSERT_EQ(prompts.recorder.shown.size(), 1u);
    EXPECT_TRUE(prompts.recorder.shown.front().text.contains(QDir(root).filePath(QStringLiteral("var"))));
}

TEST_P(StartupRunTest, HeldLockActivatesTheRunningInstance)
{
    test::PromptsScope prompts;
    // QLockFile does not create missing folders, so var must exist before the lock can be taken.
    QDir().mkpath(QDir(root).filePath(QStringLiteral("var")));
    // Held until the end of the test, so the start finds the lock taken. tryLock(0) does not wait.
    QLockFile other(lock_path());
    ASSERT_TRUE(other.tryLock(0));
    activation_answers = true;
    // Result 0, because handing over to the running instance counts as success; the same situation
    // with no answer gives 1.
    EXPECT_EQ(run_with(fakes()), 0);
    EXPECT_TRUE(calls.contains(QStringLiteral("activate root")));
    EXPECT_FALSE(calls.contains(QStringLiteral("window reset=0")));
    EXPECT_TRUE(prompts.recorder.shown.empty());
}

TEST_P(StartupRunTest, HeldLockWithNobodyAnsweringWarns)
{
    QDir().mkpath(QDir(root).filePath(QStringLiteral("var")));
    QLockFile other(lock_path());
    ASSERT_TRUE(other.tryLock(0));
    // Two ways to get no answer: a hook that returns false and no hook at all. Both must end in
    // the same warning. The prompt scope is made inside the loop so that each pass counts its own
    // single dialog.
    for (bool with_hook : {true, false}) {
        test::PromptsScope prompts;
        auto s = fakes();
        if (!with_hook)
            s.request_activation = nullptr;
        EXPECT_EQ(run_with(s), 1);
        ASSERT_EQ(prompts.recorder.shown.size(), 1u);
        const auto &shown = prompts.recorder.shown.front();
        EXPECT_EQ(shown.kind, Prompts::Kind::Warning);
        EXPECT_EQ(shown.title, tr("Ravelk：二重起動できません"));
        EXPECT_EQ(shown.text, tr("このフォルダーのRavelkはすでに起動しています。起動済みのウィンドウを確認してください。"));
    }
    EXPECT_FALSE(calls.contains(QStringLiteral("window reset=0")));
    // other is still in scope and holds the lock, so the refused start must not have removed a
    // file it does not own.
    EXPECT_TRUE(QFile::exists(lock_path())) << "the other holder's lock stays";
}

// Names the two runs of each test, for example
// Kinds/StartupRunTest.HeldLockWithNobodyAnsweringWarns/packaged.
INSTANTIATE_TEST_SUITE_P(Kinds, StartupRunTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "packaged" : "development"; });

// ---- the three modes ----

struct ModeCase {
    // The arguments after the program name, which the test puts in front itself.
    std::vector<const char *> args;
    int code;
    // What the chosen entry point recorded, with its arguments; empty when main_entry must return
    // without calling one.
    const char *ran;
};

TEST(MainEntryTest, FirstArgumentPicksTheMode)
{
    // The two special modes treat a wrong argument count differently. The self-test takes exactly
    // one argument and otherwise gives 2 without running anything, while --apply-update with other
    // than three falls through to the GUI. Neither is recognised behind another argument, as the
    // last case shows. The GUI's 10 is an arbitrary code that proves the result is passed on
    // unchanged.
    const std::vector<ModeCase> cases = {
        {{}, 10, "gui"},
        {{"--self-test-skimmer", "r.json"}, 0, "selftest r.json"},
        {{"--self-test-skimmer"}, 2, ""},
        {{"--self-test-skimmer", "a", "b"}, 2, ""},
        {{"--apply-update", "s", "r", "42"}, 2, "update s,r,42"},
        {{"--apply-update", "s", "r"}, 10, "gui"},
        {{"--apply-update", "s", "r", "1", "x"}, 10, "gui"},
        {{"--reset-window", "--self-test-skimmer", "r"}, 10, "gui"},
    };
    for (const ModeCase &c : cases) {
        QString ran;
        EntryPoints entries;
        entries.self_test_skimmer = [&](const QString &report) {
            ran = QStringLiteral("selftest ") + report;
            return 0;
        };
        entries.update_helper = [&](const QStringList &a) {
            ran = QStringLiteral("update ") + a.join(QChar(u','));
            return 2;
        };
        entries.gui = [&](int &, char **) {
            ran = QStringLiteral("gui");
            return 10;
        };
        // The casts only satisfy the char ** signature. These are string literals, so nothing
        // called from here may write to them.
        std::vector<char *> argv{const_cast<char *>("ravelk")};
        for (const char *a : c.args)
            argv.push_back(const_cast<char *>(a));
        argv.push_back(nullptr);
        // The closing null is not counted: --apply-update s r 42 makes six entries with the
        // program name and the null, so argc is 5.
        EXPECT_EQ(main_entry(int(argv.size()) - 1, argv.data(), entries), c.code) << c.ran;
        EXPECT_EQ(ran, QString::fromLatin1(c.ran));
    }
}

TEST(MainEntryTest, ModesThisBuildLacksSayNotBuiltAndFail)
{
    EntryPoints entries; // nothing built
    std::vector<char *> selftest{const_cast<char *>("ravelk"), const_cast<char *>("--self-test-skimmer"),
                                 const_cast<char *>("r"), nullptr};
    // The arguments are valid, so this 1 means the mode has no entry point, unlike the 2 for a
    // wrong argument count.
    EXPECT_EQ(main_entry(3, selftest.data(), entries), 1);
    std::vector<char *> update{const_cast<char *>("ravelk"), const_cast<char *>("--apply-update"), const_cast<char *>("a"),
                               const_cast<char *>("b"), const_cast<char *>("c"), nullptr};
    EXPECT_EQ(main_entry(5, update.data(), entries), 1);
}

TEST(MainEntryTest, AnErrorEscapingTheStartIsLoggedAndGivesOne)
{
    QTemporaryDir dir;
    // Logs go straight into this folder, so app.log is read from its top level and not from
    // var/diagnostics as in the fixture.
    diagnostics::configure(dir.path());
    EntryPoints entries;
    // The return type must be spelled out: a lambda that only throws would be deduced as void and
    // not fit an entry point returning int.
    entries.gui = [](int &, char **) -> int { throw IoError(QStringLiteral("window failed")); };
    std::vector<char *> argv{const_cast<char *>("ravelk"), nullptr};
    EXPECT_EQ(main_entry(1, argv.data(), entries), 1);
    const QString log = QString::fromUtf8(test::read_file(QDir(dir.path()).filePath(QStringLiteral("app.log"))));
    // Logging is detached before the checks and before dir is deleted, so later messages do not go
    // to a folder that is gone.
    diagnostics::configure(QString());
    EXPECT_TRUE(log.contains(QStringLiteral(" ERROR unhandled GUI/main exception\nravelk::IoError: window failed\n")))
        << log.toStdString();
}

} // namespace
} // namespace ravelk
