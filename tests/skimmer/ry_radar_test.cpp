// The spot radar's feeds against loopback telnet and HTTPS servers.
#include "core/cp932.h"
#include "core/error.h"
#include "loopback_servers.h"
#include "skimmer/ry_radar.h"
#include "support/test_support.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <memory>

using namespace ravelk;
using namespace ravelk::ry;
using ravelk::test::HttpsServer;
using ravelk::test::TelnetPeer;
using ravelk::test::TelnetServer;
using Clock = std::chrono::steady_clock;

namespace {

// Telnet command bytes. They are typed char so that adding them to a QByteArray appends one byte
// each.
constexpr char IAC = char(255), DO = char(253), DONT = char(254), WILL = char(251), WONT = char(252),
               SB = char(250), SE = char(240), ECHO_OPT = char(1);

// Builds one cluster line dated with the current UTC minute. The frequency comes before the call
// in the line, so arg() takes the two in the opposite order to the parameters. The whole thing
// ends in CR LF, as a cluster would send it.
QByteArray spot_line(const char *call, const char *khz)
{
    const QString hhmm = QDateTime::currentDateTimeUtc().toString("HHmm");
    return QStringLiteral("DX de JA1XYZ-#:  %1  %2  RTTY 22 dB 45 BPS CQ  %3Z\r\n")
        .arg(QString::fromLatin1(khz), QString::fromLatin1(call), hhmm)
        .toLatin1();
}

// Fills in only what a telnet source needs and leaves the rest at its defaults. The source counts
// as enabled unless a test switches it off.
FeedSource telnet(const QString &name, int port, QStringList commands = {})
{
    FeedSource s;
    s.name = name;
    s.host = QStringLiteral("127.0.0.1");
    s.port = port;
    s.commands = std::move(commands);
    return s;
}

// Short times for the tests. wait_scale shortens the actual sleeping: at 0.01 a dwell of 30 lasts
// 0.3 s. on_wait still gets the unscaled seconds, so tests can check the real schedule. login_wait
// is not scaled and is meant as it stands.
FeedTiming fast()
{
    FeedTiming t;
    t.connect = 2.0;
    t.fetch = 5.0;
    t.login_wait = 0.3;
    t.command_wait = 0.2;
    t.wait_scale = 0.01;
    return t;
}

// Collects the events of a running feed object until pred holds.
struct Collector {
    // Only a reference, so the feeds have to outlive the collector. take() removes events from the
    // queue, so whatever is taken elsewhere is missing here.
    RadarFeeds &feeds;
    std::vector<FeedEvent> events;
    // Takes up to 300 events a pass and hands pred everything collected so far, not just the new
    // ones. The loop tests its deadline at the end, so even a timeout of 0 makes one full pass;
    // the back-off test uses that to drain the queue after stop().
    bool until(const std::function<bool(const std::vector<FeedEvent> &)> &pred, double timeout = 10)
    {
        const auto end = Clock::now() + std::chrono::duration<double>(timeout);
        do {
            for (FeedEvent &e : feeds.take(300))
                events.push_back(std::move(e));
            if (pred(events))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (Clock::now() < end);
        return false;
    }
    // The states of one source in order of arrival, repeats included, so a test can check the
    // sequence as well as the latest state.
    std::vector<QString> states(const QString &name) const
    {
        std::vector<QString> out;
        for (const FeedEvent &e : events)
            if (e.kind == FeedEvent::Kind::Status && e.name == name)
                out.push_back(e.state);
        return out;
    }
    std::vector<Spot> spots(const QString &name) const
    {
        std::vector<Spot> out;
        for (const FeedEvent &e : events)
            if (e.kind == FeedEvent::Kind::Spot && e.name == name)
                out.push_back(e.spot);
        return out;
    }
    // Empty when the source has reported no error so far.
    QString first_error(const QString &name) const
    {
        for (const FeedEvent &e : events)
            if (e.kind == FeedEvent::Kind::Status && e.name == name && e.state == "error")
                return e.error;
        return {};
    }
};

// Gives the seconds stop() blocks. The tests bound it to show that stop() interrupts a wait
// instead of sitting it out.
double timed_stop(RadarFeeds &feeds)
{
    const auto start = Clock::now();
    feeds.stop();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

TEST(TelnetFilter, RefusesEveryOptionAcrossChunks)
{
    TelnetText filter;
    // feed() returns the readable text and the bytes to send back. DO is refused with WONT and
    // WILL with DONT. WONT and DONT get no answer, as they already say what the filter wants and
    // answering them could go on for ever.
    auto [text, reply] = filter.feed(QByteArray("hi") + IAC + DO + ECHO_OPT + IAC + WILL + ECHO_OPT + IAC + WONT
                                     + char(3) + IAC + DONT + char(5) + "!");
    EXPECT_EQ(text, "hi!");
    EXPECT_EQ(reply, QByteArray() + IAC + WONT + ECHO_OPT + IAC + DONT + ECHO_OPT);

    // A sub-negotiation split over two reads goes entirely; IAC IAC is 255.
    auto first = filter.feed(QByteArray("a") + IAC + SB + char(24) + "xterm" + IAC);
    auto second = filter.feed(QByteArray() + SE + "b" + IAC + IAC);
    // The doubled IAC stands for one byte of 255. That byte is not valid UTF-8, so it becomes
    // U+FFFD.
    EXPECT_EQ(first.first + second.first, QStringLiteral("ab\uFFFD"));
    EXPECT_TRUE(first.second.isEmpty() && second.second.isEmpty());
    // A command split right after IAC, and a UTF-8 character split in two.
    filter.feed(QByteArray() + IAC);
    // The DO completes the IAC left over from the previous call. E6 9D are the first two bytes of
    // a three-byte character, so they have to be held back until B1 arrives in the next call.
    auto third = filter.feed(QByteArray() + DO + char(31) + "\xE6\x9D");
    auto fourth = filter.feed("\xB1z");
    EXPECT_EQ(third.second, QByteArray() + IAC + WONT + char(31));
    EXPECT_EQ(third.first + fourth.first, QStringLiteral("東z"));
}

TEST(RadarSources, DefaultFileIsCopiedAndValid)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("config/ry_radar_sources.json");
    // Neither the file nor its folder exists yet; load_sources() makes both from the built-in
    // default and then reads the result like any other file.
    const FeedConfig config = load_sources(path);
    EXPECT_EQ(test::read_file(path), default_sources());
    EXPECT_EQ(config.rbn.size(), 5u);
    EXPECT_EQ(config.dwell, 60);
    int http = 0, telnet_clusters = 0;
    for (const FeedSource &c : config.clusters)
        (c.http ? http : telnet_clusters) += 1;
    EXPECT_EQ(http, 1);
    EXPECT_EQ(telnet_clusters, 2);
    for (const FeedSource &c : config.clusters) {
        if (c.http) {
            EXPECT_EQ(c.interval, 90);
        }
    }
}

// Errors about the file as a whole carry its name, while those about an entry carry its list and
// index, such as "rbn[0]: port". The boolean cases check that true does not pass for the number 1,
// nor 1 for true. Each text is compared in full, so a case cannot pass because of some other
// error.
TEST(RadarSources, RefusesInvalidContent)
{
    struct Case {
        const char *json;
        const char *error;
    } cases[] = {
        {R"({"schema": 2})", "src.json: schema"},
        {R"({"schema": true})", "src.json: schema"},
        {"not json", "src.json: JSON"},
        {R"({"schema": 1, "dwell": 5})", "dwell"},
        {R"({"schema": 1, "rbn": {}})", "rbn"},
        {R"({"schema": 1, "clusters": [{"host": "a", "port": 1}]})", "clusters[0]"},
        {R"({"schema": 1, "rbn": [{"name": "a", "host": "x.org", "port": 0}]})", "rbn[0]: port"},
        {R"({"schema": 1, "rbn": [{"name": "a", "host": "x.org", "port": true}]})", "rbn[0]: port"},
        {R"({"schema": 1, "rbn": [{"name": "a", "host": "-x.org", "port": 23}]})", "rbn[0]: host"},
        {R"({"schema": 1, "rbn": [{"name": "a", "host": "x.org; rm", "port": 23}]})", "rbn[0]: host"},
        {R"({"schema": 1, "rbn": [{"name": "a", "host": "x.org", "port": 23, "enabled": 1}]})", "rbn[0]: enabled"},
        {R"({"schema": 1, "rbn": [{"name": "a", "host": "x.org", "port": 23, "commands": ["a\r\nb"]}]})",
         "rbn[0]: commands"},
        {R"({"schema": 1, "clusters": [{"name": "j", "transport": "http", "url": "http://x.org/a"}]})",
         "clusters[0]: https"},
        {R"({"schema": 1, "clusters": [{"name": "j", "transport": "http", "url": "https://x.org/", "interval": 60}]})",
         "clusters[0]: interval"},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("src.json");
    for (const Case &c : cases) {
        test::write_file(path, c.json);
        try {
            load_sources(path);
            ADD_FAILURE() << "accepted " << c.json;
        } catch (const Error &e) {
            EXPECT_STREQ(e.what(), c.error) << c.json;
        }
    }
    // Each of the 21 entries would be valid alone, so only their number can be the reason for the
    // refusal.
    QByteArray many = R"({"schema": 1, "rbn": [)";
    for (int i = 0; i < 21; ++i)
        many += QByteArray(i ? "," : "") + R"({"name": "n", "host": "x.org", "port": 23})";
    test::write_file(path, many + "]}");
    EXPECT_THROW(load_sources(path), Error);
}

TEST(RadarSources, RetiredNodeIsReplacedOnce)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("src.json");
    // The two entries differ only in "enabled". The first is replaced and the second, switched off
    // by its owner, must be left as it is.
    const QByteArray old = R"({"schema": 1, "rbn": [
      {"name": "RBN / Cluster 7373", "host": "arcluster.reversebeacon.net", "port": 7373, "commands": ["set dx filt"], "enabled": true},
      {"name": "RBN / Cluster 7373", "host": "arcluster.reversebeacon.net", "port": 7373, "commands": ["set dx filt"], "enabled": false}
    ], "clusters": []})";
    test::write_file(path, old);
    const FeedConfig config = load_sources(path);
    EXPECT_EQ(config.rbn[0].name, "RBN / Official");
    EXPECT_EQ(config.rbn[0].port, 7000);
    EXPECT_EQ(config.rbn[1].port, 7373) << "an entry that differs in any key stays";
    // The backup holds the old file byte for byte, and no temporary file may be left beside it.
    EXPECT_EQ(test::read_file(path + ".pre-fix4.bak"), old);
    EXPECT_FALSE(QFile::exists(path + ".tmp"));
    const QByteArray rewritten = test::read_file(path);
    EXPECT_TRUE(rewritten.endsWith("\n"));
    EXPECT_TRUE(rewritten.contains("telnet.reversebeacon.net"));
    // The second load finds nothing to replace and so must not touch the file; the byte comparison
    // would show even a change of layout.
    load_sources(path);
    EXPECT_EQ(test::read_file(path), rewritten) << "nothing more to replace";
}

