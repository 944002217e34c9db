// An apply that must never leave a half-new installation: extracted files
// are checked against the manifest before anything is replaced, and an
// apply cut off at any step is rolled back by the next run.
#include "updater/helper.h"

#include "core/error.h"
#include "core/i18n.h"
#include "release_support.h"
#include "support/test_support.h"
#include "updater/restart.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ravelk::updater {
namespace {

namespace rt = ravelk::test;
using test::Release;

// Every file of the installation but the update storage: "name sha-256
// mode", sorted.
std::vector<std::string> snapshot(const QString &root)
{
    std::vector<std::string> files;
    // The System flag also lists entries that are neither plain files nor folders, such as broken
    // links, so odd leftovers of an apply count as a difference too.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        // Stages, backups and lock files come and go during an apply or a rollback, so counting
        // them would make two equal installations look different.
        if (relative.startsWith(QStringLiteral("var/updates")) || relative.startsWith(QStringLiteral("var/backups")) ||
            relative.endsWith(QStringLiteral(".lock")))
            continue;
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        // Only the permission bits are kept, printed in octal: a program of mode 0755 ends in "
        // 755". A rollback that restored the bytes but lost the executable bit would therefore
        // still fail the comparison.
        files.push_back(QStringLiteral("%1 %2 %3")
                            .arg(relative, log_files::sha256_hex(rt::read_file(path)))
                            .arg(st.st_mode & 07777, 0, 8)
                            .toStdString());
    }
    // The iterator promises no order, and the vectors are compared element by element.
    std::sort(files.begin(), files.end());
    return files;
}

// Each test starts from an installed 1.29 under root and a prepared 1.30 in update. make_stage()
// writes that release into the update storage, apply_update() works on it, and the result is
// judged by comparing snapshot(root) with old_state and by reading the journal through status().
class RecoveryTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // The temporary path may run through a symbolic link; the canonical form keeps later path
        // comparisons on one spelling.
        root = QFileInfo(dir.path()).canonicalFilePath();
        Release(QStringLiteral("1.29")).install(root);
        rt::write_file(path(QStringLiteral("config/ravelk.json")), R"({"ui": {"language": "en"}})");
        rt::write_file(path(QStringLiteral("logdata/2026-12.adi")), "<CALL:5>JA1AA<EOR>\n");
        // One file with content of its own and one replaced catalogue: a rollback has to undo
        // additions as well as changes.
        update.set_file(QStringLiteral("docs/NEW.txt"), "new in 1.30");
        update.set_file(QStringLiteral("language/en.json"), R"({"language": "en", "new": true})");
        // Without this the manifest would keep the old hash of language/en.json and would not
        // declare docs/NEW.txt, and the release would be refused.
        update.refresh();
        // Taken after the settings and the log were written, so the comparison also proves that
        // user data stays as it was.
        old_state = snapshot(root);
    }
    void TearDown() override
    {
        // The hooks are set through free functions and outlive the fixture; one left behind would
        // run in the next test.
        set_replace_hook(nullptr);
        set_extracted_hook(nullptr);
        i18n::configure(QStringLiteral("ja"), rt::source_dir() + QStringLiteral("/language"));
    }
    QString path(const QString &relative) const { return QDir(root).filePath(relative); }
    QString make_stage()
    {
        // The name is fixed, so an earlier stage is removed first. That also clears its journal,
        // which matters where a test checks that no result.json was written.
        const QString stage = path(QStringLiteral("var/updates/0123456789abcdef0123456789abcdef"));
        QDir(stage).removeRecursively();
        QDir().mkpath(stage);
        update.write(QDir(stage).filePath(QStringLiteral("release.zip")));
        return stage;
    }
    QString status(const QString &stage) const
    {
        const Json journal = Json::parse(rt::read_file(QDir(stage).filePath(QStringLiteral("result.json"))).toStdString());
        return QString::fromStdString(journal["status"].get<std::string>());
    }

    QTemporaryDir dir;
    // Kept apart from dir because the kill test points it at a new folder for each step; path()
    // and make_stage() follow it.
    QString root;
    Release update{QStringLiteral("1.30")};
    std::vector<std::string> old_state;
};

TEST_F(RecoveryTest, ExtractedFilesThatNoHashVouchesForAreRefusedBeforeAnythingChanges)
{
    struct Case {
        const char *what;
        std::function<void(const QString &payload)> spoil;
    };
    // Each spoil runs from the extracted hook on the unpacked payload, after the ZIP itself passed
    // inspection, so only the second check against the manifest can catch it.
    const std::vector<Case> cases = {
        {"a program changed after the inspection",
         [](const QString &payload) { rt::write_file(QDir(payload).filePath(release_profile().executable), "evil"); }},
        {"a file missing", [](const QString &payload) { QFile::remove(QDir(payload).filePath(QStringLiteral("docs/NEW.txt"))); }},
        {"the manifest changed",
         [](const QString &payload) {
             rt::write_file(QDir(payload).filePath(QString::fromLatin1(MANIFEST)), R"({"version": "9.99"})");
         }},
    };
    for (const Case &c : cases) {
        const QString stage = make_stage();
        set_extracted_hook(c.spoil);
        try {
            apply_update(stage, root, QStringLiteral("1.29"));
            ADD_FAILURE() << c.what << ": applied";
        } catch (const ValueError &error) {
            EXPECT_TRUE(error.text().startsWith(QStringLiteral("展開したファイルがマニフェストと一致しません: ")))
                << c.what << ": " << error.text().toStdString();
        }
        EXPECT_EQ(snapshot(root), old_state) << c.what;
        EXPECT_FALSE(QFileInfo::exists(QDir(stage).filePath(QStringLiteral("result.json")))) << c.what << ": nothing began";
    }
    // The same release without the hook must apply, which shows that the refusals came from the
    // spoiling alone.
    set_extracted_hook(nullptr);
    apply_update(make_stage(), root, QStringLiteral("1.29"));
    EXPECT_EQ(rt::read_file(path(QStringLiteral("docs/NEW.txt"))), "new in 1.30") << "an untouched payload applies";
}

