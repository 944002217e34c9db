// A child process appends and edits QSOs and is killed at random moments;
// every month file must still load and no acknowledged QSO may be lost.
#include "core/diagnostics.h"
#include "logbook/adif.h"
#include "logbook/logbook_support.h"
#include "support/qso_builder.h"

#include <QDir>
#include <QMap>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <random>

using namespace ravelk;

namespace {

QDateTime month_time(int i)
{
    // Two months, so that some edits move a record across the boundary.
    return QDateTime(QDate(2024, 1 + i % 2, 1 + i % 28), QTime(i % 24, i % 60, 0), QTimeZone::utc());
}

// What the children acknowledged on their output: "A call" an append,
// "S call value" an edit in flight (old or new value may be on disk),
// "E call value" an edit done.
struct Acknowledged {
    QStringList appended;
    QMap<QString, QStringList> allowed; // call → values its rcvd may hold now
    int next = 0;                       // a number no acknowledged QSO has used
    int edits = 0;

    void take(QProcess &child)
    {
        QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
        lines.removeLast(); // cut off by a kill, or empty
        for (const QByteArray &line : lines) {
            const QList<QByteArray> f = line.split(' ');
            if (f.size() < 2)
                continue;
            const QString call = QString::fromUtf8(f[1]);
            if (f[0] == "A" && f.size() == 2) {
                appended << call;
                allowed[call] = {"R" + call.mid(2)};
                next = std::max(next, call.mid(2).toInt() + 1);
            } else if (f[0] == "S" && f.size() == 3) {
                allowed[call] << QString::fromUtf8(f[2]);
            } else if (f[0] == "E" && f.size() == 3) {
                allowed[call] = {QString::fromUtf8(f[2])};
                ++edits;
            }
        }
    }
};

// Starts the crash worker numbering its QSOs from `first`, lets it work for
// a random while after its start-up, kills it and takes what it acknowledged.
void kill_worker_at_random(const QString &dir, int first, std::mt19937 &rng, Acknowledged &acknowledged)
{
    auto child = ravelk::test::start_child("AdifLogChild.CrashWorker",
                                           QStringLiteral("crash:%1:%2:%3").arg(dir).arg(first).arg(rng()));
    ASSERT_TRUE(child->waitForReadyRead(20000));
    QThread::msleep(std::uniform_int_distribution<int>(1, 150)(rng));
    ::kill(pid_t(child->processId()), SIGKILL);
    ASSERT_TRUE(child->waitForFinished(20000));
    acknowledged.take(*child);
}

} // namespace

TEST(AdifLogChild, CrashWorker)
{
    const QByteArray role = qgetenv("RAVELK_LOGBOOK_CHILD");
    if (!role.startsWith("crash:"))
        GTEST_SKIP() << "runs only as the crash-test child process";
    const QList<QByteArray> parts = role.split(':');
    const QString dir = QString::fromUtf8(parts.at(1));
    const int first = parts.at(2).toInt();
    std::mt19937 rng(unsigned(parts.at(3).toUInt()));
    diagnostics::configure(dir + "/../diagnostics");
    ADIFLog log(dir);
    for (int i = first;; ++i) {
        const QSORecord q = test::make_qso(QStringLiteral("QX%1").arg(i))
                                .at(month_time(i))
                                .rcvd(QStringLiteral("R%1").arg(i));
        log.append(q);
        std::printf("A %s\n", qPrintable(q.call));
        std::fflush(stdout);
        if (i % 2 == 1) {
            const auto records = log.load_recent({}, std::nullopt, true);
            if (records.empty() || !log.read_errors().isEmpty())
                continue;
            const QSORecord &pick = records[rng() % records.size()];
            QSORecord edited = pick;
            edited.rcvd = QStringLiteral("E%1").arg(i);
            if (rng() % 4 == 0)
                edited.when_utc = month_time(i + 1);
            std::printf("S %s %s\n", qPrintable(pick.call), qPrintable(edited.rcvd));
            std::fflush(stdout);
            try {
                log.modify(pick, edited);
            } catch (const std::exception &e) {
                std::printf("X %s\n", e.what());
                std::fflush(stdout);
                continue;
            }
            std::printf("E %s %s\n", qPrintable(pick.call), qPrintable(edited.rcvd));
            std::fflush(stdout);
        }
    }
}

// Another program using the same log folder: appends count QSOs, one
// month after the other, and ends.
TEST(AdifLogChild, Appender)
{
    const QByteArray role = qgetenv("RAVELK_LOGBOOK_CHILD");
    if (!role.startsWith("append:"))
        GTEST_SKIP() << "runs only as the appending child process";
    const QList<QByteArray> parts = role.split(':');
    const QString dir = QString::fromUtf8(parts.at(1));
    const int first = parts.at(2).toInt();
    const int count = parts.at(3).toInt();
    diagnostics::configure(dir + "/../diagnostics");
    ADIFLog log(dir);
    for (int i = first; i < first + count; ++i) {
        const QSORecord q = test::make_qso(QStringLiteral("QY%1").arg(i))
                                .at(month_time(i))
                                .rcvd(QStringLiteral("R%1").arg(i));
        log.append(q);
        std::printf("A %s\n", qPrintable(q.call));
        std::fflush(stdout);
    }
}