TEST(BoundedIo, OneAtATimeTimeOutStopAndLateResults)
{
    std::atomic<bool> stop{false};
    // A worker that the caller gave up on goes on by itself, past the end
    // of this test: what it reads is owned with it, not lent from here.
    struct Gate {
        std::atomic<bool> release{false};
        std::atomic<int> closed_late{0};
    };
    const auto gate = std::make_shared<Gate>();
    // Shorthand for the test's own use. The lambdas capture the shared pointer instead, because a
    // worker may still run when these references are gone.
    std::atomic<bool> &release = gate->release;
    std::atomic<int> &closed_late = gate->closed_late;
    // Stands for a call that cannot be interrupted, such as a name lookup: it looks at release but
    // never at stop.
    auto slow = [gate] {
        while (!gate->release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return 42;
    };
    auto start = Clock::now();
    EXPECT_THROW(
        {
            try {
                // The caller gives up after 0.2 s while the worker runs on. The last argument
                // receives the result if it turns up after that.
                bounded_io<int>("k", slow, stop, 0.2, [gate](int &) { ++gate->closed_late; });
            } catch (const FeedError &e) {
                EXPECT_STREQ(e.what(), "Connection timed out");
                // Thrown again so that EXPECT_THROW still sees the exception after its text has
                // been checked.
                throw;
            }
        },
        FeedError);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 1.0);
    try {
        // The worker of "k" is still busy, so a second call under that key is refused at once.
        // This keeps a source that retries from piling up hanging threads.
        bounded_io<int>("k", [] { return 1; }, stop, 1.0);
        ADD_FAILURE();
    } catch (const FeedError &e) {
        EXPECT_STREQ(e.what(), "Previous connection is still resolving");
    }
    // Lets the abandoned worker return its 42. Nobody waits for it any more, so it goes to the
    // late callback, exactly once.
    release = true;
    ASSERT_TRUE(test::wait_until([&] { return closed_late.load() == 1; }));
    // Tried repeatedly because the key may become free a moment after the late callback has run.
    ASSERT_TRUE(test::wait_until([&] {
        try {
            return bounded_io<int>("k", [] { return 7; }, stop, 1.0) == 7;
        } catch (const FeedError &) {
            return false;
        }
    }));
    // An exception in the worker reaches the caller with its own type, not wrapped in a FeedError.
    EXPECT_THROW(bounded_io<int>("e", []() -> int { throw std::runtime_error("boom"); }, stop, 1.0),
                 std::runtime_error);
    // With release off again the worker cannot finish, so the call can end early only because stop
    // is set. Its text differs from the one for a timeout.
    stop = true;
    release = false;
    try {
        bounded_io<int>("s", slow, stop, 5.0);
        ADD_FAILURE();
    } catch (const FeedError &e) {
        EXPECT_STREQ(e.what(), "Connection stopped");
    }
    // The worker of "s" is still looping; this lets its thread end. It holds the gate itself, so
    // it may outlast the test.
    release = true;
}

