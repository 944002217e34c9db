// The update from a release ZIP as the main window drives it: refusals of
// the inspection, the confirmation, the hand-over, the preparation and the
// start of the helper, with release ZIPs made in the test; and the whole
// road in an installed copy, where the installed helper applies the
// release and the restarted program writes its receipt.
#include "station/menus/update_flow.h"

#include "core/app_identity.h"
#include "core/config.h"
#include "core/error.h"
#include "core/i18n.h"
#include "core/ui/background.h"
#include "core/ui/prompts.h"
#include "station/main_window_probe.h"
#include "station/startup_support.h"
#include "support/test_support.h"
#include "support/ui_text.h"
#include "updater/process.h"
#include "updater/release_support.h"
#include "updater/release_zip.h"
#include "updater/restart.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using ravelk::test::ui_text;
using ravelk::test::ui_text_beginning;

namespace ravelk {
namespace {

using updater::test::Release;

// Takes the place of the real message boxes, so the flow can run unattended. Each message or
// question is kept as one "title|text" string, which lets a test compare the whole wording at
// once. The message kind and the question's last argument are dropped, so no test can check them
// through this class.
class ScriptedPrompts : public Prompts {
public:
    void message(Kind, QWidget *, const QString &title, const QString &text) override { shown << title + u'|' + text; }
    bool question(QWidget *, const QString &title, const QString &text, bool) override
    {
        asked << title + u'|' + text;
        return answer;
    }
    QStringList shown, asked;
    // True by default, so a test that says nothing about the confirmation goes on to the
    // preparation.
    bool answer = true;
};

// Plays the main window towards UpdateFlow. The steps are logged in calls in the order in which
// the flow takes them. The two enabled setters keep just their latest value and stay out of calls,
// so a test that compares the exact list of calls doesn't have to name them.
class FakeHost : public UpdateFlowHost {
public:
    QWidget *dialog_parent() override { return nullptr; }
    bool explain() override
    {
        calls << QStringLiteral("explain");
        // False plays a user who cancels at the explanation.
        return explained;
    }
    QString choose_zip() override
    {
        calls << QStringLiteral("choose");
        // Left empty by default, which plays a file dialog closed without a choice.
        return zip;
    }
    void set_update_enabled(bool enabled) override { update_enabled = enabled; }
    void set_window_enabled(bool enabled) override { window_enabled = enabled; }
    void hand_over() override { calls << QStringLiteral("hand_over"); }
    void save_settings() override
    {
        // Logged before the throw, so a failed save still shows in calls.
        calls << QStringLiteral("save");
        if (save_fails)
            throw IoError(QStringLiteral("disk full"));
    }
    void launch(const QString &stage, const QString &root) override
    {
        calls << QStringLiteral("launch");
        // The arguments are stored before on_launch runs, so they can be read even when on_launch
        // throws.
        launched_stage = stage;
        launched_root = root;
        // Calling an empty std::function throws std::bad_function_call, so a test without its own
        // launch step needs this check.
        if (on_launch)
            on_launch(stage, root);
    }
    void close_window() override
    {
        calls << QStringLiteral("close");
        if (on_close)
            on_close();
    }