TEST_F(RecoveryTest, ApplyKilledAtEveryStepIsRolledBackToTheOldRelease)
{
    // The managed files: the release's files and the manifest.
    const int managed = int(update.files.size()) + 1;
    // The upper bound is included: steps 0 to managed - 1 die before a replacement, and step
    // managed lets all of them happen.
    for (int step = 0; step <= managed; ++step) {
        // A fresh installation for each step.
        QTemporaryDir fresh;
        root = QFileInfo(fresh.path()).canonicalFilePath();
        Release(QStringLiteral("1.29")).install(root);
        rt::write_file(path(QStringLiteral("config/ravelk.json")), R"({"ui": {"language": "en"}})");
        // The fixture's snapshot would not fit here, as this installation has no log file.
        old_state = snapshot(root);
        const QString stage = make_stage();

        // The helper dies in a child process, so that the test survives it. _exit skips
        // destructors, which would otherwise delete the temporary folders and let the helper tidy
        // up after itself.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The helper dies before replacing file number `step`; at the
            // last step it dies after every file was replaced, before its
            // journal says so.
            int seen = 0;
            set_replace_hook([&](const QString &) {
                // With step 2 the calls numbered 0 and 1 pass and the third ends the process,
                // leaving two files replaced.
                if (seen++ == step)
                    ::_exit(9);
            });
            // An exception must not leave the child, or it would go on running the test beside its
            // parent. Exit code 3 tells a refusal from the planned death with 9.
            try {
                apply_update(stage, root, QStringLiteral("1.29"));
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(0);
        }
        int wstatus = 0;
        ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
        if (step == managed) {
            // Together with the check for 9 below, this pins the hook to exactly one call per
            // managed file: one call more would end this run with 9, one fewer would let step
            // managed - 1 finish with 0.
            ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
            // Cut off between the last replacement and the journal.
            Json journal = Json::parse(rt::read_file(QDir(stage).filePath(QStringLiteral("result.json"))).toStdString());
            // Only the status is turned back; the backup path the helper recorded stays, as the
            // recovery needs it.
            journal["status"] = "backed_up";
            rt::write_file(QDir(stage).filePath(QStringLiteral("result.json")), QByteArray::fromStdString(journal.dump(2)));
        } else {
            ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 9) << "step " << step;
            // A temporary copy is left beside the target it was for.
        }
        ASSERT_EQ(status(stage), QStringLiteral("backed_up")) << "step " << step;
        // At step 0 nothing has been replaced yet, so the difference is what the helper had
        // already put down, such as the temporary copy.
        EXPECT_NE(snapshot(root), old_state) << "step " << step << ": half new before the recovery";

        EXPECT_EQ(recover_interrupted_updates(root), 1)
            << "step " << step << " " << rt::read_file(QDir(stage).filePath(QStringLiteral("result.json"))).toStdString();
        // Equality also requires that added files and temporary copies are gone, not only that old
        // contents are back.
        EXPECT_EQ(snapshot(root), old_state) << "step " << step << ": exactly the old release again";
        EXPECT_EQ(status(stage), QStringLiteral("rolled_back")) << "step " << step;
        EXPECT_EQ(recover_interrupted_updates(root), 0) << "a rolled-back stage is left alone";

        // The same stage applies cleanly afterwards.
        apply_update(stage, root, QStringLiteral("1.29"));
        // files[0] is the program, which the Release constructor adds first.
        EXPECT_EQ(rt::read_file(path(release_profile().executable)), update.files[0].second) << "step " << step;
    }
}

TEST_F(RecoveryTest, FinishedAndFailedUpdatesAreNotTouched)
{
    const QString stage = make_stage();
    apply_update(stage, root, QStringLiteral("1.29"));
    // The recovery must leave this state alone, both after a success and with the forged journal
    // below, whose status alone would call for a rollback.
    const auto new_state = snapshot(root);
    EXPECT_EQ(recover_interrupted_updates(root), 0);
    EXPECT_EQ(snapshot(root), new_state);
    EXPECT_EQ(status(stage), QStringLiteral("succeeded"));
    // A journal naming a backup outside the installation is not trusted.
    rt::write_file(QDir(stage).filePath(QStringLiteral("result.json")),
                   R"({"status": "backed_up", "backup": "/tmp", "version": "1.30", "error": ""})");
    EXPECT_EQ(recover_interrupted_updates(root), 0);
    EXPECT_EQ(snapshot(root), new_state);
}

} // namespace
} // namespace ravelk::updater