TEST(RadarFeedsTest, RefusesABadCallsign)
{
    // The constructor does not tidy up the call: lower case, an inner blank, a leading slash and a
    // double slash are all refused. The caller has to pass it trimmed and in capitals.
    for (const char *call : {"", "ja1abc", "JA1ABC//P", "JA1 ABC", "/JA1ABC"})
        EXPECT_THROW(RadarFeeds(FeedConfig{}, call), Error) << call;
    EXPECT_NO_THROW(RadarFeeds(FeedConfig{}, "JA1ABC/3"));
}

TEST(RadarFeedsTest, ClusterWithPromptOptionsAndCommands)
{
    std::atomic<bool> got_call{false};
    QByteArray received;
    // Guards received, which is written on the server's session thread and read by the test.
    std::mutex received_mutex;
    TelnetServer server([&](TelnetPeer &peer, int) {
        // The options come ahead of the prompt, so the client's refusals have to be the first
        // bytes back, before the call.
        peer.send(QByteArray() + IAC + DO + ECHO_OPT + IAC + WILL + ECHO_OPT);
        peer.send("Welcome\r\nPlease enter your call: ");
        QByteArray in = peer.receive(3, "JA1ABC\r\n");
        got_call = in.contains("JA1ABC\r\n");
        peer.send(spot_line("K1ABC", "14080.5"));
        // Bytes that are not UTF-8 and a "DX de" line that cannot be parsed. Both must be skipped
        // without a spot and without ending the connection, since the W1AW spot after them is
        // still expected.
        peer.send("garbage \xff\xfe\r\nDX de X: nonsense\r\n");
        peer.send(spot_line("W1AW", "7045")); // a partial line first ...
        in += peer.receive(2, "set dx filt\r\n");
        {
            std::lock_guard guard(received_mutex);
            received = in;
        }
        peer.receive(30);
    });
    FeedConfig config;
    config.clusters.push_back(telnet("DXC", server.port(), {"set dx filt"}));
    RadarFeeds feeds(config, "JA1ABC", fast());
    feeds.start();
    Collector c{feeds, {}};
    // The predicate ignores its argument and asks the collector, which already holds the newly
    // taken events by then.
    ASSERT_TRUE(c.until([&](auto &) { return c.spots("DXC").size() >= 2; }));
    const std::vector<Spot> spots = c.spots("DXC");
    EXPECT_EQ(spots[0].call, "K1ABC");
    // The line gives kHz: 14080.5 becomes 14080500 Hz.
    EXPECT_EQ(spots[0].hz, 14080500);
    EXPECT_EQ(spots[0].source, "DXC");
    EXPECT_EQ(spots[0].band(), 14.0);
    EXPECT_EQ(spots[1].band(), 7.0);
    // The line has no seconds, so a new spot is already 0 to 59 seconds old. 30 plus or minus 32
    // covers that with two seconds to spare on each side.
    EXPECT_NEAR(QDateTime::currentSecsSinceEpoch() - spots[0].stamp, 30, 32);
    EXPECT_TRUE(got_call.load());
    // The command follows the call only after command_wait, and the script stores its bytes later
    // still, so the spots may be here first.
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard guard(received_mutex);
        return received.contains("set dx filt\r\n");
    }));
    {
        std::lock_guard guard(received_mutex);
        EXPECT_TRUE(received.startsWith(QByteArray() + IAC + WONT + ECHO_OPT + IAC + DONT + ECHO_OPT));
        // The call goes out once: having answered the prompt, the client must not send it again
        // when login_wait runs out.
        EXPECT_EQ(received.count("JA1ABC\r\n"), 1);
    }
    const auto states = c.states("DXC");
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states[0], "connecting");
    EXPECT_EQ(states[1], "connected");
    EXPECT_EQ(states[2], "receiving");
    EXPECT_LT(timed_stop(feeds), 1.5) << "stop wakes the blocked receive";
}

