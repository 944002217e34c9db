/*
 * Checks how the club list gets into config/ and how it is read, using real files below a scratch
 * root. The tests write a CSV and its metadata by hand, run migrate_clubs or load_clubs, and
 * compare the bytes on disk or the returned ClubList. The two files are tied by a SHA-256: the
 * check date counts only while the hash in the metadata fits the CSV. The fault hook is shared
 * state outside the fixture, so it is cleared after each test.
 */
#include "core/error.h"
#include "logbook/club_database.h"
#include "logbook/log_files.h"
#include "logbook/logbook_support.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace ravelk;
using ravelk::test::read_file;
using ravelk::test::write_file;

namespace {

// Hidden files are included, so a temporary file with a leading dot would show up in an exact
// comparison of the folder.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Passing bytes other than those in the CSV file gives metadata that is well formed but does not
// match.
QByteArray meta_for(const QByteArray &csv, const char *date)
{
    return "{\"sha256\": \"" + log_files::sha256_hex(csv).toUtf8() + "\", \"checked_at\": \"" + date + "\"}";
}

class ClubTest : public ::testing::Test {
protected:
    // Also runs when a failed assertion ends a test early, so an injected fault cannot reach the
    // next test.
    void TearDown() override { log_files::set_fault_hook({}); }
    QString path(const QString &relative) const { return root.path(relative); }
    ravelk::test::ScratchRoot root;
};

} // namespace

TEST_F(ClubTest, FirstStartSeedsTheDefaultsOnce)
{
    migrate_clubs(root.path());
    const QByteArray csv = read_file(path("config/club_db.csv"));
    const QByteArray meta = read_file(path("config/club_db_meta.json"));
    EXPECT_TRUE(csv.startsWith("number,name"));
    EXPECT_TRUE(meta.contains(log_files::sha256_hex(csv).toUtf8()));
    // Equal bytes alone would not reveal a rewrite with the same content, so the second run must
    // leave the modification time as it was too.
    const auto before = QFileInfo(path("config/club_db.csv")).lastModified();
    migrate_clubs(root.path());
    EXPECT_EQ(read_file(path("config/club_db.csv")), csv);
    EXPECT_EQ(QFileInfo(path("config/club_db.csv")).lastModified(), before);
    EXPECT_EQ(entries(path("config")), (QStringList{"club_db.csv", "club_db_meta.json"}));
    // The release list is empty, matches its metadata and states no date.
    const ClubList list = load_clubs(root.path());
    EXPECT_TRUE(list.rows.empty());
    EXPECT_EQ(list.checked_at, "");
    EXPECT_FALSE(list.problem);
}

// A root copy wins over the one in config/, but a differing config/ file is first kept under
// another name, so no list is lost.
TEST_F(ClubTest, RootCopiesMoveIntoConfig)
{
    const QByteArray config_csv = "number,name\r\n0101,Old club\r\n";
    write_file(path("config/club_db.csv"), config_csv);
    write_file(path("config/club_db_meta.json"), meta_for(config_csv, "2023-01-01"));
    // Equal root copy: deleted, nothing kept aside.
    write_file(path("club_db_meta.json"), meta_for(config_csv, "2023-01-01"));
    // Differing root copy: the config/ copy is kept first, then replaced.
    const QByteArray root_csv = "number,name\r\n0202,New club\r\n";
    write_file(path("club_db.csv"), root_csv);
    migrate_clubs(root.path());
    EXPECT_FALSE(QFileInfo::exists(path("club_db.csv")));
    EXPECT_FALSE(QFileInfo::exists(path("club_db_meta.json")));
    EXPECT_EQ(read_file(path("config/club_db.csv")), root_csv);
    // The suffix is the first 12 hex digits of the hash of the replaced list, not of the new one,
    // so the name identifies the content it holds.
    const QString kept = "config/club_db.csv.pre-128-" + log_files::sha256_hex(config_csv).left(12);
    EXPECT_EQ(read_file(path(kept)), config_csv);
    EXPECT_EQ(entries(path("config")),
              (QStringList{"club_db.csv", QFileInfo(kept).fileName(), "club_db_meta.json"}));
    // Each contains() adds 0 or 1. The total of 2 means that both files are reported, even the
    // metadata copy that was equal and just deleted.
    int migrated = 0;
    for (const QString &line : root.diagnostics("settings"))
        migrated += line.contains("Migrated club_db.csv to config/") + line.contains("Migrated club_db_meta.json to config/");
    EXPECT_EQ(migrated, 2);
    // The new list has no matching metadata: no date.
    const ClubList list = load_clubs(root.path());
    ASSERT_EQ(list.rows.size(), 1u);
    EXPECT_EQ(list.rows[0], (std::pair<QString, QString>{"0202", "New club"}));
    // The metadata in config/ still carries the hash of the old list, so its date of 2023-01-01
    // must not be shown for the new one.
    EXPECT_EQ(list.checked_at, "");
}

