// The program from outside: exit codes of the three modes and the refusals
// of a start, on a development build and on an installed copy.
#include "core/diagnostics.h"
#include "core/i18n.h"
#include "core/json.h"
#include "core/macros.h"
#include "core/paths.h"
#include "logbook/log_files.h"
#include "modem/pulse_helpers.h"
#include "rig/civ_sim.h"
#include "rig/hamlib_radio.h"
#include "station/menus/help_pages.h"
#include "support/test_support.h"
#include "support/ui_text.h"
#include "updater/release_support.h"
#include "updater/restart.h"
#include "updater/storage.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using ravelk::test::ui_text;

namespace ravelk {
namespace {

QString binary_dir()
{
    return qEnvironmentVariable("RAVELK_BINARY_DIR");
}

struct Outcome {
    int code = -1;
    QString out, err;
};

Outcome run_program(const QString &program, const QStringList &args, const QProcessEnvironment &env = {},
                    int timeout_ms = 30000)
{
    QProcess process;
    QProcessEnvironment environment = env.isEmpty() ? QProcessEnvironment::systemEnvironment() : env;
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.start(program, args);
    Outcome outcome;
    if (!process.waitForStarted() || !process.waitForFinished(timeout_ms)) {
        process.kill();
        process.waitForFinished();
        outcome.err = QStringLiteral("did not finish");
        return outcome;
    }
    outcome.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    outcome.out = QString::fromUtf8(process.readAllStandardOutput());
    outcome.err = QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

// A process holding the installation lock under a program name of our
// choosing (the lock file records the holder's program name).
class LockHolder {
public:
    LockHolder(const QString &folder, const QString &name, const QString &lock_path)
    {
        const QString program = QDir(folder).filePath(name);
        QFile::copy(QDir(binary_dir()).filePath(QStringLiteral("tests/ravelk_test_lock_holder")), program);
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        process.start(program, {lock_path});
        process.waitForStarted();
        process.waitForReadyRead(10000);
        locked = process.readAllStandardOutput().startsWith("locked");
    }
    ~LockHolder()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished();
    }
    bool locked = false;

private:
    QProcess process;
};

class InstalledProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        installed_ = new QTemporaryDir;
        QProcess install;
        install.start(QStringLiteral("cmake"), {QStringLiteral("--install"), binary_dir(), QStringLiteral("--prefix"),
                                                installed_->path()});
        install.waitForFinished(120000);
        install_ok_ = install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0 &&
                      QFileInfo(QDir(installed_->path()).filePath(QStringLiteral("ravelk"))).isExecutable();
    }
    static void TearDownTestSuite()
    {
        delete installed_;
        installed_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(install_ok_) << "cmake --install of the build failed";
        // Each test gets its own installation folder: the program and the
        // installed read-only folders.
        root = QDir(dir.path()).filePath(QStringLiteral("Ravelk"));
        QDir().mkpath(root);
        const QString source = QDir(installed_->path()).filePath(QStringLiteral("ravelk"));
        if (::link(QFile::encodeName(source).constData(), QFile::encodeName(program()).constData()) != 0) {
            ASSERT_TRUE(QFile::copy(source, program()));
        }
        ASSERT_TRUE(QFile::link(QDir(installed_->path()).filePath(QStringLiteral("language")),
                                QDir(root).filePath(QStringLiteral("language"))));
    }
    QString program() const { return QDir(root).filePath(QStringLiteral("ravelk")); }
    QString path(const QString &relative) const { return QDir(root).filePath(relative); }
    QString app_log() const { return QString::fromUtf8(test::read_file(path(QStringLiteral("var/diagnostics/app.log")))); }

    // A script for xvfb-run: starts a window manager and the program ("$0"),
    // says "shown" once its window is on the display, runs `middle`, then
    // closes the window as a user would and reports the exit code ("rc=N").
    // Every wait is bounded, so a window that never shows or never closes
    // fails the test instead of hanging it.
    static QString window_script(const QString &middle = {})
    {
        return QStringLiteral("openbox >/dev/null 2>&1 & wm=$!\n"
                              "\"$0\" & pid=$!\n"
                              "for i in $(seq 600); do\n"
                              "  wmctrl -l 2>/dev/null | grep -q ' RAVELK 1\\.29$' && { echo shown; break; }\n"
                              "  kill -0 $pid 2>/dev/null || break; sleep 0.1\n"
                              "done\n")
               + middle
               + QStringLiteral("for i in $(seq 60); do\n"
                                "  kill -0 $pid 2>/dev/null || break\n"
                                "  wmctrl -c RAVELK 2>/dev/null; sleep 1\n"
                                "done\n"
                                "if kill -0 $pid 2>/dev/null; then echo 'still running'; wmctrl -l; kill -9 $pid; fi\n"
                                "wait $pid; echo \"rc=$?\"\n"
                                "kill $wm\n");
    }
    // Runs the script under xvfb-run with the program and `args` as its
    // arguments; returns what it printed on its output, or an empty text when
    // it did not end.
    // Displays are searched from a number of our own (`display_offset` keeps
    // the tests apart), away from other runs.
    QString run_window_script(const QString &script, const QStringList &args, int display_offset,
                              const QStringList &xvfb_options = {}) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QProcess process;
        process.setProcessEnvironment(env);
        const QString first_display =
            QString::number(100 + (QCoreApplication::applicationPid() + display_offset) % 800);
        process.start(QStringLiteral("xvfb-run"), QStringList {QStringLiteral("-a"), QStringLiteral("-n"), first_display}
                                                      + xvfb_options
                                                      + QStringList {QStringLiteral("sh"), QStringLiteral("-c"), script, program()}
                                                      + args);
        if (!process.waitForFinished(180000))
            return {};
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    static inline QTemporaryDir *installed_ = nullptr;
    static inline bool install_ok_ = false;
    QTemporaryDir dir;
    QString root;
};

