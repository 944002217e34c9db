// The update helper against a temporary installation: apply with backup,
// a failure in the middle of the copies rolled back byte for byte, the
// refusals that change nothing, preparation of a stage and the restart
// handshake with a real restarted program.
#include "updater/helper.h"

#include "core/i18n.h"
#include "release_support.h"
#include "support/test_support.h"
#include "updater/preparation.h"
#include "updater/release_zip.h"
#include "updater/restart.h"
#include "updater/storage.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ravelk::updater {
namespace {

namespace rt = ravelk::test;
using test::Release;

// What two snapshots compare for one path: content, permission bits and whether it is a link. For
// a link, bytes holds its target instead of the content of the file it points to.
struct FileState {
    QByteArray bytes;
    uint mode = 0;
    bool link = false;
    bool operator==(const FileState &) const = default;
};

// Every file of the installation except the update storage itself.
std::map<QString, FileState> snapshot(const QString &root)
{
    std::map<QString, FileState> files;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        // A stage or a backup adds files here during a test, and counting them would make the
        // states before and after an update differ even when the installation itself is unchanged.
        if (relative.startsWith(QStringLiteral("var/updates")) || relative.startsWith(QStringLiteral("var/backups")) ||
            relative == QStringLiteral("var/update-storage.lock"))
            continue;
        // lstat describes the link itself, so a link to a folder is recorded as a link and not
        // skipped as a folder. Real folders are skipped, which means that an empty folder left
        // behind does not show in a comparison.
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        if (S_ISDIR(st.st_mode))
            continue;
        FileState state;
        state.link = S_ISLNK(st.st_mode);
        state.mode = st.st_mode & 07777;
        state.bytes = state.link ? QFile::symLinkTarget(path).toUtf8() : rt::read_file(path);
        files[relative] = state;
    }
    return files;
}

// Holds one installation and the release to update it with. Tests with several cases call
// install_at again with a fresh folder for each, which points root at that folder and rebuilds
// update, so path(), stage_for() and backups() then work on the new one.
class HelperTest : public ::testing::Test {
public:
    void SetUp() override { install_at(dir.path()); }

