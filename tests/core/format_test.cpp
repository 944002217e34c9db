/*
 * Checks the text formatter against results written down in Python's notation: single values with
 * a format spec, dates, whole templates, refusals and the template parser. A template is first
 * split by parse_template into literal and field parts; format then finds each field's argument by
 * position, name or running number and turns it into text by its spec. The checks build up in that
 * sense, with format_value covered alone before the templates that rely on specs. Faulty input
 * must raise ValueError, never give a partly filled text.
 */
#include "core/error.h"
#include "core/format.h"

#include <gtest/gtest.h>

namespace ravelk {
namespace {

// One value, its spec and the exact text. Spec and expected text are read as UTF-8, since some
// rows hold Japanese.
struct SpecCase {
    const char *spec;
    FormatValue value;
    const char *expected;
};

TEST(Format, SpecsGiveTheSameTextAsPython)
{
    // Ties go to the even digit: 3.25 with one decimal gives 3.2. Numbers align right and text
    // left unless the spec says otherwise. Zeros and the "=" alignment pad behind the sign, so
    // -1.5 with 06.2f becomes -01.50. Width counts characters, not columns on the screen: the two
    // kanji at width 4 get two blanks.
    const SpecCase cases[] = {
        {"+.0f", 25.0, "+25"},
        {"+.0f", -25.4, "-25"},
        {"+.0f", 0.5, "+0"},      // half to even, as the binary value rounds
        {".1f", 0.25, "0.2"},
        {".2f", 2.675, "2.67"},   // 2.675 is just below in binary
        {",", 1234567, "1,234,567"},
        {",", -1234, "-1,234"},
        {",.1f", 14074123.456, "14,074,123.5"},
        {"_", 1000000, "1_000_000"},
        {"d", 42, "42"},
        {"03d", 7, "007"},
        {"+d", 7, "+7"},
        {">6", 12, "    12"},
        {"<6", "ab", "ab    "},
        {"^7", "ab", "  ab   "},
        {"*^7", "ab", "**ab***"},
        {"6", "ab", "ab    "},
        {"6", 3, "     3"},
        {"06.2f", -1.5, "-01.50"},
        {"=+8.1f", 3.25, "+    3.2"},
        {"x", 255, "ff"},
        {"#X", 255, "0XFF"},
        {"02X", 10, "0A"},
        {"b", 5, "101"},
        {".3", "abcdef", "abc"},
        {".1%", 0.125, "12.5%"},
        {"e", 12345.678, "1.234568e+04"},
        {".3g", 0.0001234, "0.000123"},
        {"", 45.45, "45.45"},
        {"", 2.0, "2.0"},
        {"", 1e16, "1e+16"},
        {"", 0.0001, "0.0001"},
        {"", 0.00001, "1e-05"},
        {"", true, "True"},
        {"d", true, "1"},
        {".1f", 7, "7.0"},
        {"", "日本", "日本"},
        {"4", "日本", "日本  "},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(format_value(c.value, QString::fromUtf8(c.spec)), QString::fromUtf8(c.expected))
            << "spec " << c.spec;
    }
}

TEST(Format, DatesUseStrftimeSpecs)
{
    // 4 March 2026 is day 31 + 28 + 4 = 63, hence 26063 for %y%j. The month, day, hour, minute and
    // second are all different, so swapped fields would show.
    const QDateTime dt(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);
    EXPECT_EQ(format("{0:%Y-%m-%d}", dt), "2026-03-04");
    EXPECT_EQ(format("{0:%H:%M:%S}Z {0:%y%j} {0:%b %a} %%", dt), "05:06:07Z 26063 Mar Wed %%");
    EXPECT_EQ(format("{0:%Y%m%d %H%M %z}", dt), "20260304 0506 +0000");
    EXPECT_EQ(format("{}", dt), "2026-03-04 05:06:07");
    EXPECT_EQ(format("{}", QDate(2026, 12, 31)), "2026-12-31");
    EXPECT_EQ(format("{:%H%M}", QTime(23, 59)), "2359");
    EXPECT_EQ(format("{0:%A %B}", dt), "Wednesday March");
    // An invalid date has no weekday or month name: refused, never read
    // from outside the name tables.
    const QDateTime invalid(QDate(), QTime(5, 6, 7), Qt::UTC);
    for (const char *spec : {"{0:%a}", "{0:%A}", "{0:%b}", "{0:%B}"})
        EXPECT_THROW(format(spec, invalid), ValueError) << spec;
}

TEST(Format, FillsPositionalNamedAndAutomaticFields)
{
    EXPECT_EQ(format("日時（{zone}）", arg("zone", "UTC")), "日時（UTC）");
    EXPECT_EQ(format("{0}{1} 秒", "", 12), "12 秒");
    EXPECT_EQ(format("{1} {0} {1}", "a", "b"), "b a b");
    EXPECT_EQ(format("{} and {}", 1, 2.5), "1 and 2.5");
    // Doubled braces stand for one: the outer pairs give "{" and "}", and {0} between them becomes
    // 5.
    EXPECT_EQ(format("{{{0}}} {{x}}", 5), "{5} {x}");
    EXPECT_EQ(format("{call}: {0:+.0f} Hz", 25.2, arg("call", "JA1ABC")), "JA1ABC: +25 Hz");
    // The inner field is filled first: {1} gives 4, the spec becomes a width of 4, and "ab" gets
    // two blanks before the bar.
    EXPECT_EQ(format("{0:{1}}|", "ab", 4), "ab  |");
    EXPECT_EQ(format("{0!r} {0!s}", "it"), "'it' it");
    EXPECT_EQ(format("no fields"), "no fields");
}

TEST(Format, RefusesBadTemplatesAndMissingArguments)
{
    // Each template is called with one argument, so the refusal comes from the broken template and
    // not from a missing value.
    const char *bad[] = {"{", "}", "a } b", "{0", "{0:>4", "{0!}", "{0!rx}", "x{a{b}}"};
    for (const char *t : bad)
        EXPECT_THROW(format(QString::fromUtf8(t), 1), ValueError) << t;
    // One argument has only the position 0, so {1} is out of range. Further down, {} beside {0} is
    // refused because automatic and explicit numbers may not be mixed.
    EXPECT_THROW(format("{1}", 1), ValueError);
    EXPECT_THROW(format("{name}", 1), ValueError);
    EXPECT_THROW(format("{} {0}", 1), ValueError);
    EXPECT_THROW(format("{0:d}", 1.5), ValueError);
    EXPECT_THROW(format("{0:f}", "text"), ValueError);
    EXPECT_THROW(format("{0:+}", "text"), ValueError);
    // An integer has no decimals, so a precision is an error here and not silently ignored.
    EXPECT_THROW(format("{0:.2d}", 3), ValueError);
}

TEST(Format, ParsesFieldsWithConversionAndNestedSpec)
{
    // Read from the left: "a{{" gives the literal "a{", then the field p0, "}}b" gives "}b", then
    // an empty field, and the last "}}" gives "}". That makes five parts.
    const auto parts = parse_template(u"a{{{p0!r:>{w}}}}b{}}}");
    ASSERT_EQ(parts.size(), 5u);
    EXPECT_EQ(parts[0].literal, "a{");
    EXPECT_TRUE(parts[1].field);
    EXPECT_EQ(parts[1].name, "p0");
    EXPECT_EQ(parts[1].conversion, QChar(u'r'));
    // The nested field stays as raw text; parsing does not fill it, since the arguments are not
    // known yet.
    EXPECT_EQ(parts[1].spec, ">{w}");
    EXPECT_EQ(parts[2].literal, "}b");
    EXPECT_TRUE(parts[3].field);
    EXPECT_EQ(parts[3].name, "");
    EXPECT_EQ(parts[4].literal, "}");
}

} // namespace
} // namespace ravelk
