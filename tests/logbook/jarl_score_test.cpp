/*
 * Checks how a callsign becomes an entity, a continent and a multiplier, how a list of QSOs is
 * scored from that, and which entity name is displayed. The fixture writes two small JSON tables
 * into a scratch folder and points the process-wide table settings at them, so its expected values
 * can be read off the JSON. locate() is the base of the rest: scoring, labels and names start from
 * the row it returns. Tests that damage a table rewrite the file, and set the path again when a
 * table already loaded has to be dropped. The last test works without the fixture and uses the
 * release tables.
 */
#include "core/error.h"
#include "core/i18n.h"
#include "logbook/card_entity.h"
#include "logbook/jarl_score.h"
#include "logbook/logbook_support.h"
#include "support/qso_builder.h"
#include "support/error_of.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <thread>

using namespace ravelk;
using ravelk::test::error_of;
using ravelk::test::write_file;

namespace {

// "K" and "KH6" overlap to test the longest match, and "QZ" has no name. QX1EXA is found through
// the exact rows alone, since no prefix here begins with QX. Other tests use QX calls as unknown
// ones, so adding such a prefix would change their results.
const char FIXTURE[] = R"({
 "exact": {
  "QX1EXA": {"entity": "DL", "continent": "EU", "name": "Fed. Rep. of Germany", "cq_zone": 14},
  "VE2EM/M": {"entity": "VE", "continent": "NA", "name": "Canada"},
  "KH6/K1ABC": {"entity": "KH6", "continent": "OC", "name": "Hawaii"}
 },
 "prefixes": {
  "JA": {"entity": "JA", "continent": "AS", "name": "Japan"},
  "7J": {"entity": "JA", "continent": "AS", "name": "Japan"},
  "K": {"entity": "K", "continent": "NA", "name": "United States"},
  "W": {"entity": "K", "continent": "NA", "name": "United States"},
  "KH6": {"entity": "KH6", "continent": "OC", "name": "Hawaii"},
  "VE": {"entity": "VE", "continent": "NA", "name": "Canada"},
  "VK": {"entity": "VK", "continent": "OC", "name": "Australia"},
  "DL": {"entity": "DL", "continent": "EU", "name": "Fed. Rep. of Germany", "cq_zone": 14},
  "JD1": {"entity": "JD/o", "continent": "AS", "name": "Ogasawara"},
  "QZ": {"entity": "QZ", "continent": "AF"}
 }
})";

// The gaps are needed: JA lacks Russian and K is missing altogether, which leads entity_name to
// the name in the prefix row.
const char NAMES[] = R"({
 "JA": {"ja": "日本", "en": "Japan", "es": "Japón"},
 "DL": {"en": "Germany"}
})";

class LocationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        write_file(root.path("prefixes.json"), FIXTURE);
        write_file(root.path("names.json"), NAMES);
        jarl_score::use_prefix_table(root.path("prefixes.json"));
        card_entity::use_entity_name_table(root.path("names.json"));
    }
    // Both settings outlive the fixture. Left as they are, they would send later tests in the same
    // process to the scratch files.
    void TearDown() override
    {
        jarl_score::use_prefix_table({});
        card_entity::use_entity_name_table({});
    }
    ravelk::test::ScratchRoot root;
};

// Flattens a located row to "entity|continent|multiplier" so that a table can hold it as one
// string. The three keys have to be present as strings, even when empty: a maritime mobile station
// gives "MM||", which is different from "(none)" for a call that could not be located.
QString multiplier(const QString &call, const LocationOverrides &overrides = {})
{
    const auto row = locate(call, overrides);
    if (!row)
        return QStringLiteral("(none)");
    return QString::fromStdString((*row)["entity"].get<std::string>() + "|" +
                                  (*row)["continent"].get<std::string>() + "|" +
                                  (*row)["multiplier"].get<std::string>());
}

// No time is set, because scoring goes by the order of the list.
QSORecord q(const char *call, std::int64_t hz)
{
    return test::make_qso(call).freq(hz).untimed();
}

} // namespace