TEST(RadarFeedsTest, NoPromptGetsTheCallAfterTheWait)
{
    // Stays at -1 until the call has arrived, so the wait below cannot mistake an early look for a
    // time of zero.
    std::atomic<double> after{-1};
    TelnetServer server([&](TelnetPeer &peer, int) {
        const auto start = Clock::now();
        if (peer.receive(3, "\r\n").contains("JA1ABC\r\n"))
            after = std::chrono::duration<double>(Clock::now() - start).count();
        peer.receive(30);
    });
    FeedConfig config;
    config.clusters.push_back(telnet("Quiet", server.port()));
    RadarFeeds feeds(config, "JA1ABC", fast());
    feeds.start();
    ASSERT_TRUE(test::wait_until([&] { return after.load() >= 0; }));
    // login_wait is 0.3 s, but the server starts its own clock, perhaps slightly after the
    // client's. The limit of 0.25 leaves room for that.
    EXPECT_GE(after.load(), 0.25);
    EXPECT_LT(after.load(), 1.5);
    EXPECT_LT(timed_stop(feeds), 1.5);
}

TEST(RadarFeedsTest, DroppedClusterBacksOffWithoutReset)
{
    // Every connection closes in the middle of a line.
    TelnetServer server([](TelnetPeer &peer, int) { peer.send("DX de K1AA: 7045.0 JA1"); });
    std::mutex mutex;
    std::vector<double> waits;
    FeedTiming timing = fast();
    // The first eight waits add up to 515 seconds, which this scale turns into about one second.
    timing.wait_scale = 0.002;
    // Called from the feed's thread, hence the lock. The vector and mutex are declared before the
    // feeds and so outlive them.
    timing.on_wait = [&](const QString &, double seconds) {
        std::lock_guard guard(mutex);
        waits.push_back(seconds);
    };
    FeedConfig config;
    config.clusters.push_back(telnet("Flaky", server.port()));
    RadarFeeds feeds(config, "JA1ABC", timing);
    feeds.start();
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard guard(mutex);
        return waits.size() >= 8;
    }, 15000));
    feeds.stop();
    std::lock_guard guard(mutex);
    // The wait doubles from 5 and stops at 120, where 160 would follow. Each connection succeeds
    // before it drops, yet that does not set the wait back to 5.
    EXPECT_EQ(std::vector<double>(waits.begin(), waits.begin() + 8),
              (std::vector<double>{5, 10, 20, 40, 80, 120, 120, 120}));
    Collector c{feeds, {}};
    c.until([](auto &) { return true; }, 0);
    EXPECT_EQ(c.first_error("Flaky"), "Server closed the connection");
    // The unfinished line at the end of each connection is thrown away, neither parsed as it is
    // nor joined to the next connection's text.
    EXPECT_TRUE(c.spots("Flaky").empty());
}

