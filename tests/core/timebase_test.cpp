/*
 * Checks time-zone conversion and the daily transcript log while the host clock sits in a zone
 * that matches neither JST nor UTC. The fixture swaps the process's TZ before each test and puts
 * it back afterwards, and the transcript tests add a temporary folder to that. Inputs come in two
 * kinds: naive values, whose digits are expected to survive as wall-clock time of the target zone,
 * and values with a zone, which are expected to be converted. The log tests pass such values to a
 * logger, then compare file names and raw bytes with what the JST date and time demand.
 */
#include "core/error.h"
#include "core/logging_store.h"
#include "core/paths.h"
#include "core/timebase.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWidget>
#include <gtest/gtest.h>
#include <cstdlib>
#include <ctime>

using namespace ravelk;
using timebase::in_zone;
using timebase::JST;
using timebase::UTC;

namespace {

// Runs each test under a host zone far from both JST and UTC, with daylight
// saving, so that any use of the host's local zone shows.
class HostZone : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The value is copied into saved_ before setenv runs, because the pointer from getenv may
        // no longer be valid once the environment changes.
        if (const char *tz = std::getenv("TZ"))
            saved_ = tz;
        // Kept apart from saved_, which would be empty both for an unset TZ and for one set to an
        // empty string; TearDown has to tell these two apart.
        had_ = std::getenv("TZ") != nullptr;
        setenv("TZ", "America/Los_Angeles", 1);
        // Makes the C library read the changed TZ now; without it, local-time functions could go
        // on using the earlier zone.
        tzset();
    }
    // Restores the environment for whatever runs next in the same process: a TZ that was absent is
    // removed again, not left as an empty value. The closing tzset puts the restored zone into
    // force.
    void TearDown() override
    {
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string saved_;
    bool had_ = false;
};

// Builds a value with no zone of its own beyond "local". The tests expect its digits to be kept as
// they are, so the host zone must not shift them.
QDateTime naive(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
}

