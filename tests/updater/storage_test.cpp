// The storage lease between processes, retention of the update and backup
// storage as verified ZIPs, the tidying of older releases' files and the
// restart receipt.
#include "updater/storage.h"

#include "logbook/backup.h"
#include "release_support.h"
#include "support/test_support.h"
#include "updater/release_zip.h"
#include "updater/restart.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ravelk::updater {
namespace {

namespace rt = ravelk::test;

// A second process that takes the lease file's lock the way another
// program would, and keeps it until it is let go.
class LeaseHolder {
public:
    // Two pipes keep parent and child in step. The child reports over the first whether it got the
    // lock, so the lock's fate is settled when the constructor returns and no test has to sleep.
    // The second has no data: the child blocks reading it until the parent closes its end.
    explicit LeaseHolder(const QString &root)
    {
        // Encoded before the fork, because building the path allocates memory and the child may
        // not do that.
        const QByteArray path = QFile::encodeName(QDir(root).filePath(QStringLiteral("var/update-storage.lock")));
        int ready[2], release[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(release), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only system calls from here on.
            ::close(ready[0]);
            ::close(release[1]);
            // O_CREAT makes the lock file but not its folder, so a test that starts a holder has
            // to create var first.
            const int fd = ::open(path.constData(), O_RDWR | O_CREAT, 0644);
            // LOCK_NB answers at once. A blocking lock would leave the child waiting for a lease
            // held by the parent, while the parent waits here for the answer.
            const char answer = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'L' : 'F';
            (void)!::write(ready[1], &answer, 1);
            // The read returns 0 at end of file once the parent closes its end. That works only
            // because the child has closed its own copy of the write end. The exit then drops the
            // descriptor and the lock with it.
            char byte;
            (void)!::read(release[0], &byte, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        // Kept open for as long as the lock should be held. The parent's copy of the answer pipe's
        // write end is closed above, so a child that dies without answering gives end of file
        // rather than a hang.
        release_ = release[1];
        char answer = 0;
        locked = ::read(ready[0], &answer, 1) == 1 && answer == 'L';
        ::close(ready[0]);
    }
    // Closes the pipe and then waits for the child to exit, so the lock is free when this returns
    // and a lease with no waiting time can be tried next. A second call, or one after a failed
    // fork, does nothing.
    void let_go()
    {
        if (pid_ <= 0)
            return;
        ::close(release_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Marks the child as collected, so the destructor neither closes the descriptor nor waits
        // a second time.
        pid_ = -1;
    }
    ~LeaseHolder() { let_go(); }
    // Stays false when the lock was refused, and also when the file could not be opened or the
    // child gave no answer.
    bool locked = false;

private:
    pid_t pid_ = -1;
    int release_ = -1;
};

// Gives each test a temporary folder with release 1.29 installed in it. Tests that loop over cases
// point root at a folder of their own for each round. The helpers resolve their paths against root
// at the time of the call, so they follow that change.
class StorageTest : public ::testing::Test {
public:
    void SetUp() override
    {
        root = dir.path();
        // maintain_storage refuses a folder that is not an installation, so the release has to be
        // there before anything else is arranged.
        Release(QStringLiteral("1.29")).install(root);
        QDir().mkpath(path(QStringLiteral("logdata")));
    }
    using Release = test::Release;

    QString path(const QString &relative) const { return QDir(root).filePath(relative); }

    // Sets access and modification time to a whole second. A link gets the time itself, not its
    // target. Retention goes by age, so tests set times instead of relying on the order in which
    // files were written.
    static void set_mtime(const QString &file, qint64 seconds)
    {
        struct timespec times[2];
        times[0].tv_sec = seconds;
        times[0].tv_nsec = 0;
        times[1] = times[0];
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, AT_SYMLINK_NOFOLLOW), 0)
            << file.toStdString();
    }

    // A stage prepared at the given time by a process that has ended.
    QString make_stage(const QString &id, qint64 time)
    {
        const QString stage = path(QStringLiteral("var/updates/") + id);
        rt::write_file(QDir(stage).filePath(QStringLiteral("release.zip")), "zip bytes of " + id.toUtf8());
        // Process 1 exists, but its start time cannot equal this text, so the marker names no
        // running process and the stage is free to be archived.
        rt::write_file(QDir(stage).filePath(QStringLiteral("request.json")),
                       R"({"root": "/x", "current_version": "1.29", "version": "1.30", "owner": {"pid": 1, "start": "no such start"}})");
        // The extracted payload and the helper copy are what the archive leaves out. The other
        // three files are what it must contain.
        rt::write_file(QDir(stage).filePath(QStringLiteral("payload/ravelk")), "extracted");
        rt::write_file(QDir(stage).filePath(release_profile().helper), "helper copy");
        rt::write_file(QDir(stage).filePath(QStringLiteral("var/diagnostics/update.log")), "log of " + id.toUtf8());
        // A stage's age is the time of its request.json, not of its folder. Any later write to
        // that file makes the stage new again.
        set_mtime(QDir(stage).filePath(QStringLiteral("request.json")), time);
        return stage;
    }

    // Makes a backup with two files that belong in its archive, the program and the configuration,
    // and two that do not: the log backups and the updater's own storage.
    QString make_backup(const QString &name, qint64 time)
    {
        const QString backup = path(QStringLiteral("var/backups/") + name);
        rt::write_file(QDir(backup).filePath(release_profile().executable), "old program " + name.toUtf8());
        rt::write_file(QDir(backup).filePath(QStringLiteral("config/ravelk.json")), "{}");
        rt::write_file(QDir(backup).filePath(QStringLiteral("logdata/backups/RAVELK_logs.zip")), "left out");
        rt::write_file(QDir(backup).filePath(QStringLiteral("var/updates/x")), "left out");
        // A backup's age is the time of the folder itself. This comes last because creating
        // entries in the folder would move its time to now.
        set_mtime(backup, time);
        return backup;
    }

    // Reads an archive through verify_zip, which throws on a damaged one, and maps each member's
    // name to its SHA-256 in hex. The map sorts by name, so tests can compare names in a fixed
    // order.
    static std::map<QString, QString> zip_members(const QString &zip)
    {
        std::map<QString, QString> members;
        for (const auto &[name, hash] : verify_zip(zip))
            members[name] = hash;
        return members;
    }

    // Hidden and system entries are included, so dot-named temporaries and links without a target
    // show up as well. The result is sorted by name, and a folder that does not exist gives an
    // empty list.
    QStringList listing(const QString &relative) const
    {
        return QDir(path(relative)).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

    // A ZIP whose one member fails its CRC-32 test.
    static void write_damaged_zip(const QString &zip)
    {
        const QByteArray content = "member content that the damage will change";
        test::write_entries(zip, {{QStringLiteral("ravelk"), content, false, true}});
        QByteArray bytes = rt::read_file(zip);
        // The content is searched for as plain bytes, so the entry must be stored uncompressed. It
        // cannot be at 0, as a ZIP entry's header comes before its data. Changing one byte in
        // place keeps all sizes and offsets valid, which leaves the checksum as the only thing
        // wrong.
        const qsizetype at = bytes.indexOf(content);
        ASSERT_GT(at, 0);
        bytes[at] = 'X';
        rt::write_file(zip, bytes);
        // Proves the damage is noticed before a test builds on it.
        EXPECT_THROW(verify_zip(zip), IoError);
    }

    // Deletes the folder and everything in it when the fixture is destroyed.
    QTemporaryDir dir;
    QString root;
};

// Stage ids are 32 lower-case hex digits. These sort A, B, C by name, and tests give them times in
// another order where sorting by name must not pass for sorting by age.
const QString A = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
const QString B = QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
const QString C = QStringLiteral("cccccccccccccccccccccccccccccccc");
// The base for all set times, in seconds. Tests add small offsets, and the larger offset is the
// newer item.
constexpr qint64 T0 = 1700000000;

TEST_F(StorageTest, LeaseHeldByAnotherProcessIsBusy)
{
    QDir().mkpath(path(QStringLiteral("var")));
    {
        LeaseHolder holder(root);
        ASSERT_TRUE(holder.locked);
        // Without waiting time the refusal comes at once. With a short one it comes after the
        // wait, since the holder does not let go in between.
        EXPECT_THROW(StorageLease(root, 0), StorageBusy);
        EXPECT_THROW(StorageLease(root, 0.3), StorageBusy);
        EXPECT_THROW(maintain_storage(root), StorageBusy);
        holder.let_go();
        // The temporary lease ends with this statement, so the next block starts with the lock
        // free.
        EXPECT_NO_THROW(StorageLease(root, 0));
    }
    // Ours keeps another process out, and a second attempt of ours too;
    // leaving the scope lets go.
    {
        // A named object, so the lease lasts to the end of the block. An unnamed one would be
        // released on this line.
        const StorageLease lease(root);
        // Declared after the lease and so destroyed before it. The forked child has inherited the
        // lease's descriptor, and it must be gone before the lease is given up.
        LeaseHolder holder(root);
        EXPECT_FALSE(holder.locked);
        // An flock lock belongs to the opened file and not to the process, so a second opening by
        // this same process conflicts too.
        EXPECT_THROW(StorageLease(root, 0), StorageBusy);
    }
    LeaseHolder holder(root);
    EXPECT_TRUE(holder.locked);
    // The lock file outlives the leases and holds a single 0. The holder process writes nothing to
    // it, so the byte comes from StorageLease.
    EXPECT_EQ(rt::read_file(path(QStringLiteral("var/update-storage.lock"))), QByteArray("0"));
}

TEST_F(StorageTest, LinkedLockFileIsRefused)
{
    QDir().mkpath(path(QStringLiteral("var")));
    // The link's target does not exist. Opening the lock file through the link would create it,
    // which the last check of this test would show.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("elsewhere")), path(QStringLiteral("var/update-storage.lock"))));
    // StorageBusy is caught ahead of IoError so that a busy lease cannot pass for the refusal
    // expected here. The other tests of refusals do the same.
    try {
        StorageLease lease(root);
        ADD_FAILURE() << "taken";
    } catch (const StorageBusy &) {
        ADD_FAILURE() << "busy instead of refused";
    } catch (const IoError &error) {
        EXPECT_EQ(error.text(), QStringLiteral("Linked storage lock"));
    }
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("elsewhere"))));
}

