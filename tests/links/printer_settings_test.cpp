// The printer section as a record: read from a whole tree, the port kinds
// the spool accepts, and written back unchanged.
#include "core/config.h"
#include "links/printer_settings.h"

#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace ravelk::printer {
namespace {

char kind(const Json &value)
{
    if (value.is_number_float())
        return 'f';
    if (value.is_number_integer())
        return 'i';
    if (value.is_boolean())
        return 'b';
    return value.is_string() ? 's' : '?';
}

TEST(PrinterRecord, ReadsTheSectionOfATree)
{
    struct Case {
        const char *name;
        Json tree;
        QString port, target;
        std::int64_t baud, columns;
        double line_delay;
        bool timestamps;
    };
    const std::vector<Case> cases = {
        {"no section", Json::object(), "", "RX", 115200, 32, 0.5, true},
        {"tree of the wrong kind", Json::array({1}), "", "RX", 115200, 32, 0.5, true},
        {"section of the wrong kind", Json {{"printer", "COM4"}}, "", "RX", 115200, 32, 0.5, true},
        {"port as a whole number", Json {{"printer", {{"port", 4}}}}, "4", "RX", 115200, 32, 0.5, true},
        {"port of another kind", Json {{"printer", {{"port", 4.5}}}}, "", "RX", 115200, 32, 0.5, true},
        {"values as stored",
         Json {{"printer",
                {{"port", " /dev/ttyUSB3 "}, {"target", "TX"}, {"baud", 9600}, {"columns", 40}, {"line_delay", 1},
                 {"timestamps", false}}}},
         "/dev/ttyUSB3", "TX", 9600, 40, 1.0, false},
        {"out of range", Json {{"printer", {{"baud", 50}, {"columns", 500}, {"line_delay", -1}}}}, "", "RX", 1200, 80,
         0.05, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PrinterSettings p = PrinterSettings::of(c.tree);
        EXPECT_EQ(p.port, c.port);
        EXPECT_EQ(p.target, c.target);
        EXPECT_EQ(p.baud, c.baud);
        EXPECT_EQ(p.columns, c.columns);
        EXPECT_DOUBLE_EQ(p.line_delay, c.line_delay);
        EXPECT_EQ(p.timestamps, c.timestamps);
        // Written back, the section reads as the same record and holds the
        // same kinds as a new file's section.
        const Json written = p.to_json();
        EXPECT_EQ(PrinterSettings::from_json(written).to_json(), written);
        for (auto it = written.begin(); it != written.end(); ++it)
            EXPECT_EQ(kind(*it), kind(default_config()["printer"][it.key()])) << it.key();
    }
    EXPECT_EQ(PrinterSettings().to_json(), default_config()["printer"]);
}

// The port as the section holds it, for the port check: any kind kept,
// none only when the key is missing, next to the port the spool uses.
TEST(PrinterRecord, KeepsThePortAsStored)
{
    struct Case {
        const char *name;
        Json section;
        std::optional<Json> as_stored;
        QString port;
    };
    const std::vector<Case> cases = {
        {"no port", Json::object(), std::nullopt, ""},
        {"not a map", Json("COM4"), std::nullopt, ""},
        {"text", Json {{"port", " COM4 "}}, Json(" COM4 "), "COM4"},
        {"whole number", Json {{"port", 4}}, Json(4), "4"},
        {"fraction", Json {{"port", 4.5}}, Json(4.5), ""},
        {"true", Json {{"port", true}}, Json(true), ""},
        {"null", Json {{"port", nullptr}}, Json(nullptr), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PrinterSettings p = PrinterSettings::from_json(c.section);
        EXPECT_EQ(p.port_as_stored, c.as_stored);
        EXPECT_EQ(p.port, c.port);
    }
}

// The print target: the three codes as stored, anything else RX, the same
// rule for a stored section and for a code handed to the spool.
TEST(PrinterRecord, ReadsTheTarget)
{
    struct Case {
        const char *name;
        Json stored;
        const char *target;
    };
    const Case cases[] = {
        {"RX", "RX", "RX"},
        {"TX", "TX", "TX"},
        {"RXTX", "RXTX", "RXTX"},
        {"lower case", "tx", "RX"},
        {"padded", " TX", "RX"},
        {"empty", "", "RX"},
        {"a number", 2, "RX"},
        {"null", nullptr, "RX"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PrinterSettings::from_json(Json {{"target", c.stored}}).target, c.target);
        if (c.stored.is_string()) {
            const QString code = QString::fromStdString(c.stored.get<std::string>());
            EXPECT_EQ(PrinterSettings::normal_target(code), c.target);
        }
    }
}

// The section the record writes, as the settings file's text: every key in
// the file's order, whole numbers as integers, seconds as fractions (also
// when whole), the port as text (also when all digits).
TEST(PrinterRecord, WritesTheSectionAsText)
{
    struct Case {
        const char *name;
        std::function<void(PrinterSettings &)> edit;
        const char *text;
    };
    const Case cases[] = {
        {"defaults", [](PrinterSettings &) {},
         R"({"port":"","baud":115200,"target":"RX","ignore_short":true,"min_chars":1,"columns":32,)"
         R"("line_delay":0.5,"ack":false,"ack_timeout":10.0,"max_jobs":500,"timestamps":true})"},
        {"every value changed",
         [](PrinterSettings &p) {
             p.port = "/dev/ttyUSB3";
             p.baud = 9600;
             p.target = PrinterSettings::RXTX;
             p.ignore_short = false;
             p.min_chars = 0;
             p.columns = 80;
             p.line_delay = 1.0;
             p.ack = true;
             p.ack_timeout = 2.25;
             p.max_jobs = 10;
             p.timestamps = false;
         },
         R"({"port":"/dev/ttyUSB3","baud":9600,"target":"RXTX","ignore_short":false,"min_chars":0,)"
         R"("columns":80,"line_delay":1.0,"ack":true,"ack_timeout":2.25,"max_jobs":10,"timestamps":false})"},
        {"a port of digits stays text",
         [](PrinterSettings &p) {
             p.port = "4";
             p.port_as_stored = Json(4);
         },
         R"({"port":"4","baud":115200,"target":"RX","ignore_short":true,"min_chars":1,"columns":32,)"
         R"("line_delay":0.5,"ack":false,"ack_timeout":10.0,"max_jobs":500,"timestamps":true})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PrinterSettings p;
        c.edit(p);
        EXPECT_EQ(p.to_json().dump(), c.text);
    }
}

// Picking a print target writes that one key: in its place when the section
// holds it (whatever its kind), last when it does not, every other key and
// value as it was; a missing section becomes a map of the one key.
TEST(PrinterRecord, StoresTheTargetAlone)
{
    struct Case {
        const char *name;
        Json section;
        const char *code;
        const char *text;
    };
    const Case cases[] = {
        {"a new file's section", PrinterSettings().to_json(), "TX",
         R"({"port":"","baud":115200,"target":"TX","ignore_short":true,"min_chars":1,"columns":32,)"
         R"("line_delay":0.5,"ack":false,"ack_timeout":10.0,"max_jobs":500,"timestamps":true})"},
        {"held first, of another kind", Json::parse(R"({"target":3,"columns":40.0,"extra":[1]})"), "RXTX",
         R"({"target":"RXTX","columns":40.0,"extra":[1]})"},
        {"not held", Json::parse(R"({"port":"COM4","baud":"9600"})"), "RX",
         R"({"port":"COM4","baud":"9600","target":"RX"})"},
        {"no section", Json(), "TX", R"({"target":"TX"})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Json section = c.section;
        PrinterSettings::store_target(section, c.code);
        EXPECT_EQ(section.dump(), c.text);
    }
}

} // namespace
} // namespace ravelk::printer