TEST(ProgramModesTest, NonGuiModesOfTheDevelopmentBuild)
{
    const QString program = QDir(binary_dir()).filePath(QStringLiteral("ravelk"));
    ASSERT_TRUE(QFileInfo(program).isExecutable());
    struct Case {
        QStringList args;
        int code;
        const char *says;
    };
    const std::vector<Case> cases = {
        {{QStringLiteral("--self-test-skimmer")}, 2, ""},
        {{QStringLiteral("--self-test-skimmer"), QStringLiteral("a"), QStringLiteral("b")}, 2, ""},
        // The update helper refuses a stage outside the installation's
        // var/updates/ before it touches anything.
        {{QStringLiteral("--apply-update"), QStringLiteral("s"), QStringLiteral("r"), QStringLiteral("1")}, 1,
         "Invalid updater stage"},
    };
    for (const Case &c : cases) {
        const Outcome outcome = run_program(program, c.args);
        EXPECT_EQ(outcome.code, c.code) << c.args.join(QChar(u' ')).toStdString() << "\n" << outcome.err.toStdString();
        EXPECT_TRUE(outcome.err.contains(QString::fromLatin1(c.says))) << outcome.err.toStdString();
    }
}

TEST(ProgramModesTest, SkimmerSelfTestWritesItsReportAndSucceeds)
{
    const QString program = QDir(binary_dir()).filePath(QStringLiteral("ravelk"));
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("selftest.json"));
    const Outcome outcome = run_program(program, {QStringLiteral("--self-test-skimmer"), report}, {}, 120000);
    EXPECT_EQ(outcome.code, 0) << outcome.err.toStdString();
    const Json written = Json::parse(test::read_file(report).toStdString());
    EXPECT_EQ(written["version"], "1.29");
    EXPECT_EQ(written["frozen"], false) << "a development build is not the shipped executable";
    EXPECT_EQ(written["ok"], true) << written.dump(2);
    EXPECT_EQ(written["checks"], Json::array({"streaming_fir", "two_signal_iq_decode"}));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("selftest.json")});
}

TEST_F(InstalledProgramTest, InstallationHoldsTheProgramAndItsReadOnlyFolders)
{
    for (const char *catalogue : {"language/en.json", "language/ja.json"})
        EXPECT_TRUE(QFileInfo(QDir(installed_->path()).filePath(QLatin1String(catalogue))).isFile()) << catalogue;
    EXPECT_FALSE(QFileInfo::exists(QDir(installed_->path()).filePath(QStringLiteral("config"))))
        << "writable folders are made by the program, not installed";
}

TEST_F(InstalledProgramTest, LogFolderThatIsAFileRefusesTheStartWithoutALock)
{
    test::write_file(path(QStringLiteral("logdata")), "not a folder");
    const Outcome outcome = run_program(program(), {});
    EXPECT_EQ(outcome.code, 1) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.err.contains(QStringLiteral("critical: Ravelk：起動できません: ")));
    EXPECT_TRUE(outcome.err.contains(QStringLiteral("ログフォルダー：") + path(QStringLiteral("logdata")))) << outcome.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("var/ravelk.lock"))));
    EXPECT_TRUE(app_log().contains(QStringLiteral(" INFO RAVELK 1.29 starting\n")));
    EXPECT_FALSE(app_log().contains(QStringLiteral("exiting")));
    EXPECT_EQ(test::read_file(path(QStringLiteral("logdata"))), QByteArray("not a folder"));
}

