// Capture of CALL, RST-R and RCVD from received text, and the worked-before
// line of the "Current QSO" group.
#include "core/i18n.h"
#include "core/macros.h"
#include "station/receive/capture.h"
#include "station/receive/worked_before.h"
#include "station/startup_support.h"
#include "support/qso_builder.h"
#include "support/test_support.h"

#include <QDir>

#include <QDateTime>
#include <gtest/gtest.h>

namespace ravelk {

// GoogleTest finds PrintTo through the namespace of the printed type, so these overloads stand
// outside the anonymous namespace. A missing field prints as "-", which keeps it apart from an
// empty one.
void PrintTo(const CaptureResult &r, std::ostream *os)
{
    *os << "{" << r.call.value_or(QStringLiteral("-")).toStdString() << "|"
        << r.rst.value_or(QStringLiteral("-")).toStdString() << "|"
        << r.rcvd.value_or(QStringLiteral("-")).toStdString() << "}";
}
void PrintTo(const WorkedLine &l, std::ostream *os)
{
    *os << "{" << l.text.toStdString() << "|" << l.color.toStdString() << "}";
}

namespace {

// A null pointer becomes an absent field, while "" would become a present but empty one.
std::optional<QString> s(const char *text)
{
    return text ? std::optional<QString>(QString::fromUtf8(text)) : std::nullopt;
}

TEST(Capture, HoldsCqOnlyAsAWordOfItsOwn)
{
    // A hyphen or space ends the word, but letters, digits and the underscore continue it: "-CQ-"
    // counts, "CQ_TEST" and "CQ1" do not. Case does not matter.
    struct Case {
        const char *text;
        bool cq;
    } cases[] = {
        {"CQ TEST DE QX1ABC", true}, {"cq de qx1abc", true},  {"QX1ABC CQ", true},
        {"-CQ-", true},              {"CQCQ DE QX1ABC", false}, {"CQ_TEST", false},
        {"ACQ", false},              {"CQ1", false},          {"", false},
        {"QX1ABC DE QX2DEF", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(holds_cq(QString::fromUtf8(c.text)), c.cq) << c.text;
}

TEST(Capture, AutomaticCaptureRules)
{
    // An expected {} means that all three fields stay absent. The CQ-only option and the lock hold
    // back just the call: "QX2DEF DE QX1ABC 599 001 001 K" still gives 599 and 001 without a CQ.
    // Auto capture being off, or transmitting, stops everything.
    struct Case {
        const char *name;
        const char *text;
        bool auto_get;
        bool cq_only;
        bool locked;
        bool transmitting;
        CaptureResult expected;
    } cases[] = {
        {"CqFillsCall", "CQ TEST DE QX1ABC QX1ABC K", true, true, false, false, {s("QX1ABC"), {}, {}}},
        {"NoCqWithCqOnlyLeavesCall", "QX2DEF DE QX1ABC 599 001 001 K", true, true, false, false,
         {{}, s("599"), s("001")}},
        {"NoCqWithoutCqOnlyTakesCall", "QX2DEF DE QX1ABC 599 001 001 K", true, false, false, false,
         {s("QX1ABC"), s("599"), s("001")}},
        {"LockedKeepsCallButFillsReport", "CQ DE QX1ABC 599 12", true, false, true, false,
         {{}, s("599"), s("12")}},
        {"LockedIgnoresAnotherCq", "CQ TEST DE QX3GHI QX3GHI K", true, true, true, false, {}},
        {"AutoCaptureOff", "CQ TEST DE QX1ABC QX1ABC K", false, true, false, false, {}},
        {"Transmitting", "CQ TEST DE QX1ABC QX1ABC K", true, true, false, true, {}},
        {"NothingFoundChangesNothing", "RYRYRY", true, false, false, false, {}},
        {"OwnCallIsNeverTaken", "CQ DE QX2DEF QX2DEF", true, false, false, false, {}},
    };
    for (const auto &c : cases) {
        // QX2DEF is the station's own call, which is why the last case finds nothing to take.
        const CaptureOptions options{QStringLiteral("QX2DEF"), false, c.auto_get, c.cq_only};
        EXPECT_EQ(auto_capture(QString::fromUtf8(c.text), options, c.locked, c.transmitting), c.expected) << c.name;
    }
}

TEST(Capture, CardClickTakesTheCallWhateverTheLock)
{
    // No CQ is needed here. A call standing alone is taken, but in "QX1ABC 599 25" only the report
    // is, and two calls without DE are ambiguous and give nothing.
    struct Case {
        const char *text;
        CaptureResult expected;
    } cases[] = {
        {"CQ TEST DE QX1ABC QX1ABC K", {s("QX1ABC"), {}, {}}},
        {"QX2DEF DE QX1ABC 599 001 001 K", {s("QX1ABC"), s("599"), s("001")}},
        {"QX1ABC", {s("QX1ABC"), {}, {}}},
        {"QX1ABC 599 25", {{}, s("599"), s("25")}},
        {"QX1ABC QX3GHI", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(card_capture(QString::fromUtf8(c.text), QStringLiteral("QX2DEF"), false), c.expected) << c.text;
}

TEST(Capture, CqwwRulesOnlyForTheExactTemplateName)
{
    EXPECT_TRUE(cqww_template(CQWW_TEMPLATE_NAME));
    EXPECT_TRUE(cqww_template(QStringLiteral("CQ WW RTTY DXコンテスト")));
    // A single trailing space is enough to make the name a different template.
    EXPECT_FALSE(cqww_template(QStringLiteral("CQ WW RTTY DXコンテスト ")));
    EXPECT_FALSE(cqww_template(TEMPLATE_NAME));
    EXPECT_FALSE(cqww_template(QString()));
    const CaptureOptions cqww{QString(), true, true, false};
    const CaptureOptions plain{QString(), false, true, false};
    // The same text is read both ways: with the CQ WW rules the exchange is zone plus state, "05
    // NY"; without them it ends at the number, "05".
    EXPECT_EQ(auto_capture(QStringLiteral("599 05 NY 05 NY"), cqww, false, false).rcvd, s("05 NY"));
    EXPECT_EQ(auto_capture(QStringLiteral("599 05 NY 05 NY"), plain, false, false).rcvd, s("05"));
}

// Without a frequency, the stored band is the only thing that can place the contact on a band. The
// time is fixed since no test here depends on it.
QSORecord qso(const char *call, std::optional<std::int64_t> hz, const char *stored_band = "")
{
    return test::make_qso(call).freq(hz).stored_band(stored_band).at(test::utc_at(2026, 1, 2, 3, 4));
}

class WorkedBeforeTest : public ::testing::Test {
protected:
    // The language is global state, so each test starts in English and TearDown restores it for
    // the tests that follow.
    void SetUp() override { use(QStringLiteral("en")); }
    static void use(const QString &language)
    {
        i18n::configure(language, QDir(test::source_dir()).filePath(QStringLiteral("language")));
    }
    void TearDown() override { test::restore_language(); }
};

TEST_F(WorkedBeforeTest, LineTextsAndColours)
{
    WorkedBefore worked;
    // "jx1 xxx" counts as JX1XXX, and its two contacts on 7 MHz give one label. QX4JKL is entered
    // out of order to show that bands are listed by frequency. A stored "4m" has no label, so that
    // contact counts as worked without a band.
    worked.rebuild({
        qso("JX1XXX", 14'080'000),
        qso("jx1 xxx", 7'045'000),
        qso("JX1XXX", 7'080'000),
        qso("QX1ABC", std::nullopt),
        qso("QX2DEF", std::nullopt, "40m"),
        qso("QX3GHI", std::nullopt, "4m"),
        qso("QX4JKL", 1'296'000'000),
        qso("QX4JKL", 5'760'000'000),
        qso("QX4JKL", 135'700),
    });
    // The stars and the red colour appear only when the current frequency lies in a band already
    // worked: 14'075'000 does for JX1XXX, 14'500'000 is outside the band and does not. 7'300'000
    // still counts as 7 MHz. With no band to list, two spaces remain before "worked". Part of a
    // call or an added "/P" is no match, and a blank call gives an empty line in the first-contact
    // colour.
    struct Case {
        const char *call;
        std::optional<std::int64_t> freq;
        const char *text;
        const char *color;
    } cases[] = {
        {"JX1XXX", 14'075'000, "JX1XXX 7MHz 14MHz worked＊＊＊", "#d00000"},
        {" jx1xxx ", 14'075'000, "JX1XXX 7MHz 14MHz worked＊＊＊", "#d00000"},
        {"JX1XXX", 21'075'000, "JX1XXX 7MHz 14MHz worked", "#008ba3"},
        {"JX1XXX", std::nullopt, "JX1XXX 7MHz 14MHz worked", "#008ba3"},
        {"JX1XXX", 14'500'000, "JX1XXX 7MHz 14MHz worked", "#008ba3"},
        {"QX1ABC", 7'000'000, "QX1ABC  worked", "#008ba3"},
        {"QX2DEF", 7'300'000, "QX2DEF 7MHz worked＊＊＊", "#d00000"},
        {"QX3GHI", std::nullopt, "QX3GHI  worked", "#008ba3"},
        {"QX4JKL", std::nullopt, "QX4JKL 0.135MHz 1240MHz 5650MHz worked", "#008ba3"},
        {"JX1XX", 14'075'000, "First contact", "#39bce6"},
        {"JX1XXX/P", 14'075'000, "First contact", "#39bce6"},
        {"", 14'075'000, "", "#39bce6"},
        {"   ", std::nullopt, "", "#39bce6"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(worked.line(QString::fromUtf8(c.call), c.freq),
                  (WorkedLine{QString::fromUtf8(c.text), QString::fromUtf8(c.color)}))
            << c.call;
}

TEST_F(WorkedBeforeTest, AppendUpdatesAndRebuildReplaces)
{
    WorkedBefore worked;
    worked.rebuild({qso("JX1XXX", 7'045'000)});
    EXPECT_EQ(worked.line(QStringLiteral("JX1XXX"), 21'050'000).text, QStringLiteral("JX1XXX 7MHz worked"));
    // The frequency differs from the 21'050'000 asked about below, but the band is the same, which
    // is enough for the stars.
    worked.add(qso("JX1XXX", 21'080'000));
    worked.add(qso("QX1ABC", 28'080'000));
    EXPECT_EQ(worked.line(QStringLiteral("JX1XXX"), 21'050'000),
              (WorkedLine{QStringLiteral("JX1XXX 7MHz 21MHz worked＊＊＊"), WORKED_CURRENT_COLOR}));
    // The size counts callsigns, not contacts: three records so far, two of them with JX1XXX.
    EXPECT_EQ(worked.size(), 2);
    // Rebuilding starts from nothing, so JX1XXX, absent from the new list, is a first contact
    // again.
    worked.rebuild({qso("QX1ABC", 28'080'000)});
    EXPECT_EQ(worked.line(QStringLiteral("JX1XXX"), 21'050'000).text, QStringLiteral("First contact"));
    worked.add(qso("", 7'045'000));
    EXPECT_EQ(worked.size(), 1) << "a record without callsign counts for no one";
}

TEST_F(WorkedBeforeTest, JapaneseTexts)
{
    // Replaces the English set by SetUp; the band labels stay the same and only the words change.
    use(QStringLiteral("ja"));
    WorkedBefore worked;
    worked.add(qso("JX1XXX", 7'045'000));
    EXPECT_EQ(worked.line(QStringLiteral("JX1XXX"), 7'045'000).text, QStringLiteral("JX1XXX 7MHz 交信済み＊＊＊"));
    EXPECT_EQ(worked.line(QStringLiteral("QX1ABC"), 7'045'000).text, QStringLiteral("初交信"));
}

TEST(Capture, BandLabels)
{
    EXPECT_EQ(worked_band_label(QStringLiteral("2190m")), QStringLiteral("0.135"));
    EXPECT_EQ(worked_band_label(QStringLiteral("23cm")), QStringLiteral("1240"));
    EXPECT_EQ(worked_band_label(QStringLiteral("13cm")), QStringLiteral("2300"));
    EXPECT_EQ(worked_band_label(QStringLiteral("3cm")), QStringLiteral("10000"));
    // A band without a label gives an empty string, which is why the 4m contact above shows none.
    EXPECT_EQ(worked_band_label(QStringLiteral("4m")), QString());
}

} // namespace
} // namespace ravelk