TEST_F(StorageTest, KeepsTheNewestStageAndTwoNewestBackupsAsVerifiedZips)
{
    // By age the stages run B (+30), C (+20), A (+10), so B stays although C has the last name.
    make_stage(A, T0 + 10);
    make_stage(B, T0 + 30);
    make_stage(C, T0 + 20);
    const QString b1 = QStringLiteral("20260101_100000_0000000a");
    const QString b2 = QStringLiteral("20260102_100000_0000000b");
    const QString b3 = QStringLiteral("20260103_100000_0000000c");
    const QString legacy = QStringLiteral("legacy_manifest_") + A;
    // By age the backups run b2 (+300), b3 (+200), b1 (+100) and the legacy manifest (+50). The
    // first two stay, and b1 and the legacy folder make up the two removed.
    make_backup(b1, T0 + 100);
    make_backup(b2, T0 + 300);
    make_backup(b3, T0 + 200);
    rt::write_file(path(QStringLiteral("var/backups/") + legacy + QStringLiteral("/ravelk-release.json")), "{}");
    set_mtime(path(QStringLiteral("var/backups/") + legacy), T0 + 50);

    const Json result = maintain_storage(root);
    EXPECT_EQ(result, Json::parse(R"({"updates": {"kept": 1, "removed": 2}, "backups": {"kept": 2, "removed": 2}})"));

    // The kept generation changes form: its folder is gone and a ZIP named after its id stands in
    // its place.
    EXPECT_EQ(listing(QStringLiteral("var/updates")), QStringList{QStringLiteral("update_") + B + QStringLiteral(".zip")});
    const QString stage_zip = path(QStringLiteral("var/updates/update_") + B + QStringLiteral(".zip"));
    const auto members = zip_members(stage_zip);
    EXPECT_EQ(members.size(), 3u) << "payload/ and the helper copy are left out";
    EXPECT_EQ(members.at(QStringLiteral("release.zip")), log_files::sha256_hex("zip bytes of " + B.toUtf8()));
    EXPECT_EQ(members.at(QStringLiteral("var/diagnostics/update.log")), log_files::sha256_hex("log of " + B.toUtf8()));
    EXPECT_TRUE(members.count(QStringLiteral("request.json")));
    // Later runs order archives by this time. If the archive carried the time of its writing, an
    // old generation would look new.
    EXPECT_EQ(QFileInfo(stage_zip).lastModified().toSecsSinceEpoch(), T0 + 30) << "the archive keeps its generation's time";

    EXPECT_EQ(listing(QStringLiteral("var/backups")),
              (QStringList{QStringLiteral("backup_") + b2 + QStringLiteral(".zip"),
                           QStringLiteral("backup_") + b3 + QStringLiteral(".zip")}));
    const auto backup = zip_members(path(QStringLiteral("var/backups/backup_") + b2 + QStringLiteral(".zip")));
    std::vector<QString> names;
    for (const auto &[name, hash] : backup)
        names.push_back(name);
    // Only two of the four files written by make_backup are left, in the map's name order.
    EXPECT_EQ(names, (std::vector<QString>{QStringLiteral("config/ravelk.json"), release_profile().executable}));

    // A second run finds only archives and verifies them.
    EXPECT_EQ(maintain_storage(root),
              Json::parse(R"({"updates": {"kept": 1, "removed": 0}, "backups": {"kept": 2, "removed": 0}})"));
}

