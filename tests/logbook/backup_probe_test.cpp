/*
 * Checks check_log_writable against a missing nested folder, a path taken by a plain file and a
 * folder that refuses new files. Success shows as a folder that exists and is still empty, failure
 * as the path carried by the IoError.
 */
#include "core/error.h"
#include "logbook/backup.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace ravelk;

namespace {

TEST(WriteProbeTest, CreatesTheFolderAndLeavesNothingBehind)
{
    QTemporaryDir dir;
    const QString log_dir = QDir(dir.path()).filePath(QStringLiteral("a/b/logdata"));
    check_log_writable(log_dir);
    EXPECT_TRUE(QDir(log_dir).exists());
    // The probe's name starts with a dot, as the last test shows, so without QDir::Hidden a
    // forgotten probe would not be listed.
    EXPECT_TRUE(QDir(log_dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    check_log_writable(log_dir); // an existing folder is fine
    EXPECT_TRUE(QDir(log_dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

TEST(WriteProbeTest, AFileWhereTheFolderShouldBeIsAnError)
{
    QTemporaryDir dir;
    const QString log_dir = QDir(dir.path()).filePath(QStringLiteral("logdata"));
    test::write_file(log_dir, "a file");
    try {
        check_log_writable(log_dir);
        FAIL() << "no error";
    } catch (const IoError &error) {
        EXPECT_EQ(error.path(), log_dir);
    }
    EXPECT_EQ(test::read_file(log_dir), QByteArray("a file"));
}

TEST(WriteProbeTest, AFolderThatRefusesFilesNamesTheProbe)
{
    // The process's own /proc folder exists but takes no new file, even for root.
    QTemporaryDir dir;
    const QString log_dir = QDir(dir.path()).filePath(QStringLiteral("logdata"));
    // Through the link log_dir already exists as a folder, so the error comes from creating the
    // probe and names that file instead of log_dir.
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self"), log_dir));
    try {
        check_log_writable(log_dir);
        FAIL() << "no error";
    } catch (const IoError &error) {
        EXPECT_TRUE(error.path().startsWith(log_dir + QStringLiteral("/.ravelk-write-"))) << error.path().toStdString();
        EXPECT_TRUE(error.text().contains(error.path()));
    }
}

} // namespace