TEST(CrashSafety, KilledWhileAppendingAndEditing)
{
    ravelk::test::ScratchRoot root;
    const QString dir = root.path("logdata");
    QDir().mkpath(dir);
    std::random_device device;
    const unsigned seed = device();
    std::mt19937 rng(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));

    Acknowledged ack;
    for (int run = 0; run < 40; ++run) {
        // Each run numbers its QSOs afresh: an append that was written but
        // not yet acknowledged when the child died is never made again.
        ack.next = std::max(ack.next, (run + 1) * 100000);
        ASSERT_NO_FATAL_FAILURE(kill_worker_at_random(dir, ack.next, rng, ack));
        const QStringList &appended = ack.appended;
        const QMap<QString, QStringList> &allowed = ack.allowed;
        ADIFLog log(dir);
        const auto records = log.load_recent({}, std::nullopt, true);
        ASSERT_TRUE(log.read_errors().isEmpty()) << log.read_errors().join("; ").toStdString();
        QMap<QString, QStringList> found;
        for (const QSORecord &q : records)
            found[q.call] << q.rcvd;
        // A month move cut short is finished at the start: no QSO is in two
        // months, and no temporary file of an interrupted write stays.
        EXPECT_TRUE(QDir(dir).entryList({"*.tmp"}, QDir::Files | QDir::Hidden).isEmpty()) << "after run " << run;
        for (const QString &call : appended) {
            ASSERT_TRUE(found.contains(call)) << call.toStdString() << " lost after run " << run;
            EXPECT_EQ(found[call].size(), 1) << call.toStdString() << " is in the log "
                                             << found[call].size() << " times after run " << run << "\n"
                                             << root.diagnostics("app").join("\n").toStdString();
            bool ok = false;
            for (const QString &value : found[call])
                ok = ok || allowed[call].contains(value);
            EXPECT_TRUE(ok) << call.toStdString() << " holds " << found[call].join(",").toStdString()
                            << ", allowed " << allowed[call].join(",").toStdString();
        }
    }
    EXPECT_GE(ack.appended.size(), 12); // every run acknowledged at least one
    std::fprintf(stderr, "crash test: %d appends, %d edits acknowledged\n", int(ack.appended.size()), ack.edits);
}

// The same kill loop, and after each kill another program appends to both
// months before the log is opened again: a month move the kill cut short is
// ended without losing or doubling a QSO, or the QSO left in two months is
// named to the operator.
TEST(CrashSafety, KilledWhileMovingWhileAnotherProgramAppends)
{
    ravelk::test::ScratchRoot root;
    const QString dir = root.path("logdata");
    QDir().mkpath(dir);
    std::random_device device;
    const unsigned seed = device();
    std::mt19937 rng(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));

    Acknowledged ack;
    const QStringList &appended = ack.appended;
    const QMap<QString, QStringList> &allowed = ack.allowed;
    int reported = 0;
    for (int run = 0; run < 30; ++run) {
        const int next = (run + 1) * 100000;
        ASSERT_NO_FATAL_FAILURE(kill_worker_at_random(dir, next, rng, ack));
        // Another program appends to both months before this one starts.
        auto appender =
            ravelk::test::start_child("AdifLogChild.Appender", QStringLiteral("append:%1:%2:4").arg(dir).arg(next + 50000));
        ASSERT_TRUE(appender->waitForFinished(20000));
        ASSERT_EQ(appender->exitCode(), 0) << appender->readAllStandardOutput().toStdString();
        ack.take(*appender);

        ADIFLog log(dir);
        const auto records = log.load_recent({}, std::nullopt, true);
        ASSERT_TRUE(log.read_errors().isEmpty()) << log.read_errors().join("; ").toStdString();
        const QString notices = log.move_notices().join("\n");
        QMap<QString, QStringList> found;
        for (const QSORecord &q : records)
            found[q.call] << q.rcvd;
        for (const QString &call : appended) {
            ASSERT_TRUE(found.contains(call)) << call.toStdString() << " lost after run " << run;
            if (found[call].size() != 1) {
                // Only a QSO the operator is told about may be in two months.
                EXPECT_EQ(found[call].size(), 2) << call.toStdString();
                EXPECT_TRUE(notices.contains(call)) << call.toStdString() << " is in the log " << found[call].size()
                                                    << " times after run " << run << " and no notice names it\n"
                                                    << root.diagnostics("app").join("\n").toStdString();
                ++reported;
            }
            bool ok = false;
            for (const QString &value : found[call])
                ok = ok || allowed[call].contains(value);
            EXPECT_TRUE(ok) << call.toStdString() << " holds " << found[call].join(",").toStdString() << ", allowed "
                            << allowed[call].join(",").toStdString();
        }
        if (HasFailure())
            break;
    }
    std::fprintf(stderr, "crash test with another program: %d appends, %d QSOs named to the operator\n",
                 int(appended.size()), reported);
}