TEST_F(StorageTest, ArchiveLeftBesideItsFolderIsCheckedAndTheFolderGoes)
{
    const QString stage = make_stage(A, T0);
    maintain_storage(root);
    const QString zip = path(QStringLiteral("var/updates/update_") + A + QStringLiteral(".zip"));
    // Kept for a byte comparison, since a rewritten archive could have the same members and still
    // be another file.
    const QByteArray archived = rt::read_file(zip);
    // As if the run had stopped before the folder was deleted.
    make_stage(A, T0);
    // A folder and an archive of the same id are one generation, so one is kept and none counts as
    // removed although the folder is deleted.
    EXPECT_EQ(maintain_storage(root)["updates"], Json::parse(R"({"kept": 1, "removed": 0})"));
    EXPECT_FALSE(QFileInfo::exists(stage));
    EXPECT_EQ(rt::read_file(zip), archived) << "no new archive is written";

    // A folder whose content differs from the archive is a conflict.
    make_stage(A, T0);
    // Only the content differs. The time of request.json is as before, so names and times alone
    // would not show the conflict.
    rt::write_file(QDir(stage).filePath(QStringLiteral("release.zip")), "other bytes");
    try {
        maintain_storage(root);
        ADD_FAILURE() << "accepted a conflicting archive";
    } catch (const StorageBusy &) {
        ADD_FAILURE() << "busy";
    } catch (const IoError &error) {
        EXPECT_TRUE(error.text().startsWith(QStringLiteral("Retention archive conflict"))) << error.text().toStdString();
    }
    // The folder may hold the only copy of the differing data, so it must survive the refusal.
    EXPECT_TRUE(QFileInfo::exists(stage));
}