    // An installed 1.29 with the user's data, and a 1.30 to update to.
    void install_at(const QString &folder)
    {
        // The canonical path contains no links, so a link on the way to the temporary folder
        // cannot get mixed up with the cases about linked folders, and full paths can be compared
        // as text.
        root = QFileInfo(folder).canonicalFilePath();
        Release(QStringLiteral("1.29")).install(root);
        QFile::setPermissions(path(release_profile().executable),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        rt::write_file(path(QStringLiteral("config/ravelk.json")), R"({"ui": {"language": "en"}})");
        rt::write_file(path(QStringLiteral("logdata/2026-12.adi")), "<CALL:5>JA1AA<EOR>\n");
        rt::write_file(path(QStringLiteral("logdata/backups/RAVELK_logs_x.zip")), "not kept in the backup");
        QFile::link(QStringLiteral("2026-12.adi"), path(QStringLiteral("logdata/latest.adi")));
        // An old receipt. The backup has to contain it, and a confirmed restart has to replace it.
        rt::write_file(path(QStringLiteral("var/restart-ready.json")), R"({"token": "old"})");
        update = Release(QStringLiteral("1.30"));
        // One file that the installation already has and one that is new, so that a rollback has
        // to both restore and remove.
        update.set_file(QStringLiteral("language/en.json"), R"({"language": "en", "new": true})");
        update.set_file(QStringLiteral("docs/NEW.txt"), "new in 1.30");
        // Brings the manifest in line with the files just set. A set_file without a refresh after
        // it is how the tampered case gets a file whose hash does not match.
        update.refresh();
    }
    // The hook and the message function outlive a test, and the ones set by the tests capture
    // local variables by reference, so both are cleared before another test can call them.
    void TearDown() override
    {
        set_replace_hook(nullptr);
        set_helper_message(nullptr);
        // The helper set the language from the installation it worked on.
        i18n::configure(QStringLiteral("ja"), rt::source_dir() + QStringLiteral("/language"));
    }

    QString path(const QString &relative) const { return QDir(root).filePath(relative); }

    // A stage as the preparation leaves it, for a preparing process that
    // has ended.
    QString stage_for(const Release &release, const QString &id = QStringLiteral("0123456789abcdef0123456789abcdef"))
    {
        // The stage is written by hand and not by prepare_update, so a case can stage whatever
        // release it likes, the tampered one included. The default id has the form that
        // prepare_update gives, 32 hexadecimal digits.
        const QString stage = path(QStringLiteral("var/updates/") + id);
        QDir().mkpath(stage);
        release.write(QDir(stage).filePath(QStringLiteral("release.zip")));
        const Json request = {{"root", root.toStdString()},
                              {"current_version", "1.29"},
                              {"version", release.version.toStdString()},
                              {"owner", {{"pid", 1}, {"start", "0"}}}};
        rt::write_file(QDir(stage).filePath(QStringLiteral("request.json")), one_line_json(request).toUtf8());
        return stage;
    }

    // Without a result.json, read_file returns no bytes and the parse throws, so a missing journal
    // fails the test.
    Json journal(const QString &stage) const
    {
        return Json::parse(rt::read_file(QDir(stage).filePath(QStringLiteral("result.json"))).toStdString());
    }

    QStringList backups() const
    {
        return QDir(path(QStringLiteral("var/backups"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }

    // A process id that no longer names a process.
    static qint64 ended_pid()
    {
        // The child leaves through _exit, which skips the exit handlers and buffers it inherited
        // from the test process. waitpid then collects it; until that is done, the ended child
        // would still occupy its process id.
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(0);
        ::waitpid(child, nullptr, 0);
        return child;
    }

    QTemporaryDir dir;
    QString root;
    Release update;
};

TEST_F(HelperTest, ApplyReplacesTheReleaseFilesAndKeepsABackup)
{
    const auto before = snapshot(root);
    const QString stage = stage_for(update);
    const QString backup = apply_update(stage, root, QStringLiteral("1.29"));

    for (const auto &[name, content] : update.files)
        EXPECT_EQ(rt::read_file(path(name)), content) << name.toStdString();
    // The manifest is not among update.files, so the loop above does not cover it.
    EXPECT_EQ(Json::parse(rt::read_file(path(QLatin1String(MANIFEST))).toStdString()), update.manifest);
    EXPECT_TRUE(QFileInfo(path(release_profile().executable)).isExecutable());
    EXPECT_EQ(rt::read_file(path(QStringLiteral("logdata/2026-12.adi"))), before.at(QStringLiteral("logdata/2026-12.adi")).bytes);

    const Json j = journal(stage);
    EXPECT_EQ(j["status"], "succeeded");
    EXPECT_EQ(j["backup"], backup.toStdString());
    EXPECT_EQ(j["version"], "1.30");
    EXPECT_EQ(j["error"], "");
    // Accepts a folder name such as 20261023_120000_0123abcd: date, time and 8 hexadecimal digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("/var/backups/[0-9]{8}_[0-9]{6}_[0-9a-f]{8}$")).match(backup).hasMatch())
        << backup.toStdString();

    // The backup: the replaced files as they were, the user's data, links as
    // links, and none of the update storage or lock files.
    const auto saved = snapshot(backup);
    // These files must match in mode as well as in content; for the program below only the content
    // is compared. at() throws for a path that is not in the backup, which also fails the test.
    for (const char *name : {"language/en.json", "config/ravelk.json", "logdata/2026-12.adi", "var/ravelk-release.json",
                             "var/restart-ready.json"})
        EXPECT_EQ(saved.at(QString::fromLatin1(name)), before.at(QString::fromLatin1(name))) << name;
    EXPECT_EQ(saved.at(release_profile().executable).bytes, before.at(release_profile().executable).bytes);
    // Only the link flag is checked, because symLinkTarget returns an absolute path: the same
    // relative link leads to a file inside the backup here and to one inside the installation in
    // before.
    EXPECT_TRUE(saved.at(QStringLiteral("logdata/latest.adi")).link);
    EXPECT_FALSE(saved.count(QStringLiteral("docs/NEW.txt"))) << "new in this release, nothing to keep";
    EXPECT_FALSE(QFileInfo::exists(QDir(backup).filePath(QStringLiteral("logdata/backups"))));
    // snapshot() skips this folder and the next, so their absence has to be checked on the disk.
    EXPECT_FALSE(QFileInfo::exists(QDir(backup).filePath(QStringLiteral("var/updates"))));
    EXPECT_FALSE(QFileInfo::exists(QDir(backup).filePath(QStringLiteral("var/backups"))));
}

TEST_F(HelperTest, FailureInTheMiddleOfTheCopiesRollsBackByteIdentical)
{
    // The first file, one in the middle, and the manifest after every
    // release file (the new one included) is in.
    const int managed = int(update.files.size()) + 1;
    // Each round gets a new installation, so what one rollback leaves behind cannot affect the
    // next.
    for (const int fail_at : {1, 6, managed}) {
        QTemporaryDir fresh;
        install_at(fresh.path());
        const auto before = snapshot(root);
        const QString stage = stage_for(update);
        int copies = 0;
        QStringList reached;
        set_replace_hook([&](const QString &target) {
            reached << QDir(root).relativeFilePath(target);
            // The comparison is for equality, so the hook throws once per round; should it be
            // called again while the old files are put back, it lets those calls pass.
            if (++copies == fail_at)
                throw IoError(QStringLiteral("disk full (injected)"), target);
        });
        try {
            apply_update(stage, root, QStringLiteral("1.29"));
            ADD_FAILURE() << fail_at << ": applied";
        } catch (const Error &error) {
            // The message has three parts in a fixed order: where the backup is, the cause as the
            // hook threw it, and the note that the old version is restored. The backup's name
            // varies, so the start and the end are checked apart.
            const QString text = error.text();
            EXPECT_TRUE(text.startsWith(QStringLiteral("更新に失敗しました。バックアップ: ") + path(QStringLiteral("var/backups/"))))
                << text.toStdString();
            EXPECT_TRUE(text.endsWith(QStringLiteral(" / disk full (injected) / 旧版へ復元済み"))) << text.toStdString();
        }
        set_replace_hook(nullptr);
        if (fail_at == managed) {
            EXPECT_TRUE(reached.contains(QStringLiteral("docs/NEW.txt")));
            // fail_at counts from 1 and the list from 0. value() gives an empty string for an
            // index that is out of range, so too few copies show up as a failed comparison and not
            // as a crash.
            EXPECT_EQ(reached.value(fail_at - 1), QLatin1String(MANIFEST));
        }
        EXPECT_EQ(snapshot(root), before) << fail_at << ": every replaced file back as it was, the new one gone";
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("docs/NEW.txt")))) << fail_at;
        const Json j = journal(stage);
        EXPECT_EQ(j["status"], "rolled_back") << fail_at;
        EXPECT_EQ(j["error"], "disk full (injected)") << fail_at;
        EXPECT_EQ(backups().size(), 1) << "the backup stays for retention";
    }
}

TEST_F(HelperTest, RefusalsBeforeTheApplyChangeNothing)
{
    struct Case {
        const char *what;
        std::function<Release(HelperTest &)> arrange; // the release to stage
        QString error;
    };
    const std::vector<Case> cases = {
        {"installation changed since the preparation",
         [](HelperTest &t) {
             // Installs another version over 1.29, while the stage and the call below still name
             // 1.29 as the current one.
             Release other(QStringLiteral("1.291"));
             other.install(t.root);
             return t.update;
         },
         QStringLiteral("更新先のバージョンが変わっています")},
        {"tampered stage copy",
         [](HelperTest &t) {
             Release r = t.update;
             // No refresh() here: the manifest keeps the hash of the earlier text.
             r.set_file(QStringLiteral("docs/NEW.txt"), "changed after the manifest");
             return r;
         },
         QStringLiteral("同梱ファイルのハッシュが一致しません: docs/NEW.txt")},
        {"linked library folder",
         [](HelperTest &t) {
             QDir(t.path(QStringLiteral("lib"))).removeRecursively();
             // The link target really exists and has a subfolder, so the refusal is about the link
             // and not about a missing folder.
             QDir().mkpath(t.path(QStringLiteral("elsewhere/hamlib")));
             QFile::link(t.path(QStringLiteral("elsewhere")), t.path(QStringLiteral("lib")));
             return t.update;
         },
         QStringLiteral("リンクされた更新先は使用できません")},
        {"no program installed",
         [](HelperTest &t) {
             QFile::remove(t.path(release_profile().executable));
             return t.update;
         },
         QStringLiteral("更新先にRAVELK配布ファイルがありません")},
    };
    for (const Case &c : cases) {
        QTemporaryDir fresh;
        install_at(fresh.path());
        // The order matters: arrange changes the installation that install_at has just made, and
        // the snapshot comes after it, so the arranged change belongs to the state that must stay
        // as it is.
        const Release release = c.arrange(*this);
        const auto before = snapshot(root);
        const QString stage = stage_for(release);
        try {
            apply_update(stage, root, QStringLiteral("1.29"));
            ADD_FAILURE() << c.what << ": applied";
        } catch (const Error &error) {
            EXPECT_EQ(error.text(), c.error) << c.what;
        }
        EXPECT_EQ(snapshot(root), before) << c.what;
        EXPECT_TRUE(backups().isEmpty()) << c.what;
        // A refusal comes before the journal is begun, unlike a failed copy, which leaves a
        // journal with the status rolled_back.
        EXPECT_FALSE(QFileInfo::exists(QDir(stage).filePath(QStringLiteral("result.json")))) << c.what;
    }
}

TEST_F(HelperTest, PreparationStagesItsOwnCopyUnderTheLease)
{
    const QString chosen = QDir(dir.path()).filePath(QStringLiteral("chosen.zip"));
    update.write(chosen);
    const QString stage = prepare_update(chosen, root, QStringLiteral("1.29"));
    EXPECT_EQ(QFileInfo(stage).absolutePath(), path(QStringLiteral("var/updates")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(QFileInfo(stage).fileName()).hasMatch());
    EXPECT_EQ(rt::read_file(QDir(stage).filePath(QStringLiteral("release.zip"))), rt::read_file(chosen));
    const QByteArray request = rt::read_file(QDir(stage).filePath(QStringLiteral("request.json")));
    const Json parsed = Json::parse(request.toStdString());
    // Writing the parsed request again gives the same text, so the file is stored in exactly the
    // one-line form.
    EXPECT_EQ(QString::fromUtf8(request), one_line_json(parsed));
    EXPECT_EQ(parsed["root"], root.toStdString());
    EXPECT_EQ(parsed["current_version"], "1.29");
    EXPECT_EQ(parsed["version"], "1.30");
    // prepare_update ran in this very process, so the recorded owner equals the marker asked for
    // now.
    EXPECT_EQ(parsed["owner"], owner_marker());
    EXPECT_TRUE(owner_protects(stage)) << "retention leaves it alone while we live";

    // Refused: nothing staged. Busy: the lease is held.
    Release same(QStringLiteral("1.29"));
    same.write(chosen);
    EXPECT_THROW(prepare_update(chosen, root, QStringLiteral("1.29")), ValueError);
    // The one folder left is the stage of the first, successful call.
    EXPECT_EQ(QDir(path(QStringLiteral("var/updates"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);

    // A linked var/updates refuses before any folder is made.
    QDir(path(QStringLiteral("var/updates"))).removeRecursively();
    QDir().mkpath(path(QStringLiteral("elsewhere")));
    QFile::link(path(QStringLiteral("elsewhere")), path(QStringLiteral("var/updates")));
    update.write(chosen);
    try {
        prepare_update(chosen, root, QStringLiteral("1.29"));
        ADD_FAILURE() << "prepared";
    } catch (const ValueError &error) {
        EXPECT_EQ(error.text(), QStringLiteral("更新作業フォルダーにリンクは使用できません"));
    }
    // An empty folder behind the link shows that nothing was written through it.
    EXPECT_TRUE(QDir(path(QStringLiteral("elsewhere"))).isEmpty());
}

TEST_F(HelperTest, HelperAppliesRestartsAndConfirms)
{
    const QString receipt_program = QDir(qEnvironmentVariable("RAVELK_BINARY_DIR")).filePath(QStringLiteral("tests/ravelk_test_restart_receipt"));
    // Stops here if the helper program has not been built, since the first case would otherwise
    // install an empty file as the program.
    ASSERT_TRUE(QFileInfo(receipt_program).isExecutable());
    struct Case {
        const char *what;
        QString program; // what the release installs as the program
        int code;
        const char *message; // start of the message shown, empty: none
    };
    const std::vector<Case> cases = {
        {"restart confirmed", receipt_program, 0, ""},
        {"restarted program ends without a receipt", QStringLiteral("/bin/true"), 2,
         "更新は完了しましたが、自動再起動に失敗しました。\n"},
    };
    for (const Case &c : cases) {
        QTemporaryDir fresh;
        install_at(fresh.path());
        // Has to follow install_at, which builds update anew and would drop the program set here.
        update.set_file(release_profile().executable, rt::read_file(c.program));
        update.refresh();
        const QString stage = stage_for(update);
        QStringList shown;
        set_helper_message([&](const QString &, const QString &text) { shown << text; });
        const int code = helper_main({stage, root, QString::number(ended_pid())});
        EXPECT_EQ(code, c.code) << c.what << " " << shown.join(QChar(u'|')).toStdString();
        // The status is the same in both cases: a restart that fails gives exit code 2 but does
        // not undo the update.
        EXPECT_EQ(journal(stage)["status"], "succeeded") << c.what;
        EXPECT_EQ(rt::read_file(path(release_profile().executable)), rt::read_file(c.program)) << c.what;
        if (c.code == 0) {
            EXPECT_TRUE(shown.isEmpty()) << c.what;
            const Json result = Json::parse(rt::read_file(QDir(stage).filePath(QStringLiteral("restart-result.json"))).toStdString());
            EXPECT_EQ(result["version"], "1.29") << "written by the restarted program";
            EXPECT_EQ(result["token"].get<std::string>().size(), 32u);
            // The receipt in the installation equals the result kept in the stage, so the old
            // token from install_at is gone.
            EXPECT_EQ(Json::parse(rt::read_file(path(QStringLiteral("var/restart-ready.json"))).toStdString()), result);
        } else {
            // An ASSERT, because shown[0] below needs an entry to exist.
            ASSERT_EQ(shown.size(), 1) << c.what;
            EXPECT_TRUE(shown[0].contains(path(release_profile().executable))) << shown[0].toStdString();
            const QString error = QString::fromUtf8(rt::read_file(QDir(stage).filePath(QStringLiteral("restart-error.txt"))));
            EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.message))) << error.toStdString();
            EXPECT_TRUE(error.endsWith(QStringLiteral("再起動したプロセスが画面表示前に終了しました。"))) << error.toStdString();
        }
    }
}

TEST_F(HelperTest, HelperRefusesWithoutTouchingTheInstallation)
{
    // One snapshot serves all three refusals. The stage made next does not disturb it, as
    // var/updates is left out.
    const auto before = snapshot(root);
    const QString stage = stage_for(update);
    QStringList shown;
    set_helper_message([&](const QString &, const QString &text) { shown << text; });

    // A stage outside var/updates/.
    QTemporaryDir outside;
    // This folder exists but lies outside the installation, so its place alone is the reason to
    // refuse.
    EXPECT_EQ(helper_main({outside.path(), root, QString::number(ended_pid())}), 1);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0], QStringLiteral("Invalid updater stage"));

