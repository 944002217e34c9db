// The printer section as a record: read from a whole tree, the port kinds
// the spool accepts, and written back unchanged.
#include "core/config.h"
#include "links/printer_settings.h"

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

} // namespace
} // namespace ravelk::printer
