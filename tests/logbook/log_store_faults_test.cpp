// Faults of the log store and its backups that the dialogs make reachable:
// an abandoned lock file, leftover temporary files, a full disk during an
// edit, an edit that would join text into a new tag, and a backup ZIP with
// one damaged byte.
#include "core/error.h"
#include "logbook/adif.h"
#include "logbook/backup.h"
#include "logbook/export_support.h"
#include "logbook/log_files.h"
#include "logbook/logbook_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <sys/mount.h>

using namespace ravelk;
using namespace ravelk::test;

namespace {

// The exact text modify() reports when the month's lock is held. One test below requires it and
// another requires a different message, so a change of wording in the store has to be repeated
// here.
const char IN_USE[] = "ログを使用中です。しばらくして再試行してください。";

class LogStoreFaults : public ::testing::Test {
protected:
    QString file(const QString &name) const { return root.path("logdata/" + name); }
    // Reloads the log on every call, so modify(first(), edited) passes the record as it stands
    // now, even after an earlier edit in the same test. On an empty log it records a failure and
    // returns a default record, because front() on an empty vector is undefined and ASSERT macros
    // can't be used in a function that returns a value.
    QSORecord first()
    {
        const std::vector<QSORecord> all = log.load_recent({}, std::nullopt, true);
        EXPECT_FALSE(all.empty());
        return all.empty() ? QSORecord() : all.front();
    }
    ScratchRoot root;
    // Must stay declared after root: members are initialised in declaration order, and this one
    // takes its path from root.
    ADIFLog log{root.path("logdata")};
};

} // namespace

TEST_F(LogStoreFaults, AnAbandonedEmptyLockIsBrokenAndALiveOneIsNot)
{
    log.append(make_qso("QX1AAA").at(utc_at(2026, 9, 1, 10, 0)).freq(7'041'000));
    // A kill between creating the lock file and writing it leaves it empty.
    write_file(file("202609.adi.lock"), "");
    QFile lock_file(file("202609.adi.lock"));
    ASSERT_TRUE(lock_file.open(QIODevice::ReadWrite));
    // Backdates the empty lock by five seconds, so the store meets one that has been lying there
    // and not one created this instant. QFile can set a time only while the file is open, hence
    // the open and close around it.
    lock_file.setFileTime(QDateTime::currentDateTime().addSecs(-5), QFileDevice::FileModificationTime);
    lock_file.close();
    QSORecord edited = first();
    edited.rcvd = "123";
    EXPECT_NO_THROW(log.modify(first(), edited));
    EXPECT_FALSE(QFile::exists(file("202609.adi.lock")));

    // A lock that a live holder has stays respected.
    QLockFile held(file("202609.adi.lock"));
    // tryLock(0) tries once without waiting. This running process then owns the lock until held
    // goes out of scope.
    ASSERT_TRUE(held.tryLock(0));
    QSORecord again = first();
    again.rcvd = "456";
    EXPECT_EQ(error_of([&] { log.modify(first(), again); }), IN_USE);
}

TEST_F(LogStoreFaults, LeftoverTemporariesAreRemovedAtStartUnlessTheirFileIsBeingEdited)
{
    log.append(make_qso("QX1AAA").at(utc_at(2026, 9, 1, 10, 0)).freq(7'041'000));
    write_file(file(".202609.adi0123456789ab.tmp"), "half");
    write_file(file(".202610.adiabcdef012345.tmp"), "half");
    // Has the leading dot and the .tmp ending but no month file name, so the clean-up must match
    // more than those two.
    write_file(file(".other-file.tmp"), "not ours");
    write_file(file("notes.txt"), "mine");
    // Taken before the second ADIFLog is built, because that constructor is the start-up under
    // test. Only October is locked, so September's leftover has nothing to protect it.
    QLockFile busy(file("202610.adi.lock"));
    ASSERT_TRUE(busy.tryLock(0));
    ADIFLog reopened(root.path("logdata"));
    EXPECT_FALSE(QFile::exists(file(".202609.adi0123456789ab.tmp")));
    EXPECT_TRUE(QFile::exists(file(".202610.adiabcdef012345.tmp"))) << "an edit of that month is running";
    EXPECT_TRUE(QFile::exists(file(".other-file.tmp")));
    EXPECT_TRUE(QFile::exists(file("notes.txt")));
}