TEST(RadarFeedsTest, RbnRotationAcrossNodesAlsoWhenOneRefuses)
{
    TelnetServer a([](TelnetPeer &peer, int) {
        peer.send("login: ");
        peer.receive(0.5, "\r\n");
        peer.send(spot_line("JA2ABC", "21080"));
        peer.receive(5);
    });
    TelnetServer b([](TelnetPeer &peer, int) { peer.receive(5); });
    int refused_port;
    {
        // Takes a free port and gives it up again at the end of the block, so that connecting to
        // it is refused.
        TelnetServer gone([](TelnetPeer &, int) {});
        refused_port = gone.port();
    }
    FeedConfig config;
    config.dwell = 30; // 0.3 s at this scale
    config.rbn = {telnet("A", a.port()), telnet("Gone", refused_port), telnet("B", b.port())};
    // A node that is switched off takes no turn and is not counted, which is why count is 3 with
    // four entries.
    config.rbn.push_back(telnet("Off", b.port()));
    config.rbn.back().enabled = false;
    RadarFeeds feeds(config, "JA1ABC", fast());
    feeds.start();
    Collector c{feeds, {}};
    // Builds the list anew from all events on each call, so it can serve both as the condition and
    // for the final comparison.
    auto rotations = [&] {
        std::vector<std::pair<int, QString>> out;
        for (const FeedEvent &e : c.events)
            if (e.kind == FeedEvent::Kind::Rotation) {
                EXPECT_EQ(e.count, 3);
                out.emplace_back(e.position, e.name);
            }
        return out;
    };
    ASSERT_TRUE(c.until([&](auto &) { return rotations().size() >= 4; }));
    const auto r = rotations();
    EXPECT_EQ(r[0], std::pair(1, QString("A")));
    EXPECT_EQ(r[1], std::pair(2, QString("Gone")));
    EXPECT_EQ(r[2], std::pair(3, QString("B")));
    // The fourth turn wraps round to the first node. The refused node used up a turn like the
    // others and did not hold up the rotation.
    EXPECT_EQ(r[3], std::pair(1, QString("A")));
    EXPECT_FALSE(c.first_error("Gone").isEmpty());
    ASSERT_GE(c.spots("A").size(), 1u);
    EXPECT_EQ(c.spots("A")[0].band(), 21.0);
    const auto states = c.states("A");
    EXPECT_EQ(states.front(), "waiting");
    // Looks for a second "waiting" after the one at the start: A has gone back to waiting once its
    // turn was over.
    EXPECT_NE(std::find(states.begin() + 1, states.end(), "waiting"), states.end()) << "the turn ended";
    EXPECT_LT(timed_stop(feeds), 1.5);
}