TEST_F(StorageTest, RefusalsLeaveEverythingInPlace)
{
    // One way to make the backup storage unacceptable. arrange runs after the ordinary stages and
    // backups exist, and the names in left_in_backups must still be there after the refusal.
    struct Case {
        const char *what;
        std::function<void(StorageTest &)> arrange;
        const char *error;       // start of the error's text
        QStringList left_in_backups;
    };
    const QString b1 = QStringLiteral("20260101_100000_0000000a");
    const QString b2 = QStringLiteral("20260102_100000_0000000b");
    const QString b3 = QStringLiteral("20260103_100000_0000000c");
    const std::vector<Case> cases = {
        {"stray file in backups", [&](StorageTest &t) { rt::write_file(t.path(QStringLiteral("var/backups/notes.txt")), "x"); },
         "Unexpected or linked item in ", {QStringLiteral("notes.txt")}},
        {"linked item in backups",
         [&](StorageTest &t) { QFile::link(t.path(QStringLiteral("config")), t.path(QStringLiteral("var/backups/") + b3)); },
         "Unexpected or linked item in ", {b3}},
        {"newest archive damaged",
         [&](StorageTest &t) {
             write_damaged_zip(t.path(QStringLiteral("var/backups/backup_") + b3 + QStringLiteral(".zip")));
             // At +900 the damaged archive is the newest of three, ahead of +20 and +10, so it is
             // one of the two to keep and must be intact. An older damaged one is simply deleted,
             // as OlderDamagedArchiveIsDeleted shows.
             set_mtime(t.path(QStringLiteral("var/backups/backup_") + b3 + QStringLiteral(".zip")), T0 + 900);
         },
         "Retained archive is invalid", {}},
    };
    for (const Case &c : cases) {
        QTemporaryDir fresh;
        // The lambdas reach the case's folder through root, so it has to be switched before
        // arrange is called.
        root = fresh.path();
        Release(QStringLiteral("1.29")).install(root);
        make_stage(A, T0 + 1);
        make_stage(B, T0 + 2);
        make_backup(b1, T0 + 10);
        make_backup(b2, T0 + 20);
        c.arrange(*this);
        // Taken after arrange, so the list includes the offending item and shows that it too is
        // left alone.
        const QStringList before = listing(QStringLiteral("var/backups"));
        try {
            maintain_storage(root);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const StorageBusy &) {
            ADD_FAILURE() << c.what << ": busy";
        } catch (const IoError &error) {
            // Only the start is compared, because the rest of the text may name a path in the
            // temporary folder.
            EXPECT_TRUE(error.text().startsWith(QString::fromLatin1(c.error))) << c.what << ": " << error.text().toStdString();
        }
        // The update storage was handled first; nothing of the backups went.
        EXPECT_EQ(listing(QStringLiteral("var/updates")), QStringList{QStringLiteral("update_") + B + QStringLiteral(".zip")})
            << c.what;
        EXPECT_EQ(listing(QStringLiteral("var/backups")), before) << c.what;
        for (const QString &name : c.left_in_backups)
            EXPECT_TRUE(listing(QStringLiteral("var/backups")).contains(name)) << c.what;
    }
}

