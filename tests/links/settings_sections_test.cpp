// The checks that the links and the printer spool apply to their settings
// sections at every load.
#include "core/config.h"
#include "links/printer.h"
#include "links/udp_adif.h"
#include "links/zserver_link.h"

#include <gtest/gtest.h>
#include <limits>

namespace ravelk {
namespace {

// Builds a section with all three keys, in the form that an accepted section has after checking.
Json udp(bool enabled, const char *host, int port)
{
    return Json{{"enabled", enabled}, {"host", host}, {"port", port}};
}

TEST(UdpAdifOptions, CheckedOrRefusedWithItsKey)
{
    // A null out marks a refusal, which is possible because an accepted section is a map. The key
    // is read only for refused cases.
    struct Case {
        const char *label;
        Json in;
        Json out;          // null when refused
        const char *key;   // refusal key
    };
    // A missing key takes its default, but a key that is present with a bad value refuses the
    // whole section. The one exception is enabled, where the text "true" counts as false. Ports
    // must be of integer kind, so 2236.0 is refused although it equals 2236, and the accepted ends
    // of the range are 1 and 65535.
    const Case cases[] = {
        {"missing keys take the defaults", Json::object(), udp(false, "127.0.0.1", 2236), ""},
        {"enabled only as literal true", {{"enabled", "true"}}, udp(false, "127.0.0.1", 2236), ""},
        {"enabled true", {{"enabled", true}, {"port", 1}}, udp(true, "127.0.0.1", 1), ""},
        {"host trimmed", {{"host", "  192.168.1.20 "}, {"port", 65535}}, udp(false, "192.168.1.20", 65535), ""},
        {"IPv6 compressed", {{"host", "::0001"}}, udp(false, "::1", 2236), ""},
        {"IPv6 lower case", {{"host", "2001:DB8:0:0:0:0:0:1"}}, udp(false, "2001:db8::1", 2236), ""},
        {"other keys dropped", {{"host", "10.0.0.1"}, {"extra", 1}}, udp(false, "10.0.0.1", 2236), ""},
        {"not a map", Json::array(), Json(), "udp.bad_settings"},
        {"null section", Json(), Json(), "udp.bad_settings"},
        {"host name refused", {{"host", "localhost"}}, Json(), "udp.bad_ip"},
        {"empty host", {{"host", ""}}, Json(), "udp.bad_ip"},
        {"short IPv4 form refused", {{"host", "127.1"}}, Json(), "udp.bad_ip"},
        {"host not a text", {{"host", 2130706433}}, Json(), "udp.bad_ip"},
        {"port as fraction", {{"port", 2236.0}}, Json(), "udp.bad_port"},
        {"port as text", {{"port", "2236"}}, Json(), "udp.bad_port"},
        {"port as boolean", {{"port", true}}, Json(), "udp.bad_port"},
        {"port 0", {{"port", 0}}, Json(), "udp.bad_port"},
        {"port 65536", {{"port", 65536}}, Json(), "udp.bad_port"},
        {"bad host is reported before a bad port", {{"host", "x"}, {"port", 0}}, Json(), "udp.bad_ip"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        if (c.out.is_null()) {
            try {
                // The failure on the next line is reached only if the call returns. An exception
                // of another type passes the catch and gtest reports it as a failure too.
                udp_adif::options_checked(c.in);
                ADD_FAILURE() << "not refused";
            } catch (const udp_adif::UdpError &e) {
                EXPECT_EQ(e.key().toStdString(), c.key);
                // The key doubles as the what() text, so code that catches only a standard
                // exception still gets the same key.
                EXPECT_STREQ(e.what(), c.key);
            }
        } else {
            EXPECT_EQ(udp_adif::options_checked(c.in).dump(), c.out.dump());
        }
    }
}

TEST(ZServerOptions, CheckedOrRefused)
{
    const Json defaults = zserver_link::default_options();
    // The defaults can be obtained from the link and from the whole configuration. Both must
    // agree, or a fresh configuration would differ from a section filled in by the check.
    EXPECT_EQ(defaults, default_config()["zlog"]);

    // Starts from a copy of the defaults and replaces the named keys, so each expected value
    // spells out only what differs from them.
    auto with = [&](const Json &changes) {
        Json j = defaults;
        for (auto it = changes.begin(); it != changes.end(); ++it)
            j[it.key()] = *it;
        return j;
    };
    struct Case {
        const char *label;
        Json in;
        Json out;  // null when refused
    };
    // Surrounding blanks go before the checks, so a host of two blanks is refused as empty. The
    // pc_name keeps its case while the operator is upper-cased. Numbers are converted first and
    // then checked: "8080" becomes 8080 and 3.9 becomes 3, but tx 16 and -1 are refused, not
    // clamped. Names may have 20 characters but not 21, and must be encodable in CP932. Unlike the
    // UDP section, unknown keys survive.
    const Case cases[] = {
        {"empty map gives the defaults", Json::object(), defaults},
        {"enabled only as literal true", {{"enabled", 1}}, defaults},
        {"trims and upper-cases", {{"enabled", true}, {"host", " zsrv.local "}, {"pc_name", " Shack "}, {"operator", " ja1abc "}},
         with({{"enabled", true}, {"host", "zsrv.local"}, {"pc_name", "Shack"}, {"operator", "JA1ABC"}})},
        {"port and tx converted", {{"port", "8080"}, {"tx", 3.9}}, with({{"port", 8080}, {"tx", 3}})},
        {"unknown keys kept after the defaults", {{"note", "x"}, {"tx", 0}}, [&] { Json j = with({{"tx", 0}}); j["note"] = "x"; return j; }()},
        {"JST and comma", {{"time_basis", "JST"}, {"decimal", ","}}, with({{"time_basis", "JST"}, {"decimal", ","}})},
        {"20 character names", {{"pc_name", "ABCDEFGHIJKLMNOPQRST"}, {"operator", "abcdefghijklmnopqrst"}},
         with({{"pc_name", "ABCDEFGHIJKLMNOPQRST"}, {"operator", "ABCDEFGHIJKLMNOPQRST"}})},
        {"Japanese names in CP932", {{"pc_name", "無線室"}}, with({{"pc_name", "無線室"}})},
        {"not a map", "zlog", Json()},
        {"empty host", {{"host", "  "}}, Json()},
        {"port 0", {{"port", 0}}, Json()},
        {"port 65536", {{"port", 65536}}, Json()},
        {"port not a number", {{"port", "telnet"}}, Json()},
        {"tx 16", {{"tx", 16}}, Json()},
        {"tx -1", {{"tx", -1}}, Json()},
        {"empty pc name", {{"pc_name", ""}}, Json()},
        {"21 character pc name", {{"pc_name", "ABCDEFGHIJKLMNOPQRSTU"}}, Json()},
        {"21 character operator", {{"operator", "ABCDEFGHIJKLMNOPQRSTU"}}, Json()},
        {"tilde in operator", {{"operator", "JA1~X"}}, Json()},
        {"line feed in host", {{"host", "a\nb"}}, Json()},
        {"NUL in pc name", {{"pc_name", std::string("A\0B", 3)}}, Json()},
        {"emoji outside CP932", {{"pc_name", "PC😀"}}, Json()},
        {"wave dash outside CP932", {{"operator", "〜"}}, Json()},
        {"time basis", {{"time_basis", "utc"}}, Json()},
        {"decimal", {{"decimal", ";"}}, Json()},
        {"operator not a text", {{"operator", nullptr}}, Json()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        if (c.out.is_null()) {
            try {
                zserver_link::options_checked(c.in);
                ADD_FAILURE() << "not refused";
            } catch (const zserver_link::LinkError &e) {
                // All refusals share one key, so a case proves that its input is refused but not
                // which rule refused it. Each refused input therefore should break a single rule,
                // with the other keys left at their defaults.
                EXPECT_EQ(e.key(), QStringLiteral("zlink.bad_options"));
            }
        } else {
            EXPECT_EQ(zserver_link::options_checked(c.in).dump(), c.out.dump());
        }
    }
}

// There is no try block here: the function has to return a complete section for every input, and
// an exception would fail the test.
TEST(PrinterSettings, NormalisedNeverRefused)
{
    const Json defaults = printer::default_printer();
    // Comparing the dumped text is stricter than comparing values, because 20 and 20.0 are equal
    // as numbers but are written differently.
    EXPECT_EQ(defaults.dump(), default_config()["printer"].dump());

    // The replacement values carry their number kind into the result, so an expected delay must be
    // written as 5.0 and not as 5.
    auto with = [&](const Json &changes) {
        Json j = defaults;
        for (auto it = changes.begin(); it != changes.end(); ++it)
            j[it.key()] = *it;
        return j;
    };
    struct Case {
        const char *label;
        Json in;
        Json out;
    };
    // Numbers out of range move to the nearest limit: baud 300 becomes 1200 and 2000000 becomes
    // 921600. Values that cannot be converted take the default instead, and true counts as such
    // for max_jobs. Integers lose their fraction, so 9600.9 gives 9600, while the two times stay
    // fractional, so an ack_timeout of 20 comes back as 20.0. A null port ends up as the default,
    // not as an error.
    const Case cases[] = {
        {"not a map", Json::array({1}), defaults},
        {"null", Json(), defaults},
        {"unknown keys dropped", {{"colour", "red"}}, defaults},
        {"low clamps", {{"baud", 300}, {"min_chars", -5}, {"columns", 1}, {"max_jobs", 0}, {"line_delay", 0}, {"ack_timeout", 0.5}},
         with({{"baud", 1200}, {"min_chars", 0}, {"columns", 16}, {"max_jobs", 10}, {"line_delay", 0.05}, {"ack_timeout", 1.0}})},
        {"high clamps", {{"baud", 2000000}, {"min_chars", 999}, {"columns", 200}, {"max_jobs", 5000}, {"line_delay", 9}, {"ack_timeout", 99}},
         with({{"baud", 921600}, {"min_chars", 300}, {"columns", 80}, {"max_jobs", 2000}, {"line_delay", 5.0}, {"ack_timeout", 60.0}})},
        {"fractions cut, texts read", {{"baud", 9600.9}, {"columns", "40"}, {"line_delay", "1.5"}, {"ack_timeout", 20}},
         with({{"baud", 9600}, {"columns", 40}, {"line_delay", 1.5}, {"ack_timeout", 20.0}})},
        {"unconvertible values take the default", {{"baud", "fast"}, {"columns", nullptr}, {"line_delay", "slow"}, {"max_jobs", true}},
         defaults},
        {"port trimmed, null gives empty", {{"port", " /dev/ttyUSB0 "}}, with({{"port", "/dev/ttyUSB0"}})},
        {"port none", {{"port", nullptr}}, defaults},
        {"targets", {{"target", "RXTX"}}, with({{"target", "RXTX"}})},
        {"unknown target", {{"target", "rx"}}, defaults},
        {"flags only literal true", {{"ack", "yes"}, {"timestamps", 1}, {"ignore_short", false}},
         with({{"ack", false}, {"timestamps", false}, {"ignore_short", false}})},
        {"flags true", {{"ack", true}}, with({{"ack", true}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The text comparison also catches an extra key, a missing key or an integer where a
        // fractional number belongs.
        EXPECT_EQ(printer::normalize_settings(c.in).dump(), c.out.dump());
    }
}

} // namespace
} // namespace ravelk