TEST(RadarFeedsTest, FloodIsBoundedByTheQueue)
{
    TelnetServer server([](TelnetPeer &peer, int) {
        QByteArray lines;
        // Ten calls in turn, K0ABC to K9ABC, each sent 300 times. The queue has to drop spots by
        // number, whether or not they repeat.
        for (int i = 0; i < 3000; ++i)
            lines += spot_line(QStringLiteral("K%1ABC").arg(i % 10).toLatin1().constData(), "14080");
        peer.send(lines);
        peer.receive(30);
    });
    FeedConfig config;
    config.clusters.push_back(telnet("Flood", server.port()));
    RadarFeeds feeds(config, "JA1ABC", fast());
    feeds.start();
    // Nothing is taken before this point, so the queue can only fill up until it has to drop
    // something.
    ASSERT_TRUE(test::wait_until([&] { return feeds.dropped() > 0; }));
    // Asking for more than the queue can hold returns exactly its capacity, so it was full and had
    // not grown past its limit.
    EXPECT_EQ(feeds.take(5000).size(), RadarFeeds::QUEUE_CAPACITY);
    EXPECT_LT(timed_stop(feeds), 1.5);
}

TEST(RadarFeedsTest, StopIsBoundedInEveryState)
{
    // Connected to a server that never speaks, waiting in a back-off, and
    // inside a fetch that never answers.
    TelnetServer silent([](TelnetPeer &peer, int) { peer.receive(30); });
    TelnetServer closing([](TelnetPeer &, int) {});
    test::TestPki pki;
    ASSERT_TRUE(pki.make());
    HttpsServer https(pki.server_cert, pki.server_key);
    https.set_silent("/hang");
    FeedConfig config;
    config.clusters = {telnet("Silent", silent.port()), telnet("Closing", closing.port())};
    FeedSource hang;
    hang.name = "Hang";
    hang.http = true;
    hang.url = QStringLiteral("https://127.0.0.1:%1/hang").arg(https.port());
    config.clusters.push_back(hang);
    FeedTiming timing = fast();
    // The back-off now really lasts its 5 seconds and the fetch may take 30. Neither can end by
    // itself within the 1.5 seconds allowed, so stop() has to interrupt them.
    timing.wait_scale = 1.0; // long waits
    timing.fetch = 30;
    timing.extra_ca = {pki.ca};
    // Poll times are kept outside the object and outlive it. Without the reset, an earlier test's
    // polls could delay this one's first fetch.
    RadarFeeds::reset_poll_times_for_tests();
    RadarFeeds feeds(config, "JA1ABC", timing);
    feeds.start();
    Collector c{feeds, {}};
    // All three sources have to be in their blocking state at the same moment; otherwise stop()
    // would be timed against a source still on its way there.
    ASSERT_TRUE(c.until([&](auto &) {
        return !c.states("Silent").empty() && c.states("Silent").back() == "connected"
               && !c.first_error("Closing").isEmpty() && https.requests("/hang") == 1;
    }));
    EXPECT_LT(timed_stop(feeds), 1.5);
}