TEST_F(StorageTest, LinksInABackupAreArchivedAsLinksAndEmptyGenerationsGo)
{
    const QString b1 = QStringLiteral("20260101_100000_0000000a");
    const QString b2 = QStringLiteral("20260102_100000_0000000b");
    const QString empty_backup = QStringLiteral("20260103_100000_0000000c");
    make_backup(b1, T0 + 10);
    const QString b2_path = make_backup(b2, T0 + 20);
    // The helper copies the user's links into a backup as links.
    ASSERT_TRUE(QFile::link(QStringLiteral("2026-12.adi"), QDir(b2_path).filePath(QStringLiteral("logdata/latest.adi"))));
    // Nothing exists at this target, so an archiver that followed links would have no file to
    // read.
    ASSERT_TRUE(QFile::link(QStringLiteral("/no/such/target"), QDir(b2_path).filePath(QStringLiteral("config/dangling"))));
    set_mtime(b2_path, T0 + 20);
    // Empty generation folders: a failed update's stage and backup.
    QDir().mkpath(path(QStringLiteral("var/updates/") + C + QStringLiteral("/payload")));
    // This folder was made just now and is newer than both real backups, yet it must not take one
    // of the two places. Having no files decides, not age.
    QDir().mkpath(path(QStringLiteral("var/backups/") + empty_backup + QStringLiteral("/config")));
    make_stage(A, T0 + 1);

    // Stage C and the empty backup are the two removed. Stage A and the backups b1 and b2 are
    // kept.
    EXPECT_EQ(maintain_storage(root),
              Json::parse(R"({"updates": {"kept": 1, "removed": 1}, "backups": {"kept": 2, "removed": 1}})"));
    EXPECT_EQ(listing(QStringLiteral("var/updates")), QStringList{QStringLiteral("update_") + A + QStringLiteral(".zip")});
    const QString archive = path(QStringLiteral("var/backups/backup_") + b2 + QStringLiteral(".zip"));
    ASSERT_TRUE(QFileInfo::exists(archive));
    EXPECT_FALSE(QFileInfo::exists(b2_path));
    // The link entries hold their targets and the Unix link type.
    int code = 0;
    // Opened with libzip directly, because verify_zip returns only names and hashes and not the
    // attributes that mark a link.
    zip_t *za = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &code);
    ASSERT_NE(za, nullptr);
    for (const auto &[name, target] : std::vector<std::pair<const char *, QByteArray>>{
             {"logdata/latest.adi", "2026-12.adi"}, {"config/dangling", "/no/such/target"}}) {
        const zip_int64_t index = zip_name_locate(za, name, 0);
        ASSERT_GE(index, 0) << name;
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        ASSERT_EQ(zip_file_get_external_attributes(za, zip_uint64_t(index), 0, &system, &attributes), 0);
        EXPECT_EQ(system, ZIP_OPSYS_UNIX);
        // For entries made on Unix, the upper 16 bits of the attributes hold the file mode. The
        // mask 0170000 leaves the file type, and 0120000 is a symbolic link: a mode of 0120777
        // gives 0120000, a regular file's 0100644 gives 0100000.
        EXPECT_EQ((attributes >> 16) & 0170000u, 0120000u) << name;
        zip_file_t *file = zip_fopen_index(za, zip_uint64_t(index), 0);
        ASSERT_NE(file, nullptr);
        char buffer[256];
        // A link's target is stored as the entry's content. The two here are 11 and 15 bytes long,
        // so one read into the buffer takes them whole.
        const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
        zip_fclose(file);
        EXPECT_EQ(QByteArray(buffer, int(n)), target) << name;
    }
    // Closes the archive without writing anything back.
    zip_discard(za);
    // The next run verifies the archive again instead of failing on it.
    EXPECT_EQ(maintain_storage(root)["backups"], Json::parse(R"({"kept": 2, "removed": 0})"));
}

TEST_F(StorageTest, OlderDamagedArchiveIsDeleted)
{
    make_backup(QStringLiteral("20260102_100000_0000000b"), T0 + 20);
    make_backup(QStringLiteral("20260103_100000_0000000c"), T0 + 30);
    const QString old = path(QStringLiteral("var/backups/backup_20260101_100000_0000000a.zip"));
    write_damaged_zip(old);
    // Set after the damage, since rewriting the file made it new. At +10 it is third behind +30
    // and +20, so it is due for deletion and its content no longer matters.
    set_mtime(old, T0 + 10);
    EXPECT_EQ(maintain_storage(root)["backups"], Json::parse(R"({"kept": 2, "removed": 1})"));
    EXPECT_FALSE(QFileInfo::exists(old));
}