TEST_F(InstalledProgramTest, LogFolderThatTakesNoFileRefusesTheStartWithoutALock)
{
    // The program's own /proc folder exists but takes no file, even for root.
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self"), path(QStringLiteral("logdata"))));
    const Outcome outcome = run_program(program(), {});
    EXPECT_EQ(outcome.code, 1) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.err.contains(QStringLiteral("対象：") + path(QStringLiteral("logdata/.ravelk-write-"))))
        << outcome.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("var/ravelk.lock"))));
}

TEST_F(InstalledProgramTest, SecondStartWhileTheLockIsHeld)
{
    QDir().mkpath(path(QStringLiteral("var")));
    QTemporaryDir tools;
    struct Case {
        const char *holder;
        QStringList args;
        const char *text;
    };
    const std::vector<Case> cases = {
        {"ravelk", {}, "このフォルダーのRavelkはすでに起動しています。起動済みのウィンドウを確認してください。"},
        {"ravelk-updater", {}, "Ravelkはバージョンアップ処理中です。完了後に自動で再起動します。"},
        {"RAVELK-UPDATER-2", {}, "Ravelkはバージョンアップ処理中です。完了後に自動で再起動します。"},
        // Two arguments after --apply-update are a GUI start.
        {"ravelk", {QStringLiteral("--apply-update"), QStringLiteral("a"), QStringLiteral("b")},
         "このフォルダーのRavelkはすでに起動しています。起動済みのウィンドウを確認してください。"},
    };
    for (const Case &c : cases) {
        LockHolder holder(tools.path(), QString::fromLatin1(c.holder), path(QStringLiteral("var/ravelk.lock")));
        ASSERT_TRUE(holder.locked) << c.holder;
        const Outcome outcome = run_program(program(), c.args);
        EXPECT_EQ(outcome.code, 1) << c.holder << "\n" << outcome.err.toStdString();
        EXPECT_TRUE(outcome.err.contains(QStringLiteral("warning: Ravelk：二重起動できません: ") + QString::fromUtf8(c.text)))
            << c.holder << "\n" << outcome.err.toStdString();
        EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("var/ravelk.lock"))));
    }
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("config/ravelk.json")))) << "no window was built";
}

TEST_F(InstalledProgramTest, WindowOpensAndClosesPolitely)
{
    for (const char *tool : {"xvfb-run", "Xvfb", "openbox", "wmctrl"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed";
    // Under a virtual display with a window manager: wait for the window,
    // ask it to close as a user would, and report the program's exit code.
    const QString out = run_window_script(window_script(), {}, 0);
    ASSERT_FALSE(out.isEmpty()) << "the script did not end";
    EXPECT_TRUE(out.contains(QStringLiteral("shown"))) << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("still running"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("rc=0"))) << out.toStdString();

    // Both settings files as on a first start; the close adds the window's
    // geometry.
    const QString fixtures = QDir(test::source_dir()).filePath(QStringLiteral("tests/core/fixtures/settings/no_files/expected"));
    EXPECT_EQ(test::read_file(path(QStringLiteral("config/macros.json"))),
              test::read_file(QDir(fixtures).filePath(QStringLiteral("macros.json"))));
    ravelk::Json saved = ravelk::Json::parse(test::read_file(path(QStringLiteral("config/ravelk.json"))).toStdString());
    ASSERT_TRUE(saved["ui"].contains("window"));
    for (const char *key : {"x", "y", "w", "h", "maximized"})
        EXPECT_TRUE(saved["ui"]["window"].contains(key)) << key;
    saved["ui"].erase("window");
    EXPECT_EQ(saved, ravelk::Json::parse(test::read_file(QDir(fixtures).filePath(QStringLiteral("ravelk.json"))).toStdString()));
    const QStringList lines = app_log().split(QChar(u'\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << app_log().toStdString();
    EXPECT_TRUE(lines.first().endsWith(QStringLiteral(" INFO RAVELK 1.29 starting")));
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral(" INFO RAVELK exiting result=0")));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("var/ravelk.lock"))));
}