namespace {

// One spot as the HTTPS source gives it: times in Japan time, UTC plus nine hours, and a frequency
// in kHz with a thousands comma, so 7,045.5 has to become 7045500 Hz. The declared encoding is
// also the one the bytes are in. JA9ZZZ is the reporter and must not be taken for the spotted
// station.
QByteArray xml_body(const QString &call, const char *encoding = "UTF-8")
{
    const QString date = QDateTime::currentDateTimeUtc().addSecs(9 * 3600).toString("yyyy/MM/dd");
    const QString time = QDateTime::currentDateTimeUtc().addSecs(9 * 3600).toString("HH:mm:ss");
    const QString text = QStringLiteral(
                             "<?xml version=\"1.0\" encoding=\"%1\"?><List><Spot><Mode>RTTY</Mode><Freq>7,045.5</Freq>"
                             "<Date>%2</Date><Time>%3</Time><SpotStation><CallSign>%4</CallSign></SpotStation>"
                             "<ReportStation><CallSign>JA9ZZZ</CallSign></ReportStation><Message>東京 CQ</Message>"
                             "</Spot></List>")
                             .arg(QString::fromLatin1(encoding), date, time, call);
    return QString::fromLatin1(encoding) == "Shift_JIS" ? *cp932::encode(text) : text.toUtf8();
}

} // namespace

TEST(RadarFeedsTest, JClusterOverHttps)
{
    test::TestPki pki, other;
    ASSERT_TRUE(pki.make());
    ASSERT_TRUE(other.make("Someone Else"));
    HttpsServer https(pki.server_cert, pki.server_key);
    HttpsServer stranger(other.server_cert, other.server_key);
    QByteArray big = xml_body("JA1BIG");
    // Fills up to 2000001 bytes, one more than two million. Blanks after the root element are
    // legal XML, so the size is the only ground for refusing this body.
    big += QByteArray(2000001 - big.size(), ' ');
    https.set("/utf8", HttpsServer::response(200, xml_body("JA1UTF")));
    https.set("/sjis", HttpsServer::response(200, xml_body("JA1SJS", "Shift_JIS")));
    https.set("/big", HttpsServer::response(200, big));
    https.set("/entity", HttpsServer::response(200, "<!DOCTYPE List [<!ENTITY a 'b'>]><List>&a;</List>"));
    https.set("/busy", HttpsServer::response(503, "busy", {"Retry-After: 7200"}));
    // The target is plain HTTP on a port where no feed is expected; the redirect itself has to be
    // reported as the error.
    https.set("/moved", HttpsServer::response(302, "", {"Location: http://127.0.0.1:1/plain"}));
    stranger.set("/x", HttpsServer::response(200, xml_body("JA1BAD")));
    struct Expect {
        const char *name;
        QString url;
        const char *spot;   // call of the accepted spot, or null
        const char *error;  // part of the status text, or null
    } expected[] = {
        {"utf8", QStringLiteral("https://127.0.0.1:%1/utf8").arg(https.port()), "JA1UTF", nullptr},
        {"sjis", QStringLiteral("https://localhost:%1/sjis").arg(https.port()), "JA1SJS", nullptr},
        {"big", QStringLiteral("https://127.0.0.1:%1/big").arg(https.port()), nullptr, "XML > 2 MB"},
        {"entity", QStringLiteral("https://127.0.0.1:%1/entity").arg(https.port()), nullptr, "XML ENTITY"},
        {"busy", QStringLiteral("https://127.0.0.1:%1/busy").arg(https.port()), nullptr, "503"},
        {"moved", QStringLiteral("https://127.0.0.1:%1/moved").arg(https.port()), nullptr, "edirect"},
        {"stranger", QStringLiteral("https://127.0.0.1:%1/x").arg(stranger.port()), nullptr, "ertificate"},
    };
    FeedConfig config;
    for (const Expect &e : expected) {
        FeedSource s;
        s.name = e.name;
        s.http = true;
        s.url = e.url;
        config.clusters.push_back(s);
    }
    std::mutex mutex;
    std::map<QString, std::vector<double>> waits;
    FeedTiming timing = fast();
    // Even the shortest wait, 90 seconds, is longer than the test, so each source is polled once
    // and must give exactly one result.
    timing.wait_scale = 1.0; // one poll each
    // Only the first authority is trusted. The stranger's server has a certificate for the same
    // address, but from the other one, so the connection must fail.
    timing.extra_ca = {pki.ca};
    timing.on_wait = [&](const QString &name, double seconds) {
        std::lock_guard guard(mutex);
        waits[name].push_back(seconds);
    };
    RadarFeeds::reset_poll_times_for_tests();
    RadarFeeds feeds(config, "JA1ABC", timing);
    feeds.start();
    Collector c{feeds, {}};
    // Waits for a first status of any kind from every source, since some are meant to succeed and
    // others to fail.
    ASSERT_TRUE(c.until([&](auto &) {
        for (const Expect &e : expected)
            if (c.states(e.name).empty())
                return false;
        return true;
    }, 20));
    feeds.stop();
    for (const Expect &e : expected) {
        const auto spots = c.spots(e.name);
        if (e.spot) {
            ASSERT_EQ(spots.size(), 1u) << e.name;
            EXPECT_EQ(spots[0].call, e.spot);
            EXPECT_EQ(spots[0].hz, 7045500);
            EXPECT_EQ(spots[0].comment, "東京 CQ");
            EXPECT_EQ(spots[0].source, e.name);
            // These spots carry seconds, so the tolerance can be tighter than for the telnet
            // lines, which have only minutes.
            EXPECT_NEAR(QDateTime::currentSecsSinceEpoch() - spots[0].stamp, 0, 30);
            EXPECT_EQ(c.states(e.name).front(), "connected");
        } else {
            EXPECT_TRUE(spots.empty()) << e.name;
            EXPECT_EQ(c.states(e.name).front(), "error") << e.name;
            EXPECT_TRUE(c.first_error(e.name).contains(e.error)) << e.name << ": " << c.first_error(e.name).toStdString();
        }
    }
    std::lock_guard guard(mutex);
    // After a success the next poll is one interval away, 90 s. A failure doubles that to 180, and
    // the server's Retry-After of 7200 takes the place of the doubled value.
    EXPECT_EQ(waits["utf8"].at(0), 90);
    EXPECT_EQ(waits["big"].at(0), 180);
    EXPECT_EQ(waits["busy"].at(0), 7200) << "Retry-After defers the next poll";
    const QByteArray request = https.last_request("/utf8");
    EXPECT_TRUE(request.contains("User-Agent: RAVELK/1.27\r\n"));
    EXPECT_TRUE(request.contains("Accept: application/xml,text/xml\r\n"));
}

