/*
 * Checks that a second start in the same folder brings the running window forward instead of
 * opening another one. The folder's path is reduced to a key and hashed into a local socket name;
 * the client sends the line ACTIVATE to that socket and accepts nothing but OK as an answer. The
 * tests go from the name and the window position, through server and client against hand-made
 * partners, to real processes that also compete for the lock file. Client calls block, so they run
 * on a thread of their own while the test thread runs the event loop the server needs.
 */
#include "core/single_instance.h"
#include "support/test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QRegularExpression>
#include <QTimer>
#include <QMainWindow>
#include <QProcess>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <gtest/gtest.h>
#include <atomic>
#include <future>
#include <thread>

using namespace ravelk;
using namespace ravelk::single_instance;

namespace {

TEST(Endpoint, NameIsDerivedFromTheFolder)
{
    // The SHA-256 of the key's UTF-8 bytes, first 32 hexadecimal digits.
    EXPECT_EQ(endpoint_for_key(QStringLiteral("/srv/Radio/A")),
              QStringLiteral("ravelk-a1b353fecb0f359c9afde21f1f783fd5"));

    struct Case {
        const char *a, *b;
        bool windows;
        bool same;
    };
    // The flag selects the Windows rules, under which slashes and letter case are levelled out,
    // also for Ü and ü. The flag is passed in, so both sets of rules are tested on one platform.
    const Case cases[] = {
        {"C:\\Radio\\A", "c:/radio/a", true, true},
        {"C:\\Radio\\A", "C:\\Radio\\B", true, false},
        {"C:/Ünterordner", "c:\\ünterordner", true, true},
        // Elsewhere two folders that differ only in case are two installations.
        {"/srv/Radio/A", "/srv/radio/a", false, false},
        {"/srv/Radio/A", "/srv/Radio/B", false, false},
        {"/srv/Radio/A", "/srv/Radio/A", false, true},
    };
    for (const Case &c : cases) {
        const QString a = endpoint_for_key(root_key(QString::fromUtf8(c.a), c.windows));
        const QString b = endpoint_for_key(root_key(QString::fromUtf8(c.b), c.windows));
        EXPECT_EQ(a == b, c.same) << c.a << " / " << c.b;
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^ravelk-[0-9a-f]{32}$")).match(a).hasMatch());
    }
    // A fixed result guards the levelled key itself: comparing two names with each other would not
    // notice if both changed together.
    EXPECT_EQ(endpoint_for_key(root_key(QStringLiteral("C:\\Radio\\A"), true)),
              QStringLiteral("ravelk-e412a7822291ef16ac84b36bc4cbcbd9"));
}

TEST(Endpoint, SameFolderByAnyPathGetsTheSameName)
{
    QTemporaryDir dir;
    const QString a = QDir(dir.path()).filePath(QStringLiteral("Station"));
    const QString lower = QDir(dir.path()).filePath(QStringLiteral("station"));
    const QString link = QDir(dir.path()).filePath(QStringLiteral("link"));
    ASSERT_TRUE(QDir().mkpath(a));
    // This needs a file system that tells case apart; Station and station are two real folders
    // here.
    ASSERT_TRUE(QDir().mkpath(lower));
    ASSERT_TRUE(QFile::link(a, link));
    EXPECT_EQ(endpoint(a), endpoint(link));
    EXPECT_EQ(endpoint(a), endpoint(a + QStringLiteral("/")));
    EXPECT_EQ(endpoint(a), endpoint(a + QStringLiteral("/../Station/.")));
    EXPECT_NE(endpoint(a), endpoint(lower));
    // A relative path is made absolute first.
    const QString old = QDir::currentPath();
    // The current folder belongs to the whole process, so it is put back below for the tests that
    // follow.
    QDir::setCurrent(dir.path());
    EXPECT_EQ(endpoint(QStringLiteral("Station")), endpoint(a));
    QDir::setCurrent(old);
}

TEST(FramePosition, Cases)
{
    const QRect area(0, 0, 1920, 1040);
    struct Case {
        QRect frame;
        QPoint expected;
    };
    // A frame is moved just far enough to fit. One of width 800 at x 1500 goes to 1920 - 800 =
    // 1120, and one of height 600 at y 800 goes to 1040 - 600 = 440. A frame larger than the area
    // goes to its top left corner, and one that fits exactly at the edge stays.
    const Case cases[] = {
        {{100, 100, 800, 600}, {100, 100}},   {{1500, 100, 800, 600}, {1120, 100}},
        {{-400, -30, 800, 600}, {0, 0}},      {{100, 800, 800, 600}, {100, 440}},
        {{0, 0, 3000, 2000}, {0, 0}},         {{1120, 440, 800, 600}, {1120, 440}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(frame_position_within(c.frame, area), c.expected) << c.frame.x() << "," << c.frame.y();
}

// Runs request_activation on its own thread while this thread runs the
// server's event loop.
bool request_while_serving(const QString &root, qint64 *elapsed_ms = nullptr)
{
    // This flag is the one value both threads touch while the client runs; answer and elapsed are
    // plain variables, read here after the join.
    std::atomic<bool> done{false};
    bool answer = false;
    qint64 elapsed = 0;
    std::thread client([&] {
        QElapsedTimer timer;
        timer.start();
        answer = request_activation(root);
        elapsed = timer.elapsed();
        done = true;
    });
    // Waiting must process events, because the server under test lives in this thread and could
    // not answer a blocking client otherwise.
    test::wait_until([&] { return done.load(); }, 10000);
    client.join();
    if (elapsed_ms)
        *elapsed_ms = elapsed;
    return answer;
}

// Each test gets its own temporary folder and with it its own socket name, so servers of different
// tests do not meet.
class ActivationTest : public ::testing::Test {
protected:
    QString root() const { return dir.path(); }
    QTemporaryDir dir;
};

TEST_F(ActivationTest, MinimisedWindowHalfOffTheScreenIsBroughtForward)
{
    QMainWindow window;
    window.statusBar();
    const QRect area = window.screen()->availableGeometry();
    // With 600 pixels of width starting 200 before the right edge, about 400 lie outside the
    // screen.
    window.setGeometry(area.right() - 200, area.top() + 50, 600, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.showMinimized();
    // The window is the server's parent and deletes it, so there is no delete here.
    auto *server = new ActivationServer(root(), &window);
    ASSERT_TRUE(server->listening());
    EXPECT_EQ(server->parent(), &window);

    EXPECT_TRUE(request_while_serving(root()));
    EXPECT_FALSE(window.isMinimized());
    EXPECT_FALSE(window.isMaximized());
    EXPECT_TRUE(area.contains(window.frameGeometry())) << window.frameGeometry().x();
    EXPECT_EQ(window.statusBar()->currentMessage(),
              QStringLiteral("Ravelkはすでに起動しています。起動済みの画面を表示しました。"));

    // A maximised window comes back in its normal state too.
    window.showMaximized();
    EXPECT_TRUE(request_while_serving(root()));
    EXPECT_FALSE(window.isMaximized());
}

TEST_F(ActivationTest, OtherLinesGetNoAnswer)
{
    QMainWindow window;
    window.showMinimized();
    ActivationServer server(root(), &window);
    ASSERT_TRUE(server.listening());
    int activations = 0;
    QObject::connect(&server, &ActivationServer::activated, [&] { ++activations; });

    // The server compares the whole line exactly: lower case, a CR, a doubled word, an empty line
    // and 200 letters are each refused by closing the connection without a reply.
    for (const QByteArray &line : {QByteArray("HELLO\n"), QByteArray("activate\n"), QByteArray("ACTIVATE\r\n"),
                                  QByteArray("ACTIVATE ACTIVATE\n"), QByteArray("\n"),
                                  QByteArray(200, 'A') + "\n"}) {
        QLocalSocket client;
        client.connectToServer(endpoint(root()));
        ASSERT_TRUE(test::wait_until([&] { return client.state() == QLocalSocket::ConnectedState; }));
        client.write(line);
        client.flush();
        // The client does not disconnect by itself, so reaching this state shows that the server
        // closed the connection.
        EXPECT_TRUE(test::wait_until([&] { return client.state() == QLocalSocket::UnconnectedState; }))
            << line.constData();
        EXPECT_EQ(client.readAll(), QByteArray()) << line.constData();
    }
    EXPECT_EQ(activations, 0);
    EXPECT_TRUE(window.isMinimized());
}

TEST_F(ActivationTest, LineArrivingInPiecesIsAnswered)
{
    QMainWindow window;
    ActivationServer server(root(), &window);
    QLocalSocket client;
    client.connectToServer(endpoint(root()));
    ASSERT_TRUE(test::wait_until([&] { return client.state() == QLocalSocket::ConnectedState; }));
    client.write("ACTI");
    client.flush();
    // Half a line must neither be answered nor refused, so the connection is still open after this
    // wait.
    QTest::qWait(50);
    EXPECT_EQ(client.state(), QLocalSocket::ConnectedState) << "waits for a whole line";
    client.write("VATE\n");
    client.flush();
    // Three bytes are the length of the answer OK with its line end.
    EXPECT_TRUE(test::wait_until([&] { return client.bytesAvailable() >= 3; }));
    EXPECT_EQ(client.readAll(), QByteArray("OK\n"));
    EXPECT_TRUE(test::wait_until([&] { return client.state() == QLocalSocket::UnconnectedState; }));
}

TEST_F(ActivationTest, ClientRefusesAnythingButOk)
{
    qint64 elapsed = 0;
    // Nobody listening: false, quickly.
    EXPECT_FALSE(request_while_serving(root(), &elapsed));
    // The same limit holds for the slow partners below: a start of the program may not hang on a
    // silent or missing instance.
    EXPECT_LT(elapsed, 1700);

    struct Case {
        const char *what;
        QByteArray reply;
        int delay_ms;
        bool close;
        bool expected;
    };
    // A bar in the reply marks where it is cut into separate writes: O|K\n goes out as O and then
    // K\n. The exact line is required, so a CR or more text after it counts as a refusal. A delay
    // of 1400 ms is past what the client waits for, so even a correct OK is then too late.
    const Case cases[] = {
        {"OK", "OK\n", 0, false, true},
        {"OK in pieces", "O|K\n", 0, false, true},
        {"another line", "NO\n", 0, false, false},
        {"OK with more after it", "OK\nmore", 0, false, false},
        {"OK with CR", "OK\r\n", 0, false, false},
        {"OK without line end, then closed", "OK", 0, true, false},
        {"silence", "", 0, false, false},
        {"OK too late", "OK\n", 1400, false, false},
    };
    for (const Case &c : cases) {
        QLocalServer fake;
        const QString name = endpoint(root());
        // The rounds share one name, and a socket file left from the round before would make
        // listen fail.
        QLocalServer::removeServer(name);
        ASSERT_TRUE(fake.listen(name));
        QByteArray received;
        QObject::connect(&fake, &QLocalServer::newConnection, [&] {
            QLocalSocket *peer = fake.nextPendingConnection();
            QObject::connect(peer, &QLocalSocket::readyRead, [&, peer] {
                received += peer->readAll();
                if (!received.endsWith('\n'))
                    return;
                // With the peer as context the timer does not fire once that socket is gone, which
                // matters when the client gives up before the 1400 ms are over.
                QTimer::singleShot(c.delay_ms, peer, [&, peer] {
                    for (const QByteArray &piece : c.reply.split('|')) {
                        peer->write(piece);
                        peer->flush();
                        // The pause keeps the pieces apart on the wire, so the client has to join
                        // them itself.
                        QTest::qWait(20);
                    }
                    // Closing after an unfinished OK is a different case from staying silent: the
                    // client learns at once that no line end will come.
                    if (c.close)
                        peer->disconnectFromServer();
                });
            });
        });
        EXPECT_EQ(request_while_serving(root(), &elapsed), c.expected) << c.what;
        EXPECT_EQ(received, QByteArray("ACTIVATE\n")) << c.what;
        EXPECT_LT(elapsed, 1700) << c.what;
        fake.close();
    }
}

// Two processes: the small start-up stand-in in tests/programs.
class Peer {
public:
    explicit Peer(const QString &root, bool minimized = false)
    {
        QStringList args{root};
        if (minimized)
            args << QStringLiteral("--minimized");
        process.setProgram(QStringLiteral(RAVELK_ACTIVATION_PEER));
        process.setArguments(args);
        process.start();
    }
    // The peer is asked to quit first so that it can clean up its socket and lock; it is killed if
    // it has not ended within three seconds.
    ~Peer()
    {
        if (process.state() != QProcess::NotRunning) {
            process.write("quit\n");
            if (!process.waitForFinished(3000))
                process.kill();
            process.waitForFinished(3000);
        }
    }
    // Waits for a line starting with `prefix`; returns it (empty on time-out).
    QString wait_line(const QString &prefix, int timeout_ms = 5000)
    {
        // Lines are consumed as they arrive and kept in lines, but just the first match is
        // returned. A later call for the same prefix therefore sees new output and not an
        // ACTIVATED already reported, which the tests with repeated starts rely on.
        QString found;
        test::wait_until(
            [&] {
                process.waitForReadyRead(5);
                while (process.canReadLine()) {
                    const QString line = QString::fromUtf8(process.readLine()).trimmed();
                    lines << line;
                    if (found.isEmpty() && line.startsWith(prefix))
                        found = line;
                }
                // A process that has ended sends nothing more, so the wait ends early and the
                // result is empty.
                return !found.isEmpty() || process.state() == QProcess::NotRunning;
            },
            timeout_ms);
        return found;
    }
    // Collects the output not yet read as well, so lines is complete afterwards; -1 stands for a
    // crash. The tests use 0 for a start that found a running instance and 1 for a refused one.
    int finish()
    {
        process.waitForFinished(5000);
        lines << QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    QProcess process;
    QStringList lines;
};

TEST_F(ActivationTest, SecondStartBringsTheFirstForwardAndAnotherFolderRunsAlongside)
{
    const QString first_root = QDir(root()).filePath(QStringLiteral("Station"));
    // The same name in another case is another folder here.
    const QString other_root = QDir(root()).filePath(QStringLiteral("station"));
    ASSERT_TRUE(QDir().mkpath(first_root));
    ASSERT_TRUE(QDir().mkpath(other_root));

    Peer first(first_root, true);
    ASSERT_EQ(first.wait_line(QStringLiteral("READY")), QStringLiteral("READY"));

    // The second process ends with 0 because it was answered, and the first one, started
    // minimised, reports its window as normal.
    Peer second(first_root);
    EXPECT_EQ(second.finish(), 0);
    EXPECT_TRUE(second.lines.contains(QStringLiteral("ANSWERED")));
    const QString activated = first.wait_line(QStringLiteral("ACTIVATED"));
    EXPECT_EQ(activated,
              QStringLiteral("ACTIVATED normal Ravelkはすでに起動しています。起動済みの画面を表示しました。"));

    Peer other(other_root);
    EXPECT_EQ(other.wait_line(QStringLiteral("READY")), QStringLiteral("READY"));
    EXPECT_EQ(other.process.state(), QProcess::Running);

    // Each folder's second start reaches its own window only: the other
    // folder's server has not taken the first one's place.
    Peer first_again(first_root);
    EXPECT_EQ(first_again.finish(), 0);
    EXPECT_FALSE(first.wait_line(QStringLiteral("ACTIVATED")).isEmpty());
    // Nothing is expected here, so this wait runs for its full 300 ms; the shorter limit keeps the
    // test fast.
    EXPECT_TRUE(other.wait_line(QStringLiteral("ACTIVATED"), 300).isEmpty());

    Peer other_again(other_root);
    EXPECT_EQ(other_again.finish(), 0);
    EXPECT_FALSE(other.wait_line(QStringLiteral("ACTIVATED")).isEmpty());
    EXPECT_TRUE(first.wait_line(QStringLiteral("ACTIVATED"), 300).isEmpty());
}

TEST_F(ActivationTest, ServerLeftByACrashedRunIsReplaced)
{
    {
        Peer crashed(root());
        ASSERT_EQ(crashed.wait_line(QStringLiteral("READY")), QStringLiteral("READY"));
        // Killing leaves the process no chance to remove its socket or lock file, which is the
        // state a crash leaves behind.
        crashed.process.kill();
        crashed.process.waitForFinished(3000);
    }
    // The lock's owner is gone, so a new start takes it and listens again.
    Peer first(root());
    ASSERT_EQ(first.wait_line(QStringLiteral("READY")), QStringLiteral("READY"));
    Peer second(root());
    EXPECT_EQ(second.finish(), 0);
    EXPECT_FALSE(first.wait_line(QStringLiteral("ACTIVATED")).isEmpty());
}

TEST_F(ActivationTest, LockHeldWithoutAnAnsweringInstanceIsRefused)
{
    // Someone holds the lock but nobody listens (an update helper, say).
    QDir().mkpath(QDir(root()).filePath(QStringLiteral("var")));
    QLockFile lock(QDir(root()).filePath(QStringLiteral("var/ravelk.lock")));
    ASSERT_TRUE(lock.tryLock(0));
    // The peer can neither take the lock nor get an answer, so it must stop with 1 instead of
    // running a second time in the same folder.
    Peer second(root());
    EXPECT_EQ(second.finish(), 1);
    EXPECT_TRUE(second.lines.contains(QStringLiteral("REFUSED")));
}

} // namespace
