/*
 * Checks the reading of received text through tables of input and expected result: the callsign,
 * report and exchange found by parse_exchange, the callsign pattern with its normalisation, and
 * the stricter card_callsign. Each row is independent, and the text is streamed into a failure so
 * that the row can be found.
 */
#include "logbook/parser.h"

#include <gtest/gtest.h>

using namespace ravelk;

namespace ravelk {
// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ParsedExchange. Without it a failed row would not print the three fields in readable form.
void PrintTo(const ParsedExchange &p, std::ostream *os)
{
    *os << "{" << p.callsign.toStdString() << "|" << p.rst.toStdString() << "|" << p.exchange.toStdString() << "}";
}
} // namespace ravelk

TEST(Parser, ExchangeTable)
{
    // The expected fields are callsign, report and exchange in that order, and an empty string
    // means that nothing was found. mycall is the own station's call: "QX1ABC DE QX2DEF K" yields
    // no callsign when mycall is QX2DEF. cqww turns on the form with an area after the number, so
    // "599 05 NY" gives "05 NY" with it and "05" without it. A long exchange is cut to 16
    // characters, as the row ending in P shows.
    struct Case {
        const char *text;
        const char *mycall;
        bool cqww;
        ParsedExchange expected;
    } cases[] = {
        {"CQ TEST DE QX1ABC QX1ABC K", "", false, {"QX1ABC", "", ""}},
        {"QX2DEF DE QX1ABC 599 001 001 K", "QX2DEF", false, {"QX1ABC", "599", "001"}},
        {"qx2def de qx1abc 599 001 001 k", "qx2def", false, {"QX1ABC", "599", "001"}},
        {"QX1ABC 599 25", "", false, {"", "599", "25"}},
        {"QX1ABC DE QX2DEF K", "QX2DEF", false, {"", "", ""}},
        // TU is not tried once DE occurred.
        {"QX1ABC DE QX2DEF TU QX3GHI", "QX2DEF", false, {"", "", ""}},
        {"TU QX3GHI 599 7", "", false, {"QX3GHI", "599", "7"}},
        {"QX3GHI QX1ABC CQ QX1ABC", "", false, {"QX1ABC", "", ""}},
        {"QX3GHI QX1ABC", "", false, {"", "", ""}},
        {"QX3GHI CQ QX1ABC QX4JKL", "", false, {"", "", ""}},
        {"QX1ABC QX1ABC", "", false, {"QX1ABC", "", ""}},
        {"QX1ABC/P TEST", "", false, {"QX1ABC/P", "", ""}},
        {"QX1ABC/P/2 K", "", false, {"", "", ""}},
        {"DEQX1ABC", "", false, {"", "", ""}},
        {"599 599 TU", "", false, {"", "599", ""}},
        {"599 001 TU", "", false, {"", "599", "001"}},
        {"599 QX1ABC 12", "", false, {"", "599", "12"}},
        {"5NN 001", "", false, {"", "", ""}},
        {"499 599 12", "", false, {"", "599", "12"}},
        {"599 499 12", "", false, {"", "599", "12"}},
        {"579 599 12", "", false, {"", "579", "599"}},
        {"599-599,599 88", "", false, {"", "599", "88"}},
        {"599 X 599 88", "", false, {"", "599", "X"}},
        {"599 25-25", "", false, {"", "599", "25"}},
        {"599 --/12/--", "", false, {"", "599", "12"}},
        {"599 ABCDEFGHIJKLMNOPQRST", "", false, {"", "599", "ABCDEFGHIJKLMNOP"}},
        {"599 K 12", "", false, {"", "599", ""}},
        {"599 QX2DEF 13", "QX2DEF", false, {"", "599", "13"}},
        // CQ WW variant.
        {"599 05 NY 05 NY", "", true, {"", "599", "05 NY"}},
        {"599 05 NY-05 NY", "", true, {"", "599", "05 NY"}},
        {"599 14 14", "", true, {"", "599", "14"}},
        {"599 05 XX", "", true, {"", "599", "05"}},
        {"599 05 NY", "", false, {"", "599", "05"}},
        {"599 05 NWT-05 NWT", "", true, {"", "599", "05 NWT"}},
        {"599 41 NY", "", true, {"", "599", "41"}},
        {"599 05 05 PEI", "", true, {"", "599", "05 PEI"}},
        {"599 05 NY-05 NY", "", false, {"", "599", "05"}},
        {"599 45 NY-45 NY", "", true, {"", "599", "45"}},
        {"", "", false, {"", "", ""}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(parse_exchange(QString::fromUtf8(c.text), QString::fromUtf8(c.mycall), c.cqww), c.expected)
            << c.text;
        // Letter case never matters.
        EXPECT_EQ(parse_exchange(QString::fromUtf8(c.text).toLower(), QString::fromUtf8(c.mycall), c.cqww),
                  c.expected)
            << c.text;
    }
}

TEST(Parser, CallPatternAndNormalisation)
{
    // Inner spaces go as well as outer ones, and letters are raised to upper case.
    EXPECT_EQ(normalize_call(" qx1 abc "), "QX1ABC");
    EXPECT_EQ(normalize_call(""), "");
    // The whole text must be a callsign, so a trailing space is enough to refuse it. One slash
    // part of up to five characters passes: "/12345" is accepted, "/123456" and a second slash are
    // not.
    struct Case {
        const char *text;
        bool whole;
    } cases[] = {
        {"QX1ABC", true},  {"qx1abc", true},    {"QX1ABC/P", true}, {"QX1ABC/12345", true},
        {"QX1ABC/123456", false}, {"QX1ABC/P/2", false}, {"CQ", false},  {"QX1 ABC", false},
        {"1A1A", true},    {"ABCD1A", false},   {"QX1ABCDE", false}, {"QX1ABC ", false},
        // ASCII only: the Kelvin sign and full-width letters are not letters here.
        {"\u212AX1ABC", false}, {"ＱＸ１ＡＢＣ", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(is_callsign(QString::fromUtf8(c.text)), c.whole) << c.text;
    // Look-behind: not after "!" or "#" or "/".
    EXPECT_FALSE(CALL_RE.match(QStringLiteral("!QX1ABC")).hasMatch());
    EXPECT_FALSE(CALL_RE.match(QStringLiteral("#QX1ABC")).hasMatch());
    // An opening bracket may stand before a call, and capture 1 holds the call without it.
    EXPECT_EQ(CALL_RE.match(QStringLiteral("(QX1ABC)")).captured(1), "QX1ABC");
    // The size is pinned together with the two absent entries, so adding or dropping a single area
    // fails here.
    EXPECT_EQ(CQWW_QTH.size(), 63);
    EXPECT_FALSE(CQWW_QTH.contains("AK"));
    EXPECT_FALSE(CQWW_QTH.contains("HI"));
}

TEST(Parser, CardCallsign)
{
    // A lone call is enough here, also when repeated or followed by "tu", but a report and number
    // after it or a second, different call leaves the result empty. Compare "QX1ABC tu" with
    // "QX1ABC 599 25".
    struct Case {
        const char *text;
        const char *mycall;
        const char *expected;
    } cases[] = {
        {"CQ TEST DE QX1ABC QX1ABC K", "QX2DEF", "QX1ABC"},
        {"QX1ABC", "", "QX1ABC"},
        {"qx1abc qx1abc", "", "QX1ABC"},
        {"QX1ABC 599 25", "", ""},
        {"QX1ABC de QX2DEF", "QX2DEF", ""},
        {"QX1ABC tu", "", "QX1ABC"},
        {"QX2DEF tu", "QX2DEF", ""},
        {"QX1ABC QX3GHI", "", ""},
        // The own call alone is not offered as the other station's.
        {"QX2DEF QX2DEF", "QX2DEF", ""},
        {"", "", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(card_callsign(QString::fromUtf8(c.text), QString::fromUtf8(c.mycall)),
                  QString::fromUtf8(c.expected))
            << c.text;
}
