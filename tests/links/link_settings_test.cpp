// The link sections as records: stored trees read with the tolerant rules,
// the defaults of a new settings file, and writing back into a section that
// keeps the keys the record does not own.
#include "core/config.h"
#include "links/link_settings.h"
#include "links/udp_adif.h"
#include "links/zserver_link.h"

#include <gtest/gtest.h>

namespace ravelk {
namespace {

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
        EXPECT_EQ(c.written.dump(), default_config()[c.name].dump());
    }
    EXPECT_EQ(zserver_link::options_checked(default_config()["zlog"]).dump(), default_config()["zlog"].dump());
    EXPECT_EQ(udp_adif::options_checked(default_config()["udp_adif"]).dump(), default_config()["udp_adif"].dump());
}

TEST(LinkRecords, WritingBackKeepsTheSectionsOtherKeys)
{
    Json zlog = {{"note", "kept"}, {"port", "8080"}, {"enabled", false}};
    ZServerLinkSettings z = ZServerLinkSettings::from_json(zlog);
    z.enabled = true;
    z.operator_name = QStringLiteral("JA1ABC");
    z.time_basis = ZServerLinkSettings::JST;
    z.to_json(zlog);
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

    Json not_a_section = "COM3";
    UdpAdifSettings().to_json(not_a_section);
    EXPECT_EQ(not_a_section, default_config()["udp_adif"]);
}

} // namespace
} // namespace ravelk