TEST_F(LogStoreFaults, AnEditThatWouldJoinTextIntoATagIsRefused)
{
    // A stray "<" before the field and "EOR>" after its value: removing the
    // field would make "<EOR>" and cut the record short.
    write_file(file("202609.adi"), "<ADIF_VER:5>3.1.7 <EOH>\r\n"
                                   "<CALL:5>QX1AB <<SRX_STRING:3>123EOR> <QSO_DATE:8>20260901 <TIME_ON:4>1000 "
                                   "<RST_RCVD:3>599 <EOR>\r\n");
    const QByteArray before = read_file(file("202609.adi"));
    QSORecord edited = first();
    // Makes sure the value really was read from SRX_STRING despite the stray "<" in front of it.
    // Otherwise clearing it would change nothing and the refusal would not be tested.
    ASSERT_EQ(edited.rcvd, "123");
    ASSERT_TRUE(edited.when_utc.has_value());
    // An empty value is what makes the store drop the whole field. The "<" left before it and the
    // "EOR>" left after it would then touch.
    edited.rcvd.clear();
    EXPECT_EQ(error_of([&] { log.modify(first(), edited); }),
              "編集するとADIFの記録の区切りが変わるため、保存しませんでした。");
    EXPECT_EQ(read_file(file("202609.adi")), before);
    // An edit that keeps the field is fine.
    edited.rcvd = "124";
    EXPECT_NO_THROW(log.modify(first(), edited));
    EXPECT_TRUE(read_file(file("202609.adi")).contains("<SRX_STRING:3>124EOR>"));
}