    bool explained = true;
    QString zip;
    bool update_enabled = true;
    bool window_enabled = true;
    bool save_fails = false;
    QStringList calls;
    QString launched_stage, launched_root;
    std::function<void(const QString &, const QString &)> on_launch;
    std::function<void()> on_close;
};

// Runs the flow until it rests.
void run(UpdateFlow &flow)
{
    // start() returns while the inspection is still under way in a job, and job() stays set until
    // the flow has nothing left to do. The result of the wait is not checked here; a timeout shows
    // up in the expectations that follow.
    flow.start();
    test::wait_until([&] { return !flow.job(); }, 60000);
}

// Gives each test a fresh 1.29 installation in one temporary directory and keeps the ZIPs in a
// second one, so the ZIPs don't become part of the installation under test.
class UpdateFlowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The prompts are global and point at a member of this fixture. TearDown must take them
        // out again before the member is destroyed, or the next prompt would go through a dangling
        // pointer.
        set_prompts(&prompts);
        // Resolves symbolic links in the temporary path. Tests compare the launched root and stage
        // with this string exactly, so it has to be the canonical form.
        root = QFileInfo(dir.path()).canonicalFilePath();
        Release(QStringLiteral("1.29")).install(root);
    }
    void TearDown() override { set_prompts(nullptr); }
    QString zip_of(const Release &release, const QString &name = QStringLiteral("RAVELK_new.zip"))
    {
        // Calls with the default name write to the same path, so a test that needs two ZIPs side
        // by side must pass a name.
        const QString path = QDir(files.path()).filePath(name);
        release.write(path);
        return path;
    }
    QStringList stages() const
    {
        // Returns bare folder names, not paths. QDir gives an empty list for a missing folder, so
        // an empty result also covers the case where var/updates was never created.
        return QDir(QDir(root).filePath(QStringLiteral("var/updates"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }

    QTemporaryDir dir, files;
    QString root;
    ScriptedPrompts prompts;
    FakeHost host;
};

// Covers the ways out before any inspection: not an installed release, cancelled at the
// explanation, and no ZIP chosen. The first tells the user why; the two cancellations stay silent.
TEST_F(UpdateFlowTest, NothingHappensOutsideAnInstalledReleaseOrWhenCancelled)
{
    {
        // The root holds a proper 1.29 installation in both halves of the test, so it is the last
        // argument alone that makes the flow refuse here.
        UpdateFlow flow(host, root, QStringLiteral("1.29"), false);
        run(flow);
        EXPECT_EQ(prompts.shown,
                  QStringList{ui_text(u"Update") + u'|' + tr(updater::release_texts().not_installed)});
        EXPECT_TRUE(host.calls.isEmpty());
    }
    // Emptied so that the check for no messages at the end speaks of the two cancelled runs and
    // not of the refusal above.
    prompts.shown.clear();
    UpdateFlow flow(host, root, QStringLiteral("1.29"), true);
    host.explained = false;
    run(flow);
    EXPECT_EQ(host.calls, QStringList{QStringLiteral("explain")});
    // The same flow object is started again, which also shows that a cancelled run leaves it ready
    // for another.
    host.explained = true;
    host.calls.clear();
    run(flow); // no file chosen
    EXPECT_EQ(host.calls, (QStringList{QStringLiteral("explain"), QStringLiteral("choose")}));
    EXPECT_TRUE(prompts.shown.isEmpty());
    EXPECT_TRUE(host.update_enabled);
    EXPECT_EQ(flow.state(), UpdateFlow::State::Idle);
}

// Takes the expected text from inspect_zip itself and not from a literal. The test therefore holds
// the flow to passing the refusal on, and a reworded refusal doesn't break it.
TEST_F(UpdateFlowTest, RefusedZipsChangeNothingAndSayWhy)
{
    struct Case {
        const char *what;
        std::function<Release()> make;
        QString message; // the inspection's source text, translated
    };
    const std::vector<Case> cases = {
        {"tampered file",
         [] {
             Release r(QStringLiteral("1.30"));
             // No refresh() follows this change, so the release still describes the file as it was
             // before.
             r.files[0].second += "tampered";
             return r;
         },
         QString()},
        {"downgrade", [] { return Release(QStringLiteral("1.28")); }, QString()},
        {"wrong platform", [] { return Release(QStringLiteral("1.30"), updater::windows_profile()); }, QString()},
    };
    for (const Case &c : cases) {
        const QString zip = zip_of(c.make());
        QString expected;
        try {
            // Called with the same ZIP, version and root as the flow gets below, so both must meet
            // the same refusal. If nothing is thrown, ADD_FAILURE records it and the loop goes on
            // to the remaining cases.
            updater::inspect_zip(zip, QStringLiteral("1.29"), root);
            ADD_FAILURE() << c.what << ": the inspection accepts it";
        } catch (const std::exception &error) {
            // The exception carries the source text, while the flow shows it translated, so the
            // expected text has to go through tr() as well.
            expected = tr(QString::fromUtf8(error.what()));
        }
        prompts.shown.clear();
        host.calls.clear();
        host.zip = zip;
        UpdateFlow flow(host, root, QStringLiteral("1.29"), true);
        // Connected before start(), because the change to Inspecting would otherwise be missed.
        std::vector<UpdateFlow::State> states;
        QObject::connect(&flow, &UpdateFlow::state_changed, [&](UpdateFlow::State s) { states.push_back(s); });
        flow.start();
        // This can be seen because start() returns before the inspection is done. The entry is
        // locked meanwhile, so a second update can't be started over the first.
        EXPECT_FALSE(host.update_enabled) << c.what << ": the entry waits for the inspection";
        test::wait_until([&] { return !flow.job(); }, 60000);
        EXPECT_TRUE(host.update_enabled) << c.what;
        EXPECT_EQ(prompts.shown, QStringList{ui_text(u"Update ZIP") + u'|' + expected}) << c.what;
        // asked is not emptied between the cases, so this covers the earlier ones too.
        EXPECT_TRUE(prompts.asked.isEmpty()) << c.what;
        EXPECT_FALSE(host.calls.contains(QStringLiteral("hand_over"))) << c.what << ": the radio stays connected";
        // The cases share one root, so a stage left by an earlier case would show here as well.
        EXPECT_TRUE(stages().isEmpty()) << c.what;
        // The exact list rules out a short visit to any other state, such as Preparing, which the
        // final state alone would not reveal.
        EXPECT_EQ(states, (std::vector<UpdateFlow::State>{UpdateFlow::State::Inspecting, UpdateFlow::State::Idle}));
    }
}

// Runs one flow twice with the same ZIP, first answered No and then Yes. The first run must leave
// no trace; the second must take all the steps in their order.
TEST_F(UpdateFlowTest, ConfirmedUpdateIsPreparedSavedLaunchedAndCloses)
{
    host.zip = zip_of(Release(QStringLiteral("1.30")));
    UpdateFlow flow(host, root, QStringLiteral("1.29"), true);

    prompts.answer = false;
    run(flow);
    // The question is looked up by its beginning, and the versions are filled in the way the flow
    // has to do it: {0} becomes 1.29, the installed version, and {1} becomes 1.30, the version in
    // the ZIP.
    EXPECT_EQ(prompts.asked, QStringList{ui_text(u"Update") + u'|' +
                                         ui_text_beginning(u"Ver{0} → Ver{1}")
                                             .replace(QStringLiteral("{0}"), QStringLiteral("1.29"))
                                             .replace(QStringLiteral("{1}"), QStringLiteral("1.30"))});
    EXPECT_FALSE(host.calls.contains(QStringLiteral("hand_over"))) << "No changes nothing";
    EXPECT_TRUE(stages().isEmpty());

    prompts.answer = true;
    host.calls.clear();
    bool disabled_while_preparing = false;
    // The window state is sampled at the moment of the signal, since it can't be recovered once
    // the run is over. The flow must therefore disable the window before it announces Preparing.
    QObject::connect(&flow, &UpdateFlow::state_changed, [&](UpdateFlow::State s) {
        if (s == UpdateFlow::State::Preparing)
            disabled_while_preparing = !host.window_enabled;
    });
    run(flow);
    EXPECT_TRUE(disabled_while_preparing);
    // The order matters. Settings are saved before the helper is launched, and the window closes
    // last, so a failed save or launch still has a window to return to.
    EXPECT_EQ(host.calls, (QStringList{QStringLiteral("explain"), QStringLiteral("choose"), QStringLiteral("hand_over"),
                                       QStringLiteral("save"), QStringLiteral("launch"), QStringLiteral("close")}));
    // Must stop the test when it fails, because stages()[0] is read next and would be out of range
    // on an empty list.
    ASSERT_EQ(stages().size(), 1);
    EXPECT_EQ(host.launched_stage, QDir(root).filePath(QStringLiteral("var/updates/") + stages()[0]));
    EXPECT_EQ(host.launched_root, root);
    // The request in the stage is checked for the version to install and the version it replaces.
    const Json request = Json::parse(test::read_file(QDir(host.launched_stage).filePath(QStringLiteral("request.json"))).toStdString());
    EXPECT_EQ(request["version"], "1.30");
    EXPECT_EQ(request["current_version"], "1.29");
}

// Sends one flow through three failures, each a step later than the one before: the preparation,
// the save and the launch. After each of them the same flow must be able to start over.
TEST_F(UpdateFlowTest, PreparationAndLaunchFailuresGiveTheWindowBack)
{
    host.zip = zip_of(Release(QStringLiteral("1.30")));
    // The preparation refuses linked update storage.
    QDir(QDir(root).filePath(QStringLiteral("var/updates"))).removeRecursively();
    // A real, existing directory, so the preparation is refused because of the link itself and not
    // because the link leads nowhere.
    QTemporaryDir elsewhere;
    // QFile::link doesn't replace an existing entry, so the real folder had to be removed first.
    ASSERT_TRUE(QFile::link(elsewhere.path(), QDir(root).filePath(QStringLiteral("var/updates"))));
    UpdateFlow flow(host, root, QStringLiteral("1.29"), true);
    run(flow);
    EXPECT_TRUE(host.window_enabled);
    EXPECT_EQ(prompts.shown, QStringList{ui_text(u"Prepare update") + u'|' +
                                         ui_text(u"Links cannot be used in the update staging folder")});
    // A failed preparation ends the run before the settings are touched.
    EXPECT_FALSE(host.calls.contains(QStringLiteral("save")));
    EXPECT_EQ(flow.state(), UpdateFlow::State::Idle);
    // Removes the link and not the directory it points to. The next run can then create a real
    // staging folder in its place.
    QFile::remove(QDir(root).filePath(QStringLiteral("var/updates")));

    // A failed save skips the launch; a failed launch leaves the stage.
    prompts.shown.clear();
    host.calls.clear();
    host.save_fails = true;
    run(flow);
    EXPECT_TRUE(host.window_enabled);
    // The thrown text appears as it is after the title, which tells the user at which step the
    // update stopped.
    EXPECT_EQ(prompts.shown, QStringList{ui_text(u"Start update") + QStringLiteral("|disk full")});
    EXPECT_FALSE(host.calls.contains(QStringLiteral("launch")));
    EXPECT_EQ(host.calls.first(), QStringLiteral("explain")) << "chosen again, the flow starts over";

    prompts.shown.clear();
    host.calls.clear();
    host.save_fails = false;
    // The error is thrown with its Japanese source text, while the expectation below looks the
    // message up by its English wording. The match shows that the flow translates launch errors
    // before it shows them.
    host.on_launch = [](const QString &, const QString &) { throw Error(QStringLiteral("Windows EXE版から更新してください")); };
    run(flow);
    EXPECT_EQ(prompts.shown,
              QStringList{ui_text(u"Start update") + u'|' + ui_text(u"Update from the Windows EXE edition")});
    // With no helper running, closing the window would leave the user with neither the program nor
    // an update.
    EXPECT_FALSE(host.calls.contains(QStringLiteral("close")));
    EXPECT_TRUE(QFileInfo(QDir(flow.stage()).filePath(QStringLiteral("request.json"))).isFile()) << "the stage stays";
}

// Uses the real main window in place of FakeHost, to check that the menu entry, the explanation
// dialog and the chooser are wired to the flow.
TEST(UpdateMenuTest, EntryOpensTheExplanationThenInspectsTheChosenZip)
{
    // The root's language folder is the source tree's: nothing is installed
    // into it here.
    test::TemporaryRoot dir;
    ScriptedPrompts prompts;
    set_prompts(&prompts);
    QTemporaryDir files;
    const QString zip = QDir(files.path()).filePath(QStringLiteral("old.zip"));
    Release(QStringLiteral("1.28")).write(zip);
    // The chooser is shared by all windows and handed out by reference. It is saved and put back
    // because the replacement refers to the local zip, which is gone after this test.
    auto saved_chooser = MainWindowProbe::update_zip_chooser();
    MainWindowProbe::update_zip_chooser() = [&](QWidget *) { return zip; };
    {
        // The inner scope destroys the window while the scripted prompts are still installed.
        MainWindowProbe window(true);
        EXPECT_TRUE(window.update_action->isEnabled());
        // trigger() doesn't return until the explanation dialog is closed, so the acceptance has
        // to be queued first. The zero timer fires once an event loop runs, then waits for the
        // modal dialog to appear and accepts it.
        QTimer::singleShot(0, [] {
            test::wait_until([] { return QApplication::activeModalWidget() != nullptr; });
            if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                dialog->accept();
        });
        window.update_action->trigger();
        EXPECT_FALSE(window.update_action->isEnabled()) << "inspecting";
        // The entry being enabled again is the sign that the inspection has ended.
        test::wait_until([&] { return window.update_action->isEnabled(); }, 60000);
        ASSERT_EQ(prompts.shown.size(), 1);
        // The title is enough to show that the refusal reached the prompts; the reason behind the
        // bar is not checked here.
        EXPECT_TRUE(prompts.shown[0].startsWith(ui_text(u"Update ZIP") + u'|'));
        EXPECT_TRUE(window.isEnabled());
    }
    MainWindowProbe::update_zip_chooser() = saved_chooser;
    set_prompts(nullptr);
}

// ---- the whole road in an installed copy ---------------------------------------

QString binary_dir()
{
    // An unset variable gives an empty string, so the test below needs RAVELK_BINARY_DIR to name a
    // configured build.
    return qEnvironmentVariable("RAVELK_BINARY_DIR");
}

TEST(InstalledUpdateTest, ReleaseIsAppliedAndTheProgramRestartsAsTheNewVersion)
{
    QTemporaryDir installed;
    QProcess install;
    install.start(QStringLiteral("cmake"), {QStringLiteral("--install"), binary_dir(), QStringLiteral("--prefix"), installed.path()});
    // The limit is in milliseconds, so the installation may take up to three minutes.
    ASSERT_TRUE(install.waitForFinished(180000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();
    const QString root = QFileInfo(installed.path()).canonicalFilePath();
    const QString program = QDir(root).filePath(updater::release_profile().executable);
    // Read before anything is changed, because both releases are built from these bytes.
    const QByteArray old_program = test::read_file(program);
    ASSERT_FALSE(old_program.isEmpty());

    // The installation as a 1.29 release ZIP would have left it.
    Release old_release(QStringLiteral("1.29"));
    old_release.set_file(updater::release_profile().executable, old_program);
    old_release.refresh();
    old_release.install(root);
    // Amounts to mode 0755. The execute bits are needed on the installed file because QFile::copy
    // carries the permissions over to the helper's copy, which is then started.
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                       QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    test::write_file(QDir(root).filePath(QStringLiteral("config/ravelk.json")), R"({"ui": {"language": "en"}})");
    // Stands for the user's own data, which belongs to no release. It is compared byte for byte
    // after the update.
    test::write_file(QDir(root).filePath(QStringLiteral("logdata/2026-12.adi")), "<CALL:5>JA1AA<EOR>\n");

    // 1.30: the same program with other bytes, and a new document.
    Release next(QStringLiteral("1.30"));
    // Bytes added after the end of an executable don't stop it from running, but they make the
    // file differ. Finding them in the installed program later proves that it was replaced.
    const QByteArray new_program = old_program + QByteArray("\nRAVELK 1.30 build\n");
    next.set_file(updater::release_profile().executable, new_program);
    next.set_file(QStringLiteral("docs/NEW.txt"), "new in 1.30");
    next.refresh();
    QTemporaryDir files;
    const QString zip = QDir(files.path()).filePath(QStringLiteral("RAVELK_1.30.zip"));
    next.write(zip);

    // The running program: a process that ends when the window closes.
    const pid_t gui = ::fork();
    ASSERT_GE(gui, 0);
    // The child does nothing but sleep until a signal arrives. It leaves through _exit so that it
    // doesn't run the exit handlers and static destructors it inherited from the test process.
    if (gui == 0) {
        ::pause();
        ::_exit(0);
    }
    ScriptedPrompts prompts;
    set_prompts(&prompts);
    FakeHost host;
    host.zip = zip;
    // Stays at -1 unless the launch got as far as starting the helper, which the check after the
    // run relies on.
    pid_t helper = -1;
    // What launch_updater does from the installed program: its copy in the
    // stage, started as the helper, told the running program's id.
    host.on_launch = [&](const QString &stage, const QString &install_root) {
        const QString copy = QDir(stage).filePath(updater::release_profile().helper);
        // Inside a lambda this returns from the lambda alone, not from the test. The helper id
        // then stays at -1 and the check after the run stops the test.
        ASSERT_TRUE(QFile::copy(program, copy));
        helper = updater::start_process(copy,
                                        {QStringLiteral("--apply-update"), stage, install_root, QString::number(gui)},
                                        stage, QProcessEnvironment::systemEnvironment());
    };
    // Killing alone is not enough: until its parent collects it, a dead child keeps its process id
    // as a zombie. The helper was given that id, so the process must be gone completely.
    host.on_close = [&] {
        ::kill(gui, SIGKILL);
        ::waitpid(gui, nullptr, 0);
    };
    UpdateFlow flow(host, root, QStringLiteral("1.29"), true);
    run(flow);
    set_prompts(nullptr);
    // The flow reports its failures as messages, so any text here is a failure and is printed with
    // it.
    ASSERT_TRUE(prompts.shown.isEmpty()) << prompts.shown.join(QChar(u'\n')).toStdString();
    ASSERT_GT(helper, 0);
    int status = 0;
    // Polls with WNOHANG so the wait keeps its time limit. waitpid returns the helper's id just
    // once, when it collects the exit status; zero means the helper is still running.
    ASSERT_TRUE(test::wait_until([&] { return ::waitpid(helper, &status, WNOHANG) == helper; }, 120000));
    ASSERT_TRUE(WIFEXITED(status));
    // The streamed files are read just when the check fails, so they needn't exist after a
    // successful update.
    EXPECT_EQ(WEXITSTATUS(status), 0) << test::read_file(QDir(flow.stage()).filePath(QStringLiteral("helper-error.txt"))).toStdString()
                                      << test::read_file(QDir(flow.stage()).filePath(QStringLiteral("restart-error.txt"))).toStdString();

    // The new release is in place, the user's data untouched, and the
    // restarted program wrote its receipt.
    EXPECT_EQ(test::read_file(program), new_program);
    EXPECT_EQ(test::read_file(QDir(root).filePath(QStringLiteral("docs/NEW.txt"))), "new in 1.30");
    const Json manifest = Json::parse(test::read_file(QDir(root).filePath(QString::fromLatin1(updater::MANIFEST))).toStdString());
    EXPECT_EQ(manifest["version"], "1.30");
    EXPECT_EQ(test::read_file(QDir(root).filePath(QStringLiteral("logdata/2026-12.adi"))), "<CALL:5>JA1AA<EOR>\n");
    const Json journal = Json::parse(test::read_file(QDir(flow.stage()).filePath(QStringLiteral("result.json"))).toStdString());
    EXPECT_EQ(journal["status"], "succeeded");
    const Json receipt = Json::parse(test::read_file(QDir(flow.stage()).filePath(QStringLiteral("restart-result.json"))).toStdString());
    // The receipt comes from the running program and so carries its compiled-in VERSION, not the
    // 1.30 of the release it was shipped in.
    EXPECT_EQ(receipt["version"], VERSION);
    EXPECT_EQ(receipt["token"].get<std::string>().size(), 32u);
    // Checked to be positive before it is used, because kill() takes zero or a negative number as
    // a process group, and zero would mean the test's own.
    const qint64 restarted = receipt["pid"].get<qint64>();
    // The program leaves the same receipt in two places, in the stage and under var, and they must
    // agree in every field.
    EXPECT_EQ(Json::parse(test::read_file(QDir(root).filePath(QStringLiteral("var/restart-ready.json"))).toStdString()), receipt);
    // The restarted program was started by the helper for this test: end it.
    if (restarted > 0) {
        ::kill(pid_t(restarted), SIGTERM);
        // The program is the helper's child and not this test's, so waitpid can't collect it.
        // Waiting for it to end also keeps it from using the installation while the temporary
        // directory is being removed.
        updater::wait_for_process(restarted, 20000);
    }
}

} // namespace
} // namespace ravelk
