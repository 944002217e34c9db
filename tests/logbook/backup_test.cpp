/*
 * Drives log snapshots, ZIP verification, pruning of old backups and the deletion of all logs on
 * real files in a scratch folder. A test writes logs below logdata, calls the function and then
 * inspects the folder, the ZIP or the diagnostics. Failures and races come from a shared fault
 * hook that receives an operation name and a path: a hook that throws makes that step fail, one
 * that rewrites a log plays a second writer. The hook stays set after the call under test, so it
 * has to be cleared before other work and at the end of a test.
 */
#include "core/error.h"
#include "core/i18n.h"
#include "logbook/adif.h"
#include "logbook/backup.h"
#include "logbook/club_database.h"
#include "logbook/log_delete.h"
#include "logbook/log_files.h"
#include "logbook/log_retention.h"
#include "logbook/logbook_support.h"
#include "support/error_of.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace ravelk;
using ravelk::test::error_of;
using ravelk::test::read_file;
using ravelk::test::write_file;

namespace {

// Hidden names are included so that leftovers such as a .delete- staging folder show up, and the
// fixed sort order lets two listings be compared with ==.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// `unzip -t` of an independent ZIP reader.
bool unzip_test(const QString &zip)
{
    QProcess p;
    p.start(QStringLiteral("unzip"), {QStringLiteral("-tq"), zip});
    // waitForFinished is also false when unzip cannot be started, and the exit code means
    // something only after a normal exit, hence the three conditions.
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QByteArray unzip_member(const QString &zip, const QString &name)
{
    QProcess p;
    // With -p unzip writes the bare bytes of the member to standard output, so callers can compare
    // the result directly with the source file. A failed run shows up there as missing bytes.
    p.start(QStringLiteral("unzip"), {QStringLiteral("-p"), zip, name});
    p.waitForFinished(30000);
    return p.readAllStandardOutput();
}

// The ASSERT macros need a void function and leave only this helper when they fail; the calling
// test records the failure but runs on.
void set_mtime(const QString &path, int seconds_ago)
{
    QFile f(path);
    // ReadWrite keeps the contents, where WriteOnly alone would truncate the file. The file has to
    // be open for setFileTime to work.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-seconds_ago), QFileDevice::FileModificationTime));
}

class BackupTest : public ::testing::Test {
protected:
    // TearDown also runs after an ASSERT has left the test early, so a hook that captured locals
    // of one test cannot fire in the next.
    void TearDown() override { log_files::set_fault_hook({}); }
    QString file(const QString &name) const { return QDir(dir).filePath(name); }
    QString backup(const QString &name) const { return QDir(dir).filePath("backups/" + name); }
    // root has to stay declared before dir: members are initialised in declaration order and dir
    // is computed from root.
    ravelk::test::ScratchRoot root;
    QString dir = root.path("logdata");
};

} // namespace

TEST_F(BackupTest, NoLogsNoSnapshot)
{
    QDir().mkpath(dir);
    write_file(file("notes.txt"), "x");
    EXPECT_FALSE(create_log_backup(dir).has_value());
    // With nothing to store, not even the empty backups folder is created.
    EXPECT_FALSE(QFileInfo::exists(file("backups")));
}

TEST_F(BackupTest, SnapshotHoldsEveryLogAndTranscriptAndPassesUnzip)
{
    write_file(file("202401.adi"), "<CALL:6>QX1ABC <EOR>\r\n");
    write_file(file("export.ADI"), QByteArray("<CALL:3>東京 <EOR>"));
    write_file(file("20240101_all.txt"), QByteArray(200000, 'r'));
    write_file(file("notes.txt"), "not a log");
    write_file(file("sub/202402.adi"), "in a folder");
    // Three of the five files belong in the snapshot: the .adi log, the one with the upper-case
    // extension and the _all.txt transcript. The plain text file and the log inside a subfolder
    // stay out.
    const std::optional<QString> zip = create_log_backup(dir);
    ASSERT_TRUE(zip.has_value());
    EXPECT_TRUE(QRegularExpression("^RAVELK_logs_[0-9]{8}_[0-9]{6}_[0-9a-f]{8}\\.zip$")
                    .match(QFileInfo(*zip).fileName())
                    .hasMatch());
    // Comparing the whole listing also proves that no temporary file was left beside the ZIP.
    EXPECT_EQ(entries(file("backups")), QStringList{QFileInfo(*zip).fileName()});
    ASSERT_TRUE(unzip_test(*zip));
    const auto members = verify_zip(*zip);
    ASSERT_EQ(members.size(), 3u);
    // verify_zip yields member names with their SHA-256 digests. The source files are checked
    // against those digests and against what unzip extracts, so an error shared by the project's
    // own writer and reader would still be noticed.
    for (const auto &[name, digest] : members) {
        EXPECT_EQ(digest, log_files::sha256_hex(read_file(file(name)))) << name.toStdString();
        EXPECT_EQ(unzip_member(*zip, name), read_file(file(name))) << name.toStdString();
    }
    // The transcript alone is 200000 equal bytes, so a ZIP below 20000 bytes cannot hold it
    // uncompressed.
    EXPECT_LT(QFileInfo(*zip).size(), 20000); // deflated
}

TEST_F(BackupTest, FailedSnapshotLeavesNothing)
{
    write_file(file("202401.adi"), "<CALL:6>QX1ABC <EOR>\r\n");
    log_files::set_fault_hook([](std::string_view op, const QString &) {
        // The archive is first written to a .tmp file and renamed at the end. Failing at the
        // rename means that file already exists, so the empty listing below proves it was cleaned
        // up.
        if (op == "rename")
            throw IoError(QStringLiteral("No space left on device"));
    });
    EXPECT_EQ(error_of([&] { create_log_backup(dir); }), "No space left on device");
    EXPECT_TRUE(entries(file("backups")).isEmpty());
}

// The snapshot and the club list are traced under their module names, as
// every other low-rate operation: begin, then end or failed.
TEST_F(BackupTest, SnapshotAndClubListAreTraced)
{
    const auto ends_of = [&](const char *category) {
        QStringList lines;
        // Starting section() at field 1 drops the text up to the first blank: "T INFO x begin"
        // becomes "INFO x begin", which can be compared without knowing the time.
        for (const QString &line : root.diagnostics(QString::fromLatin1(category)))
            lines << line.section(QChar(u' '), 1);  // after the time stamp
        return lines;
    };
    write_file(file("202401.adi"), "<CALL:6>QX1ABC <EOR>\r\n");
    ASSERT_TRUE(create_log_backup(dir).has_value());
    QStringList update = ends_of("update");
    // first() and last() must not be called on an empty list, so the size is asserted before they
    // are used.
    ASSERT_GE(update.size(), 2);
    EXPECT_EQ(update.first(), QStringLiteral("INFO ravelk.backup.create_log_backup begin"));
    EXPECT_EQ(update.last(), QStringLiteral("INFO ravelk.backup.create_log_backup end"));

    log_files::set_fault_hook([](std::string_view op, const QString &) {
        if (op == "rename")
            throw IoError(QStringLiteral("No space left on device"));
    });
    EXPECT_THROW(create_log_backup(dir), IoError);
    log_files::set_fault_hook({});
    // The newline in the searched text makes "failed" the end of its line and demands that more
    // text follows, because join() puts no newline after the last element.
    EXPECT_TRUE(root.diagnostics("update").join(u'\n').contains(
        QStringLiteral("ERROR ravelk.backup.create_log_backup failed\n")));

    (void)load_clubs(root.path(""));
    const QStringList settings = ends_of("settings");
    EXPECT_TRUE(settings.contains(QStringLiteral("INFO ravelk.club_database.load_clubs begin"))) << settings.join(u'\n').toStdString();
    EXPECT_TRUE(settings.contains(QStringLiteral("INFO ravelk.club_database.load_clubs end"))) << settings.join(u'\n').toStdString();
}

TEST_F(BackupTest, VerifyRefusesADamagedMember)
{
    write_file(file("202401.adi"), QByteArray(5000, 'a') + "<EOR>");
    const QString zip = *create_log_backup(dir);
    QByteArray bytes = read_file(zip);
    // Flip a byte inside the compressed data of the only member.
    const qsizetype at = bytes.indexOf("202401.adi") + 10 + 20;
    // XOR with 0x55 flips four bits, so the byte changes whatever it was; 0x00 becomes 0x55, for
    // example. The file keeps its size and its ZIP structure, which leaves the checksum to reveal
    // the damage.
    bytes[at] = char(bytes[at] ^ 0x55);
    write_file(zip, bytes);
    EXPECT_FALSE(unzip_test(zip));
    EXPECT_THROW(verify_zip(zip), ZipChecksumError);
    write_file(file("backups/not_a_zip.zip"), "plain text");
    // A file that is no ZIP at all is reported as an IoError, while a readable ZIP with damaged
    // data gives the ZipChecksumError above.
    EXPECT_THROW(verify_zip(file("backups/not_a_zip.zip")), IoError);
}

TEST_F(BackupTest, PruneKeepsThreeOfEachGroup)
{
    QDir().mkpath(file("backups"));
    QStringList snapshots;
    for (int i = 0; i < 4; ++i) {
        write_file(file("202401.adi"), QByteArray::number(i) + " <EOR>");
        const QString zip = *create_log_backup(dir);
        // The four snapshots may be made within one second. Back-dating them by 100, 99, 98 and 97
        // seconds gives them distinct ages, so it is certain which one is the oldest.
        set_mtime(zip, 100 - i); // the first is the oldest
        snapshots << QFileInfo(zip).fileName();
    }
    // create_log_backup pruned after each one; the fourth removed the first.
    EXPECT_FALSE(QFileInfo::exists(backup(snapshots[0])));
    for (int i = 1; i < 4; ++i)
        EXPECT_TRUE(QFileInfo::exists(backup(snapshots[i])));
    bool logged = false;
    for (const QString &line : root.diagnostics("update"))
        logged = logged || line.endsWith("Removed old log backup " + snapshots[0]);
    EXPECT_TRUE(logged);

    // Edit copies: three of January stay, five of February become three;
    // copies of other files, month-move folders and renamed ZIPs are never touched.
    const auto copy = [&](const QString &month, int n) {
        // For month 202402.adi and n = 2 this gives 202402.adi.20240101_000002_00000002.bak, the
        // name pattern of a managed edit copy.
        return backup(QStringLiteral("%1.20240101_0000%2_0000000%3.bak").arg(month).arg(n, 2, 10, QChar('0')).arg(n));
    };
    for (int n = 0; n < 3; ++n)
        write_file(copy("202401.adi", n), "jan");
    for (int n = 0; n < 5; ++n) {
        write_file(copy("202402.adi", n), "feb");
        set_mtime(copy("202402.adi", n), 50 - n);
    }
    for (int n = 0; n < 5; ++n)
        write_file(copy("export.adi", n), "export");
    write_file(backup("month_move_0123456789abcdef0123456789abcdef/202401.adi"), "kept");
    write_file(backup("my_copy.zip"), "user's own");
    // The two are copies 0 and 1 of February, the oldest of five. January and the snapshots are
    // already at three, and export.adi is no month log although its copies follow the same name
    // pattern.
    EXPECT_EQ(prune_log_backups(dir), 2);
    EXPECT_FALSE(QFileInfo::exists(copy("202402.adi", 0)));
    EXPECT_FALSE(QFileInfo::exists(copy("202402.adi", 1)));
    for (int n = 2; n < 5; ++n)
        EXPECT_TRUE(QFileInfo::exists(copy("202402.adi", n)));
    for (int n = 0; n < 3; ++n)
        EXPECT_TRUE(QFileInfo::exists(copy("202401.adi", n)));
    for (int n = 0; n < 5; ++n)
        EXPECT_TRUE(QFileInfo::exists(copy("export.adi", n)));
    EXPECT_TRUE(QFileInfo::exists(backup("month_move_0123456789abcdef0123456789abcdef/202401.adi")));
    EXPECT_TRUE(QFileInfo::exists(backup("my_copy.zip")));
    // A second run finds each group at its limit and removes nothing.
    EXPECT_EQ(prune_log_backups(dir), 0);
}

TEST_F(BackupTest, OneBadKeptBackupStopsAllPruning)
{
    QDir().mkpath(file("backups"));
    const auto snap = [&](int n) { return backup(QStringLiteral("RAVELK_logs_20240101_00000%1_0000000%1.zip").arg(n)); };
    const auto copy = [&](int n) { return backup(QStringLiteral("202402.adi.20240101_00000%1_0000000%1.bak").arg(n)); };
    write_file(file("202401.adi"), "<CALL:3>ABC <EOR>");
    const QString good = *create_log_backup(dir);
    // Five snapshots and five edit copies leave two of each, numbers 0 and 1, due for removal. The
    // cases damage files with higher numbers, which would be kept, so a premature deletion of the
    // old ones shows in the listing.
    for (int n = 0; n < 5; ++n) {
        QFile::copy(good, snap(n));
        set_mtime(snap(n), 100 - n);
        write_file(copy(n), "feb");
        set_mtime(copy(n), 100 - n);
    }
    // The source snapshot is newer than its copies and would take one of the three kept places, so
    // it has to go.
    QFile::remove(good);

    struct Case {
        const char *what;
        std::function<void()> damage;
        QString message;
    } cases[] = {
        {"damaged kept ZIP",
         [&] {
             QByteArray b = read_file(snap(3));
             b[b.indexOf("202401.adi") + 10 + 5] ^= 0x55;
             write_file(snap(3), b);
             // Rewriting the file set its time to now; the old age is restored so that the damaged
             // ZIP keeps its rank among the snapshots.
             set_mtime(snap(3), 100 - 3);
         },
         "Invalid log backup ZIP: " + QFileInfo(snap(3)).fileName()},
        {"kept ZIP that is not a ZIP",
         [&] {
             write_file(snap(4), "plain text");
             set_mtime(snap(4), 100 - 4);
         },
         QString()},
        {"kept edit copy not UTF-8",
         [&] {
             // The bytes 0xff and 0xfe occur in no valid UTF-8 text, so decoding this copy has to
             // fail.
             write_file(copy(4), "\xff\xfe");
             set_mtime(copy(4), 100 - 4);
         },
         QString()},
        {"managed name that is a folder", [&] { QDir().mkpath(backup("202403.adi.20240101_000000_00000000.bak")); },
         "Invalid log backup: 202403.adi.20240101_000000_00000000.bak"},
    };
    for (const Case &c : cases) {
        const QStringList before_other = entries(file("backups"));
        c.damage();
        // Listed after the damage because one case adds a folder of its own.
        const QStringList before = entries(file("backups"));
        const QString error = error_of([&] { prune_log_backups(dir); });
        EXPECT_NE(error, "(no error)") << c.what;
        if (!c.message.isEmpty()) {
            EXPECT_EQ(error, c.message) << c.what;
        }
        // Pruning is all or nothing: a single bad backup among those to keep must also save the
        // surplus ones, since they may be the last good copies.
        EXPECT_EQ(entries(file("backups")), before) << c.what;
        (void)before_other;
        // After an edit or a snapshot the failure is only logged.
        prune_after_success(dir);
        EXPECT_TRUE(root.diagnostics("update").last().contains("Log backup cleanup failed: ")) << c.what;
        EXPECT_EQ(entries(file("backups")), before) << c.what;
        // Undo for the next case.
        QFile::copy(snap(0), snap(0) + ".x");
        // Number 0 is not touched by the cases and serves as the source for the others. The old
        // file is removed first because QFile::copy does not overwrite an existing target.
        for (int n = 1; n < 5; ++n) {
            QFile::remove(snap(n));
            QFile::copy(snap(0) + ".x", snap(n));
            set_mtime(snap(n), 100 - n);
            write_file(copy(n), "feb");
            set_mtime(copy(n), 100 - n);
        }
        QFile::remove(snap(0) + ".x");
        QDir(backup("202403.adi.20240101_000000_00000000.bak")).removeRecursively();
    }
    // An edit that triggers a failing pruning still succeeds.
    write_file(snap(4), "plain text");
    ADIFLog log(dir);
    const auto records = log.load_recent(file("202401.adi"), std::nullopt);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NO_THROW(log.modify(records[0], std::nullopt));
    EXPECT_TRUE(root.diagnostics("update").last().contains("Log backup cleanup failed: "));
}

TEST_F(BackupTest, LinkedFoldersAreRefused)
{
    QDir().mkpath(root.path("real_backups"));
    QDir().mkpath(dir);
    ASSERT_TRUE(QFile::link(root.path("real_backups"), file("backups")));
    EXPECT_EQ(error_of([&] { prune_log_backups(dir); }), "Linked log backup directory");
    // QFile::remove deletes the link itself and leaves real_backups alone, which makes room for
    // the second half, where the log folder is the link.
    QFile::remove(file("backups"));
    ASSERT_TRUE(QFile::link(dir, root.path("linked_logdata")));
    EXPECT_EQ(error_of([&] { prune_log_backups(root.path("linked_logdata")); }), "Linked log backup directory");
    EXPECT_EQ(prune_log_backups(dir), 0); // no backups/ yet
}

TEST_F(BackupTest, StorageLockIsReentrantAndSharedWithOtherThreads)
{
    QDir().mkpath(file("backups"));
    std::atomic<bool> done{false};
    std::thread retention;
    {
        // The lock is held for the whole block. The call below takes it again on the same thread,
        // which would hang if the mutex were not recursive.
        std::lock_guard outer(log_storage_mutex());
        // Re-entered on this thread, as a snapshot or edit prunes while holding it.
        EXPECT_EQ(log_storage_locked([&](int x) { return prune_log_backups(dir) + x; }, 1), 1);
        retention = std::thread([&] {
            prune_log_backups(dir);
            done = true;
        });
        // The pause gives the other thread time to reach the lock. It cannot finish before the
        // closing brace releases outer.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(done.load()); // waits for the GUI thread's operation
    }
    // Joining has to wait until after the block: inside it this thread would hold the lock that
    // the other one needs to finish.
    retention.join();
    EXPECT_TRUE(done.load());
}

TEST_F(BackupTest, DeleteAllAfterAVerifiedBackup)
{
    write_file(file("202401.adi"), "<CALL:6>QX1ABC <EOR>\r\n");
    write_file(file("202402.ADI"), "<CALL:6>QX2DEF <EOR>\r\n");
    write_file(file("20240101_all.txt"), "transcript");
    write_file(file("202401.adi.lock"), "");
    // The snapshot stands for what the user confirmed. It covers the two .adi logs, one with an
    // upper-case extension, but neither the transcript nor the lock file.
    const LogSnapshot confirmed = snapshot(dir);
    ASSERT_EQ(confirmed.size(), 2u);

    const std::optional<QString> zip = delete_all_qso_logs(dir, confirmed);
    ASSERT_TRUE(zip.has_value());
    EXPECT_FALSE(QFileInfo::exists(file("202401.adi")));
    EXPECT_FALSE(QFileInfo::exists(file("202402.ADI")));
    EXPECT_TRUE(QFileInfo::exists(file("20240101_all.txt")));
    EXPECT_TRUE(QFileInfo::exists(file("202401.adi.lock")));
    EXPECT_TRUE(unzip_test(*zip));
    EXPECT_EQ(unzip_member(*zip, "202401.adi"), "<CALL:6>QX1ABC <EOR>\r\n");
    EXPECT_EQ(unzip_member(*zip, "202402.ADI"), "<CALL:6>QX2DEF <EOR>\r\n");
    // The transcript is backed up together with the logs although it is not deleted.
    EXPECT_EQ(unzip_member(*zip, "20240101_all.txt"), "transcript");
    for (const QString &name : entries(file("backups")))
        EXPECT_FALSE(name.startsWith(".delete-")) << name.toStdString();

    // Nothing left to delete: no backup.
    EXPECT_FALSE(delete_all_qso_logs(dir, {}).has_value());
    EXPECT_EQ(entries(file("backups")).size(), 1);
}

TEST_F(BackupTest, DeleteAllRefusals)
{
    const QByteArray jan = "<CALL:6>QX1ABC <EOR>\r\n";
    const QByteArray feb = "<CALL:6>QX2DEF <EOR>\r\n";
    const QString changed = tr("v117.delete_changed");
    const QString failed = tr("v117.backup_failed");
    struct Case {
        const char *what;
        std::function<void()> prepare;
        QString message;
        // Tells how far the deletion got: false when it stopped before the backup, true when the
        // finished ZIP stays although no log was deleted.
        bool zip_written;
    } cases[] = {
        {"QSO logged after the confirmation", [&] { write_file(file("202402.adi"), feb + "<CALL:3>NEW <EOR>"); },
         changed, false},
        {"log changed while the backup was written",
         [&] {
             // When the ZIP is renamed its contents are already fixed, so the QSO added now is
             // missing from it. The logs therefore have to be compared with the confirmation once
             // more after the backup.
             log_files::set_fault_hook([&](std::string_view op, const QString &path) {
                 if (op == "rename" && path.endsWith(".zip"))
                     write_file(file("202401.adi"), jan + "<CALL:3>NEW <EOR>");
             });
         },
         changed, true},
        {"backup does not hold the confirmed bytes",
         [&] {
             // The log is swapped when the temporary ZIP is opened and restored when the ZIP is
             // renamed. The files on disk then match the confirmation again, and the wrong bytes
             // can be found only in the ZIP itself.
             log_files::set_fault_hook([&](std::string_view op, const QString &path) {
                 if (op == "open" && path.endsWith(".tmp") && path.contains("RAVELK_logs_"))
                     write_file(file("202401.adi"), "other");
                 if (op == "rename" && path.endsWith(".zip"))
                     write_file(file("202401.adi"), jan);
             });
         },
         failed, true},
        {"a log became a link", [&] {
             QFile::remove(file("202402.adi"));
             QFile::link(file("202401.adi"), file("202402.adi"));
         },
         changed, false},
        {"a move into staging fails",
         [&] {
             // The hook receives the target path of a rename, so this fails the move of the second
             // log into the staging folder. A first log that was already moved has to come back.
             log_files::set_fault_hook([&](std::string_view op, const QString &path) {
                 if (op == "rename" && path.endsWith("/202402.adi") && path.contains(".delete-"))
                     throw IoError(QStringLiteral("Input/output error"));
             });
         },
         "Input/output error", true},
    };
    for (const Case &c : cases) {
        // Starting from an empty folder keeps the ZIP count below limited to the current case.
        QDir(dir).removeRecursively();
        write_file(file("202401.adi"), jan);
        write_file(file("202402.adi"), feb);
        // Taken before prepare(), so whatever the case changes comes after the confirmation.
        const LogSnapshot confirmed = snapshot(dir);
        c.prepare();
        const QByteArray jan_now = read_file(file("202401.adi"));
        const QString error = error_of([&] { delete_all_qso_logs(dir, confirmed); });
        log_files::set_fault_hook({});
        EXPECT_EQ(error, c.message) << c.what;
        EXPECT_TRUE(QFileInfo::exists(file("202401.adi"))) << c.what;
        EXPECT_TRUE(QFileInfo::exists(file("202402.adi"))) << c.what;
        int zips = 0;
        for (const QString &name : entries(file("backups"))) {
            zips += name.endsWith(".zip");
            EXPECT_FALSE(name.startsWith(".delete-")) << c.what;
        }
        EXPECT_EQ(zips, c.zip_written ? 1 : 0) << c.what;
    }
}

TEST_F(BackupTest, DeleteAllRollbackThatCannotPutALogBackKeepsTheStagingFolder)
{
    write_file(file("202401.adi"), "jan <EOR>");
    write_file(file("202402.adi"), "feb <EOR>");
    const LogSnapshot confirmed = snapshot(dir);
    // Two failures in a row: the second log cannot enter the staging folder, and the rollback then
    // cannot put the first one back. The staging folder now holds the live file of 202401.adi and
    // must survive.
    log_files::set_fault_hook([&](std::string_view op, const QString &path) {
        if (op != "rename")
            return;
        if (path.contains(".delete-") && path.endsWith("/202402.adi"))
            throw IoError(QStringLiteral("Input/output error"));
        if (!path.contains(".delete-") && path.endsWith("/202401.adi"))
            throw IoError(QStringLiteral("Device or resource busy")); // putting it back
    });
    const QString error = error_of([&] { delete_all_qso_logs(dir, confirmed); });
    log_files::set_fault_hook({});
    QString staging;
    for (const QString &name : entries(file("backups")))
        if (name.startsWith(".delete-"))
            staging = backup(name);
    ASSERT_FALSE(staging.isEmpty()) << "the staging folder holding a log was removed";
    EXPECT_EQ(read_file(QDir(staging).filePath("202401.adi")), "jan <EOR>");
    EXPECT_TRUE(error.startsWith("Input/output error")) << error.toStdString();
    // The message starts with the error that stopped the deletion and also names the staging
    // folder, so that the user can find the log there.
    EXPECT_TRUE(error.contains(QDir::toNativeSeparators(staging))) << error.toStdString();
    EXPECT_TRUE(QFileInfo::exists(file("202402.adi")));
}
