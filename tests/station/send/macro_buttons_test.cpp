// Macro buttons: placeholder values, button texts, elision and tool tips,
// and a refresh over the real default macro set.
#include "core/macros.h"
#include "station/send/macro_buttons.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QWidget>
#include <gtest/gtest.h>

namespace ravelk {
namespace {

// Each field carries stray white space so that the result shows which rule was applied. Call signs
// also lose blanks inside them and are upper-cased ("k1\tx yz" becomes K1XYZ), reports and numbers
// are trimmed at both ends, and station values keep their blanks and line breaks.
TEST(MacroValues, FieldsAreNormalisedAndStationValuesKeptAsStored)
{
    const MacroFields fields{QStringLiteral(" jA1 abc "), QStringLiteral("k1\tx yz"), QStringLiteral(" 599 "),
                             QStringLiteral("\t579\n"),   QStringLiteral(" 001 "),   QStringLiteral(" 25 ")};
    const Json station = {{"qth", " Tokyo "}, {"jcc_jcg", "1001"}, {"text", "line one\nline two"}};
    const auto values = macro_values(fields, station);
    // The whole map is compared, so a missing, extra or renamed placeholder fails here just as a
    // wrong value does.
    const std::map<QString, QString> expected = {
        {"MYCALL", "JA1ABC"},       {"HISCALL", "K1XYZ"},      {"RSTS", "599"},
        {"RSTR", "579"},            {"SENT", "001"},           {"RCVD", "25"},
        {"MYQTH", " Tokyo "},       {"MYJCCJCG", "1001"},      {"MYTXT", "line one\nline two"},
    };
    EXPECT_EQ(values, expected);
}

TEST(MacroValues, BrokenStationSectionGivesEmptyValues)
{
    // Null, an array, a bare string, and an object whose members have the wrong types. None of
    // them may throw or drop a key.
    for (const Json &station : {Json(), Json::array(), Json("x"), Json{{"qth", Json::array()}, {"text", nullptr}}}) {
        const auto values = macro_values(MacroFields{}, station);
        // at() throws for a key that is not there, so each placeholder must be present even when
        // it has nothing to show.
        EXPECT_EQ(values.at("MYQTH"), QString());
        EXPECT_EQ(values.at("MYTXT"), QString());
        EXPECT_EQ(values.at("MYJCCJCG"), QString());
        EXPECT_EQ(values.size(), 9u);
    }
}

TEST(MacroButtonText, KeyNameAndShownLine)
{
    struct Case {
        Json record;
        int index;
        QString shown;
        QString expected;
    };
    // The index counts from 0 and supplies the key when the record has no usable one: index 2
    // without a key gives F3, and an empty key at index 8 gives F9. A number in place of text
    // counts as missing, so key 7 at index 1 gives F2. The line break after the name is there even
    // when nothing follows it.
    const Case cases[] = {
        {{{"key", "F1"}, {"name", "CQ"}}, 0, "CQ CQ DE JA1ABC", "F1  CQ\nCQ CQ DE JA1ABC"},
        {{{"name", "Report"}}, 2, "599", "F3  Report\n599"},
        {{{"key", ""}, {"name", "X"}}, 8, "", "F9  X\n"},
        {Json::object(), 4, "", "F5  \n"},
        {{{"key", 7}, {"name", 3}}, 1, "a", "F2  \na"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(macro_button_text(c.record, c.index, c.shown), c.expected) << c.record.dump();
}

TEST(MacroTooltip, EscapesAndKeepsLines)
{
    // Without the escaping, a tool tip read as rich text would take <B> for a tag and drop it from
    // view. The line break becomes <br>.
    EXPECT_EQ(macro_tooltip(QStringLiteral("A<B> & \"C\" 'd'\nTU 73")),
              QStringLiteral("<div style=\"white-space:pre-wrap; max-width:480px\">"
                             "A&lt;B&gt; &amp; &quot;C&quot; &#x27;d&#x27;<br>TU 73</div>"));
}

TEST(MacroShownLine, CollapsesWhiteSpaceAndElidesToTheButtonWidth)
{
    QWidget w;
    const QFontMetrics fm(w.font());
    // At 1000 px nothing needs to be cut, so only the collapsing of blanks, line breaks and tabs
    // shows.
    EXPECT_EQ(macro_shown_line(QStringLiteral("CQ  CQ\nDE\tJA1ABC"), fm, 1000), QStringLiteral("CQ CQ DE JA1ABC"));

    // 38 characters four times make 152, far too many for either width below, so both results must
    // be cut.
    const QString long_text = QStringLiteral("CQ TEST DE JA1ABC JA1ABC JA1ABC PSE K ").repeated(4);
    const QString wide = macro_shown_line(long_text, fm, 400);
    const QString narrow = macro_shown_line(long_text, fm, 150);
    EXPECT_TRUE(wide.endsWith(QChar(0x2026))) << wide.toStdString();
    EXPECT_TRUE(narrow.endsWith(QChar(0x2026)));
    // 24 px of the button width are held back from the text: 400 leaves 376 and 150 leaves 126.
    EXPECT_LE(fm.horizontalAdvance(wide), 400 - 24);
    EXPECT_LE(fm.horizontalAdvance(narrow), 150 - 24);
    EXPECT_LT(narrow.size(), wide.size());
    // A very narrow button still gets 60 px of text.
    EXPECT_EQ(macro_shown_line(long_text, fm, 10), macro_shown_line(long_text, fm, 84));
    // The equality above would also hold for two empty strings; this shows that some text is left.
    EXPECT_GT(fm.horizontalAdvance(macro_shown_line(long_text, fm, 10)), 20);
}

class MacroButtonsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Nothing here is deleted by hand: the window owns the box as its parent, and the box owns
        // the layout.
        auto *box = new QGroupBox(QStringLiteral("TX MACRO"), &window);
        layout = new QGridLayout(box);
        buttons = new MacroButtons(layout, box);
        // The window is never shown, so it gets its size by hand.
        window.resize(700, 500);
        box->resize(700, 500);
    }
    // The call goes in as typed and macro_values normalises it. RCVD, MYTXT and MYJCCJCG stay
    // empty on purpose.
    std::map<QString, QString> values(const QString &his_call)
    {
        return macro_values({QStringLiteral("JA1ABC"), his_call, QStringLiteral("599"), QStringLiteral("599"),
                             QStringLiteral("001"), QString()},
                            Json{{"qth", "Tokyo"}});
    }
    QWidget window;
    QGridLayout *layout = nullptr;
    MacroButtons *buttons = nullptr;
};

TEST_F(MacroButtonsTest, ButtonsSitInTheirGridPlaces)
{
    // Row, column and column span of each button. F3, F4 and F9 take both columns, and the rows
    // jump from 2 to 4 because row 3 holds the separator.
    const int expected[9][3] = {{0, 0, 1}, {0, 1, 1}, {1, 0, 2}, {2, 0, 2}, {4, 0, 1},
                                {4, 1, 1}, {5, 0, 1}, {5, 1, 1}, {6, 0, 2}};
    for (int i = 0; i < 9; ++i) {
        const int index = layout->indexOf(buttons->macro_buttons[std::size_t(i)]);
        // indexOf gives -1 for a widget outside the layout, and the position variables below would
        // then stay unset.
        ASSERT_GE(index, 0);
        int row, column, rows, columns;
        layout->getItemPosition(index, &row, &column, &rows, &columns);
        EXPECT_EQ(row, expected[i][0]) << i;
        EXPECT_EQ(column, expected[i][1]) << i;
        EXPECT_EQ(columns, expected[i][2]) << i;
        EXPECT_GE(buttons->macro_buttons[std::size_t(i)]->minimumWidth(), 110);
        EXPECT_GE(buttons->macro_buttons[std::size_t(i)]->minimumHeight(), 48);
    }
    // Row 3: the separator across both columns.
    QLayoutItem *line = layout->itemAtPosition(3, 0);
    ASSERT_NE(line, nullptr);
    ASSERT_NE(line->widget(), nullptr);
    EXPECT_EQ(line->widget()->height(), 3);
}

TEST_F(MacroButtonsTest, ClickReportsTheIndex)
{
    // click() does nothing on a disabled button, so this also shows that the buttons work before
    // the first refresh.
    QSignalSpy spy(buttons, &MacroButtons::macro_clicked);
    buttons->macro_buttons[5]->click();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 5);
}

TEST_F(MacroButtonsTest, RefreshShowsEveryExpansionAndFollowsTheCall)
{
    const Json macros = default_macros();
    buttons->refresh(macros, values(QString()), nullptr);
    for (int i = 0; i < 9; ++i) {
        const auto &record = macros[std::size_t(i)];
        const QString text = buttons->macro_buttons[std::size_t(i)]->text();
        const QString head = QString::fromStdString(record["key"].get<std::string>()) + QStringLiteral("  ") +
                             QString::fromStdString(record["name"].get<std::string>()) + QLatin1Char('\n');
        EXPECT_TRUE(text.startsWith(head)) << text.toStdString();
        // A brace left in the text would mean that a default macro uses a placeholder without a
        // value.
        EXPECT_FALSE(text.contains(QLatin1Char('{'))) << text.toStdString();
    }
    // Which buttons hold HISCALL: each of them shows the call after typing it.
    std::vector<int> with_call;
    // The list is worked out from the default set, so the test still holds when those texts
    // change.
    for (int i = 0; i < 9; ++i) {
        if (QString::fromStdString(macros[std::size_t(i)]["text"].get<std::string>()).contains("{HISCALL}"))
            with_call.push_back(i);
    }
    // With an empty list the loop below would pass without checking anything.
    ASSERT_FALSE(with_call.empty());
    buttons->refresh(macros, values(QStringLiteral("k1 xyz")), nullptr);
    for (int i : with_call) {
        // The tool tip is searched because the button's own line may be cut before the call.
        EXPECT_TRUE(buttons->macro_buttons[std::size_t(i)]->toolTip().contains("K1XYZ")) << i;
    }
}

TEST_F(MacroButtonsTest, MissingPlaceholderStaysAndEmptyExpansionShowsAnEmptyLine)
{
    Json macros = Json::array();
    // The unknown {NOPE} stays as written, while the known but empty {HISCALL} vanishes. The two
    // blanks left around it collapse into one.
    macros.push_back({{"key", "F1"}, {"name", "A"}, {"text", "{NOPE} {HISCALL} 5NN"}});
    macros.push_back({{"key", "F2"}, {"name", "B"}, {"text", "{HISCALL}\n\n"}});
    buttons->refresh(macros, values(QString()), nullptr);
    EXPECT_EQ(buttons->macro_buttons[0]->text(), QStringLiteral("F1  A\n{NOPE} 5NN"));
    EXPECT_EQ(buttons->macro_buttons[1]->text(), QStringLiteral("F2  B\n"));
    // Records beyond the list show their place.
    EXPECT_EQ(buttons->macro_buttons[8]->text(), QStringLiteral("F9  \n"));
}

TEST_F(MacroButtonsTest, NarrowerButtonElidesEarlierAndTooltipHoldsEverything)
{
    Json macros = Json::array();
    macros.push_back({{"key", "F1"}, {"name", "Long"},
                      {"text", "CQ TEST DE {MYCALL} {MYCALL} {MYCALL} PSE K\nQTH {MYQTH} QTH {MYQTH} QTH {MYQTH}"}});
    QPushButton *b = buttons->macro_buttons[0];
    // The line is fitted to the width the button has during refresh, so each resize needs a
    // refresh after it.
    b->resize(400, 60);
    buttons->refresh(macros, values(QString()), nullptr);
    // section('\n', 1) drops the line with key and name and keeps the shown text.
    const QString wide = b->text().section('\n', 1);
    b->resize(150, 60);
    buttons->refresh(macros, values(QString()), nullptr);
    const QString narrow = b->text().section('\n', 1);
    EXPECT_TRUE(narrow.endsWith(QChar(0x2026)));
    EXPECT_LT(narrow.size(), wide.size());
    EXPECT_EQ(b->toolTip(), macro_tooltip(QStringLiteral(
                                "CQ TEST DE JA1ABC JA1ABC JA1ABC PSE K\nQTH Tokyo QTH Tokyo QTH Tokyo")));
}

TEST_F(MacroButtonsTest, ColourApplierGetsTheButtonsAndTheSetting)
{
    const Json colours = {{"selected", 1}};
    int calls = 0;
    buttons->set_color_applier([&](const MacroButtons::Buttons &b, const Json *settings) {
        ++calls;
        EXPECT_EQ(b, buttons->macro_buttons);
        // ASSERT leaves only the lambda, which is enough to keep a null pointer from being read in
        // the next line.
        ASSERT_NE(settings, nullptr);
        EXPECT_EQ(*settings, colours);
    });
    buttons->refresh(default_macros(), values(QString()), &colours);
    // The count also proves that the applier ran at all; otherwise its checks would be skipped
    // unnoticed.
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace ravelk
