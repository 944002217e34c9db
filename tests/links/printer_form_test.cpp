// How a print job looks on paper: wrapping, the header, the characters the
// printer is given, and the form in which port names are compared.
#include "links/printer.h"

#include "core/timebase.h"

#include <gtest/gtest.h>

namespace ravelk::printer {
namespace {

// A line breaks at the last blank that fits or just after a hyphen between two letters. A word
// longer than the width starts on the current line and is cut at the edge: at width 10, HI and a
// blank leave room for seven of the 26 letters, then come ten and nine.
TEST(PrinterForm, WrapsGreedilyAtBlanksAndLetterHyphens)
{
    struct Case {
        const char *line;
        int width;
        std::vector<QString> out;
    };
    const Case cases[] = {
        {"RTTY-TEST", 8, {"RTTY-", "TEST"}},
        {"rtty-test", 6, {"rtty-", "test"}},
        {"599-001", 5, {"599-0", "01"}},            // digits: no break at the hyphen
        {"ABC-123", 5, {"ABC-1", "23"}},            // letter and digit: none either
        {"CQ CQ DE JA1ABC JA1ABC K", 16, {"CQ CQ DE JA1ABC", "JA1ABC K"}},
        {"   INDENT", 16, {"   INDENT"}},           // blanks at the start are kept
        {"A    B", 16, {"A    B"}},                 // runs inside a line are kept
        {"AAAA     BBBB", 8, {"AAAA", "BBBB"}},     // the run at a break is dropped
        {"AAAA B    CC", 6, {"AAAA B", "CC"}},
        {"ABC   ", 16, {"ABC"}},
        {"ABCDEFGHIJKLMNOP", 16, {"ABCDEFGHIJKLMNOP"}},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", 10, {"ABCDEFGHIJ", "KLMNOPQRST", "UVWXYZ"}},
        {"HI ABCDEFGHIJKLMNOPQRSTUVWXYZ", 10, {"HI ABCDEFG", "HIJKLMNOPQ", "RSTUVWXYZ"}},
        {"     ", 16, {}},
        {"", 16, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.line) + " / " + std::to_string(c.width));
        // An empty expected list means no line at all, not one empty line, whereas job_lines still
        // prints a blank body line as an empty one.
        EXPECT_EQ(wrap_line(QString::fromLatin1(c.line), c.width), c.out);
    }
}

TEST(PrinterForm, JobLinesCarryHeaderAndPlainAsciiBody)
{
    // JST is nine hours ahead, so 12:34:56 becomes 21:34:56 and 15:00 on 31 December becomes
    // midnight on 1 January; the header's date has to be taken after the conversion.
    const QDateTime evening(QDate(2026, 10, 23), QTime(12, 34, 56), timebase::UTC);
    const QDateTime new_year(QDate(2026, 12, 31), QTime(15, 0, 0), timebase::UTC);
    struct Case {
        const char *label;
        Json settings;
        PrintJob job;
        std::vector<std::string> out;
    };
    // The 21-character header fits the default 32 columns; at 16 it breaks after the 14 characters
    // of date and time. A character outside printable ASCII gives one question mark, even the
    // emoji that QString holds as two code units, but a tab gives a blank and CR LF just ends the
    // line.
    const Case cases[] = {
        {"time stamp in JST", {}, {"RX", "CQ TEST", evening, "JST"}, {"10-23 21:34:56 JST RX", "CQ TEST"}},
        {"header wraps at 16 columns", {{"columns", 16}}, {"RX", "CQ TEST", evening, "JST"},
         {"10-23 21:34:56", "JST RX", "CQ TEST"}},
        {"time stamp in UTC", {}, {"TX", "TU 73", evening, "UTC"}, {"10-23 12:34:56 UTC TX", "TU 73"}},
        {"date turns over in JST", {}, {"RX", "HNY", new_year, "JST"}, {"01-01 00:00:00 JST RX", "HNY"}},
        {"any other zone is JST", {}, {"RX", "X", evening, "jst"}, {"10-23 21:34:56 JST RX", "X"}},
        {"no time stamps", {{"timestamps", false}}, {"TEST", "RAVELK", evening, "JST"}, {"TEST", "RAVELK"}},
        {"tab, CR and characters outside ASCII", {{"timestamps", false}},
         {"RX", QString::fromUtf8("A\tB \xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\r\nC\x01"), evening, "JST"},
         {"RX", "A B ? ?? ?", "C?"}},
        {"empty and blank body lines print empty", {{"timestamps", false}}, {"RX", "A\n\n   \nB", evening, "JST"},
         {"RX", "A", "", "", "B"}},
        {"body lines wrap on their own", {{"timestamps", false}, {"columns", 16}},
         {"RX", "UR RST 599-001 599-001\n  BK", evening, "JST"}, {"RX", "UR RST 599-001", "599-001", "  BK"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(job_lines(c.job, PrinterSettings::from_json(c.settings)), c.out);
    }
}

TEST(PrinterForm, PortKeys)
{
    // COM names lose their device prefix and compare in capitals, so different spellings of one
    // Windows port give the same key. A device path keeps its case, because file names there can
    // differ by case alone.
    const std::pair<Json, QString> cases[] = {
        {" com3 ", "COM3"},
        {"\\\\.\\COM12", "COM12"},
        {"\\\\.\\com12", "COM12"},
        {"Comx", "COMX"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"  ", ""},
        {nullptr, ""},
        {3, "3"},
    };
    for (const auto &[in, out] : cases) {
        SCOPED_TRACE(in.dump());
        EXPECT_EQ(port_key(in), out);
    }
}

} // namespace
} // namespace ravelk::printer