TEST_F(InstalledProgramTest, UpdateHelperReplacesTheProgramAndTheRestartedOneAnswers)
{
    // An installed 1.29 whose release files are real files (the read-only
    // folders are links in the other tests), and a 1.30 that ships this
    // same program.
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("language"))));
    updater::test::Release installed(QStringLiteral("1.29"));
    installed.set_file(QStringLiteral("ravelk"), test::read_file(program()));
    installed.refresh();
    ASSERT_TRUE(QFile::remove(program()));
    installed.install(root);
    QFile::setPermissions(program(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    test::write_file(path(QStringLiteral("config/ravelk.json")), R"({"ui": {"language": "en"}})");

    updater::test::Release update(QStringLiteral("1.30"));
    update.set_file(QStringLiteral("ravelk"), test::read_file(program()));
    update.set_file(QStringLiteral("docs/NEW.txt"), "new in 1.30");
    update.refresh();
    const QString stage = path(QStringLiteral("var/updates/0123456789abcdef0123456789abcdef"));
    QDir().mkpath(stage);
    update.write(QDir(stage).filePath(QStringLiteral("release.zip")));
    const ravelk::Json request = {{"root", QFileInfo(root).canonicalFilePath().toStdString()},
                                  {"current_version", "1.29"},
                                  {"version", "1.30"},
                                  {"owner", {{"pid", 1}, {"start", "0"}}}};
    test::write_file(QDir(stage).filePath(QStringLiteral("request.json")), updater::one_line_json(request).toUtf8());

    // The program that "launched" the helper has ended.
    const pid_t launcher = ::fork();
    if (launcher == 0)
        ::_exit(0);
    ::waitpid(launcher, nullptr, 0);

    const Outcome outcome = run_program(program(), {QStringLiteral("--apply-update"), stage, root, QString::number(launcher)},
                                        {}, 90000);
    // The restarted program runs on: end it by the id in its receipt.
    const QByteArray receipt_bytes = test::read_file(path(QStringLiteral("var/restart-ready.json")));
    const ravelk::Json receipt = ravelk::Json::parse(receipt_bytes.toStdString(), nullptr, false);
    if (receipt.is_object() && receipt.value("pid", ravelk::Json()).is_number_integer())
        ::kill(pid_t(receipt["pid"].get<qint64>()), SIGKILL);

    EXPECT_EQ(outcome.code, 0) << outcome.err.toStdString()
                               << test::read_file(QDir(stage).filePath(QStringLiteral("restart-error.txt"))).toStdString()
                               << test::read_file(QDir(stage).filePath(QStringLiteral("helper-error.txt"))).toStdString();
    ASSERT_TRUE(receipt.is_object()) << receipt_bytes.toStdString();
    EXPECT_EQ(receipt["version"], "1.29");
    EXPECT_EQ(ravelk::Json::parse(test::read_file(QDir(stage).filePath(QStringLiteral("restart-result.json"))).toStdString()),
              receipt);
    EXPECT_EQ(test::read_file(path(QStringLiteral("docs/NEW.txt"))), QByteArray("new in 1.30"));
    EXPECT_EQ(ravelk::Json::parse(test::read_file(path(QStringLiteral("var/ravelk-release.json"))).toStdString())["version"],
              "1.30");
    const ravelk::Json journal =
        ravelk::Json::parse(test::read_file(QDir(stage).filePath(QStringLiteral("result.json"))).toStdString());
    EXPECT_EQ(journal["status"], "succeeded");
    EXPECT_TRUE(QFileInfo(QString::fromStdString(journal["backup"].get<std::string>()) + QStringLiteral("/ravelk")).isFile());
}

// Copies the whole installation into a folder of its own, as a user unpacks
// a release.
bool copy_installation(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    QProcess copy;
    copy.start(QStringLiteral("cp"), {QStringLiteral("-a"), from + QStringLiteral("/."), to});
    return copy.waitForFinished(60000) && copy.exitCode() == 0;
}

TEST_F(InstalledProgramTest, InstallationIsLaidOutAsARelease)
{
    const QDir installed(installed_->path());
    const Json manifest =
        Json::parse(test::read_file(installed.filePath(QStringLiteral("var/ravelk-release.json"))).toStdString(), nullptr, false);
    ASSERT_TRUE(manifest.is_object());
    EXPECT_EQ(manifest.value("product", Json()), "RAVELK");
    EXPECT_EQ(manifest.value("format", Json()), 1);
    EXPECT_EQ(manifest.value("platform", Json()), "linux");
    EXPECT_EQ(manifest.value("config_schema", Json()), 1);
    EXPECT_EQ(manifest.value("version", Json()), "1.29");
    const Json files = manifest.value("files", Json());
    ASSERT_TRUE(files.is_object());
    for (const char *name : {"ravelk", "lib/hamlib/libhamlib.so.4", "lib/hamlib/VERSION.txt",
                             "lib/hamlib/THIRD_PARTY_NOTICES.txt", "language/en.json", "language/ja.json",
                             "language/ru.json", "language/zh.json", "language/ko.json", "language/id.json",
                             "language/th.json", "language/es.json", "var/versionup.json"})
        EXPECT_TRUE(files.contains(name)) << name;
    // The About box names the bundled Hamlib's version, not a missing file.
    const QString hamlib_line = help::hamlib_about(installed_->path());
    EXPECT_NE(hamlib_line, ui_text(u"Hamlib: bundled files could not be found."));
    EXPECT_NE(hamlib_line, ui_text(u"Hamlib: version information unavailable."));
    // Every declared file is there with the declared hash.
    for (const auto &[name, hash] : files.items())
        EXPECT_EQ(log_files::sha256_hex(test::read_file(installed.filePath(QString::fromStdString(name)))).toStdString(),
                  hash.get<std::string>())
            << name;
    const Json list =
        Json::parse(test::read_file(installed.filePath(QStringLiteral("var/versionup.json"))).toStdString(), nullptr, false);
    ASSERT_TRUE(list.is_object());
    EXPECT_EQ(list.value("version", Json()), "1.29");
    EXPECT_EQ(list.value("install", Json()).size() + 1, files.size());

    // The storage upkeep accepts the folder.
    const QString copy = QDir(dir.path()).filePath(QStringLiteral("copy"));
    ASSERT_TRUE(copy_installation(installed_->path(), copy));
    EXPECT_NO_THROW(updater::maintain_storage(copy));
}

TEST_F(InstalledProgramTest, BundledHamlibIsLoadedFirst)
{
    const QString copy = QDir(dir.path()).filePath(QStringLiteral("copy"));
    ASSERT_TRUE(copy_installation(installed_->path(), copy));
    const QString bundled = QDir(copy).filePath(QStringLiteral("lib/hamlib/libhamlib.so.4"));
    ASSERT_TRUE(QFileInfo(bundled).isFile());
    const QString logs = QDir(dir.path()).filePath(QStringLiteral("diagnostics"));
    diagnostics::configure(logs);
    paths::override_root(copy, true);
    set_library_candidates({});
    const auto lib = load_library();
    paths::override_root(QString());
    diagnostics::configure(QString());
    EXPECT_EQ(lib->path, bundled);
    EXPECT_TRUE(QString::fromUtf8(test::read_file(QDir(logs).filePath(QStringLiteral("radio.log"))))
                    .contains(QStringLiteral(" INFO Hamlib library loaded: ") + bundled));
}

TEST_F(InstalledProgramTest, CleanFirstStartLogsNoError)
{
    for (const char *tool : {"xvfb-run", "Xvfb", "openbox", "wmctrl"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed";
    // The whole installation, as unpacked from a release.
    ASSERT_TRUE(QFile::remove(program()));
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("language"))));
    ASSERT_TRUE(copy_installation(installed_->path(), root));
    // Shown, then kept open until the storage upkeep (three seconds after
    // the start) has reported, then closed politely.
    const QString out = run_window_script(
        window_script(QStringLiteral("for i in $(seq 300); do\n"
                                     "  grep -q 'retention completed\\| ERROR ' \"$1\" 2>/dev/null && { echo upkeep; break; }\n"
                                     "  sleep 0.1\n"
                                     "done\n"
                                     "sleep 0.5\n")),
        {path(QStringLiteral("var/diagnostics/update.log"))}, 211);
    ASSERT_FALSE(out.isEmpty()) << "the script did not end";
    EXPECT_TRUE(out.contains(QStringLiteral("shown"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("upkeep"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("rc=0"))) << out.toStdString();

    EXPECT_TRUE(QString::fromUtf8(test::read_file(path(QStringLiteral("var/diagnostics/update.log"))))
                    .contains(QStringLiteral(" INFO Updater storage retention completed ")));
    const QDir logs(path(QStringLiteral("var/diagnostics")));
    const QStringList names = logs.entryList({QStringLiteral("*.log")}, QDir::Files);
    EXPECT_FALSE(names.isEmpty());
    for (const QString &name : names) {
        const QString text = QString::fromUtf8(test::read_file(logs.filePath(name)));
        EXPECT_FALSE(text.contains(QStringLiteral(" ERROR "))) << name.toStdString() << ":\n" << text.toStdString();
    }
}

TEST_F(InstalledProgramTest, AWindowSavedLargerThanTheScreenKeepsItsTitleBarOnScreen)
{
    for (const char *tool : {"xvfb-run", "Xvfb", "openbox", "wmctrl", "xwininfo"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed";
    // Saved on a larger monitor, restored on a 1600 x 1000 screen.
    test::write_file(path(QStringLiteral("config/ravelk.json")),
                     R"({"ui": {"window": {"x": 0, "y": 0, "w": 2400, "h": 1350, "maximized": false}}})");
    const QString out = run_window_script(
        window_script(QStringLiteral(
            "sleep 2\n"
            "xwininfo -root | grep -E '^  (Width|Height):'\n"
            "xwininfo -name 'RAVELK 1.29' -frame | grep -E 'Absolute upper-left|^  (Width|Height):' | sed 's/^/frame /'\n")),
        {}, 523, {QStringLiteral("-s"), QStringLiteral("-screen 0 1600x1000x24")});
    ASSERT_FALSE(out.isEmpty()) << "the script did not end";
    ASSERT_TRUE(out.contains(QStringLiteral("shown"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("rc=0"))) << out.toStdString();
    const auto value = [&](const QString &label) {
        const QRegularExpression re(QRegularExpression::escape(label) + QStringLiteral(":\\s+(-?\\d+)"));
        const auto match = re.match(out);
        return match.hasMatch() ? match.captured(1).toInt() : -99999;
    };
    const int x = value(QStringLiteral("frame   Absolute upper-left X"));
    const int y = value(QStringLiteral("frame   Absolute upper-left Y"));
    const int width = value(QStringLiteral("frame   Width"));
    const int height = value(QStringLiteral("frame   Height"));
    EXPECT_GE(x, 0) << out.toStdString();
    EXPECT_GE(y, 0) << out.toStdString();
    EXPECT_LE(x + width, 1600) << out.toStdString();
    EXPECT_LE(y + height, 1000) << out.toStdString();
}

// Started and closed five times under a window manager, the window comes
// back each time exactly where it was closed: the saved client area is
// where the program shows it, whatever frame the window manager draws.
TEST_F(InstalledProgramTest, TheWindowComesBackWhereItWasClosed)
{
    for (const char *tool : {"xvfb-run", "Xvfb", "openbox", "wmctrl", "xwininfo"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed";
    const QString config = path(QStringLiteral("config/ravelk.json"));
    test::write_file(config, R"({"ui": {"window": {"x": 152, "y": 80, "w": 900, "h": 640, "maximized": false}}})");
    // One window manager, five starts; after each close the settings file
    // is kept as it was written.
    const QString start = window_script(QStringLiteral(
        "sleep 1.5\n"
        "xwininfo -name 'RAVELK 1.29' | grep -E 'Absolute upper-left' | tr -d ' ' | sed \"s/^/run$run /\"\n"));
    const QString once = QString(start).replace(QStringLiteral("openbox >/dev/null 2>&1 & wm=$!\n"), QString())
                             .replace(QStringLiteral("kill $wm\n"), QString());
    const QString script = QStringLiteral("openbox >/dev/null 2>&1 & wm=$!\nsleep 0.5\n"
                                          "for run in 1 2 3 4 5; do\n")
                           + once
                           + QStringLiteral("cp \"$1\" \"$1.$run\"\n"
                                            "done\n"
                                            "kill $wm\n");
    const QString out = run_window_script(script, {config}, 617);
    ASSERT_FALSE(out.isEmpty()) << "the script did not end";
    ASSERT_EQ(out.count(QStringLiteral("rc=0")), 5) << out.toStdString();
    for (int run = 1; run <= 5; ++run) {
        const Json saved = Json::parse(test::read_file(config + QStringLiteral(".%1").arg(run)).toStdString(), nullptr, false);
        ASSERT_TRUE(saved.is_object()) << run;
        const Json window = saved["ui"]["window"];
        EXPECT_EQ(window, (Json{{"x", 152}, {"y", 80}, {"w", 900}, {"h", 640}, {"maximized", false}}))
            << "run " << run << ": " << window.dump() << "\n" << out.toStdString();
        // Shown where the record says: the client area's corner on the screen.
        EXPECT_TRUE(out.contains(QStringLiteral("run%1 Absoluteupper-leftX:152\n").arg(run))) << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("run%1 Absoluteupper-leftY:80\n").arg(run))) << out.toStdString();
    }
}

// ---- Requests from outside to end the program --------------------------

// The installed program with an IC-7300 on the CI-V simulator (PTT over
// CI-V, AFSK into the virtual audio cable), started under a virtual display
// and driven as the operator drives it: a click on the radio button
// connects, F1 sends a long CQ, and then the program is sent signals.
class InstalledSignalClose : public InstalledProgramTest {
protected:
    void SetUp() override
    {
        for (const char *tool : {"xvfb-run", "Xvfb", "openbox", "wmctrl", "xdotool"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        REQUIRE_PULSE();
        InstalledProgramTest::SetUp();
        if (HasFatalFailure())
            return;
        rig_out = test::device_named(QStringLiteral("rig_out"), QStringLiteral("output"));
        ASSERT_TRUE(rig_out.is_object());
    }
    void TearDown() override
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }

    // A fresh installation folder's settings: the radio on a new simulator,
    // the output on the cable, F1 a CQ of about a minute.
    void prepare()
    {
        sim = std::make_unique<test::CivSimulator>(0x94, 19200);
        Json config = Json::object();
        config["station_callsign"] = "JA1ZZZ";
        config["radio"] = {{"model", "IC-7300"}, {"civ_address", "94"}, {"com_port", sim->path()},
                           {"civ_baud", "19200"}, {"ptt", "CI-V"}, {"tx_method", "afsk"}, {"auto_data_mode", false}};
        config["audio"] = {{"input_device", "UNSET"}, {"output_device", rig_out}, {"tx_gain", 0.35}};
        test::write_file(path(QStringLiteral("config/ravelk.json")), QByteArray::fromStdString(config.dump(2)));
        Json macros = default_macros();
        std::string cq;
        for (int i = 0; i < 10; ++i)
            cq += "CQ CQ DE {MYCALL} {MYCALL} K ";
        macros[0]["text"] = cq;
        test::write_file(path(QStringLiteral("config/macros.json")), QByteArray::fromStdString(macros.dump(2)));
        QFile::remove(path(QStringLiteral("var/diagnostics/app.log")));
    }

    // The script shows the window, then carries out one step per line it
    // reads ("click X Y" in the window, "key KEY", "signal NAME", "end"),
    // answering "done" to each; then it waits (bounded) for the
    // program and reports its exit code. A program a script starts in the
    // background begins with SIGINT ignored, and keeps it so: the program
    // starts here with it as from a terminal.
    static QString driven_script()
    {
        return QStringLiteral(
            "openbox >/dev/null 2>&1 & wm=$!\n"
            "env --default-signal=INT \"$0\" & pid=$!\n"
            "end=$(($(date +%s) + 60)); shown=\n"
            "while [ \"$(date +%s)\" -lt $end ]; do\n"
            "  wmctrl -l 2>/dev/null | grep -q ' RAVELK 1\\.29$' && { echo shown; shown=1; break; }\n"
            "  kill -0 $pid 2>/dev/null || break; sleep 0.1\n"
            "done\n"
            // What a failed start leaves to look at, within the test's wait
            // (no word the test waits for).
            "if [ -z \"$shown\" ]; then\n"
            "  kill -0 $pid 2>/dev/null && echo 'window missing, program running' || echo 'program ended'\n"
            "  kill -0 $wm 2>/dev/null || echo 'window manager ended'\n"
            "  wmctrl -l 2>&1\n"
            "fi\n"
            "win=$(xdotool search --name '^RAVELK 1\\.29$' | head -n 1)\n"
            "while read -r step a b; do\n"
            "  case \"$step\" in\n"
            "    click) xdotool windowactivate --sync $win mousemove --window $win $a $b click 1 ;;\n"
            "    key) xdotool windowactivate --sync $win key --clearmodifiers $a ;;\n"
            "    signal) kill -s $a $pid ;;\n"
            "    *) break ;;\n"
            "  esac\n"
            "  echo \"done $step\"\n"
            "done\n"
            "for i in $(seq 600); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done\n"
            "if kill -0 $pid 2>/dev/null; then echo 'still running'; kill -9 $pid; fi\n"
            "wait $pid; echo \"rc=$?\"\n"
            "kill $wm\n");
    }
    bool start(int display_offset, const QProcessEnvironment &extra = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        for (const QString &key : extra.keys())
            env.insert(key, extra.value(key));
        process.setProcessEnvironment(env);
        out.clear();
        const QString first_display =
            QString::number(100 + (QCoreApplication::applicationPid() + display_offset) % 800);
        process.start(QStringLiteral("xvfb-run"), {QStringLiteral("-a"), QStringLiteral("-n"), first_display,
                                                   QStringLiteral("sh"), QStringLiteral("-c"), driven_script(),
                                                   program()});
        return test::wait_until(
                   [&] {
                       out += process.readAllStandardOutput();
                       return out.contains("shown") || process.state() == QProcess::NotRunning;
                   },
                   90000) &&
               out.contains("shown");
    }
    // One step, carried out when the script answers.
    bool step(const QString &line)
    {
        const QByteArray answer = "done " + line.section(QChar(u' '), 0, 0).toUtf8();
        const qsizetype from = out.size();
        process.write((line + QChar(u'\n')).toUtf8());
        return test::wait_until(
            [&] {
                out += process.readAllStandardOutput();
                return out.indexOf(answer, from) >= 0 || process.state() == QProcess::NotRunning;
            },
            30000) &&
               out.indexOf(answer, from) >= 0;
    }
    // Ends the steps and waits for the script; its whole output.
    QString finish()
    {
        process.write("end\n");
        process.closeWriteChannel();
        process.waitForFinished(120000);
        out += process.readAllStandardOutput();
        return QString::fromUtf8(out);
    }
    // A click on the radio button (the first of the header, below the menu
    // bar) connects; F1 keys the radio. True when the simulator is
    // transmitting.
    bool key_the_radio(std::string &why)
    {
        if (!step(QStringLiteral("click 38 55"))) {
            why = "the click was not made";
            return false;
        }
        // Connected once the window polls the frequency (the connect reads
        // it once, each poll once more).
        const auto frequency_reads = [&] {
            int reads = 0;
            for (const auto &frame : sim->requests())
                reads += test::hex(frame) == "03";
            return reads;
        };
        if (!test::wait_until([&] { return frequency_reads() >= 2; }, 20000)) {
            why = "the program did not connect to the radio";
            return false;
        }
        for (int attempt = 0; attempt < 3 && !sim->state().tx; ++attempt) {
            if (!step(QStringLiteral("key F1"))) {
                why = "the key was not pressed";
                return false;
            }
            test::wait_until([&] { return sim->state().tx; }, 5000);
        }
        if (!sim->state().tx)
            why = "F1 did not key the radio";
        return sim->state().tx;
    }
    Json saved_settings() const
    {
        return Json::parse(test::read_file(path(QStringLiteral("config/ravelk.json"))).toStdString(), nullptr, false);
    }

    Json rig_out;
    std::unique_ptr<test::CivSimulator> sim;
    QProcess process;
    QByteArray out;
};

TEST_F(InstalledSignalClose, EachSignalUnkeysTheRadioSavesTheSettingsAndExitsZero)
{
    const std::vector<std::pair<QString, QString>> signals_ = {
        {QStringLiteral("TERM"), QStringLiteral("SIGTERM")},
        {QStringLiteral("INT"), QStringLiteral("SIGINT")},
        {QStringLiteral("HUP"), QStringLiteral("SIGHUP")},
    };
    int offset = 601;
    for (const auto &[signal, name] : signals_) {
        SCOPED_TRACE(name.toStdString());
        prepare();
        ASSERT_TRUE(start(offset++)) << out.toStdString() << app_log().toStdString();
        std::string why;
        ASSERT_TRUE(key_the_radio(why)) << why << "\n" << out.toStdString() << app_log().toStdString()
                                       << test::read_file(path(QStringLiteral("var/diagnostics/radio.log"))).toStdString();
        ASSERT_FALSE(saved_settings()["ui"].contains("window")) << "nothing saved before the close";

        ASSERT_TRUE(step(QStringLiteral("signal ") + signal));
        const QString output = finish();
        EXPECT_FALSE(sim->state().tx) << "the radio stayed keyed";
        EXPECT_FALSE(output.contains(QStringLiteral("still running"))) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("rc=0\n"))) << output.toStdString();
        // The close of the window: the radio's last words were PTT off, the
        // settings and the window's geometry were written, the log closed.
        const auto requests = sim->requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(test::hex(requests.back()), "1C 00 00");
        const Json saved = saved_settings();
        EXPECT_EQ(saved.value("station_callsign", Json()), "JA1ZZZ");
        ASSERT_TRUE(saved.contains("ui") && saved["ui"].contains("window")) << saved.dump(2);
        for (const char *key : {"x", "y", "w", "h", "maximized"})
            EXPECT_TRUE(saved["ui"]["window"].contains(key)) << key;
        EXPECT_TRUE(app_log().contains(QStringLiteral(" INFO ") + name + QStringLiteral(" received: closing the window\n")))
            << app_log().toStdString();
        EXPECT_TRUE(app_log().contains(QStringLiteral(" INFO RAVELK exiting result=0\n"))) << app_log().toStdString();
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("var/ravelk.lock"))));
        sim.reset();
    }
}

// A second signal while the close runs: the close is held (the GUI thread
// kept busy through the test hook), yet the radio is unkeyed at once and
// the process ends without waiting for it.
TEST_F(InstalledSignalClose, ASecondSignalUnkeysAtOnceAndEndsWithoutWaiting)
{
    prepare();
    QProcessEnvironment hold;
    hold.insert(QStringLiteral("RAVELK_TEST_HOLD_CLOSE_MS"), QStringLiteral("30000"));
    ASSERT_TRUE(start(701, hold)) << out.toStdString() << app_log().toStdString();
    std::string why;
    ASSERT_TRUE(key_the_radio(why)) << why << "\n" << out.toStdString() << app_log().toStdString()
                                       << test::read_file(path(QStringLiteral("var/diagnostics/radio.log"))).toStdString();

    ASSERT_TRUE(step(QStringLiteral("signal TERM")));
    // The first one is held: the radio stays keyed meanwhile.
    QThread::msleep(1500);
    ASSERT_TRUE(sim->state().tx) << "the hold did not hold the close";
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(step(QStringLiteral("signal TERM")));
    const QString output = finish();
    EXPECT_LT(clock.elapsed(), 10000) << "the second signal waited for the close";
    EXPECT_FALSE(sim->state().tx) << "the radio stayed keyed";
    const auto requests = sim->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(test::hex(requests.back()), "1C 00 00");
    EXPECT_FALSE(output.contains(QStringLiteral("still running"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("rc=143\n"))) << output.toStdString();
    EXPECT_TRUE(app_log().contains(QStringLiteral(" INFO SIGTERM again while closing: PTT released at once, ending now\n")))
        << app_log().toStdString();
}

} // namespace
} // namespace ravelk
