// The link sections as records: stored trees read with the tolerant rules,
// the defaults of a new settings file, and writing back into a section that
// keeps the keys the record does not own.
#include "core/config.h"
#include "links/link_settings.h"
#include "links/udp_adif.h"
#include "links/zserver_link.h"

#include "core/error.h"
#include "core/paths.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

namespace ravelk {
namespace {

// A file that cannot be opened gives an empty text, not an error of its own.
std::string read_text(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

// The tolerant reading judges each value by itself. One of the wrong kind or an unknown choice
// becomes its default, and a whole number out of range moves to the nearest limit, so there is a
// usable record even for a broken tree.
TEST(LinkRecords, ReadsTheZServerSectionOfATree)
{
    struct Case {
        const char *name;
        Json tree;
        bool enabled;
        QString host;
        std::int64_t port;
        QString pc_name, op;
        std::int64_t tx;
        bool jst, comma;
    };
    // Some rows traced: port "8080" is text and gives the default 23, port 0 gives 1 and 70000
    // gives 65535. A tx of -1 gives 0. The choices are compared exactly, so "jst" in small letters
    // is unknown and gives UTC, and an enabled of 1 or "true" does not switch the link on.
    const std::vector<Case> cases = {
        {"no section", Json::object(), false, "127.0.0.1", 23, "RAVELK", "", 15, false, false},
        {"tree of the wrong kind", Json::array({1}), false, "127.0.0.1", 23, "RAVELK", "", 15, false, false},
        {"section of the wrong kind", Json {{"zlog", "on"}}, false, "127.0.0.1", 23, "RAVELK", "", 15, false, false},
        {"values as stored",
         Json {{"zlog",
                {{"enabled", true}, {"host", "zsrv.local"}, {"port", 8080}, {"pc_name", "SHACK"}, {"operator", "JA1ABC"},
                 {"tx", 3}, {"time_basis", "JST"}, {"decimal", ","}}}},
         true, "zsrv.local", 8080, "SHACK", "JA1ABC", 3, true, true},
        {"values of the wrong kind",
         Json {{"zlog",
                {{"enabled", 1}, {"host", 5}, {"port", "8080"}, {"pc_name", nullptr}, {"operator", false}, {"tx", 2.5},
                 {"time_basis", 9}, {"decimal", Json::array()}}}},
         false, "127.0.0.1", 23, "RAVELK", "", 15, false, false},
        {"unknown choices", Json {{"zlog", {{"time_basis", "jst"}, {"decimal", ";"}, {"enabled", "true"}}}}, false,
         "127.0.0.1", 23, "RAVELK", "", 15, false, false},
        {"out of range, low", Json {{"zlog", {{"port", 0}, {"tx", -1}}}}, false, "127.0.0.1", 1, "RAVELK", "", 0, false,
         false},
        {"out of range, high", Json {{"zlog", {{"port", 70000}, {"tx", 16}}}}, false, "127.0.0.1", 65535, "RAVELK", "",
         15, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ZServerLinkSettings z = ZServerLinkSettings::of(c.tree);
        EXPECT_EQ(z.enabled, c.enabled);
        EXPECT_EQ(z.host, c.host);
        EXPECT_EQ(z.port, c.port);
        EXPECT_EQ(z.pc_name, c.pc_name);
        EXPECT_EQ(z.operator_name, c.op);
        EXPECT_EQ(z.tx, c.tx);
        EXPECT_EQ(z.jst(), c.jst);
        // The record holds one of the two known texts even if the file held another, so jst() and
        // the text cannot disagree. The same goes for the decimal mark below.
        EXPECT_EQ(z.time_basis, c.jst ? "JST" : "UTC");
        EXPECT_EQ(z.comma(), c.comma);
        EXPECT_EQ(z.decimal, c.comma ? "," : ".");
    }
}

TEST(LinkRecords, ReadsTheUdpSectionOfATree)
{
    struct Case {
        const char *name;
        Json tree;
        bool enabled;
        QString host;
        std::int64_t port;
    };
    // Kind and range are treated differently: 2333.0 is stored as a fraction and falls back to
    // 2236, while the whole number 65536 is kept as far as possible and becomes 65535.
    const std::vector<Case> cases = {
        {"no section", Json::object(), false, "127.0.0.1", 2236},
        {"section of the wrong kind", Json {{"udp_adif", 2236}}, false, "127.0.0.1", 2236},
        {"values as stored", Json {{"udp_adif", {{"enabled", true}, {"host", "192.168.1.2"}, {"port", 2333}}}}, true,
         "192.168.1.2", 2333},
        {"values of the wrong kind", Json {{"udp_adif", {{"enabled", "yes"}, {"host", 1}, {"port", "2333"}}}}, false,
         "127.0.0.1", 2236},
        {"port as a fraction", Json {{"udp_adif", {{"port", 2333.0}}}}, false, "127.0.0.1", 2236},
        {"port out of range, low", Json {{"udp_adif", {{"port", 0}}}}, false, "127.0.0.1", 1},
        {"port out of range, high", Json {{"udp_adif", {{"port", 65536}}}}, false, "127.0.0.1", 65535},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const UdpAdifSettings u = UdpAdifSettings::of(c.tree);
        EXPECT_EQ(u.enabled, c.enabled);
        EXPECT_EQ(u.host, c.host);
        EXPECT_EQ(u.port, c.port);
    }
    // stored() hands back the section as it is, without defaults: null when there is none, and a
    // lone port stays a lone port. The second check has extra parentheses so that the macro does
    // not split the braces at their comma.
    EXPECT_TRUE(UdpAdifSettings::stored(Json::object()).is_null());
    EXPECT_EQ(UdpAdifSettings::stored(Json {{"udp_adif", {{"port", 1}}}}), (Json {{"port", 1}}));
}

// A new settings file holds the records' defaults, key for key and kind for
// kind, and the links' checks pass them unchanged.
TEST(LinkRecords, DefaultsAreTheSectionsOfANewSettingsFile)
{
    const struct {
        const char *name;
        Json written;
    } cases[] = {
        {"zlog", [] { Json s = Json::object(); ZServerLinkSettings().to_json(s); return s; }()},
        {"udp_adif", [] { Json s = Json::object(); UdpAdifSettings().to_json(s); return s; }()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing the dumped text is stricter than comparing values. It also catches another key
        // order and a number of another kind, such as 23.0 for 23.
        EXPECT_EQ(c.written.dump(), default_config()[c.name].dump());
    }
    // The check returns the section it accepted. Defaults that came back altered would mean that a
    // new file differs from what the link uses.
    EXPECT_EQ(zserver_link::options_checked(default_config()["zlog"]).dump(), default_config()["zlog"].dump());
    EXPECT_EQ(udp_adif::options_checked(default_config()["udp_adif"]).dump(), default_config()["udp_adif"].dump());
}

TEST(LinkRecords, WritingBackKeepsTheSectionsOtherKeys)
{
    // The port is text on purpose. Reading turns it into the default 23, and writing back stores
    // that 23, so the round trip repairs a value the record owns and leaves the foreign key "note"
    // alone.
    Json zlog = {{"note", "kept"}, {"port", "8080"}, {"enabled", false}};
    ZServerLinkSettings z = ZServerLinkSettings::from_json(zlog);
    z.enabled = true;
    z.operator_name = QStringLiteral("JA1ABC");
    z.time_basis = ZServerLinkSettings::JST;
    z.to_json(zlog);
    // The order of keys counts here. Those already in the section keep their places (note, port,
    // enabled), and the missing ones are added behind them in the record's own order.
    EXPECT_EQ(zlog.dump(), Json({{"note", "kept"}, {"port", 23}, {"enabled", true}, {"host", "127.0.0.1"},
                                 {"pc_name", "RAVELK"}, {"operator", "JA1ABC"}, {"tx", 15}, {"time_basis", "JST"},
                                 {"decimal", "."}})
                              .dump());
    const ZServerLinkSettings again = ZServerLinkSettings::from_json(zlog);
    EXPECT_TRUE(again.enabled && again.jst());
    EXPECT_EQ(again.operator_name, "JA1ABC");

    Json udp = {{"extra", Json::array({1})}, {"host", "::1"}};
    UdpAdifSettings u = UdpAdifSettings::from_json(udp);
    u.port = 2333;
    u.to_json(udp);
    EXPECT_EQ(udp.dump(), Json({{"extra", Json::array({1})}, {"host", "::1"}, {"enabled", false}, {"port", 2333}}).dump());

    // A section that is no map cannot keep any keys, so it is replaced as a whole by the record's
    // values.
    Json not_a_section = "COM3";
    UdpAdifSettings().to_json(not_a_section);
    EXPECT_EQ(not_a_section, default_config()["udp_adif"]);
}


// The Z-Server section as the link's check reads it: a value of the wrong
// kind gives no record at all (where the tolerant reading gives its
// default), and the numbers and texts come through as stored.
TEST(LinkRecords, ReadsTheZServerSectionStrictlyForTheCheck)
{
    struct Case {
        const char *name;
        Json section;
        // False means that the strict reading gives no record. The values after it are then not
        // compared and are just fillers.
        bool read;
        QString host;
        std::int64_t port, tx;
        QString op;
        bool jst, comma;
    };
    const QString local = QStringLiteral("127.0.0.1");
    // Strict about kinds, but not about form or range. The fraction 8080.7 is cut to 8080 and the
    // text " 2 " is read as 2. The host keeps its blanks, and port 0 and tx 99 come through
    // unchanged. A time basis of "jst", which the tolerant reading turns into UTC, gives no record
    // here.
    const std::vector<Case> cases = {
        {"nothing stored", Json::object(), true, local, 23, 15, "", false, false},
        {"not a map", Json::array(), false, local, 23, 15, "", false, false},
        {"values as stored",
         Json {{"host", " zsrv "}, {"port", 8080}, {"tx", 3}, {"operator", "ja1abc"}, {"time_basis", "JST"},
               {"decimal", ","}},
         true, " zsrv ", 8080, 3, "ja1abc", true, true},
        {"numbers as fraction and text", Json {{"port", 8080.7}, {"tx", " 2 "}}, true, local, 8080, 2, "", false, false},
        {"numbers out of range come through", Json {{"port", 0}, {"tx", 99}}, true, local, 0, 99, "", false, false},
        {"host of the wrong kind", Json {{"host", 5}}, false, local, 23, 15, "", false, false},
        {"pc name stored as null", Json {{"pc_name", nullptr}}, false, local, 23, 15, "", false, false},
        {"operator of the wrong kind", Json {{"operator", false}}, false, local, 23, 15, "", false, false},
        {"port that is no number", Json {{"port", "x"}}, false, local, 23, 15, "", false, false},
        {"tx of the wrong kind", Json {{"tx", true}}, false, local, 23, 15, "", false, false},
        {"unknown time basis", Json {{"time_basis", "jst"}}, false, local, 23, 15, "", false, false},
        {"decimal of the wrong kind", Json {{"decimal", 1}}, false, local, 23, 15, "", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ZServerLinkSettings> z = ZServerLinkSettings::strictly_from_json(c.section);
        // Has to be an ASSERT: going on after a mismatch could read the values of an empty
        // optional below.
        ASSERT_EQ(z.has_value(), c.read);
        bool refused = false;
        try {
            zserver_link::options_checked(c.section);
        } catch (const zserver_link::LinkError &) {
            refused = true;
        }
        if (!c.read) {
            // This holds in one direction. Whatever the strict reading rejects, the check must
            // refuse too, but a section that is read may still be refused for its values, so
            // nothing is asked of the check in that case.
            EXPECT_TRUE(refused);
            continue;
        }
        EXPECT_EQ(z->host, c.host);
        EXPECT_EQ(z->port, c.port);
        EXPECT_EQ(z->tx, c.tx);
        EXPECT_EQ(z->operator_name, c.op);
        EXPECT_EQ(z->jst(), c.jst);
        EXPECT_EQ(z->comma(), c.comma);
    }
}

// What the UDP check refuses although the record reads it: each stored form
// is read into the record's two marks, and the link's own check agrees.
TEST(LinkRecords, UdpRecordMarksWhatTheCheckRefuses)
{
    struct Case {
        const char *name;
        Json section;
        // Says just that the stored host is text (or missing), not that it is an address.
        // "example" has the mark set and is still refused with udp.bad_ip.
        bool host_is_text;
        bool port_in_range;
        const char *refusal;  // nullptr: the check passes
    };
    // The marks are needed because the record itself hides these cases: a port of 65536 reads as
    // 65535 and "2333" as the default, both of which would pass. The largest unsigned 64-bit
    // number does not fit the record's signed port and must count as out of range too.
    const std::vector<Case> cases = {
        {"nothing stored", Json::object(), true, true, nullptr},
        {"values as stored", Json {{"host", "10.0.0.2"}, {"port", 2333}}, true, true, nullptr},
        {"lowest and highest port", Json {{"port", 1}}, true, true, nullptr},
        {"highest port", Json {{"port", 65535}}, true, true, nullptr},
        {"host as a number", Json {{"host", 1}}, false, true, "udp.bad_ip"},
        {"host stored as null", Json {{"host", nullptr}}, false, true, "udp.bad_ip"},
        {"host text that is no address", Json {{"host", "example"}}, true, true, "udp.bad_ip"},
        {"port zero", Json {{"port", 0}}, true, false, "udp.bad_port"},
        {"port above the range", Json {{"port", 65536}}, true, false, "udp.bad_port"},
        {"port negative", Json {{"port", -5}}, true, false, "udp.bad_port"},
        {"port beyond 64 bits", Json {{"port", std::uint64_t(18446744073709551615ULL)}}, true, false, "udp.bad_port"},
        {"port as text", Json {{"port", "2333"}}, true, false, "udp.bad_port"},
        {"port as a fraction", Json {{"port", 2333.0}}, true, false, "udp.bad_port"},
        {"port as true", Json {{"port", true}}, true, false, "udp.bad_port"},
        {"port stored as null", Json {{"port", nullptr}}, true, false, "udp.bad_port"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const UdpAdifSettings u = UdpAdifSettings::from_json(c.section);
        EXPECT_EQ(u.host_is_text, c.host_is_text);
        EXPECT_EQ(u.port_in_range, c.port_in_range);
        // Stays empty when the check passes, which matches the empty text expected for a row
        // without a refusal.
        QString refusal;
        try {
            udp_adif::options_checked(c.section);
        } catch (const udp_adif::UdpError &e) {
            refusal = e.key();
        }
        EXPECT_EQ(refusal, c.refusal ? QString::fromLatin1(c.refusal) : QString());
    }
}

// A section replaced and saved: on disk and in the tree when the save
// works; when it fails, the tree holds what it held before (the old section,
// or no section) and the error reaches the caller.
TEST(LinkRecords, SaveSectionPutsBackWhatTheTreeHeldWhenTheSaveFails)
{
    struct Case {
        const char *name;
        // No value means that the tree has no such section, which is different from a section with
        // odd content. A failed save has to bring back exactly the one or the other.
        std::optional<Json> before;
        bool fails;
    };
    const std::vector<Case> cases = {
        {"new section, saved", std::nullopt, false},
        {"replaced section, saved", Json {{"a", 1}, {"b", "x"}}, false},
        {"new section, save fails", std::nullopt, true},
        {"replaced section, save fails", Json {{"a", 1}, {"b", "x"}}, true},
        {"section of the wrong kind, save fails", Json("text"), true},
    };
    const Json replacement = {{"a", 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        paths::override_root(dir.path());
        ConfigStore store(dir.filePath("config/ravelk.json"), dir.filePath("config/macros.json"));
        if (c.before)
            store.data["test_section"] = *c.before;
        else
            store.data.erase("test_section");
        // A copy of everything else in the tree, taken before the save, to show at the end that
        // neither the save nor the way back touched another section.
        const Json others = [&] { Json t = store.data; t.erase("test_section"); return t; }();
        // The hook is static, so it affects the writes of any store, and throwing from it stands
        // in for a full disk.
        if (c.fails)
            ConfigStore::set_write_fault_for_tests([](const QString &) { throw IoError(QStringLiteral("disk full")); });
        bool thrown = false;
        try {
            save_section(store, "test_section", replacement);
        } catch (const IoError &e) {
            thrown = true;
            EXPECT_STREQ(e.what(), "disk full");
        }
        // Taken away before the checks, so the fault cannot reach the next case.
        ConfigStore::set_write_fault_for_tests({});
        EXPECT_EQ(thrown, c.fails);
        const std::optional<Json> now = stored_section(store, "test_section");
        // After a failure this compares with the state before, which includes "no section" and the
        // bare text "text". After a success it is the replacement alone: {"a": 2} without the old
        // "b", so sections are replaced and not merged.
        EXPECT_EQ(now, c.fails ? c.before : std::optional<Json>(replacement));
        Json rest = store.data;
        rest.erase("test_section");
        EXPECT_EQ(rest, others);
        if (!c.fails) {
            // Read from the file itself, since the tree in memory would look the same if nothing
            // had been written.
            const Json saved = Json::parse(read_text(dir.filePath("config/ravelk.json")));
            EXPECT_EQ(saved["test_section"], replacement);
        }
    }
}

} // namespace
} // namespace ravelk