    // The installation lock held by a running program.
    QLockFile running(path(QStringLiteral("var/ravelk.lock")));
    ASSERT_TRUE(running.tryLock(0));
    EXPECT_EQ(helper_main({stage, root, QString::number(ended_pid())}), 1);
    // unlock() also deletes the lock file, so it neither stops the next call nor appears in the
    // snapshot at the end.
    running.unlock();
    // shown collects the messages of all calls: one from the refused stage and one from the held
    // lock.
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(QString::fromUtf8(rt::read_file(QDir(stage).filePath(QStringLiteral("helper-error.txt")))),
              QStringLiteral("別のRAVELKが実行中です。更新していません"));

    // The storage lease held elsewhere for longer than the helper waits is
    // covered by the lease tests; here the request names another folder.
    Json request = Json::parse(rt::read_file(QDir(stage).filePath(QStringLiteral("request.json"))).toStdString());
    // The stage stays in its proper place, but its request now names a different root from the one
    // passed to helper_main.
    request["root"] = outside.path().toStdString();
    rt::write_file(QDir(stage).filePath(QStringLiteral("request.json")), one_line_json(request).toUtf8());
    EXPECT_EQ(helper_main({stage, root, QString::number(ended_pid())}), 1);
    // The whole text is compared, so the error of the previous call must have been replaced and
    // not added to.
    EXPECT_EQ(QString::fromUtf8(rt::read_file(QDir(stage).filePath(QStringLiteral("helper-error.txt")))),
              QStringLiteral("更新先が一致しません"));

    EXPECT_EQ(snapshot(root), before);
    EXPECT_TRUE(backups().isEmpty());
}

} // namespace
} // namespace ravelk::updater
