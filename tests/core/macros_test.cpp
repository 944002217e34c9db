// Macro templates and the expansion of a macro text into what is sent.
#include "core/macros.h"

#include <gtest/gtest.h>

namespace ravelk {
namespace {

// The key hiscall is in lower case, yet {HISCALL} in a text finds it, so the case of the value
// names does not matter while that of the text does. The three empty values are known names that
// vanish from the text; a name missing from this map, such as RSTR, keeps its braces instead.
const std::map<QString, QString> CONTACT = {
    {QStringLiteral("MYCALL"), QStringLiteral("JA1ABC")},
    {QStringLiteral("hiscall"), QStringLiteral("W1AW")},
    {QStringLiteral("RSTS"), QStringLiteral("599")},
    {QStringLiteral("SENT"), QStringLiteral("001")},
    {QStringLiteral("MYQTH"), QString()},
    {QStringLiteral("MYJCCJCG"), QString()},
    {QStringLiteral("MYTXT"), QString()},
};

TEST(ExpandMacro, Table)
{
    std::map<QString, QString> two_line_text = CONTACT;
    two_line_text[QStringLiteral("MYTXT")] = QStringLiteral("RIG IC-7300\r\nANT DIPOLE");
    std::map<QString, QString> nested = CONTACT;
    // This value looks like placeholders itself, so a second expansion pass over the result would
    // show up as JA1ABC or W1AW in the output.
    nested[QStringLiteral("MYTXT")] = QStringLiteral("{MYCALL} {{HISCALL}}");

    // Index 6 is the F7 record. With MYQTH, MYJCCJCG and MYTXT empty its expansion has two lines;
    // a MYTXT of two lines makes it four, so a line left empty by its values is dropped.
    const QString f7 = normal_qso_template()[6]["text"].get<std::string>().c_str();
    const struct {
        const char *label;
        QString text;
        std::map<QString, QString> values;
        QString sent;
    } cases[] = {
        {"plain placeholders", QStringLiteral("{HISCALL} DE {MYCALL} {MYCALL} K"), CONTACT,
         QStringLiteral("W1AW DE JA1ABC JA1ABC K")},
        {"F7 with empty station values", f7, CONTACT, QStringLiteral("QTH\nW1AW DE JA1ABC K")},
        {"value with a line break gives two lines", f7, two_line_text,
         QStringLiteral("QTH\nRIG IC-7300\nANT DIPOLE\nW1AW DE JA1ABC K")},
        {"lower-case name stays as written", QStringLiteral("{hiscall} DE {MYCALL}"), CONTACT,
         QStringLiteral("{hiscall} DE JA1ABC")},
        {"unknown name stays with its braces", QStringLiteral("{RSTR} {NO_SUCH_1} K"), CONTACT,
         QStringLiteral("{RSTR} {NO_SUCH_1} K")},
        {"substituted values are not expanded again", QStringLiteral("{MYTXT}"), nested,
         QStringLiteral("{MYCALL} {{HISCALL}}")},
        {"braces around a placeholder", QStringLiteral("{{MYCALL}}"), CONTACT, QStringLiteral("{JA1ABC}")},
        {"blanks squeezed and stripped", QStringLiteral("  CQ   CQ\tDE  {MYCALL}  "), CONTACT,
         QStringLiteral("CQ CQ DE JA1ABC")},
        {"ideographic blank counts as a blank", QStringLiteral("CQ\u3000\u3000DE {MYCALL}\u3000"), CONTACT,
         QStringLiteral("CQ DE JA1ABC")},
        {"only blanks and line breaks", QStringLiteral(" \n\t\r\n\u3000 \u2028 "), CONTACT, QString()},
        {"empty lines dropped, CR and LS split", QStringLiteral("A\r\rB\u2029C\n\nD"), CONTACT,
         QStringLiteral("A\nB\nC\nD")},
        {"empty text", QString(), CONTACT, QString()},
        {"JARL exchange", jarl_ww_template()[2]["text"].get<std::string>().c_str(), CONTACT,
         QStringLiteral("W1AW 599 001-001 DE JA1ABC K")},
    };
    // Both sides are compared as std::string so that a mismatch prints readable text, and the
    // label names the row.
    for (const auto &c : cases)
        EXPECT_EQ(expand_macro(c.text, c.values).toStdString(), c.sent.toStdString()) << c.label;
}

TEST(MacroTemplates, NineIndependentRecordsWithF4CompletingTheQso)
{
    ASSERT_EQ(macro_templates().size(), 4u);
    EXPECT_EQ(macro_templates()[0].name, QStringLiteral("通常交信（英文RTTY）"));
    EXPECT_EQ(macro_templates()[1].name, QStringLiteral("通常交信短縮版（英文RTTY）"));
    EXPECT_EQ(macro_templates()[2].name, QStringLiteral("JARL World Wide RTTYコンテスト"));
    EXPECT_EQ(macro_templates()[3].name, QStringLiteral("CQ WW RTTY DXコンテスト"));
    for (const MacroTemplate &t : macro_templates()) {
        SCOPED_TRACE(t.name.toStdString());
        Json list = t.build();
        ASSERT_EQ(list.size(), 9u);
        for (std::size_t i = 0; i < 9; ++i) {
            EXPECT_EQ(list[i]["key"], "F" + std::to_string(i + 1));
            // Index 3 is F4, the one record of the nine that completes the QSO.
            EXPECT_EQ(list[i]["completes_qso"], i == 3);
        }
        EXPECT_EQ(list[7]["name"], "KKK");
        EXPECT_EQ(list[8]["text"], "");
        // Changing a built list must not reach the template: build() has to give fresh records on
        // the next call, or one user's edit would alter the text offered later.
        list[0]["text"] = "changed";
        EXPECT_NE(t.build()[0]["text"], "changed");
        EXPECT_FALSE(template_help(t.name).isEmpty());
    }
    EXPECT_EQ(short_qso_template()[6]["text"], "MY QTH {MYJCCJCG} K");
    EXPECT_EQ(short_qso_template()[3]["name"], "TU 73");
    // The two contest templates have equal records under different names, so the name alone tells
    // them apart.
    EXPECT_EQ(cqww_rtty_template(), jarl_ww_template());
    EXPECT_EQ(template_help(NORMAL_TEMPLATE_NAME), template_help(SHORT_TEMPLATE_NAME));
    // An unknown template name gives an empty help text rather than an error.
    EXPECT_TRUE(template_help(QStringLiteral("unknown")).isEmpty());
    EXPECT_EQ(default_macros(), normal_qso_template());
}

} // namespace
} // namespace ravelk
