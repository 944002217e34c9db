// The Z-Server link against a small Z-Server on the loopback interface:
// the outbox file, delivery in order with read-back, reconnects, peers that
// close, stall, greet with a login prompt or send garbage, and the outbox
// across failures and restarts.
#include "core/cp932.h"
#include "links/zserver_link.h"
#include "links/zserver_peer.h"
#include "logbook/adif.h"
#include "logbook/log_files.h"
#include "support/qso_builder.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>

namespace ravelk {
namespace {

using namespace zserver_link;
using test::wait_until;
using test::ZServerPeer;

// Shrinks the link's waits so a retry, an idle check or a failed read-back fits in one test. The
// peer answers only while the test thread spins its event loop, so a long blocking step in a test
// can use up the answer time and show up as a timeout.
ZServerLink::Timing fast()
{
    ZServerLink::Timing t;
    t.connect = 1.0;
    t.answer = 0.5;
    t.retry = 0.1;
    t.idle_check = 0.3;
    t.idle_wait = 0.02;
    t.off_wait = 0.02;
    t.readback = 0.02;
    t.readback_rounds = 4;
    return t;
}

// The minute sets QSOs of one test apart. The sent exchange ends up in field 3 of the serialised
// record and the received one in field 4, which the quoting checks below rely on.
QSORecord qso(const QString &call, int minute = 0, const QString &sent = "001", const QString &rcvd = "25A")
{
    return test::make_qso(call).sent(sent).rcvd(rcvd).at(test::utc_at(2026, 10, 23, 12, minute));
}

// Leaves out the time basis and the decimal sign, so the link has to fill in its defaults ("UTC"
// and "." in the outbox file). Tests change single keys of this object to get a variant.
Json settings(int port, bool enabled = true)
{
    return Json{{"enabled", enabled}, {"host", "127.0.0.1"}, {"port", port}, {"pc_name", "RAVELK"},
                {"operator", "JH1ABC"}, {"tx", 3}};
}

// A port that refuses connections (nothing listens on it).
int closed_port()
{
    // Port 0 lets the system pick a free port. The probe stops listening when it goes out of scope
    // on return, so a link can be configured for the port first and a ZServerPeer can take the
    // same number later.
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    return probe.serverPort();
}

// Reads the file anew on each call, so a check sees what a restart would find and not what the
// link holds in memory.
Json outbox(const QString &path)
{
    return Json::parse(test::read_file(path).toStdString());
}

QString state(const ZServerLink &link)
{
    return link.snapshot().state;
}

struct Fixture : ::testing::Test {
    // The folder is new for each test, but its "var" subfolder does not exist yet: the first save
    // has to create it.
    QTemporaryDir dir;
    QString path() const { return dir.filePath("var/zserver-outbox.json"); }
    // The fault hook is global and the one set below captures a local variable by reference.
    // Clearing it here, which also happens after a failed ASSERT, keeps a later test from calling
    // into a dead stack frame.
    void TearDown() override { log_files::set_fault_hook({}); }
};

using ZServerLinkTest = Fixture;

// Covers the whole life of an entry: refused connection, waiting in the file, delivery once a
// server appears, confirmation by read-back and removal.
TEST_F(ZServerLinkTest, OutboxWaitsForTheServerThenDrainsInOrder)
{
    const int port = closed_port();
    ZServerLink link(path(), fast());
    link.configure(settings(port));
    EXPECT_FALSE(QFileInfo::exists(path())) << "no file before the first QSO";
    // Waiting for the error first proves that the link has already met the refused connection when
    // the QSOs are added.
    ASSERT_TRUE(wait_until([&] { return state(link) == "zlink.error"; }));
    EXPECT_FALSE(link.snapshot().detail.isEmpty());

    const QStringList calls = {"JA1AA", "JA2BB", "JA3CC"};
    for (int i = 0; i < calls.size(); ++i)
        link.enqueue(qso(calls[i], i, "001", i == 1 ? QStringLiteral("東京") : QStringLiteral("25A")));

    // The file: one line, ", " and ": " separators, Japanese kept, no line end.
    const QByteArray bytes = test::read_file(path());
    // Compared as raw bytes because parsing would hide the separators, the key order and any
    // escaping of the Japanese text.
    EXPECT_TRUE(bytes.startsWith(R"({"schema": 1, "entries": [{"fields": ["ZLOGQSODATA:", ")")) << bytes.constData();
    EXPECT_FALSE(bytes.contains('\n'));
    EXPECT_TRUE(bytes.contains("\"東京\""));
    // Each entry carries the server it was logged for. That is how a later start can refuse
    // settings that point somewhere else.
    EXPECT_TRUE(bytes.contains(R"("target": {"host": "127.0.0.1", "port": )"
                               + QByteArray::number(port)
                               + R"(, "pc_name": "RAVELK", "operator": "JH1ABC", "tx": 3, "time_basis": "UTC", "decimal": "."}, "attempted": false})"));
    const Json file = outbox(path());
    ASSERT_EQ(file["entries"].size(), 3u);
    std::set<std::int64_t> bases;
    for (int i = 0; i < 3; ++i) {
        const Json &entry = file["entries"][i];
        EXPECT_EQ(entry["fields"][2], calls[i].toStdString());
        EXPECT_EQ(entry["attempted"], false);
        // An identifier such as 312345600 passes: its last two digits are 0, dividing by
        // 100,000,000 gives TX number 3, and its base is 3123456. The bases must differ because
        // the server may change the last two digits.
        const std::int64_t id = std::stoll(entry["fields"][24].get<std::string>());
        EXPECT_EQ(id % 100, 0);
        EXPECT_EQ(id / 100'000'000, 3) << "the TX number leads the identifier";
        bases.insert(id / 100);
    }
    EXPECT_EQ(bases.size(), 3u);

    // The server appears on the port the link has been retrying. Nothing tells the link about it,
    // so delivery has to start from its own retry.
    ZServerPeer peer(port);
    ASSERT_TRUE(wait_until([&] { return link.snapshot().confirmed == 3; }, 10000)) << state(link).toStdString();
    EXPECT_EQ(link.snapshot(), (ZServerLink::Snapshot{"zlink.connected", "", 0, 3}));
    ASSERT_EQ(peer.putqso.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(test::peer_split(peer.putqso[i])[2], calls[i]) << "delivered in order";
    EXPECT_EQ(peer.records.size(), 3u);
    // An emptied outbox stays as a file with an empty list; it is not deleted.
    EXPECT_EQ(test::read_file(path()), QByteArray(R"({"schema": 1, "entries": []})"));

    // Idle: the server is asked for its identifiers now and then.
    const int asked = peer.id_requests;
    // Two more requests are needed, since a single one could still belong to the delivery. The
    // PUTQSO count after it shows that idle checks send no record again.
    ASSERT_TRUE(wait_until([&] { return peer.id_requests >= asked + 2; }, 5000));
    EXPECT_EQ(peer.putqso.size(), 3);
    link.close();
}

TEST_F(ZServerLinkTest, OpeningLinesAndCp932Text)
{
    ZServerPeer peer;
    ZServerLink link(path(), fast());
    Json s = settings(peer.port());
    s["pc_name"] = "無線室";
    s["operator"] = "";
    link.configure(s);
    ASSERT_TRUE(wait_until([&] { return state(link) == "zlink.connected"; }));
    // More than three lines are fine here, because idle checks may already have added further
    // GETQSOIDS lines.
    ASSERT_GE(peer.lines.size(), 3);
    // Compared in CP932 bytes, as sent. The two announcements have to come before the first
    // request for identifiers.
    EXPECT_EQ(peer.lines[0], "#ZLOG# PCNAME " + *cp932::encode("無線室"));
    EXPECT_EQ(peer.lines[1], QByteArray("#ZLOG# OPERATOR ")) << "an empty operator ends in the blank";
    EXPECT_EQ(peer.lines[2], QByteArray("#ZLOG# GETQSOIDS"));

    // The sent exchange holds both the separator and quotes, so it must be wrapped in quotes with
    // the inner ones doubled: 東京~"1" becomes "東京~""1""". The received one needs no quoting and
    // must stay bare.
    link.enqueue(qso("JA1AA", 1, "東京~\"1\"", "大阪"));
    ASSERT_TRUE(wait_until([&] { return link.snapshot().confirmed == 1; }, 10000)) << state(link).toStdString();
    QByteArray sent;
    for (const QByteArray &line : peer.lines)
        if (line.startsWith("#ZLOG# PUTQSO "))
            sent = line;
    ASSERT_FALSE(sent.isEmpty());
    // Takes the raw line rather than the peer's putqso list, which was already decoded without the
    // strict check.
    const auto text = cp932::decode_strict(sent);
    ASSERT_TRUE(text.has_value()) << "the line is CP932";
    EXPECT_TRUE(text->contains(QStringLiteral("~\"東京~\"\"1\"\"\"~大阪~"))) << text->toStdString();
    // The prefix "#ZLOG# PUTQSO " is 14 characters long; what follows is the record with its 31
    // fields, numbered 0 to 30.
    const QStringList fields = test::peer_split(text->mid(14));
    EXPECT_EQ(fields.size(), 31);
    EXPECT_EQ(fields[3], QStringLiteral("東京~\"1\""));
    EXPECT_EQ(fields[27], QStringLiteral("無線室"));
    link.close();
}

// After a lost connection the link can't know whether the server kept the record. It has to look
// for the identifier on the server before it decides to send again.
TEST_F(ZServerLinkTest, PeerClosingAfterPutQsoNeitherLosesNorDoublesIt)
{
    struct Case {
        const char *label;
        bool stored;       // the server kept the record before it closed
        int putqso_sent;   // PUTQSO lines the server sees in all
    };
    const Case cases[] = {
        {"record kept: confirmed on reconnect without a second PUTQSO", true, 1},
        {"record lost: sent again on reconnect", false, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The cases share one path, and a new link loads whatever the file holds, so leftovers of
        // the previous case must go.
        QFile::remove(path());
        ZServerPeer peer;
        // The peer closes when its PUTQSO count equals 1. A second PUTQSO brings the count to 2,
        // so the setting can stay in place without cutting the retry.
        peer.behaviour.close_after_putqso = 1;
        peer.behaviour.store = c.stored;
        ZServerLink link(path(), fast());
        link.configure(settings(peer.port()));
        link.enqueue(qso("JA1AA"));
        // The peer sees the PUTQSO before the link notices the closed connection, so both
        // conditions are needed before the entry is examined.
        ASSERT_TRUE(wait_until([&] { return peer.putqso.size() == 1 && state(link) != "zlink.connected"; }));
        // The outbox kept it, marked as possibly sent.
        ASSERT_EQ(link.entries().size(), 1u);
        EXPECT_TRUE(link.entries()[0].attempted);
        EXPECT_EQ(outbox(path())["entries"][0]["attempted"], true);
        // No event loop runs between the wait above and this line, so the peer can't take a resent
        // record while it still drops them.
        peer.behaviour.store = true;
        ASSERT_TRUE(wait_until([&] { return link.snapshot().confirmed == 1; }, 10000)) << state(link).toStdString();
        EXPECT_EQ(peer.putqso.size(), c.putqso_sent);
        EXPECT_EQ(peer.records.size(), 1u);
        EXPECT_GE(peer.connections, 2);
        EXPECT_EQ(link.snapshot().entries, 0);
        link.close();
    }
}

TEST_F(ZServerLinkTest, MisbehavingPeerHoldsTheEntryAndShowsWhy)
{
    using B = ZServerPeer::Behaviour;
    // Starts from a well-behaved peer and changes one thing. The edits capture nothing, so they
    // convert to a plain function pointer.
    auto bad = [](void (*edit)(B &)) {
        B b;
        edit(b);
        return b;
    };
    struct Case {
        const char *label;
        B bad;
        const char *state;
        const char *detail;
        // False where the trouble comes while the link reads the greeting or the identifier list,
        // before any PUTQSO. True for the two read-back cases, where the record has already been
        // sent.
        bool attempted;    // the entry may have reached the server
        // A record that never shows up may be sent several times before the peer behaves,
        // depending on timing, so that case has no fixed count.
        int putqso_after;  // PUTQSO lines in all once the peer behaves (-1: not checked)
    };
    const Case cases[] = {
        {"never answers", bad([](B &b) { b.answer = false; }), "zlink.error", "Z-Server response timeout", false, 1},
        {"login prompt", bad([](B &b) { b.greeting = "Login: "; }), "zlink.normal_tcp", "", false, 1},
        {"password prompt after a line", bad([](B &b) { b.greeting = "Welcome\r\nPassword:"; }), "zlink.normal_tcp", "", false, 1},
        {"identifier that is no number", bad([](B &b) { b.ids_line_extra = " 12x"; }), "zlink.protocol", "", false, 1},
        {"a flood without line ends", bad([](B &b) { b.flood = 70'000; }), "zlink.protocol", "", false, 1},
        {"read-back shows another callsign", bad([](B &b) { b.readback_call = "JA9XX"; }), "zlink.id_collision", "", true, 1},
        {"record never shows up", bad([](B &b) { b.store = false; }), "zlink.unconfirmed", "", true, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        QFile::remove(path());
        ZServerPeer peer;
        peer.behaviour = c.bad;
        ZServerLink link(path(), fast());
        link.configure(settings(peer.port()));
        link.enqueue(qso("JA1AA"));
        ASSERT_TRUE(wait_until([&] { return state(link) == c.state; }, 10000)) << state(link).toStdString();
        EXPECT_EQ(link.snapshot().detail, QString::fromLatin1(c.detail));
        ASSERT_EQ(link.snapshot().entries, 1);
        EXPECT_EQ(outbox(path())["entries"].size(), 1u);
        EXPECT_EQ(link.entries()[0].attempted, c.attempted);
        // It keeps trying; once the peer behaves the entry is delivered once.
        peer.behaviour = {};
        // Ends the connection that still runs under the bad behaviour. A greeting, for one, is
        // sent at connect, so only a new connection starts without it.
        peer.drop_clients();
        ASSERT_TRUE(wait_until([&] { return link.snapshot().confirmed == 1; }, 10000)) << state(link).toStdString();
        if (c.putqso_after >= 0) {
            EXPECT_EQ(peer.putqso.size(), c.putqso_after);
        }
        // The peer files records under their identifiers, so one record here also means that a
        // repeated PUTQSO left no second copy under another identifier.
        EXPECT_EQ(peer.records.size(), 1u);
        EXPECT_EQ(outbox(path())["entries"].size(), 0u);
        link.close();
    }
}

TEST_F(ZServerLinkTest, OtherTrafficAndRenumberedIdentifiersAreRead)
{
    ZServerPeer peer;
    // The first line looks like a command but belongs to another client. The second is not valid
    // CP932: 0x81 opens a two-byte character and 0x20 can't complete it. Neither may upset the
    // reading of the answer.
    peer.behaviour.before_answer = "#ZLOG# PUTQSO other client's record\r\nnoise \x81\x20\xff\r\n";
    peer.behaviour.between_ids = "#ZLOG# FREQ 7045 from another client\r\n";
    // A record sent as 312345600 is listed as 312345607. The link must compare identifiers without
    // their last two digits, where both give 3123456.
    peer.behaviour.id_suffix = 7;  // the server's last two digits differ
    peer.behaviour.ids_line_extra = "\t ";
    // With three records already there and three identifiers to a line, the link's first record
    // pushes the list onto a second QSOIDS line, with the foreign FREQ line in between.
    peer.records[100'000'000] = "ZLOGQSODATA:~1~X";
    peer.records[200'000'000] = "ZLOGQSODATA:~1~Y";
    peer.records[300'000'000] = "ZLOGQSODATA:~1~Z";
    ZServerLink link(path(), fast());
    link.configure(settings(peer.port()));
    // An exchange that reads like a login prompt is record text, not a prompt.
    for (int i = 0; i < 4; ++i)
        link.enqueue(qso(QStringLiteral("JA%1AA").arg(i + 1), i, "001", i == 2 ? "Login:" : "25A"));
    ASSERT_TRUE(wait_until([&] { return link.snapshot().confirmed == 4; }, 10000)) << state(link).toStdString();
    EXPECT_EQ(peer.putqso.size(), 4);
    EXPECT_EQ(peer.records.size(), 7u);
    for (const auto &item : peer.records)
        if (item.first >= 300'000'100) {
            // The preset records lie below 300,000,100, so the condition picks out the four the
            // link sent; those must end in the server's 07.
            EXPECT_EQ(item.first % 100, 7);
        }
    link.close();
}

TEST_F(ZServerLinkTest, IdentifierTakenOnTheServerIsDrawnAgain)
{
    const int port = closed_port();
    ZServerLink link(path(), fast());
    link.configure(settings(port));
    link.enqueue(qso("JA1AA"));
    // Nothing listens yet, so the entry is still unsent and its first identifier can be read and
    // then occupied on the server.
    const QString first_id = link.entries()[0].fields[ID_FIELD];
    ZServerPeer peer(port);
    const QString other = "ZLOGQSODATA:~46318.5~JA9ZZ~1~1~599~599~1~4~2~3";
    // With a first identifier of 312345600 the server holds 312345603. The entry was never
    // attempted, so a match on the base can't be its own record and must not count as a
    // confirmation.
    peer.records[first_id.toLongLong() + 3] = other;  // another QSO under the same base
    ASSERT_TRUE(wait_until([&] { return link.snapshot().confirmed == 1; }, 10000)) << state(link).toStdString();
    ASSERT_EQ(peer.putqso.size(), 1);
    const QStringList sent = test::peer_split(peer.putqso[0]);
    EXPECT_NE(sent[ID_FIELD], first_id);
    // A new identifier with the same base would still clash, so the bases are compared as well.
    EXPECT_NE(sent[ID_FIELD].toLongLong() / 100, first_id.toLongLong() / 100);
    EXPECT_EQ(sent[2], "JA1AA");
    EXPECT_EQ(peer.records[first_id.toLongLong() + 3], other) << "the other QSO is untouched";
    link.close();
}

TEST_F(ZServerLinkTest, SettingsWhileEntriesWait)
{
    const int port = closed_port();
    ZServerLink link(path(), fast());
    link.enqueue(qso("JA0OFF"));
    EXPECT_FALSE(QFileInfo::exists(path())) << "a QSO logged while the link is off is not kept";
    link.configure(settings(port));
    link.enqueue(qso("JA1AA"));

    struct Case {
        const char *label;
        Json changes;
        const char *key;  // empty: accepted
    };
    // Waiting entries tie the link to their host, port, TX number and time basis. The operator is
    // compared after trimming and upper-casing, so " jh1abc " is no change. Port 0 also differs
    // from the waiting port but reports bad options, so validity is judged first.
    const Case cases[] = {
        {"another port", {{"port", port + 1}}, "zlink.pending_settings"},
        {"another host", {{"host", "127.0.0.2"}}, "zlink.pending_settings"},
        {"another TX number", {{"tx", 4}}, "zlink.pending_settings"},
        {"another time basis", {{"time_basis", "JST"}}, "zlink.pending_settings"},
        {"operator written in lower case", {{"operator", " jh1abc "}}, ""},
        {"link turned off", {{"enabled", false}}, ""},
        {"bad settings", {{"port", 0}}, "zlink.bad_options"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Json s = settings(port);
        for (auto it = c.changes.begin(); it != c.changes.end(); ++it)
            s[it.key()] = *it;
        if (*c.key == 0) {
            // Accepted settings are checked without being taken, so each case starts from the same
            // configuration.
            EXPECT_NO_THROW(link.check_options(s));
        } else {
            // Caught by hand because the key has to be looked at, which EXPECT_THROW does not
            // allow.
            try {
                link.configure(s);
                ADD_FAILURE() << "accepted";
            } catch (const LinkError &e) {
                EXPECT_EQ(e.key(), QString::fromLatin1(c.key));
            }
            EXPECT_EQ(link.options()["port"], port) << "the settings were not taken";
        }
    }
    // Off: the entry waits in the file and nothing more enters.
    link.configure(settings(port, false));
    ASSERT_TRUE(wait_until([&] { return state(link) == "zlink.disabled"; }));
    link.enqueue(qso("JA0OFF"));
    EXPECT_EQ(outbox(path())["entries"].size(), 1u);
    ZServerPeer peer(port);
    // Spins the event loop for several retry periods, so a connection attempt would be accepted
    // and counted.
    QTest::qWait(300);
    EXPECT_EQ(peer.connections, 0) << "no connection while off";
    link.configure(settings(port));
    ASSERT_TRUE(wait_until([&] { return link.snapshot().confirmed == 1; }, 10000)) << state(link).toStdString();
    EXPECT_EQ(test::peer_split(peer.putqso.value(0))[2], "JA1AA");
    link.close();
}

TEST_F(ZServerLinkTest, TurningOffEndsTheConnectionAndOnOpensANewOne)
{
    ZServerPeer peer;
    ZServerLink link(path(), fast());
    link.configure(settings(peer.port()));
    ASSERT_TRUE(wait_until([&] { return state(link) == "zlink.connected" && peer.open_clients() == 1; }));
    link.configure(settings(peer.port(), false));
    // Checked without waiting: the state must already be right when configure returns. The peer
    // learns of the closed connection through its event loop, so that check needs a wait.
    EXPECT_EQ(state(link), "zlink.disabled");
    ASSERT_TRUE(wait_until([&] { return peer.open_clients() == 0; }));
    QTest::qWait(100);
    EXPECT_EQ(peer.connections, 1);
    link.configure(settings(peer.port()));
    ASSERT_TRUE(wait_until([&] { return state(link) == "zlink.connected" && peer.open_clients() == 1; }));
    EXPECT_EQ(peer.connections, 2);
    // A new client name is a new connection that announces it.
    Json renamed = settings(peer.port());
    renamed["pc_name"] = "SHACK2";
    link.configure(renamed);
    ASSERT_TRUE(wait_until([&] { return peer.connections == 3 && state(link) == "zlink.connected"; }));
    // The peer keeps its lines across connections, so this finds the new name wherever it was
    // announced.
    EXPECT_TRUE(peer.lines.contains("#ZLOG# PCNAME SHACK2"));
    link.close();
    ASSERT_TRUE(wait_until([&] { return peer.open_clients() == 0; }));
}

TEST_F(ZServerLinkTest, OutboxOutlivesTheProgram)
{
    const int port = closed_port();
    {
        ZServerLink link(path(), fast());
        link.configure(settings(port));
        link.enqueue(qso("JA1AA", 1));
        link.enqueue(qso("JA2BB", 2));
        link.close();
    }
    ZServerPeer peer(port);
    ZServerLink again(path(), fast());
    // The entries are loaded by the constructor, before any settings are known.
    EXPECT_EQ(again.snapshot().entries, 2);
    EXPECT_FALSE(again.load_error().has_value());
    EXPECT_THROW(again.configure(settings(port + 1)), LinkError) << "the entries' server comes first";
    again.configure(settings(port));
    ASSERT_TRUE(wait_until([&] { return again.snapshot().confirmed == 2; }, 10000)) << state(again).toStdString();
    ASSERT_EQ(peer.putqso.size(), 2);
    EXPECT_EQ(test::peer_split(peer.putqso[0])[2], "JA1AA");
    EXPECT_EQ(test::peer_split(peer.putqso[1])[2], "JA2BB");
    again.close();
}

TEST_F(ZServerLinkTest, UnreadableOutboxIsKeptAsItIs)
{
    // A valid entry, then variants that break it.
    ZServerLink maker(path(), fast());
    // The maker writes a genuine file to start from. Its port refuses connections, so the entry
    // can't be delivered and removed before the file is read.
    maker.configure(settings(closed_port(), true));
    maker.enqueue(qso("JA1AA"));
    maker.close();
    const std::string good = test::read_file(path()).toStdString();
    const Json valid = Json::parse(good);
    // Edits a fresh copy each time, so each variant breaks in one place.
    auto with = [&](const std::function<void(Json &)> &edit) {
        Json j = valid;
        edit(j);
        return QByteArray::fromStdString(j.dump());
    };
    struct Case {
        const char *label;
        QByteArray bytes;
    };
    // One bad value is enough to reject the whole file, even when the rest is sound. 1234567801 is
    // below the limit but leaves 1 when divided by 100; erasing index 30 leaves 30 of the 31
    // fields.
    const Case cases[] = {
        {"identifier with remainder 1", with([](Json &j) { j["entries"][0]["fields"][24] = "1234567801"; })},
        {"identifier too large", with([](Json &j) { j["entries"][0]["fields"][24] = "1600000000"; })},
        {"thirty fields", with([](Json &j) { j["entries"][0]["fields"].erase(30); })},
        {"a field that is a number", with([](Json &j) { j["entries"][0]["fields"][5] = 599; })},
        {"field 8 not 4", with([](Json &j) { j["entries"][0]["fields"][8] = "5"; })},
        {"band index 16", with([](Json &j) { j["entries"][0]["fields"][9] = "16"; })},
        {"date not a number", with([](Json &j) { j["entries"][0]["fields"][1] = "today"; })},
        {"attempted as text", with([](Json &j) { j["entries"][0]["attempted"] = "yes"; })},
        {"target with a bad port", with([](Json &j) { j["entries"][0]["target"]["port"] = 0; })},
        {"record over 255 bytes", with([](Json &j) { j["entries"][0]["fields"][4] = std::string(250, 'A'); })},
        {"schema 2", with([](Json &j) { j["schema"] = 2; })},
        {"entries not a list", with([](Json &j) { j["entries"] = Json::object(); })},
        {"byte-order mark", "\xEF\xBB\xBF" + QByteArray::fromStdString(good)},
        {"not JSON", "{\"schema\": 1, \"entries\": ["},
        {"not UTF-8", "{\"schema\": 1, \"entries\": [\"\xff\"]}"},
    };
    // One working server for the whole loop: a link that started despite its unreadable file would
    // be seen in the connection count at the end.
    ZServerPeer peer;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        test::write_file(path(), c.bytes);
        ZServerLink link(path(), fast());
        ASSERT_TRUE(link.load_error().has_value());
        // Taken once, so state, detail and count come from the same moment.
        const auto snap = link.snapshot();
        EXPECT_EQ(snap.state, "zlink.storage");
        EXPECT_EQ(snap.detail, *link.load_error());
        EXPECT_EQ(snap.entries, 0);
        // Valid settings are accepted without an exception but do not lift the storage error, and
        // enqueue still refuses.
        link.configure(settings(peer.port()));
        try {
            link.enqueue(qso("JA2BB"));
            ADD_FAILURE() << "taken";
        } catch (const LinkError &e) {
            EXPECT_EQ(e.key(), "zlink.storage");
            EXPECT_EQ(e.detail(), *link.load_error());
        }
        QTest::qWait(50);
        EXPECT_EQ(state(link), "zlink.storage");
        EXPECT_EQ(test::read_file(path()), c.bytes) << "the file is left for the user";
        link.close();
    }
    EXPECT_EQ(peer.connections, 0) << "the worker never started";
}

TEST_F(ZServerLinkTest, FailedSavesLoseNothing)
{
    // Atomic because saves, and with them the hook, run on the test's thread in enqueue and on the
    // link's own during delivery.
    std::atomic<bool> fail{false};
    log_files::set_fault_hook([&](std::string_view operation, const QString &file) {
        // Failing at the rename means the new content has been written elsewhere but has not
        // replaced the outbox. This is the step that decides whether the old file survives.
        if (fail && operation == "rename" && file.contains("zserver-outbox"))
            throw IoError(QStringLiteral("disk full"), file);
    });
    const int port = closed_port();
    ZServerLink link(path(), fast());
    link.configure(settings(port));
    link.enqueue(qso("JA1AA", 1));
    const QByteArray before = test::read_file(path());

    // Enqueue: the QSO is refused whole and the file stays as it was.
    fail = true;
    EXPECT_THROW(link.enqueue(qso("JA2BB", 2)), IoError);
    EXPECT_EQ(link.snapshot().entries, 1);
    EXPECT_EQ(test::read_file(path()), before);
    QDir folder(QFileInfo(path()).absolutePath());
    EXPECT_EQ(folder.entryList(QDir::Files), QStringList{"zserver-outbox.json"}) << "no temporary file left";

    // Delivery: the entry cannot be marked before the send, so nothing is sent.
    ZServerPeer peer(port);
    // The error state alone could stem from the refused port before the peer existed; a counted
    // connection shows that the link got through and then stopped at the save.
    ASSERT_TRUE(wait_until([&] { return state(link) == "zlink.error" && peer.connections > 0; }, 10000));
    EXPECT_EQ(peer.putqso.size(), 0);
    EXPECT_EQ(link.snapshot().entries, 1);
    fail = false;
    ASSERT_TRUE(wait_until([&] { return link.snapshot().confirmed == 1; }, 10000)) << state(link).toStdString();
    EXPECT_EQ(peer.putqso.size(), 1);

    // Confirmation: removing the entry fails, it stays and is confirmed by
    // read-back later, not sent again.
    link.enqueue(qso("JA3CC", 3));
    // The peer has one PUTQSO already, so the next makes two and ends the connection. It stores
    // the record before closing, so the reconnected link finds it there.
    peer.behaviour.close_after_putqso = 2;  // hold the confirmation back
    ASSERT_TRUE(wait_until([&] { return peer.putqso.size() == 2; }));
    // Set only after the PUTQSO has arrived: marking the entry as attempted had to succeed first.
    // What fails now is the save that removes it.
    fail = true;
    peer.behaviour.close_after_putqso = 0;
    ASSERT_TRUE(wait_until([&] { return state(link) == "zlink.error" && link.snapshot().detail.contains("disk full"); },
                           10000)) << state(link).toStdString();
    EXPECT_EQ(link.snapshot().entries, 1);
    fail = false;
    ASSERT_TRUE(wait_until([&] { return link.snapshot().confirmed == 2; }, 10000)) << state(link).toStdString();
    EXPECT_EQ(peer.putqso.size(), 2);
    EXPECT_EQ(peer.records.size(), 2u);
    EXPECT_EQ(outbox(path())["entries"].size(), 0u);
    link.close();
}

TEST_F(ZServerLinkTest, RecordsOutOfBoundsNeverEnterTheOutbox)
{
    ZServerLink link(path(), fast());
    link.configure(settings(closed_port()));
    struct Case {
        const char *label;
        QSORecord qso;
        const char *key;
    };
    QSORecord no_band = qso("JA1AA");
    no_band.freq_hz.reset();
    // The limit counts CP932 bytes, not characters: 120 Japanese characters take 240 bytes, and
    // the other fields push the record past 255.
    const Case cases[] = {
        {"record over 255 bytes", qso("JA1AA", 0, QString(240, u'1')), "zlink.too_long"},
        {"Japanese over 255 bytes", qso("JA1AA", 0, QString(120, QChar(0x6771))), "zlink.too_long"},
        {"no band", no_band, "zlink.bad_qso"},
        {"character outside CP932", qso("JA1AA", 0, QString::fromUtf8("😀")), "zlink.bad_qso"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        try {
            link.enqueue(c.qso);
            ADD_FAILURE() << "taken";
        } catch (const LinkError &e) {
            EXPECT_EQ(e.key(), QString::fromLatin1(c.key));
        }
        EXPECT_EQ(link.snapshot().entries, 0);
        // A refused first QSO must not leave even an empty outbox behind.
        EXPECT_FALSE(QFileInfo::exists(path()));
    }
    link.close();
}

TEST_F(ZServerLinkTest, CloseDuringReadBackReturnsSoon)
{
    ZServerPeer peer;
    peer.behaviour.store = false;  // the read-back never finds it
    auto timing = fast();
    // Eight rounds of 0.5 s would take about 4 s if waited out, so the 900 ms limit below holds
    // only if close interrupts the read-back.
    timing.readback = 0.5;
    timing.readback_rounds = 8;
    ZServerLink link(path(), timing);
    link.configure(settings(peer.port()));
    link.enqueue(qso("JA1AA"));
    ASSERT_TRUE(wait_until([&] { return peer.putqso.size() == 1; }));
    // Gives the link time to move from sending into the read-back wait, the state that close has
    // to break off.
    QTest::qWait(100);
    QElapsedTimer clock;
    clock.start();
    link.close();
    EXPECT_LT(clock.elapsed(), 900);
    // The mark must survive the close, so that the next start looks for the record on the server
    // before sending it again.
    EXPECT_EQ(outbox(path())["entries"][0]["attempted"], true);
    EXPECT_EQ(link.snapshot().entries, 1);
}

} // namespace
} // namespace ravelk