// Builds a value fixed to UTC, which has to be converted: 00:30 here is 09:30 in JST.
QDateTime utc(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

using TimebaseTest = HostZone;

TEST_F(TimebaseTest, InZone)
{
    struct Case {
        const char *what;
        QDateTime value;
        QTimeZone zone;
        QDate date;
        QTime time;
    };
    const QTimeZone plus_five(5 * 3600);
    // Two rows worked through: 08:30 JST on 1 March less 9 hours is 23:30 UTC on 29 February, as
    // 2024 is a leap year; 12:00 at +5 is 07:00 UTC and so 16:00 JST.
    const Case cases[] = {
        {"naive taken as JST wall clock", naive(2024, 1, 1, 0, 30), JST, {2024, 1, 1}, {0, 30}},
        {"UTC converted to JST", utc(2024, 1, 1, 0, 30), JST, {2024, 1, 1}, {9, 30}},
        {"naive taken as UTC wall clock", naive(2024, 1, 1, 0, 30), UTC, {2024, 1, 1}, {0, 30}},
        {"JST converted to UTC across the date", QDateTime(QDate(2024, 3, 1), QTime(8, 30), JST), UTC,
         {2024, 2, 29}, {23, 30}},
        {"other offset converted", QDateTime(QDate(2024, 6, 1), QTime(12, 0), plus_five), JST, {2024, 6, 1}, {16, 0}},
        // 02:30 does not exist on the host's clock that night; it is no host time.
        {"naive inside the host's DST gap", naive(2024, 3, 10, 2, 30), JST, {2024, 3, 10}, {2, 30}},
        {"naive at the JST day's end", naive(2024, 12, 31, 23, 59, 59), JST, {2024, 12, 31}, {23, 59, 59}},
    };
    for (const Case &c : cases) {
        const QDateTime got = in_zone(c.value, c.zone);
        EXPECT_EQ(got.date(), c.date) << c.what;
        EXPECT_EQ(got.time(), c.time) << c.what;
        // Date and time alone would also match a result still tagged with the host zone, so the
        // offset and the zone itself are compared too.
        EXPECT_EQ(got.offsetFromUtc(), c.zone.offsetFromUtc(got)) << c.what;
        EXPECT_EQ(got.timeZone(), c.zone) << c.what;
    }
}

TEST_F(TimebaseTest, JstIsFixedNinthHourWithoutDaylightSaving)
{
    // One winter and one summer date, since a zone with daylight saving would give different
    // offsets for the two.
    for (const QDate date : {QDate(2024, 1, 15), QDate(2024, 7, 15)}) {
        const QDateTime t(date, QTime(12, 0), JST);
        EXPECT_EQ(t.offsetFromUtc(), 9 * 3600);
        EXPECT_FALSE(JST.isDaylightTime(t));
    }
    EXPECT_EQ(JST.abbreviation(QDateTime(QDate(2024, 1, 1), QTime(0, 0), JST)), QStringLiteral("JST"));
}

// Only the exact text "UTC" selects UTC. Lower case, a null string and a missing argument all end
// at JST.
TEST_F(TimebaseTest, DisplayZoneComparesTheNameExactly)
{
    EXPECT_EQ(timebase::display_zone(QStringLiteral("UTC")), UTC);
    EXPECT_EQ(timebase::display_zone(QStringLiteral("utc")), JST);
    EXPECT_EQ(timebase::display_zone(QStringLiteral("JST")), JST);
    EXPECT_EQ(timebase::display_zone(QString()), JST);
    EXPECT_EQ(timebase::display_zone(), JST);
}

TEST_F(TimebaseTest, ZoneNameOfASettingIsUtcOnlyForUtcItself)
{
    struct Case {
        const char *setting;
        const char *name;
    };
    // Stray spaces and near synonyms are not forgiven: " UTC" and "GMT" both give "JST", as does
    // the full zone name "Asia/Tokyo".
    const Case cases[] = {
        {"UTC", "UTC"}, {"JST", "JST"}, {"utc", "JST"}, {" UTC", "JST"}, {"UTC ", "JST"},
        {"", "JST"},    {"GMT", "JST"}, {"Asia/Tokyo", "JST"},
    };
    for (const Case &c : cases) {
        const QString name = timebase::zone_name(QString::fromUtf8(c.setting));
        EXPECT_EQ(name, QString::fromUtf8(c.name)) << c.setting;
        const QString setting = QString::fromUtf8(c.setting);
        // The name shown and the zone used must agree. For " UTC" the name becomes "JST", and both
        // that name and the raw setting lead to the JST zone.
        EXPECT_EQ(timebase::display_zone(name), timebase::display_zone(setting)) << c.setting;
    }
    EXPECT_EQ(timebase::zone_name(QString()), timebase::JST_NAME);
    EXPECT_EQ(timebase::JST_NAME, QStringLiteral("JST"));
    EXPECT_EQ(timebase::UTC_NAME, QStringLiteral("UTC"));
    EXPECT_EQ(JST.abbreviation(QDateTime(QDate(2024, 7, 1), QTime(0, 0), JST)), timebase::JST_NAME);
}

// A widget that also supplies the zone setting, so that a lookup starting at a child can find it
// among the parents. The setting is a plain member that the test can change between lookups.
class ZoneHolder : public QWidget, public timebase::TimeZoneSource {
public:
    QString setting;
    QString time_zone_setting() const override { return setting; }
};

TEST_F(TimebaseTest, ZoneNameWalksUpToTheSettingsOwner)
{
    EXPECT_EQ(timebase::zone_name(), QStringLiteral("JST"));
    // The children live on the stack and are declared after their parents, so they are destroyed
    // first and no parent tries to delete them.
    ZoneHolder main;
    QWidget dialog(&main);
    QWidget field(&dialog);
    QWidget orphan;
    main.setting = QStringLiteral("UTC");
    // The lookup has to pass through dialog, which is no source, before it reaches main. The
    // orphan below has no source above it and falls back to JST.
    EXPECT_EQ(timebase::zone_name(&field), QStringLiteral("UTC"));
    EXPECT_EQ(timebase::zone_name(&main), QStringLiteral("UTC"));
    EXPECT_EQ(timebase::zone_name(&orphan), QStringLiteral("JST"));
    for (const char *other : {"JST", "utc", "", "GMT"}) {
        // The setting changes after earlier lookups, so a name remembered from the first call
        // would fail here.
        main.setting = QString::fromUtf8(other);
        EXPECT_EQ(timebase::zone_name(&field), QStringLiteral("JST")) << other;
    }
}

// Adds a temporary folder of its own to each test, removed with the fixture, so transcripts of one
// test cannot leak into another.
class TranscriptTest : public HostZone {
protected:
    QString file(const QString &name) const { return QDir(dir.path()).filePath(name); }
    QTemporaryDir dir;
};

const QByteArray BOM = QByteArrayLiteral("\xEF\xBB\xBF");

TEST_F(TranscriptTest, MidnightRollOverFollowsJst)
{
    TranscriptLogger logger(dir.path());
    struct Case {
        QDateTime now;
        const char *file;
        const char *stamp;
    };
    // 14:59:59 UTC plus 9 hours is 23:59:59 JST, and one second later the next day's file begins.
    // In the last row 23:00 at -8 is 07:00 UTC on 1 January, hence 16:00 JST in the new year's
    // file. A single logger serves all rows, so the file must follow the time passed in.
    const Case cases[] = {
        {utc(2024, 1, 1, 14, 59, 59), "20240101_all.txt", "2024-01-01 23:59:59"},
        {utc(2024, 1, 1, 15, 0, 0), "20240102_all.txt", "2024-01-02 00:00:00"},
        {utc(2024, 1, 1, 23, 59, 59), "20240102_all.txt", "2024-01-02 08:59:59"},
        {naive(2024, 1, 2, 23, 59, 59), "20240102_all.txt", "2024-01-02 23:59:59"},
        {naive(2024, 3, 10, 2, 30, 0), "20240310_all.txt", "2024-03-10 02:30:00"},
        {QDateTime(QDate(2024, 12, 31), QTime(23, 0), QTimeZone(-8 * 3600)), "20250101_all.txt",
         "2025-01-01 16:00:00"},
    };
    for (const Case &c : cases) {
        const QString written = logger.append(QStringLiteral("RX test"), c.now);
        EXPECT_EQ(written, file(QString::fromLatin1(c.file))) << c.stamp;
        EXPECT_EQ(logger.path_for(c.now), written) << c.stamp;
        const QByteArray bytes = test::read_file(written);
        EXPECT_TRUE(bytes.endsWith(QByteArray(c.stamp) + " | RX test\r\n")) << bytes.toStdString();
    }
    // Three of the rows fall on 2 January in JST. Their lines stand in call order behind a single
    // mark, even though another file had been written before them.
    EXPECT_EQ(test::read_file(file("20240102_all.txt")),
              BOM + "2024-01-02 00:00:00 | RX test\r\n2024-01-02 08:59:59 | RX test\r\n"
                    "2024-01-02 23:59:59 | RX test\r\n");
}

TEST_F(TranscriptTest, ByteOrderMarkOnlyAtTheStartOfANewFile)
{
    TranscriptLogger logger(dir.path());
    const QDateTime now = naive(2024, 5, 5, 10, 0);
    logger.append(QStringLiteral("TX CQ CQ DE JA1ZZZ"), now);
    logger.append(QStringLiteral("LOG JA1ZZZ 599"), now.addSecs(1));
    EXPECT_EQ(test::read_file(file("20240505_all.txt")),
              BOM + "2024-05-05 10:00:00 | TX CQ CQ DE JA1ZZZ\r\n2024-05-05 10:00:01 | LOG JA1ZZZ 599\r\n");

    // A file made by ensure_file holds the mark alone; the next line follows it.
    const QDateTime later = naive(2024, 5, 6, 0, 0);
    const QString made = logger.ensure_file(later);
    EXPECT_EQ(made, file("20240506_all.txt"));
    EXPECT_EQ(test::read_file(made), BOM);
    // A second call for the same day must return the same path and leave the file untouched,
    // without doubling the mark.
    EXPECT_EQ(logger.ensure_file(later), made);
    EXPECT_EQ(test::read_file(made), BOM);
    logger.append(QStringLiteral("RX x"), later);
    EXPECT_EQ(test::read_file(made), BOM + "2024-05-06 00:00:00 | RX x\r\n");

    // A file that exists without the mark gets none added.
    test::write_file(file("20240507_all.txt"), "old\r\n");
    logger.append(QStringLiteral("RX y"), naive(2024, 5, 7, 1, 0));
    EXPECT_EQ(test::read_file(file("20240507_all.txt")), "old\r\n2024-05-07 01:00:00 | RX y\r\n");
}

TEST_F(TranscriptTest, ContentIsStrippedAtTheEndOnly)
{
    TranscriptLogger logger(dir.path());
    const QDateTime now = naive(2024, 5, 5, 10, 0);
    struct Case {
        QString content;
        QByteArray line;
    };
    // Trailing white space goes, including the full-width space U+3000, while leading spaces and
    // inner line breaks stay. Content that is nothing but white space still produces a line, with
    // its time stamp and an empty text.
    const Case cases[] = {
        {QStringLiteral("RX abc  \n\r\n"), "RX abc"},
        {QStringLiteral("  lead kept\t"), "  lead kept"},
        {QStringLiteral("two\nlines\n"), "two\nlines"},
        {QStringLiteral("全角空白\u3000"), "全角空白"},
        {QStringLiteral(" \r\n "), ""},
    };
    // All rows share one time and therefore one file, so the expected bytes grow along with it.
    QByteArray expected = BOM;
    for (const Case &c : cases) {
        logger.append(c.content, now);
        expected += "2024-05-05 10:00:00 | " + c.line + "\r\n";
    }
    EXPECT_EQ(test::read_file(file("20240505_all.txt")), expected);
}

TEST_F(TranscriptTest, CurrentTimeIsJst)
{
    TranscriptLogger logger(dir.path());
    // The clock is read on both sides of the call because JST midnight may pass in between; the
    // file name may then match either date.
    const QDateTime before = QDateTime::currentDateTimeUtc().toTimeZone(JST);
    const QString path = logger.append(QStringLiteral("now"));
    const QDateTime after = QDateTime::currentDateTimeUtc().toTimeZone(JST);
    const QString name = QFileInfo(path).fileName();
    EXPECT_TRUE(name == before.date().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("_all.txt") ||
                name == after.date().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("_all.txt"))
        << name.toStdString();
    EXPECT_EQ(logger.path_for(), logger.path_for(std::nullopt));
}

TEST_F(TranscriptTest, FolderIsCreatedAndErrorsReachTheCaller)
{
    // None of the folders on this path exists yet, so the constructor has to create the parents as
    // well.
    const QString nested = file(QStringLiteral("a/b/logdata"));
    TranscriptLogger logger(nested);
    EXPECT_TRUE(QFileInfo(nested).isDir());

    // A folder where the day's file should be: both calls fail, nothing is swallowed.
    const QDateTime now = naive(2024, 5, 5, 10, 0);
    // Creates a directory under the very name the day's file would have, which makes opening that
    // file for writing fail.
    ASSERT_TRUE(QDir().mkpath(logger.path_for(now)));
    EXPECT_THROW(logger.append(QStringLiteral("x"), now), IoError);
    EXPECT_THROW(logger.ensure_file(now), IoError);

    // A file where the folder should be.
    test::write_file(file(QStringLiteral("plain")), "x");
    EXPECT_THROW(TranscriptLogger(file(QStringLiteral("plain"))), IoError);
}

TEST_F(TranscriptTest, DefaultFolderIsLogdataUnderTheRoot)
{
    paths::override_root(dir.path());
    TranscriptLogger logger;
    // The root is changed again before the checks, so the logger must have settled its folder when
    // it was constructed.
    paths::override_root(QString());
    EXPECT_EQ(logger.directory(), file(QStringLiteral("logdata")));
    EXPECT_TRUE(QFileInfo(file(QStringLiteral("logdata"))).isDir());
}

} // namespace