TEST_F(StorageTest, StageInUseHoldsUpTheWholeRun)
{
    make_stage(A, T0 + 1);
    const QString newer = make_stage(B, T0 + 2);
    // Its preparing process is this one, still alive.
    Json request = Json::parse(rt::read_file(QDir(newer).filePath(QStringLiteral("request.json"))).toStdString());
    request["owner"] = owner_marker();
    EXPECT_EQ(request["owner"]["pid"], qint64(::getpid()));
    // Writing the request again also moves its time to now, so B remains the newer stage.
    rt::write_file(QDir(newer).filePath(QStringLiteral("request.json")), QByteArray::fromStdString(request.dump()));
    EXPECT_TRUE(owner_protects(newer));
    EXPECT_THROW(maintain_storage(root), StorageBusy);
    // A is older and could have gone, but the stage in use stops the run before anything is
    // archived or deleted.
    EXPECT_EQ(listing(QStringLiteral("var/updates")), (QStringList{A, B}));

    // A marker of another start time names another process.
    request["owner"]["start"] = "1";
    rt::write_file(QDir(newer).filePath(QStringLiteral("request.json")), QByteArray::fromStdString(request.dump()));
    EXPECT_FALSE(owner_protects(newer));
    // With B no longer protected the normal rule applies again: B is archived and A removed.
    EXPECT_EQ(maintain_storage(root)["updates"], Json::parse(R"({"kept": 1, "removed": 1})"));
}