TEST(RadarFeedsTest, HttpsBackOffDoublesUpToAnHour)
{
    test::TestPki pki;
    ASSERT_TRUE(pki.make());
    HttpsServer https(pki.server_cert, pki.server_key);
    https.set("/fail", HttpsServer::response(500, "no"));
    auto source = [&](double interval) {
        FeedSource s;
        s.name = QStringLiteral("J%1").arg(interval);
        s.http = true;
        // The query gives the two sources different URLs while both ask for the same path and get
        // the same 500.
        s.url = QStringLiteral("https://127.0.0.1:%1/fail?i=%2").arg(https.port()).arg(interval);
        s.interval = interval;
        return s;
    };
    std::mutex mutex;
    std::map<QString, std::vector<double>> waits;
    FeedTiming timing = fast();
    // The six waits expected below add up to 9180 seconds, which take about 1.8 s at this scale.
    timing.wait_scale = 0.0002;
    timing.extra_ca = {pki.ca};
    timing.on_wait = [&](const QString &name, double seconds) {
        std::lock_guard guard(mutex);
        waits[name].push_back(seconds);
    };
    FeedConfig config;
    config.clusters = {source(90), source(7200)};
    RadarFeeds::reset_poll_times_for_tests();
    {
        // Lives in a block of its own so that the feeds are gone before the recorded waits are
        // compared.
        RadarFeeds feeds(config, "JA1ABC", timing);
        feeds.start();
        ASSERT_TRUE(test::wait_until([&] {
            std::lock_guard guard(mutex);
            return waits["J90"].size() >= 6 && waits["J7200"].size() >= 1;
        }, 20000));
    }
    std::lock_guard guard(mutex);
    // The first failure already doubles the interval of 90 to 180. After 2880 the next step would
    // be 5760, which the limit of an hour cuts to 3600.
    EXPECT_EQ(std::vector<double>(waits["J90"].begin(), waits["J90"].begin() + 6),
              (std::vector<double>{180, 360, 720, 1440, 2880, 3600}));
    // The limit also holds for an interval that is longer than an hour to begin with: 7200 doubled
    // would be 14400, and the wait is still 3600.
    EXPECT_EQ(waits["J7200"][0], 3600);
}