TEST_F(LocationTest, LocateTable)
{
    // Japan, the United States, Canada and Australia take their multiplier from the call area, so
    // K6ABC gives W6 although its entity is K, and 7J3AAA gives JA3. The other located entities
    // use their own code, as DL does. JD1 has a row in the table and is still not located; it
    // needs an override.
    struct Case {
        const char *call;
        const char *expected;
    } cases[] = {
        {"JA1ABC", "JA|AS|JA1"},
        {" ja1abc ", "JA|AS|JA1"},
        {"7J3AAA", "JA|AS|JA3"},
        {"K6ABC", "K|NA|W6"},
        {"WA2XYZ", "K|NA|W2"},
        {"VE3ABC", "VE|NA|VE3"},
        {"VK2ABC", "VK|OC|VK2"},
        {"KH6ABC", "KH6|OC|KH6"},  // the longest prefix wins over "K"
        {"JA1ABC/3", "JA|AS|JA3"}, // signing another area
        {"JA1ABC/10", "JA|AS|JA0"},
        {"JA1ABC/P", "JA|AS|JA1"}, // portable keeps its own area
        {"JA1ABC/QRP", "JA|AS|JA1"},
        {"VE2EM/M", "VE|NA|VE2"},  // exact call with another suffix: own area
        {"JAABC", "(none)"},       // no area digit: located by hand
        {"JA1ABC/M", "(none)"},
        {"JA1ABC/A", "(none)"},
        {"DL/JA1ABC", "(none)"},   // a foreign prefix in front of "/"
        {"KH6/K1ABC", "KH6|OC|KH6"}, // unless the exact table holds it
        {"DL1ABC/P", "DL|EU|DL"},
        {"QX1EXA", "DL|EU|DL"},
        {"QX1ABC/MM", "MM||"},
        {"QX1ABC/AM", "(none)"},
        {"JD1ABC", "(none)"},
        {"JA1ABC/JD1", "(none)"},
        {"JA1ABC//P", "(none)"},
        {"JA1 ABC", "(none)"},
        {"JA1ABC/P/3", "(none)"},
        {"QA1ABC", "(none)"},
        {"", "(none)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(multiplier(QString::fromUtf8(c.call)), QString::fromUtf8(c.expected)) << c.call;
    // Other keys of the table's row ride along; the name too.
    const auto row = locate("DL1ABC");
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ((*row)["cq_zone"], 14);
    EXPECT_EQ((*row)["name"], "Fed. Rep. of Germany");
}

TEST_F(LocationTest, Overrides)
{
    // Overrides are keyed by the upper-case call. "jd1abc" finds its entry because the call is
    // normalised before the lookup, and the entry gives a location to a call that has none by
    // itself.
    LocationOverrides overrides;
    overrides["JD1ABC"] = Json{{"entity", "JD/o"}, {"continent", "AS"}, {"multiplier", "JD/o"}};
    EXPECT_EQ(multiplier("jd1abc", overrides), "JD/o|AS|JD/o");
    const char *message = "：手動指定のエンティティ・大陸・マルチを確認してください。";
    // One broken rule per row: an unknown continent, an entity of 13 letters, a space in the
    // multiplier, an empty multiplier, a missing one, and an entity that is a number.
    const Json bad[] = {
        Json{{"entity", "JA"}, {"continent", "XX"}, {"multiplier", "JA1"}},
        Json{{"entity", "ABCDEFGHIJKLM"}, {"continent", "AS"}, {"multiplier", "JA1"}},
        Json{{"entity", "JA"}, {"continent", "AS"}, {"multiplier", "JA 1"}},
        Json{{"entity", "JA"}, {"continent", "AS"}, {"multiplier", ""}},
        Json{{"entity", "JA"}, {"continent", "AS"}},
        Json{{"entity", 1}, {"continent", "AS"}, {"multiplier", "JA1"}},
    };
    for (const Json &row : bad) {
        // JA1ABC can be located from the table, yet a bad override raises instead of falling back
        // to it. The message names the cleaned call, not " ja1abc" as passed in.
        overrides["JA1ABC"] = row;
        EXPECT_EQ(error_of([&] { locate(" ja1abc", overrides); }), QString::fromUtf8("JA1ABC") + QString::fromUtf8(message))
            << row.dump();
    }
}

TEST_F(LocationTest, Scoring)
{
    const std::int64_t m20 = 14'080'000, m40 = 7'045'000;
    // The flag after the QSO marks an X-QSO. Such an entry does not occupy its call and band:
    // JD1AAA comes again on 40M and is judged afresh, not reported as a duplicate.
    const std::vector<ScoreEntry> entries = {
        {q("JA1ABC", m20)},        // 2 points, JA1
        {q("W6XYZ", m20)},         // 3 points, W6
        {q("ja1abc", m20)},        // duplicate on the band
        {q("JA1ABC", m40)},        // another band scores again
        {q("QX1ABC/MM", m40)},     // 2 points, no multiplier
        {q("JD1AAA", m40), true},  // X-QSO
        {q("JD1AAA", m40)},        // the same call afterwards scores normally: unknown
        {q("JD1AAA", m20)},
        {q("DL1ABC", m20)},        // 3 points, DL
    };
    const Score s = calculate(entries, "AS");
    // Seen from AS, a contact within the continent gives 2 points and one with another continent
    // 3, while /MM gives 2 without a multiplier. That makes 12.
    EXPECT_EQ(s.points, 2 + 3 + 2 + 2 + 3);
    // Multipliers count per band, so JA1 scores on 20M and again on 40M.
    EXPECT_EQ(s.multipliers, 4); // 20M JA1, 20M W6, 40M JA1, 20M DL
    EXPECT_EQ(s.total, 12 * 4);
    // Two QSOs with JD1AAA could not be located, but the call is listed once.
    EXPECT_EQ(s.unknown, QStringList{"JD1AAA"});
    // Zero points and no points are different results. Duplicates and X-QSOs are settled at 0,
    // while std::nullopt marks a QSO that still waits for a location.
    const std::vector<ScoreDetail> expected = {
        {"JA1ABC", "20M", 2, "JA1"},
        {"W6XYZ", "20M", 3, "W6"},
        {"JA1ABC", "20M", 0, "同一バンドの重複"},
        {"JA1ABC", "40M", 2, "JA1"},
        {"QX1ABC/MM", "40M", 2, "マルチなし"},
        {"JD1AAA", "40M", 0, "X-QSO"},
        {"JD1AAA", "40M", std::nullopt, "運用地を指定してください"},
        {"JD1AAA", "20M", std::nullopt, "運用地を指定してください"},
        {"DL1ABC", "20M", 3, "DL"},
    };
    ASSERT_EQ(s.details.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(s.details[i] == expected[i]) << i << " " << s.details[i].note.toStdString();

    // Nothing located: total 0.
    const Score none = calculate({{q("JD1AAA", m20)}, {q("QX1ABC/AM", m20)}}, "EU");
    EXPECT_EQ(none.total, 0);
    EXPECT_EQ(none.unknown, (QStringList{"JD1AAA", "QX1ABC/AM"}));
    // A location given by hand counts.
    LocationOverrides overrides{{"JD1AAA", Json{{"entity", "JD/o"}, {"continent", "AS"}, {"multiplier", "JD/o"}}}};
    // 2 points times 1 multiplier.
    EXPECT_EQ(calculate({{q("JD1AAA", m20)}}, "AS", overrides).total, 2);
    // The own continent is checked first, even when there is no QSO to score.
    EXPECT_EQ(error_of([] { calculate({}, "XX"); }), QString::fromUtf8("自局の運用大陸を指定してください。"));
    overrides["JD1AAA"]["continent"] = "XX";
    // A bad override stops the whole calculation; the call is not just added to the unknown ones.
    EXPECT_NE(error_of([&] { calculate({{q("JD1AAA", m20)}}, "AS", overrides); }), "(no error)");
}

TEST_F(LocationTest, LabelsAndEntityNames)
{
    EXPECT_EQ(location_label("JA1ABC"), "Japan / " + tr(QString::fromUtf8("アジア")));
    // Without a name the label is the continent alone, with no separator before it. The two empty
    // labels below are a row without a continent and a call that was not located.
    EXPECT_EQ(location_label("QZ1ABC"), tr(QString::fromUtf8("アフリカ"))); // no name in the row
    EXPECT_EQ(location_label("QX1ABC/MM"), "");
    EXPECT_EQ(location_label("JD1ABC"), "");

    EXPECT_EQ(entity_name("JA1ABC", "ja"), QString::fromUtf8("日本"));
    EXPECT_EQ(entity_name("ja1abc", "es"), QString::fromUtf8("Japón"));
    EXPECT_EQ(entity_name("JA1ABC", "ru"), "Japan"); // language missing: the row's name
    EXPECT_EQ(entity_name("DL1ABC", "en"), "Germany");
    EXPECT_EQ(entity_name("K1ABC", "ja"), "United States"); // entity missing
    EXPECT_EQ(entity_name("QZ1ABC", "ja"), "");             // no name anywhere
    // Fragments and malformed calls must give an empty name, not an exception.
    for (const char *none : {"", "CQ", "JA1ABC K", "QX1ABC/MM", "QX1ABC/AM", "JD1ABC", "JA1ABC/P/3"})
        EXPECT_EQ(entity_name(QString::fromUtf8(none), "ja"), "") << none;
    // The current display language.
    EXPECT_EQ(entity_name("JA1ABC"), entity_name("JA1ABC", i18n::LANGUAGE()));
    // Guards the comparison above, which two empty names would also pass.
    EXPECT_NE(entity_name("JA1ABC"), "");
}

TEST_F(LocationTest, DamagedTables)
{
    // A damaged prefix table: locate raises, entity_name gives empty, and
    // the next use tries again.
    write_file(root.path("prefixes.json"), "{\"exact\": {}, \"prefixes\": [");
    jarl_score::use_prefix_table(root.path("prefixes.json"));
    EXPECT_THROW(locate("JA1ABC"), Error);
    EXPECT_THROW(location_label("JA1ABC"), Error);
    EXPECT_EQ(entity_name("JA1ABC", "ja"), "");
    write_file(root.path("prefixes.json"), FIXTURE);
    // The mended file is picked up without setting the path again, so a failed read is not kept.
    EXPECT_EQ(entity_name("JA1ABC", "ja"), QString::fromUtf8("日本"));
    // In order: a byte order mark before the JSON, a list at the top, no "prefixes", a row without
    // an entity, and a row that is a string holding an invalid UTF-8 byte.
    for (const char *bad : {"\xEF\xBB\xBF{\"exact\": {}, \"prefixes\": {}}", "[]", "{\"exact\": {}}",
                            "{\"exact\": {}, \"prefixes\": {\"JA\": {\"continent\": \"AS\"}}}",
                            "{\"exact\": {}, \"prefixes\": {\"JA\": \"x\xff\"}}"}) {
        write_file(root.path("bad.json"), bad);
        jarl_score::use_prefix_table(root.path("bad.json"));
        EXPECT_THROW(locate("JA1ABC"), Error) << bad;
    }
    jarl_score::use_prefix_table(root.path("missing.json"));
    EXPECT_THROW(locate("JA1ABC"), IoError);
    EXPECT_EQ(entity_name("JA1ABC", "ja"), "");

    // A damaged name table: the prefix table's names for the rest of the run.
    jarl_score::use_prefix_table(root.path("prefixes.json"));
    write_file(root.path("names.json"), "{\"JA\": ");
    card_entity::use_entity_name_table(root.path("names.json"));
    EXPECT_EQ(entity_name("JA1ABC", "ja"), "Japan");
    write_file(root.path("names.json"), NAMES);
    // Unlike the prefix table, a name table that failed once is not read again while its path
    // stays set, even though the file is whole by now.
    EXPECT_EQ(entity_name("JA1ABC", "ja"), "Japan");
}

TEST_F(LocationTest, TablesReadAheadOnAnotherThread)
{
    // Read ahead beside the window; the cards then find them in place.
    std::thread([] { card_entity::preload_tables(); }).join();
    EXPECT_EQ(entity_name("JA1ABC", "ja"), QString::fromUtf8("日本"));
    EXPECT_EQ(entity_name("DL1ABC", "en"), "Germany");
    // A table that cannot be read is not remembered: its first real use
    // meets the error, and a mended file is read then.
    write_file(root.path("prefixes.json"), "{\"exact\": {}, \"prefixes\": [");
    // Setting the same path again drops the table loaded above; without this call the damaged file
    // would go unnoticed.
    jarl_score::use_prefix_table(root.path("prefixes.json"));
    // Preloading runs on its own thread, where an escaping exception would end the program, so it
    // has to swallow the error.
    EXPECT_NO_THROW(card_entity::preload_tables());
    EXPECT_THROW(locate("JA1ABC"), Error);
    write_file(root.path("prefixes.json"), FIXTURE);
    EXPECT_EQ(entity_name("JA1ABC", "ja"), QString::fromUtf8("日本"));
}

TEST(ReleaseTables, LocateAndNameCommonCalls)
{
    // This test has no fixture, so it selects the release tables itself and does not rely on what
    // ran before it.
    jarl_score::use_prefix_table({});
    card_entity::use_entity_name_table({});
    // England, Hawaii and Asiatic Russia stay English in the Japanese column, because the name
    // falls back to the prefix row for them.
    struct Case {
        const char *call;
        const char *located;
        const char *japanese;
    } cases[] = {
        {"JA1ABC", "JA|AS|JA1", "日本"},
        {"JH3XYZ/P", "JA|AS|JA3", "日本"},
        {"K1ABC", "K|NA|W1", "アメリカ合衆国"},
        {"VE3XYZ", "VE|NA|VE3", "カナダ"},
        {"VK2ABC", "VK|OC|VK2", "オーストラリア"},
        {"DL1ABC", "DL|EU|DL", "ドイツ"},
        {"G4ABC", "G|EU|G", "England"},
        {"KH6ABC", "KH6|OC|KH6", "Hawaii"},
        {"UA9ABC", "UA9|AS|UA9", "Asiatic Russia"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(multiplier(c.call), QString::fromUtf8(c.located)) << c.call;
        EXPECT_EQ(entity_name(c.call, "ja"), QString::fromUtf8(c.japanese)) << c.call;
    }
    EXPECT_EQ(entity_name("DL1ABC", "en"), "Fed. Rep. of Germany");
    EXPECT_EQ(entity_name("JA1ABC", "ko"), QString::fromUtf8("일본"));
}