TEST_F(StorageTest, RunningHelperOfAStageProtectsIt)
{
    const QString stage = make_stage(A, T0);
    const QString helper = QDir(stage).filePath(release_profile().helper);
    ASSERT_TRUE(QFile::remove(helper));
    // A real program takes the helper's place, so that a process can run from exactly this path.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), helper));
    // The file's presence does not protect the stage. Only a process running it does.
    EXPECT_FALSE(helper_protects(stage));
    const pid_t child = ::fork();
    if (child == 0) {
        // The sleep ends by itself after 30 seconds, so a test that stops early leaves no process
        // behind for good.
        const QByteArray program = QFile::encodeName(helper);
        ::execl(program.constData(), program.constData(), "30", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    // Between fork and exec the child is still a copy of the test program, so the check is
    // repeated until the helper has really started.
    ASSERT_TRUE(rt::wait_until([&] { return helper_protects(stage); }, 5000));
    EXPECT_THROW(maintain_storage(root), StorageBusy);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // No repeated check is needed here, as waitpid has already collected the killed child.
    EXPECT_FALSE(helper_protects(stage));
    EXPECT_EQ(maintain_storage(root)["updates"], Json::parse(R"({"kept": 1, "removed": 0})"));
}

TEST_F(StorageTest, DataChangingWhileArchivedIsBusyAndNothingIsPlaced)
{
    const QString stage = make_stage(A, T0);
    // The hook is called once the archive has been written but before it is put in place. The
    // change falls after the data was read, and only a second look at the folder can notice it.
    set_archive_written_hook([&](const QString &) {
        rt::write_file(QDir(stage).filePath(QStringLiteral("release.zip")), "grown while being archived");
    });
    EXPECT_THROW(maintain_storage(root), StorageBusy);
    // The hook is shared by the whole program and refers to a local variable of this test, so it
    // must be cleared before the test ends.
    set_archive_written_hook(nullptr);
    EXPECT_EQ(listing(QStringLiteral("var/updates")), QStringList{A});
    // The half-finished archive has a hidden name in var, which listing includes, so a leftover
    // would be seen here.
    for (const QString &name : listing(QStringLiteral("var")))
        EXPECT_FALSE(name.startsWith(QStringLiteral(".update-storage-"))) << name.toStdString();
    // The refusal left nothing behind that blocks a retry: the next run archives the changed
    // content.
    EXPECT_EQ(maintain_storage(root)["updates"], Json::parse(R"({"kept": 1, "removed": 0})"));
}

TEST_F(StorageTest, AbandonedTemporariesOfTheRightFormAreRemoved)
{
    struct Case {
        const char *name;
        bool removed;
    };
    // The name needs the leading dot, the prefix, exactly eight characters of the accepted kind
    // and .tmp. The rejected ones have seven characters, a capital letter, nine characters and no
    // dot, so each breaks just one rule.
    const std::vector<Case> cases = {{".update-storage-abc_0189.tmp", true},
                                     {".update-storage-abc0189.tmp", false},
                                     {".update-storage-abC_0189.tmp", false},
                                     {".update-storage-abc_01890.tmp", false},
                                     {"update-storage-abc_0189.tmp", false}};
    for (const Case &c : cases)
        rt::write_file(path(QStringLiteral("var/") + QLatin1String(c.name)), "x");
    maintain_storage(root);
    for (const Case &c : cases)
        EXPECT_EQ(QFileInfo::exists(path(QStringLiteral("var/") + QLatin1String(c.name))), !c.removed) << c.name;
}

TEST_F(StorageTest, NotAnInstallationIsRefused)
{
    // Each round spoils one condition: the manifest names another product, the program file is
    // missing, or the update storage is a link, here to the installation folder itself.
    for (const QString &spoil : {QStringLiteral("product"), QStringLiteral("program"), QStringLiteral("link")}) {
        QTemporaryDir fresh;
        root = fresh.path();
        Release(QStringLiteral("1.29")).install(root);
        if (spoil == QLatin1String("product"))
            rt::write_file(path(QLatin1String(MANIFEST)), R"({"product": "OTHER"})");
        else if (spoil == QLatin1String("program"))
            QFile::remove(path(release_profile().executable));
        else
            QFile::link(fresh.path(), path(QStringLiteral("var/updates")));
        try {
            maintain_storage(root);
            ADD_FAILURE() << spoil.toStdString();
        } catch (const StorageBusy &) {
            ADD_FAILURE() << spoil.toStdString() << " busy";
        } catch (const IoError &error) {
            EXPECT_TRUE(error.text() == QStringLiteral("Not an installed RAVELK folder") ||
                        error.text().startsWith(QStringLiteral("Linked updater storage: ")))
                << spoil.toStdString() << " " << error.text().toStdString();
        }
    }
}

TEST_F(StorageTest, LegacyManifestIsRetiredOnlyWhenProven)
{
    // Version 1.27 is older than the installed 1.29, which is one of the conditions for moving the
    // file away.
    const QByteArray old = R"({"product": "RAVELK", "version": "1.27"})";
    // Shared by three cases: a version that is not older, another product and a changed program.
    // It says that the old JSON was kept, and the test checks that against the file.
    const char *unverified = "旧版JSONと現在のEXEを確認できません。旧JSONを保持しました";
    struct Case {
        const char *what;
        // Runs after the old manifest has been written, so a case can replace it as well as change
        // the installation around it.
        std::function<void(StorageTest &)> spoil;
        const char *error; // nullptr: moved
    };
    const std::vector<Case> cases = {
        {"proven", [](StorageTest &) {}, nullptr},
        {"same version", [&](StorageTest &t) { rt::write_file(t.path(QStringLiteral("ravelk-release.json")), R"({"product": "RAVELK", "version": "1.29"})"); },
         unverified},
        {"other product", [&](StorageTest &t) { rt::write_file(t.path(QStringLiteral("ravelk-release.json")), R"({"product": "X", "version": "1.2"})"); },
         unverified},
        {"changed program", [](StorageTest &t) { rt::write_file(t.path(release_profile().executable), "other"); }, unverified},
        {"bad version", [&](StorageTest &t) { rt::write_file(t.path(QStringLiteral("ravelk-release.json")), R"({"product": "RAVELK", "version": "x"})"); },
         "バージョン形式が不正です"},
        {"linked backups", [](StorageTest &t) { QDir().mkpath(t.path(QStringLiteral("elsewhere"))); QFile::link(t.path(QStringLiteral("elsewhere")), t.path(QStringLiteral("var/backups"))); },
         "旧版情報の移動先にリンクは使用できません"},
    };
    for (const Case &c : cases) {
        QTemporaryDir fresh;
        root = fresh.path();
        Release(QStringLiteral("1.29")).install(root);
        rt::write_file(path(QStringLiteral("ravelk-release.json")), old);
        c.spoil(*this);
        // Read after spoil, because some cases write a manifest of their own and that one must
        // stay unchanged.
        const QByteArray before = rt::read_file(path(QStringLiteral("ravelk-release.json")));
        if (!c.error) {
            retire_legacy_manifest(root, QStringLiteral("1.29"));
            EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("ravelk-release.json"))));
            const QStringList moved = listing(QStringLiteral("var/backups"));
            ASSERT_EQ(moved.size(), 1);
            // The folder's suffix is not known in advance, so its form is checked: 32 lower-case
            // hex digits after the prefix.
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^legacy_manifest_[0-9a-f]{32}$")).match(moved[0]).hasMatch());
            EXPECT_EQ(rt::read_file(path(QStringLiteral("var/backups/") + moved[0] + QStringLiteral("/ravelk-release.json"))), old);
            // From then on it is a backup generation like any other.
            EXPECT_EQ(maintain_storage(root)["backups"], Json::parse(R"({"kept": 1, "removed": 0})"));
            continue;
        }
        try {
            retire_legacy_manifest(root, QStringLiteral("1.29"));
            ADD_FAILURE() << c.what;
        } catch (const Error &error) {
            EXPECT_EQ(error.text(), QString::fromUtf8(c.error)) << c.what;
        }
        EXPECT_EQ(rt::read_file(path(QStringLiteral("ravelk-release.json"))), before) << c.what;
    }
    // Without an old manifest nothing happens.
    QTemporaryDir fresh;
    // The folder is empty, without even an installation. A missing manifest therefore has to end
    // the call before the program is checked or var is created.
    root = fresh.path();
    EXPECT_NO_THROW(retire_legacy_manifest(root, QStringLiteral("1.29")));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("var"))));
}