// The root copy may go only once the new file is in place. A failure before that must leave it
// readable.
TEST_F(ClubTest, FailedMigrationKeepsTheRootCopy)
{
    write_file(path("club_db.csv"), "number,name\r\n0303,Root club\r\n");
    // Only the rename fails. The steps before it run normally, so the temporary file is already
    // there and has to be cleaned up.
    log_files::set_fault_hook([](std::string_view op, const QString &) {
        if (op == "rename")
            throw IoError(QStringLiteral("Input/output error"));
    });
    EXPECT_THROW(migrate_clubs(root.path()), IoError);
    EXPECT_TRUE(QFileInfo::exists(path("club_db.csv")));
    for (const QString &name : entries(path("config")))
        EXPECT_FALSE(name.startsWith(".club-")) << name.toStdString();
    // Loading goes on with the root copy, and says why.
    const ClubList list = load_clubs(root.path());
    log_files::set_fault_hook({});
    ASSERT_EQ(list.rows.size(), 1u);
    EXPECT_EQ(list.rows[0].first, "0303");
    EXPECT_TRUE(root.diagnostics("settings").join("\n").contains("Club migration failed; original retained"));
    // A linked root copy is never moved.
    QFile::remove(path("club_db.csv"));
    write_file(path("elsewhere.csv"), "number,name\r\n");
    // The link points to a file outside config/. Migration leaves it alone without an error, so
    // the call must not throw.
    ASSERT_TRUE(QFile::link(path("elsewhere.csv"), path("club_db.csv")));
    migrate_clubs(root.path());
    EXPECT_TRUE(QFileInfo(path("club_db.csv")).isSymLink());
}

// Bad rows are skipped one by one and reported through problem, while a fault in the file as a
// whole gives no rows and no date.
TEST_F(ClubTest, ReadingRowsTable)
{
    // In the first case both a bare line feed and CR LF end a row, and the lone "C" has no number,
    // which sets problem. In the third, the 0101 row with an empty name does not use up the
    // number, so "d" is taken and the later "e" is the duplicate. Full-width digits are not
    // accepted as a number.
    struct Case {
        const char *what;
        QByteArray csv;
        std::vector<std::pair<QString, QString>> rows;
        bool problem;
        // False where the file cannot be read as a club list at all. The check date is then
        // expected to be empty.
        bool readable = true;
    } cases[] = {
        {"columns in any order, BOM, quotes, extra columns",
         "\xEF\xBB\xBFname,extra,number\r\n\"Club, \"\"A\"\"\",x, 1-2-3 \r\n  B club ,,0101\nC\r\nclub,,77\r\n\r\n",
         {{"1-2-3", "Club, \"A\""}, {"0101", "B club"}, {"77", "club"}},
         true},
        {"quoted line break",
         "number,name\r\n12,\"two\r\nlines\"\r\n",
         {{"12", "two\r\nlines"}},
         false},
        {"invalid numbers, empty name, duplicate",
         QByteArray("number,name\r\n1--2,a\r\n-12,b\r\n12 3,c\r\n0101,\r\n0101,d\r\n0101,e\r\nAB-1,f\r\n12-,g\r\n１２,h\r\n"),
         {{"0101", "d"}, {"AB-1", "f"}},
         true},
        {"missing cells", "number,name\r\n0505\r\n", {}, true},
        {"header without number", "id,name\r\n1,a\r\n", {}, true, false},
        {"bad UTF-8", "number,name\r\n1,\xff\r\n", {}, true, false},
        {"open quote", "number,name\r\n1,\"a\r\n", {}, true, false},
        {"empty file", "", {}, true, false},
    };
    for (const Case &c : cases) {
        write_file(path("config/club_db.csv"), c.csv);
        // The hash fits in each case, so a missing date can only come from the CSV itself.
        write_file(path("config/club_db_meta.json"), meta_for(c.csv, "2024-05-01"));
        const ClubList list = load_clubs(root.path());
        EXPECT_EQ(list.rows, c.rows) << c.what;
        EXPECT_EQ(list.problem, c.problem) << c.what;
        EXPECT_EQ(list.checked_at, c.readable ? "2024-05-01" : "") << c.what;
    }
}

TEST_F(ClubTest, CheckDateOnlyForTheCheckedBytes)
{
    const QByteArray csv = "number,name\r\n0101,A\r\n";
    write_file(path("config/club_db.csv"), csv);
    // A byte order mark before the JSON is accepted. The date is dropped when checked_at is
    // absent, when the hash belongs to a CSV with one more row, and when the JSON is an array or
    // cut short.
    struct Case {
        QByteArray meta;
        const char *date;
    } cases[] = {
        {meta_for(csv, "2024-05-01"), "2024-05-01"},
        {"\xEF\xBB\xBF" + meta_for(csv, "2024-05-02"), "2024-05-02"},
        {"{\"sha256\": \"" + log_files::sha256_hex(csv).toUtf8() + "\"}", ""},
        {meta_for(csv + "0202,B\r\n", "2024-05-01"), ""},
        {"[1]", ""},
        {"{", ""},
    };
    for (const Case &c : cases) {
        write_file(path("config/club_db_meta.json"), c.meta);
        const ClubList list = load_clubs(root.path());
        EXPECT_EQ(list.checked_at, c.date) << c.meta.toStdString();
        // Bad metadata costs the date but never the list: the one club is loaded in all the cases.
        EXPECT_EQ(list.rows.size(), 1u);
    }
}