TEST_F(LogStoreFaults, AFullDiskIsReportedAsTheDiskErrorNotAsABusyLog)
{
    const QString mount_point = root.path("small");
    QDir().mkpath(mount_point);
    // Mounting needs privileges that a normal test run may lack, so a failure here skips the test.
    // The 64k limit equals sixteen of the 4096-byte blocks written below.
    if (::mount("tmpfs", QFile::encodeName(mount_point).constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    // Unmounts from a destructor so that a failed ASSERT, which returns early, still cleans up. It
    // is declared before the log and the filler, so it runs after both are destroyed, and
    // MNT_DETACH works even if something is still open there.
    struct Unmount {
        QString path;
        ~Unmount() { ::umount2(QFile::encodeName(path).constData(), MNT_DETACH); }
    } unmount{mount_point};
    ADIFLog small(mount_point + "/logdata");
    small.append(make_qso("QX1AAA").at(utc_at(2026, 9, 1, 10, 0)).freq(7'041'000));
    const QString month = mount_point + "/logdata/202609.adi";
    const QByteArray before = read_file(month);
    // Fill the disk.
    QFile filler(mount_point + "/filler");
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'x');
    // QFile buffers writes, so a full disk may show only at flush(). Both results are checked, and
    // the loop ends at the first failure.
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();
    QSORecord original = small.load_recent({}, std::nullopt, true).front();
    QSORecord edited = original;
    edited.rcvd = "123";
    const QString message = error_of([&] { small.modify(original, edited); });
    EXPECT_NE(message, IN_USE);
    EXPECT_TRUE(message.contains("No space left on device")) << message.toStdString();
    // The message names the log folder, not the probe file that found the
    // error, which the operator never sees.
    EXPECT_TRUE(message.contains(QDir::toNativeSeparators(mount_point + "/logdata"))) << message.toStdString();
    EXPECT_FALSE(message.contains(".ravelk-lock-")) << message.toStdString();
    EXPECT_EQ(read_file(month), before);
    EXPECT_FALSE(QFile::exists(month + ".lock"));
    // An append to a month without a file yet fails and leaves no empty file.
    EXPECT_TRUE(error_of([&] {
                    small.append(make_qso("QX2BBB").at(utc_at(2026, 10, 1, 10, 0)).freq(7'041'000));
                }).contains("No space left on device"));
    // October has no file before this append, so one found here could only be a remnant of the
    // failed write.
    EXPECT_FALSE(QFile::exists(mount_point + "/logdata/202610.adi"));
    EXPECT_EQ(read_file(month), before);
}

TEST_F(LogStoreFaults, AFailedMonthMoveOrAppendLeavesNothingBehind)
{
    log.append(make_qso("QX1AAA").at(utc_at(2026, 9, 1, 10, 0)).freq(7'041'000));
    const QByteArray september = read_file(file("202609.adi"));
    // Each case picks one file operation of a month move to fail, by its name and path. The text
    // in what labels the failures of that round.
    struct Case {
        const char *what;
        std::function<bool(std::string_view, const QString &)> fails;
    } cases[] = {
        {"the copy of the source", [](std::string_view op, const QString &path) {
             // The month_move_ part separates the copy in the backup folder from the live
             // 202609.adi, which has the same ending.
             return op == "write" && path.contains("month_move_") && path.endsWith("202609.adi");
         }},
        {"the journal", [](std::string_view op, const QString &path) {
             return op == "fsync" && path.endsWith("move.source.new");
         }},
        {"the journal's names", [](std::string_view op, const QString &path) {
             return op == "open" && path.endsWith("move.names");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Throwing from the hook stands in for the disk error at that operation. The hook holds a
        // reference to c, so it must be cleared before the round ends.
        log_files::set_fault_hook([&c](std::string_view op, const QString &path) {
            if (c.fails(op, path))
                throw IoError(QStringLiteral("No space left on device: ") + path, path);
        });
        QSORecord moved = first();
        // Going from 1 September to 31 August changes the month, so modify() has to move the
        // record from 202609.adi to 202608.adi instead of rewriting one file.
        moved.when_utc = utc_at(2026, 8, 31, 10, 0);
        EXPECT_TRUE(error_of([&] { log.modify(first(), moved); }).contains("No space left on device"));
        log_files::set_fault_hook({});
        EXPECT_EQ(read_file(file("202609.adi")), september);
        EXPECT_FALSE(QFile::exists(file("202608.adi")));
        EXPECT_TRUE(QDir(file("backups")).entryList({"month_move_*"}, QDir::Dirs).isEmpty());
    }
    // A new month whose first write fails keeps no empty file.
    log_files::set_fault_hook([](std::string_view op, const QString &path) {
        if (op == "write" && path.endsWith("202610.adi"))
            throw IoError(QStringLiteral("No space left on device: ") + path, path);
    });
    EXPECT_TRUE(error_of([&] {
                    log.append(make_qso("QX2BBB").at(utc_at(2026, 10, 1, 10, 0)).freq(7'041'000));
                }).contains("No space left on device"));
    log_files::set_fault_hook({});
    EXPECT_FALSE(QFile::exists(file("202610.adi")));
}

TEST_F(LogStoreFaults, EveryFlippedByteOfABackupIsCaughtOrHarmless)
{
    log.append(make_qso("QX1AAA").at(utc_at(2026, 9, 1, 10, 0)).freq(7'041'000).sent("001").rcvd("45"));
    write_file(file("20260901_all.txt"), "2026-09-01 19:00:00 | CQ TEST\n");
    const std::optional<QString> zip = create_log_backup(root.path("logdata"));
    ASSERT_TRUE(zip.has_value());
    const QByteArray good = read_file(*zip);
    // The intact archive's result is the reference for every damaged copy that is accepted.
    const auto expected = verify_zip(*zip);
    const QString damaged = root.path("damaged.zip");
    int caught = 0;
    for (qsizetype at = 0; at < good.size(); ++at) {
        QByteArray bytes = good;
        // Flips a single bit, so the byte always differs from the original: 0x41 becomes 0x61, and
        // 0x00 becomes 0x20.
        bytes[at] = char(bytes[at] ^ 0x20);
        write_file(damaged, bytes);
        std::vector<std::pair<QString, QString>> got;
        try {
            got = verify_zip(damaged);
        } catch (const IoError &) {
            // Only IoError counts as caught. Another exception type would leave the loop and fail
            // the test.
            ++caught;
            continue;
        }
        // Accepted: the contents are exactly the logs, and an independent
        // tester agrees that the archive is sound.
        EXPECT_EQ(got, expected) << "byte " << at;
        // Needs the unzip program on the path; without it the wait returns false and the test
        // fails.
        QProcess unzip;
        unzip.start("unzip", {"-tqq", damaged});
        ASSERT_TRUE(unzip.waitForFinished(20000));
        EXPECT_EQ(unzip.exitCode(), 0) << "byte " << at << " accepted but unzip -t fails";
    }
    // Guards against a check that accepts nearly everything. Some flips may be harmless, so the
    // bar is more than half the bytes and not all of them.
    EXPECT_GT(caught, good.size() / 2);
}

// Ends the process without any clean-up at the moment the move replaces
// its source file: the target month is written, the source not yet.
TEST(LogStoreFaultsChild, DieDuringMonthMove)
{
    const QByteArray role = qgetenv("RAVELK_LOGBOOK_CHILD");
    if (!role.startsWith("movekill:"))
        GTEST_SKIP() << "runs only as the month-move child process";
    // "movekill:" is nine characters long, so mid(9) leaves just the log folder.
    const QString dir = QString::fromUtf8(role.mid(9));
    ADIFLog log(dir);
    QSORecord original;
    // Searches by call because the parent test logs three QSOs, and the one to move need not come
    // first.
    for (const QSORecord &q : log.load_recent({}, std::nullopt, true))
        if (q.call == "QX1AAA")
            original = q;
    QSORecord moved = original;
    // From 1 March 00:10 to 28 February 23:50, so the record leaves 202403.adi for 202402.adi.
    moved.when_utc = utc_at(2024, 2, 28, 23, 50);
    moved.rcvd = "MOVED";
    const QString source = QFileInfo(dir + "/202403.adi").canonicalFilePath();
    log_files::set_fault_hook([source](std::string_view operation, const QString &path) {
        // Canonical paths are compared so that a different spelling of the same file still
        // matches. _exit runs no destructors, so whatever the move has on disk at this point stays
        // there.
        if (operation == "rename" && QFileInfo(path).canonicalFilePath() == source)
            ::_exit(9);
    });
    log.modify(original, moved);
    ::_exit(1); // not reached
}

TEST_F(LogStoreFaults, AMonthMoveCutShortIsFinishedAtTheNextStart)
{
    // Both months also hold a QSO that does not move, which shows whether finishing the move loses
    // or doubles its neighbours.
    log.append(make_qso("QX1AAA").at(utc_at(2024, 3, 1, 0, 10)).freq(7'041'000));
    log.append(make_qso("QX1BBB").at(utc_at(2024, 3, 2, 0, 10)).freq(7'041'000));
    log.append(make_qso("QX1CCC").at(utc_at(2024, 2, 2, 0, 10)).freq(7'041'000));
    auto child = start_child("LogStoreFaultsChild.DieDuringMonthMove", "movekill:" + root.path("logdata"));
    ASSERT_TRUE(child->waitForFinished(30000));
    // 9 proves that the hook ended the child in mid-move. 1 would mean that modify() returned, and
    // 0 that the child test was skipped.
    ASSERT_EQ(child->exitCode(), 9);
    // As the child left it: the moved QSO is in both months.
    EXPECT_TRUE(read_file(file("202402.adi")).contains("QX1AAA"));
    EXPECT_TRUE(read_file(file("202403.adi")).contains("QX1AAA"));

    ADIFLog reopened(root.path("logdata"));
    QStringList calls;
    for (const QSORecord &q : reopened.load_recent({}, std::nullopt, true))
        calls << q.call + ":" + q.rcvd;
    calls.sort();
    // The calls were sorted, so load order does not matter. QX1AAA must appear once, with the
    // edited value: neither lost nor left in both months.
    EXPECT_EQ(calls, QStringList({"QX1AAA:MOVED", "QX1BBB:", "QX1CCC:"}));
    EXPECT_FALSE(read_file(file("202403.adi")).contains("QX1AAA"));
    EXPECT_TRUE(root.diagnostics("app").join("\n").contains(" finished")) << root.diagnostics("app").join("\n").toStdString();
    // The next load leaves it alone.
    const QByteArray feb = read_file(file("202402.adi"));
    reopened.load_recent({}, std::nullopt, true);
    // Identical bytes show that the finished move is not applied a second time.
    EXPECT_EQ(read_file(file("202402.adi")), feb);
}