TEST_F(StorageTest, CompatibilityTermsGoOnlyWhenEqualToTheDocsCopy)
{
    struct Case {
        const char *what;
        // A null array means that the file is not created at all. An empty but non-null one would
        // be written as an empty file.
        QByteArray top, docs;
        bool top_is_link;
        bool removed;
    };
    // In the link case the top file reads the same as the docs copy, so comparing contents alone
    // would delete it. It stays because it is a link.
    const std::vector<Case> cases = {
        {"equal", "terms", "terms", false, true},
        {"different", "old terms", "terms", false, false},
        {"top is a link", {}, "terms", true, false},
        {"no docs copy", "terms", {}, false, false},
    };
    for (const Case &c : cases) {
        QTemporaryDir fresh;
        root = fresh.path();
        const QString top = path(QStringLiteral("DISTRIBUTION_TERMS.txt"));
        if (!c.docs.isNull())
            rt::write_file(path(QStringLiteral("docs/DISTRIBUTION_TERMS.txt")), c.docs);
        if (c.top_is_link)
            QFile::link(path(QStringLiteral("docs/DISTRIBUTION_TERMS.txt")), top);
        else
            rt::write_file(top, c.top);
        retire_compatibility_terms(root);
        // exists follows a link to its target, so isSymLink is asked too and a link without a
        // target still counts as present.
        EXPECT_EQ(QFileInfo::exists(top) || QFileInfo(top).isSymLink(), !c.removed) << c.what;
        if (!c.docs.isNull()) {
            EXPECT_EQ(rt::read_file(path(QStringLiteral("docs/DISTRIBUTION_TERMS.txt"))), c.docs) << c.what;
        }
    }
}

TEST_F(StorageTest, RestartReceiptIsOneLineWithTheTokenVersionAndPid)
{
    const QString receipt = path(QStringLiteral("var/restart-ready.json"));
    struct Case {
        QByteArray token;
        bool written;
    };
    // A token is exactly 32 lower-case hex digits. The others have capitals, 31 digits, 33 digits
    // or none.
    const std::vector<Case> cases = {
        {"0123456789abcdef0123456789abcdef", true},
        {"0123456789ABCDEF0123456789ABCDEF", false},
        {"0123456789abcdef0123456789abcde", false},
        {"0123456789abcdef0123456789abcdef0", false},
        {"", false},
    };
    for (const Case &c : cases) {
        // Removes the receipt of the round before, so that its existence tells about this token
        // alone.
        QFile::remove(receipt);
        qputenv("RAVELK_RESTART_TOKEN", c.token);
        report_startup(root);
        // The variable is cleared for refused tokens too, so programs started later do not inherit
        // it.
        EXPECT_FALSE(qEnvironmentVariableIsSet("RAVELK_RESTART_TOKEN")) << c.token.constData();
        EXPECT_EQ(QFileInfo::exists(receipt), c.written) << c.token.constData();
        if (c.written) {
            // The raw bytes are compared, which fixes the order of the members, the spacing and
            // the absence of a line break at the end.
            EXPECT_EQ(rt::read_file(receipt), QByteArray(R"({"token": ")") + c.token + R"(", "version": "1.29", "pid": )" +
                                                  QByteArray::number(::getpid()) + "}");
        }
    }
    // Neither a written nor a refused receipt leaves the temporary file behind.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("var/restart-ready.tmp"))));
    EXPECT_EQ(one_line_json(Json::parse(R"({"a": [1, "é"], "b": {}})")), QStringLiteral(R"({"a": [1, "\u00e9"], "b": {}})"));
}

} // namespace
} // namespace ravelk::updater
