// Cabrillo logs: whole logs of the three profiles against hand-written
// expected files, the field rules (frequency, calls, CQ WW exchanges,
// layouts, contest weekends), the header and QSO checks with the exact
// errors and warnings they give, and saving with its refusals.
#include "logbook/cabrillo.h"
#include "logbook/cabrillo_settings.h"
#include "core/i18n.h"
#include "support/test_support.h"
#include "logbook/export_support.h"
#include "logbook/log_files.h"
#include "logbook/logbook_support.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace ravelk;
using namespace ravelk::test;
using cabrillo::Entry;
using cabrillo::Info;

namespace
{

std::string S(const QByteArray &b)
{
    return b.toStdString();
}

// The recorded own call is fixed to JX1OWN, the call in the JARL and CQ WW headers, so a test that
// wants a mismatch changes the record or the header. By default there is no TX number and the QSO
// is not marked as an X-QSO.
Entry entry(const QString &call, std::int64_t hz, const QDateTime &when, const QString &sent,
            const QString &rcvd, const QString &txid = {}, bool xqso = false)
{
    Entry e;
    e.record = make_qso(call).at(when).freq(hz).sent(sent).rcvd(rcvd).station("JX1OWN");
    e.extra.txid = txid;
    e.extra.xqso = xqso;
    return e;
}

// The lower-case call is deliberate input: it has to be normalised before it is compared with the
// JX1OWN of the entries, or the QSOs would be refused. The blanks around the name and the newline
// after the address exercise trimming in the same way.
Info jarl_info()
{
    return {{"CALLSIGN", "jx1own"},
            {"CATEGORY-OPERATOR", "SINGLE-OP"},
            {"CATEGORY-BAND", "ALL"},
            {"CATEGORY-POWER", "LOW"},
            {"CATEGORY-ASSISTED", ""},
            {"CATEGORY-OVERLAY", ""},
            {"LOCATION", ""},
            {"CLUB", ""},
            {"NAME", " Taro Yamada "},
            {"EMAIL", "taro@example.jp"},
            {"ADDRESS", "1-2-3 Chiyoda\nTokyo\n"},
            {"SOAPBOX", "Thanks"},
            {"OFFTIME", "2026-10-17 0300 2026-10-17 0600"},
            {"JARL-PORTABLE", "NO"},
            {"JARL-MAX-POWER", "50"}};
}

std::vector<Entry> jarl_entries()
{
    // Differs from the first entry wherever a column can vary: lower-case call, seconds that the
    // minute must not round up, TX number 1, X-QSO mark and a received RST other than 599.
    Entry second = entry("qx2def", 14'080'000, utc_at(2026, 10, 17, 2, 3, 59), "45", "001", "1", true);
    second.record.rst_rcvd = "579";
    return {entry("QX1ABC", 7'000'000, utc_at(2026, 10, 17, 1, 2, 3), "45", "1"), second};
}

// NAME is missing and ADDRESS is empty. Both give the same kind of warning in the profile test, so
// a missing key counts as an empty value.
Info cqww_info()
{
    return {{"CALLSIGN", "JX1OWN"},   {"CATEGORY-OPERATOR", "SINGLE-OP"},
            {"CATEGORY-BAND", "20M"}, {"CATEGORY-POWER", "HIGH"},
            {"LOCATION", "DX"},       {"CQ-REGION", "JA"},
            {"MY-CQ-ZONE", "25"},     {"EMAIL", "a@b.jp"},
            {"ADDRESS", ""}};
}

std::vector<Entry> cqww_entries()
{
    // The first station needs a state and has it in lower case. The second sends only a zone,
    // which is enough because its /KH6 suffix takes it out of the calls that need one.
    return {entry("K1ABC", 14'080'000, utc_at(2026, 9, 26, 0, 0), "25", "05 ma"),
            entry("QX9ZZ/KH6", 14'081'000, utc_at(2026, 9, 26, 0, 1), "25", "31")};
}

// The generic profile takes its contest name and its QSO layout from the header. The doubled
// braces around x are an escape and stand for a literal {x} in the line.
Info generic_info()
{
    return {{"CONTEST", "my-test"},
            {"CALLSIGN", "JX1OWN/1"},
            {"CATEGORY-OPERATOR", "SINGLE-OP"},
            {"CATEGORY-BAND", "ALL"},
            {"CATEGORY-POWER", "LOW"},
            {"NAME", "Taro"},
            {"EMAIL", "t@x.jp"},
            {"ADDRESS", "Tokyo"},
            {"LAYOUT",
             "{FREQ} {MODE} {DATE} {TIME} {MYCALL} {RSTS} {SENT} {HISCALL} {RSTR} {RCVD} {TXID} {{x}}"}};
}

std::vector<Entry> generic_entries()
{
    // 144 MHz is refused by the contest profiles but accepted here, and a recorded call in lower
    // case still matches the header's JX1OWN/1.
    Entry a = entry("QX1ABC", 144'100'000, utc_at(2026, 1, 2, 3, 4, 5), "001", "ab12", "0");
    a.record.rst_sent = "579";
    a.record.station_callsign = "jx1own/1";
    // One hertz below 30 MHz is still written in kHz, cut to 29999. The blanks around the exchange
    // and the TX number have to be trimmed, and without a recorded own call the header's call is
    // used.
    Entry b = entry("QX2DEF", 29'999'999, utc_at(2026, 1, 2, 23, 59, 59), "002", " 7 ", " 1 ");
    b.record.station_callsign.clear();
    return {a, b};
}

const char GENERIC_WARNING[] =
    "汎用形式：大会固有の交換番号の並び・必須項目を提出先の指定と照合してください。";

// The key comes first and the Japanese text follows directly, so the caller passes the bare header
// name, such as "ADDRESS".
QString empty_warning(const char *key)
{
    return QString::fromLatin1(key) + QStringLiteral("は未入力です。提出先で必要な場合は入力してください。");
}

} // namespace

TEST(CabrilloBuild, ProfilesWriteTheExpectedLogs)
{
    struct Case {
        const char *profile;
        Info info;
        std::vector<Entry> entries;
        const char *expected;
        QStringList warnings;
    } cases[] = {
        {"jarl", jarl_info(), jarl_entries(), "jarl.log", {}},
        {"cqww", cqww_info(), cqww_entries(), "cqww.log", {empty_warning("NAME"), empty_warning("ADDRESS")}},
        {"generic", generic_info(), generic_entries(), "generic.log", {GENERIC_WARNING}},
    };
    for (const Case &c : cases) {
        const cabrillo::BuildResult r = cabrillo::build_cabrillo(c.profile, c.info, c.entries);
        // Errors are compared before the text because a log with an error has an empty text; the
        // failure output then shows the reason first.
        EXPECT_EQ(r.errors, QStringList()) << c.profile;
        EXPECT_EQ(r.warnings, c.warnings) << c.profile;
        // Both sides become std::string so that a mismatch is printed as readable text by
        // GoogleTest.
        EXPECT_EQ(S(r.text.toLatin1()), S(expected_file(c.expected))) << c.profile;
    }
}

TEST(CabrilloBuild, ColumnsOfContestLines)
{
    // JARL: frequency 6–10, RY 12–13, date 15–24, time 26–29, own call 31,
    // sent RST 45, sent exchange 49, worked call 56, received RST 70,
    // received exchange 74, TX number 81; CQ WW one and two columns further.
    Info info = jarl_info();
    const auto jarl = cabrillo::build_cabrillo(
        "jarl", info, {entry("QX1ABC", 28'000'000, utc_at(2026, 10, 17, 1, 2), "45", "100", "0")});
    ASSERT_EQ(jarl.errors, QStringList());
    // value(0) gives an empty string when no QSO line was written, so a failure shows as unequal
    // columns and not as a crash.
    const QString line = jarl.text.split("\r\n").filter(QRegularExpression("^QSO:")).value(0);
    // mid() counts from 0 while the columns above count from 1: column 6 is index 5. A frequency
    // of five digits fills its field, so a shift by one would be seen on either side.
    EXPECT_EQ(line.mid(5, 5), "28000");
    EXPECT_EQ(line.mid(11, 2), "RY");
    EXPECT_EQ(line.mid(14, 10), "2026-10-17");
    EXPECT_EQ(line.mid(25, 4), "0102");
    EXPECT_EQ(line.mid(30, 6), "JX1OWN");
    EXPECT_EQ(line.mid(44, 3), "599");
    EXPECT_EQ(line.mid(48, 2), "45");
    EXPECT_EQ(line.mid(55, 6), "QX1ABC");
    EXPECT_EQ(line.mid(69, 3), "599");
    EXPECT_EQ(line.mid(73, 3), "100");
    // mid() without a length takes the rest of the line, so this also proves that nothing follows
    // the TX number.
    EXPECT_EQ(line.mid(80), "0");

    info = cqww_info();
    // A multi-operator log in this profile needs band ALL, a transmitter category and the
    // operators; with ONE the QSO also needs a TX number, which is the last column checked below.
    info["CATEGORY-OPERATOR"] = "MULTI-OP";
    info["CATEGORY-BAND"] = "ALL";
    info["CATEGORY-TRANSMITTER"] = "ONE";
    info["OPERATORS"] = "JX1OWN JX2OWN";
    const auto cq = cabrillo::build_cabrillo(
        "cqww", info, {entry("QX1ABC", 21'000'000, utc_at(2026, 9, 26, 0, 0), "25", "25", "1")});
    ASSERT_EQ(cq.errors, QStringList());
    const QString cq_line = cq.text.split("\r\n").filter(QRegularExpression("^QSO:")).value(0);
    // Zone and area share a field of seven characters: two digits, a blank, DX and two blanks of
    // padding. Neither exchange names an area, yet DX appears in both fields.
    EXPECT_EQ(cq_line.mid(48, 7), "25 DX  ");
    EXPECT_EQ(cq_line.mid(56, 6), "QX1ABC");
    // From the received RST on, the columns lie one further right than in the JARL line plus the
    // shift of the worked call: 70 against 69 here, and 82 against 80 for the TX number.
    EXPECT_EQ(cq_line.mid(70, 3), "599");
    EXPECT_EQ(cq_line.mid(74, 7), "25 DX  ");
    EXPECT_EQ(cq_line.mid(82), "1");
}

TEST(CabrilloFields, Frequency)
{
    // Below 30 MHz the field is in whole kHz, cut and not rounded: 7041999 Hz gives 7041 and 999
    // Hz gives 0. Above that it names the band, so 915 MHz gives 902 and 420 MHz gives 432. Upper
    // band edges are included: 54000000 Hz is still 50, and one hertz more is refused.
    struct Case {
        std::optional<std::int64_t> hz;
        const char *field; // or the message
    } cases[] = {
        {std::nullopt, "周波数がありません。"},
        {0, "周波数がありません。"},
        {-7'000'000, "周波数がありません。"},
        {999, "0"},
        {7'000'000, "7000"},
        {7'041'999, "7041"},
        {29'999'999, "29999"},
        {30'000'000, "Cabrilloの周波数表記に対応していない帯域です。"},
        {49'999'999, "Cabrilloの周波数表記に対応していない帯域です。"},
        {50'000'000, "50"},
        {54'000'000, "50"},
        {54'000'001, "Cabrilloの周波数表記に対応していない帯域です。"},
        {70'500'000, "70"},
        {144'100'000, "144"},
        {223'000'000, "222"},
        {420'000'000, "432"},
        {915'000'000, "902"},
        {1'296'000'000, "1.2G"},
        {2'400'000'000, "2.3G"},
        {3'400'000'000, "3.4G"},
        {5'760'000'000, "5.7G"},
        {10'368'100'000, "10G"},
        {10'500'000'000, "10G"},
        {10'500'000'001, "Cabrilloの周波数表記に対応していない帯域です。"},
    };
    for (const Case &c : cases) {
        QString got;
        try {
            got = cabrillo::frequency(c.hz);
        } catch (const cabrillo::ValidationError &e) {
            // The message goes into the same variable as a result, so one table column covers both
            // accepted and refused values.
            got = e.text();
        }
        // A row without a frequency is shown as -1 in the failure output.
        EXPECT_EQ(got, QString::fromUtf8(c.field)) << (c.hz ? *c.hz : -1);
    }
}

TEST(CabrilloFields, CallsAndAreas)
{
    // An accepted call is trimmed and put in upper case. JXOWN fails for want of a digit and 12345
    // for want of a letter, and the parts around a slash must not be empty. Full-width letters and
    // a newline fall to the character check and get its different message.
    struct CallCase {
        const char *value;
        const char *result;
    } calls[] = {
        {" jx1own ", "JX1OWN"},
        {"jx1own/1", "JX1OWN/1"},
        {"KH6/QX1ABC/P", "KH6/QX1ABC/P"},
        {"", "相手CALL：コールサインを入力してください。"},
        {"JXOWN", "相手CALL：コールサインを入力してください。"},
        {"12345", "相手CALL：コールサインを入力してください。"},
        {"JX1OWN/", "相手CALL：コールサインを入力してください。"},
        {"/JX1OWN", "相手CALL：コールサインを入力してください。"},
        {"JX1//OWN", "相手CALL：コールサインを入力してください。"},
        {"JX1-OWN", "相手CALL：コールサインを入力してください。"},
        {"JX1 OWN", "相手CALL：コールサインを入力してください。"},
        {"ＪＸ1OWN", "相手CALL：半角英数字・記号で入力してください（改行不可）。"},
        {"JX1\nOWN", "相手CALL：半角英数字・記号で入力してください（改行不可）。"},
    };
    for (const CallCase &c : calls) {
        QString got;
        try {
            // The second argument is the field label that opens the error message, so the same
            // check can serve for the own call and the worked call.
            got = cabrillo::call_value(QString::fromUtf8(c.value), QStringLiteral("相手CALL"));
        } catch (const cabrillo::ValidationError &e) {
            got = e.text();
        }
        EXPECT_EQ(got, QString::fromUtf8(c.result)) << c.value;
    }

    // Tells whether a station has to send a state or province. A suffix that names a place decides
    // over the home call: JA1ABC/W1 needs one and K1ABC/KH6 does not, while /P, /MM, /QRP and a
    // single digit leave the home call in charge. Alaska, Hawaii and Puerto Rico calls such as
    // KL7ABC, KH6ABC and WP4A need none.
    struct QthCase {
        const char *call;
        bool needs;
    } qth[] = {
        {"K1ABC", true},      {"W9XYZ", true},       {"N2A", true},        {"KA1ABC", true},
        {"WB2XYZ", true},     {"AA1A", true},        {"AL7ABC", false},    {"AM1ABC", false},
        {"KL7ABC", false},    {"NH6X", false},       {"WP4A", false},      {"KH6ABC", false},
        {"VE3ABC", true},     {"VA2X", true},        {"VY1A", true},       {"VO1AA", true},
        {"VK2ABC", false},    {"JA1ABC", false},     {"JA1ABC/W1", true},  {"JA1ABC/P", false},
        {"K1ABC/MM", true},   {"K1ABC/QRP", true},   {"K1ABC/7", true},    {"KH6/K1ABC", false},
        {"K1ABC/KH6", false}, {"JA1ABC/KH6", false}, {"QX1ABC/VE3", true}, {"k1abc", true},
    };
    for (const QthCase &c : qth)
        EXPECT_EQ(cabrillo::needs_qth(c.call), c.needs) << c.call;

    // The zone is written with two digits and the area in upper case, so "05 ma" gives 05 and MA.
    // A missing area becomes DX for JA1ABC but is an error for K1ABC, and an explicit DX is
    // accepted even from K6ABC. The zone may have one or two digits: 005 is refused although its
    // value is in range.
    struct ExchangeCase {
        const char *value;
        const char *call;
        const char *result; // "zone|area" or the message
    } exchanges[] = {
        {"5", "JA1ABC", "05|DX"},
        {"5", "KH6ABC", "05|DX"},
        {"5", "K1ABC",
         "RCVD：米国・カナダ局の州・地域略号がありません（例：05 "
         "MA）。運用地が対象外ならDXを明示してください。"},
        {"05 ma", "K1ABC", "05|MA"},
        {" 3  dx ", "K6ABC", "03|DX"},
        {"4 NWT", "VE8ABC", "04|NWT"},
        {"05 XX", "K1ABC", "RCVD：州・地域略号「XX」を確認してください。"},
        {"05 MA X", "K1ABC", "RCVD：ゾーンと州・地域略号を入力してください（例：05 MA）。"},
        {"0", "JA1ABC", "RCVD：CQゾーン1～40を入力してください。"},
        {"41", "JA1ABC", "RCVD：CQゾーン1～40を入力してください。"},
        {"005", "JA1ABC", "RCVD：CQゾーン1～40を入力してください。"},
        {"", "JA1ABC", "RCVD：CQゾーン1～40を入力してください。"},
        {"MA 05", "K1ABC", "RCVD：CQゾーン1～40を入力してください。"},
        {"25 東京", "JA1ABC", "RCVD：半角英数字・記号で入力してください（改行不可）。"},
    };
    for (const ExchangeCase &c : exchanges) {
        QString got;
        try {
            const auto [zone, area] = cabrillo::cq_exchange(QString::fromUtf8(c.value), c.call, "RCVD");
            // Zone and area are joined with a bar so that a single string comparison checks both.
            got = zone + u'|' + area;
        } catch (const cabrillo::ValidationError &e) {
            got = e.text();
        }
        EXPECT_EQ(got, QString::fromUtf8(c.result)) << c.value << " " << c.call;
    }
}

TEST(CabrilloFields, LayoutsAndWeekends)
{
    // The two messages separate a template that lacks a required field from one that holds a field
    // it must not use.
    const QString all = "汎用QSOの並び：周波数・モード・日時・両局CALL/RST/交換番号の全項目が必要です。";
    const QString unsupported = "汎用QSOの並び：使用できない置換項目です。";
    // {TXID} is optional and the ten other fields are required. Tripled braces are an escaped
    // brace around a normal field and pass. Format specs, conversions, lower-case names and empty
    // fields are refused. A newline at the very end is accepted while one inside the template is
    // not.
    struct Case {
        QString layout;
        QString message; // empty: accepted
    } cases[] = {
        {cabrillo::DEFAULT_LAYOUT, {}},
        {"{FREQ} {MODE} {DATE} {TIME} {MYCALL} {RSTS} {SENT} {HISCALL} {RSTR} {RCVD} {TXID}", {}},
        {"{{{FREQ}}} {MODE} {DATE} {TIME} {MYCALL} {RSTS} {SENT} {HISCALL} {RSTR} {RCVD}", {}},
        {"{FREQ:>5} {MODE} {DATE} {TIME} {MYCALL} {RSTS} {SENT} {HISCALL} {RSTR} {RCVD}", unsupported},
        {"{FREQ!r} {MODE} {DATE} {TIME} {MYCALL} {RSTS} {SENT} {HISCALL} {RSTR} {RCVD}", unsupported},
        {"{freq} {MODE} {DATE} {TIME} {MYCALL} {RSTS} {SENT} {HISCALL} {RSTR} {RCVD}", unsupported},
        {"{} {MODE} {DATE} {TIME} {MYCALL} {RSTS} {SENT} {HISCALL} {RSTR} {RCVD}", unsupported},
        {"{FREQ} {MODE} {DATE} {TIME} {MYCALL} {RSTS} {SENT} {HISCALL} {RCVD}", all},
        {"{FREQ} {MODE} {DATE} {TIME} {MYCALL} {RSTS} {SENT} {HISCALL} {RSTR} {RCVD}\n", {}},
        {"{FREQ} {MODE} {DATE}\n{TIME} {MYCALL} {RSTS} {SENT} {HISCALL} {RSTR} {RCVD}",
         "汎用QSOの並び：半角英数字・記号で入力してください（改行不可）。"},
        {"{FREQ} {MODE} {DATE} {TIME} {MYCALL} {RSTS} {SENT} {HISCALL} {RSTR} {RCVD} {FREQ}",
         "汎用QSOの並び：同じ項目を重複指定しないでください。"},
    };
    for (const Case &c : cases) {
        // Stays empty when validate_layout returns normally, which is what the rows with an empty
        // message expect.
        QString got;
        try {
            cabrillo::validate_layout(c.layout);
        } catch (const cabrillo::ValidationError &e) {
            got = e.text();
        }
        EXPECT_EQ(got, c.message) << qPrintable(c.layout);
    }
    // Unpaired braces: the template with a description of the fault.
    for (const char *layout : {"{FREQ", "FREQ}", "{FREQ} {MODE"}) {
        QString got;
        try {
            cabrillo::validate_layout(layout);
        } catch (const cabrillo::ValidationError &e) {
            got = e.text();
        }
        // The prefix has nine characters, so a size above 10 demands that a description follows it
        // without fixing its wording.
        EXPECT_TRUE(got.startsWith("汎用QSOの並び：") && got.size() > 10) << layout << " " << qPrintable(got);
    }

    // The JARL rows are the third Saturday of October. For CQ WW in 2028 the 30th of September is
    // a Saturday too, but its Sunday falls in October, and the 23rd is expected. The generic row
    // has the same dates as CQ WW.
    struct Weekend {
        const char *profile;
        int year;
        QDate saturday;
    } weekends[] = {
        {"jarl", 2026, {2026, 10, 17}},   {"cqww", 2026, {2026, 9, 26}}, {"cqww", 2028, {2028, 9, 23}},
        {"jarl", 2027, {2027, 10, 16}},   {"cqww", 2023, {2023, 9, 23}}, {"jarl", 2022, {2022, 10, 15}},
        {"generic", 2026, {2026, 9, 26}},
    };
    for (const Weekend &w : weekends) {
        const auto [start, end] = cabrillo::period(w.profile, w.year);
        EXPECT_EQ(start, QDateTime(w.saturday, QTime(0, 0), QTimeZone::utc())) << w.profile << w.year;
        // The end is the last second of Sunday and not midnight of Monday, so code that compares
        // against it has to include the end itself.
        EXPECT_EQ(end, QDateTime(w.saturday.addDays(1), QTime(23, 59, 59), QTimeZone::utc()))
            << w.profile << w.year;
        // QDateTime compares moments, so the checks above would also pass for the same moment in
        // another time zone. The offset proves that the values really are in UTC.
        EXPECT_EQ(start.offsetFromUtc(), 0);
        EXPECT_EQ(end.offsetFromUtc(), 0);
    }
    EXPECT_EQ(cabrillo::JST.offsetFromUtc(QDateTime::currentDateTimeUtc()), 9 * 3600);
}

TEST(CabrilloBuild, HeaderChecks)
{
    // Each case starts from header values that build without an error, so the errors it lists come
    // from its own changes.
    struct Case {
        const char *what;
        const char *profile;
        // A listed key is overwritten or added and the others keep their good values. The club
        // number case, for example, still runs with LOW power and 50 W.
        Info changes; // applied to the profile's good header values
        // The whole list is compared, so the order of the checks matters as well as their wording.
        // Checking does not stop at the first error: the seven changes of the first case give
        // eight errors.
        QStringList errors;
    } cases[] = {
        {"JARL categories",
         "jarl",
         {{"CATEGORY-OPERATOR", "MULTI-OP"},
          {"CATEGORY-POWER", "QRP"},
          {"CATEGORY-BAND", "20M"},
          {"CATEGORY-OVERLAY", "YOUTH"},
          {"JARL-PORTABLE", "YES"},
          {"CLUB", "1-1-23"},
          {"JARL-MAX-POWER", "6"}},
         {"OPERATORS：マルチオペの全運用者を入力してください。",
          "CATEGORY-TRANSMITTER：マルチオペの送信機区分を指定してください。",
          "JARL：参加部門はオールバンドです。", "JARL：マルチオペQRP部門はありません。",
          "JARL：YOUTHはシングルオペのみです。", "LOCATION：移動運用地の都道府県を入力してください。",
          "CLUB：JARL登録クラブ番号で入力してください。", "最大出力とCATEGORY-POWERを確認してください。"}},
        {"JARL overlay other than YOUTH",
         "jarl",
         {{"CATEGORY-OVERLAY", "ROOKIE"}},
         {"JARL：YOUTHはシングルオペのみです。"}},
        {"JARL good club numbers and portable with a location",
         "jarl",
         {{"CLUB", "10A-1-23"}, {"JARL-PORTABLE", "YES"}, {"LOCATION", "NARA"}},
         {}},
        {"choices",
         "jarl",
         {{"CATEGORY-OPERATOR", ""},
          {"CATEGORY-POWER", "MEDIUM"},
          {"CATEGORY-BAND", "160M"},
          {"CATEGORY-ASSISTED", "YES"}},
         {"CATEGORY-OPERATOR：選択してください。", "CATEGORY-POWER：選択してください。",
          "CATEGORY-BAND：選択してください。", "CATEGORY-ASSISTED：選択値を確認してください。",
          "JARL：参加部門はオールバンドです。"}},
        {"text outside ASCII is left out",
         "jarl",
         {{"NAME", "山田 太郎"}, {"CATEGORY-TIME", "6\tHOURS"}},
         {"CATEGORY-TIME：半角英数字・記号で入力してください（改行不可）。",
          "NAME：半角英数字・記号で入力してください（改行不可）。"}},
        {"own call missing: every QSO of a contest profile differs",
         "jarl",
         {{"CALLSIGN", " "}},
         {"自局CALL：コールサインを入力してください。",
          "QSO 1 [QX1ABC]：記録の自局CALLと提出CALLが異なります。②で対象/自局CALLを確認してください。",
          "QSO 2 [qx2def]：記録の自局CALLと提出CALLが異なります。②で対象/自局CALLを確認してください。"}},
        {"every profile",
         "jarl",
         {{"CLAIMED-SCORE", "12a"}, {"EMAIL", "a@b"}, {"NAME", QString(76, u'N')}},
         {"CLAIMED-SCORE：整数を入力するか空欄にしてください。", "EMAIL：メールアドレスを確認してください。",
          "NAME：75文字以内で入力してください。"}},
        {"good score, mail and a name of 75",
         "jarl",
         {{"CLAIMED-SCORE", "12345"}, {"EMAIL", "x.y@mail.example.jp"}, {"NAME", QString(75, u'N')}},
         {}},
        {"generic contest identifiers",
         "generic",
         {{"CONTEST", "A B"}},
         {"CONTEST：大会識別名を半角英大文字・数字・ハイフンで入力してください。"}},
        {"generic contest of 33",
         "generic",
         {{"CONTEST", QString(33, u'C')}},
         {"CONTEST：大会識別名を半角英大文字・数字・ハイフンで入力してください。"}},
        {"generic layout without RSTR",
         "generic",
         {{"LAYOUT", "{FREQ} {MODE} {DATE} {TIME} {MYCALL} {RSTS} {SENT} {HISCALL} {RCVD}"}},
         {"汎用QSOの並び：周波数・モード・日時・両局CALL/RST/交換番号の全項目が必要です。",
          "QSO 1 [QX1ABC]：汎用QSOの並び：周波数・モード・日時・両局CALL/RST/交換番号の全項目が必要です。",
          "QSO 2 [QX2DEF]：汎用QSOの並び：周波数・モード・日時・両局CALL/RST/交換番号の全項目が必要です。"}},
        {"CQ WW location in the USA",
         "cqww",
         {{"LOCATION", ""}, {"CQ-REGION", "USVE"}},
         {"LOCATION：米国・カナダは州/地域、その他はDXを入力してください。",
          "LOCATION：米国・カナダの州・地域略号を指定してください。"}},
        {"CQ WW region JA with a state",
         "cqww",
         {{"LOCATION", "MA"}, {"MY-CQ-ZONE", "41"}},
         {"LOCATION：米国・カナダ以外はDXを指定してください。", "自局CQゾーン：1～40を指定してください。",
          "QSO 1 [K1ABC]：SENTのCQゾーンが自局CQゾーンと異なります。",
          "QSO 2 [QX9ZZ/KH6]：SENTのCQゾーンが自局CQゾーンと異なります。"}},
        {"CQ WW multi",
         "cqww",
         {{"CATEGORY-OPERATOR", "MULTI-OP"},
          {"OPERATORS", "JX1OWN"},
          {"CATEGORY-TRANSMITTER", "TWO"},
          {"CATEGORY-POWER", "LOW"},
          {"CATEGORY-OVERLAY", "CLASSIC"},
          {"CATEGORY-ASSISTED", "ASSISTED"}},
         {"CQ WW：マルチオペはALLを選択してください。",
          "CQ WW：MULTI-ONEはHIGH/LOW、MULTI-TWO/MULTI-MULTIはHIGHです。",
          "CQ WW：オーバーレイはシングルオペのみです。", "CLASSICはNON-ASSISTEDを選択してください。",
          "QSO 1 [K1ABC]：MULTI-ONE/TWOのTX番号（0/1）を②で入力してください。",
          "QSO 2 [QX9ZZ/KH6]：MULTI-ONE/TWOのTX番号（0/1）を②で入力してください。"}},
        {"CQ WW multi without transmitter",
         "cqww",
         {{"CATEGORY-OPERATOR", "MULTI-OP"}, {"OPERATORS", "JX1OWN"}, {"CATEGORY-BAND", "ALL"}},
         {"CATEGORY-TRANSMITTER：マルチオペの送信機区分を指定してください。",
          "CQ WW：送信機区分を選択してください。"}},
        {"CQ WW overlays",
         "cqww",
         {{"CATEGORY-OVERLAY", "YOUTH"}, {"BIRTHDATE", "2010-02-30"}, {"CATEGORY-STATION", "DISTRIBUTED"}},
         {"BIRTHDATE：YYYY-MM-DDで入力してください。", "DISTRIBUTEDはマルチオペで指定してください。"}},
        {"CQ WW rookie",
         "cqww",
         {{"CATEGORY-OVERLAY", "ROOKIE"}, {"LICENSE-DATE", "2025-1-05"}},
         {"LICENSE-DATE：YYYY-MM-DDで入力してください。"}},
    };
    for (const Case &c : cases) {
        const QString profile = c.profile;
        Info info = profile == "jarl" ? jarl_info() : profile == "cqww" ? cqww_info() : generic_info();
        // The entries have to match the profile, because the QSO checks run even when the header
        // is wrong; a missing own call, for example, is reported once for the header and once per
        // QSO.
        std::vector<Entry> entries = profile == "jarl"   ? jarl_entries()
                                     : profile == "cqww" ? cqww_entries()
                                                         : generic_entries();
        for (const auto &[key, value] : c.changes)
            info[key] = value;
        const cabrillo::BuildResult r = cabrillo::build_cabrillo(profile, info, entries);
        EXPECT_EQ(r.errors, c.errors) << c.what;
        // The text is empty exactly when there are errors, so a caller cannot save a half-valid
        // log by accident.
        EXPECT_EQ(r.text.isEmpty(), !c.errors.isEmpty()) << c.what;
    }

    // A layout with {TXID}: every entry without a TX number fails.
    std::vector<Entry> entries = generic_entries();
    // A TX number of blanks counts as missing. The first entry keeps its "0", which is a valid
    // number, so the error names QSO 2 alone.
    entries[1].extra.txid = " ";
    EXPECT_EQ(cabrillo::build_cabrillo("generic", generic_info(), entries).errors,
              QStringList({"QSO 2 [QX2DEF]：汎用の並びにTXIDがあるためTX番号を入力してください。"}));
    Info without_txid = generic_info();
    // The default layout has no {TXID}, so the same entries that failed above now give a log.
    without_txid["LAYOUT"] = cabrillo::DEFAULT_LAYOUT;
    const auto r = cabrillo::build_cabrillo("generic", without_txid, entries);
    EXPECT_EQ(r.errors, QStringList());
    // Shows the conversions for the second entry in one line: 29999999 Hz becomes 29999, 23:59:59
    // becomes 2359, the own call comes from the header because the record has none, and the blanks
    // around the 7 are gone.
    EXPECT_TRUE(r.text.contains("\r\nQSO: 29999 RY 2026-01-02 2359 JX1OWN/1 599 002 QX2DEF 599 7\r\n"))
        << qPrintable(r.text);
}

TEST(CabrilloBuild, MaximumPowerFitsThePowerCategory)
{
    // The rows sit on the limits: 5 W passes as QRP and 6 W does not, 100 W is LOW and 101 W is
    // HIGH. Zero, text and decimals are refused, while an empty value is allowed because the power
    // need not be stated.
    struct Case {
        const char *power;
        const char *watts;
        bool good;
    } cases[] = {{"QRP", "5", true},     {"QRP", "6", false},   {"LOW", "100", true},
                 {"HIGH", "100", false}, {"HIGH", "101", true}, {"LOW", "0", false},
                 {"LOW", "abc", false},  {"LOW", "5.5", false}, {"LOW", "", true}};
    for (const Case &c : cases) {
        Info info = jarl_info();
        info["CATEGORY-POWER"] = c.power;
        info["JARL-MAX-POWER"] = c.watts;
        const auto r = cabrillo::build_cabrillo("jarl", info, jarl_entries());
        EXPECT_EQ(r.errors.isEmpty(), c.good) << c.power << " " << c.watts;
        // *c.watts is the first character, which is the terminating zero for an empty string.
        // Without a value the log is accepted but has no MAXIMUM POWER line.
        EXPECT_EQ(r.text.contains(QStringLiteral("SOAPBOX: MAXIMUM POWER %1 W\r\n").arg(c.watts)),
                  c.good && *c.watts)
            << c.power << " " << c.watts;
    }
}

TEST(CabrilloBuild, QsoChecks)
{
    // The October time also serves the CQ WW cases, where no date error is expected: the builder
    // does not refuse a QSO for lying outside the contest weekend.
    const QDateTime when = utc_at(2026, 10, 17, 1, 2);
    Entry two_digit = entry("QX1ABC", 7'000'000, when, "45", "45");
    two_digit.record.rst_rcvd = "59";
    // Each entry differs from a good one in a single point, which keeps the expected result to one
    // error or none.
    struct Case {
        const char *what;
        const char *profile;
        Entry entry;
        // Neighbouring rows separate similar rules. A TX number 2 is refused but " 0 " passes
        // after trimming. A sent zone of 24 is well formed and fails against the header's 25,
        // while 025 already fails as a zone because it has three digits.
        QString error; // empty: a line is written
    } cases[] = {
        {"no frequency", "jarl", entry("QX1ABC", 0, when, "45", "45"),
         "QSO 1 [QX1ABC]：周波数がありません。"},
        {"call", "jarl", entry("", 7'000'000, when, "45", "45"),
         "QSO 1 []：相手CALL：コールサインを入力してください。"},
        {"6 m in a contest", "jarl", entry("QX1ABC", 50'100'000, when, "45", "45"),
         "QSO 1 [QX1ABC]：対象は3.5/7/14/21/28MHzです。"},
        {"160 m in a contest", "cqww", entry("QX1ABC", 1'810'000, when, "25", "25"),
         "QSO 1 [QX1ABC]：対象は3.5/7/14/21/28MHzです。"},
        {"6 m in the generic profile", "generic", entry("QX1ABC", 50'100'000, when, "1", "2", "0"), {}},
        {"two-digit RST", "jarl", two_digit, "QSO 1 [QX1ABC]：RST-Rは3桁のRSTを入力してください。"},
        {"no sent exchange", "jarl", entry("QX1ABC", 7'000'000, when, " ", "45"),
         "QSO 1 [QX1ABC]：SENT・RCVDを入力してください。"},
        {"received exchange outside ASCII", "jarl", entry("QX1ABC", 7'000'000, when, "45", "４５"),
         "QSO 1 [QX1ABC]：RCVD：半角英数字・記号で入力してください（改行不可）。"},
        {"JARL age of four digits", "jarl", entry("QX1ABC", 7'000'000, when, "45", "1000"),
         "QSO 1 [QX1ABC]：RCVD：年齢または01（00/99も可）を数字で入力してください。"},
        {"JARL sent text", "jarl", entry("QX1ABC", 7'000'000, when, "5NN", "45"),
         "QSO 1 [QX1ABC]：SENT：年齢または01（00/99も可）を数字で入力してください。"},
        {"TX number", "jarl", entry("QX1ABC", 7'000'000, when, "45", "45", "2"),
         "QSO 1 [QX1ABC]：TX番号は0または1です。"},
        {"TX number with blanks", "jarl", entry("QX1ABC", 7'000'000, when, "45", "45", " 0 "), {}},
        {"CQ WW station without state", "cqww", entry("K1ABC", 14'000'000, when, "25", "5"),
         "QSO 1 [K1ABC]：RCVD：米国・カナダ局の州・地域略号がありません（例：05 "
         "MA）。運用地が対象外ならDXを明示してください。"},
        {"CQ WW unknown area", "cqww", entry("K1ABC", 14'000'000, when, "25", "5 ZZ"),
         "QSO 1 [K1ABC]：RCVD：州・地域略号「ZZ」を確認してください。"},
        {"CQ WW sent zone", "cqww", entry("K1ABC", 14'000'000, when, "24", "5 MA"),
         "QSO 1 [K1ABC]：SENTのCQゾーンが自局CQゾーンと異なります。"},
        {"CQ WW sent zone written with a leading zero", "cqww",
         entry("K1ABC", 14'000'000, when, "025", "5 MA"),
         "QSO 1 [K1ABC]：SENT：CQゾーン1～40を入力してください。"},
    };
    for (const Case &c : cases) {
        const QString profile = c.profile;
        const Info info = profile == "jarl" ? jarl_info() : profile == "cqww" ? cqww_info() : generic_info();
        Entry e = c.entry;
        // The entries record JX1OWN but the generic header says JX1OWN/1. Without the recorded
        // call the header's call applies and no mismatch hides the result.
        if (profile == "generic")
            e.record.station_callsign.clear();
        const auto r = cabrillo::build_cabrillo(profile, info, {e});
        if (c.error.isEmpty()) {
            EXPECT_EQ(r.errors, QStringList()) << c.what;
            // The line break before QSO: pins the match to the start of a line, so an X-QSO line
            // does not count.
            EXPECT_TRUE(r.text.contains("\r\nQSO: ")) << c.what;
        } else {
            EXPECT_EQ(r.errors, QStringList({c.error})) << c.what;
            EXPECT_EQ(r.text, "") << c.what;
        }
    }

    // Times: none, and one without a zone, fail; any zone is written in UTC.
    Entry timeless = entry("QX1ABC", 7'000'000, when, "45", "45");
    timeless.record.when_utc.reset();
    // A QDateTime built from date and time alone is in local time. The builder refuses it, since
    // its UTC time would depend on the computer's time zone.
    Entry zoneless = entry("QX1ABC", 7'000'000, QDateTime(QDate(2026, 10, 17), QTime(1, 2)), "45", "45");
    Entry tokyo =
        entry("QX1ABC", 7'000'000, QDateTime(QDate(2026, 10, 18), QTime(8, 30), cabrillo::JST), "45", "45");
    Entry bad_rst = entry("QX2DEF", 7'000'000, when, "45", "45");
    // Three digits are not enough for a valid RST: 609 has the right length and is still refused.
    bad_rst.record.rst_sent = "609";
    // The good third entry sits between the bad ones to show that numbers count the given entries
    // and not the errors: the bad RST is QSO 4.
    const auto r = cabrillo::build_cabrillo("jarl", jarl_info(), {timeless, zoneless, tokyo, bad_rst});
    EXPECT_EQ(r.errors, QStringList({"QSO 1 [QX1ABC]：日時を指定してください。",
                                     "QSO 2 [QX1ABC]：日時を指定してください。",
                                     "QSO 4 [QX2DEF]：RST-Sは3桁のRSTを入力してください。"}));
    // Built again on its own because the errors above left no text. 08:30 on the 18th in JST is
    // 23:30 on the 17th in UTC, so the date changes too.
    const auto ok = cabrillo::build_cabrillo("jarl", jarl_info(), {tokyo});
    EXPECT_TRUE(ok.text.contains("QSO:  7000 RY 2026-10-17 2330 JX1OWN ")) << qPrintable(ok.text);
}

// A refusal of one QSO reads in the display language: its message is
// translated on its own and the QSO's number and call are put before it.
TEST(CabrilloBuild, QsoRefusalsAreTranslatedThenJoined)
{
    const QString language_dir = ravelk::test::source_dir() + QStringLiteral("/language");
    i18n::configure(QStringLiteral("en"), language_dir);
    // The part up to the full-width colon is kept and the rest is looked up as a message of its
    // own, so no translation has to contain a number or a call. The colon becomes ": " in English,
    // and a call with a slash does not upset the split.
    const struct {
        QString error, shown;
    } cases[] = {
        {"QSO 7 [JA3AAA]：SENT・RCVDを入力してください。", "QSO 7 [JA3AAA]: Enter SENT and RCVD."},
        {"QSO 4 [QX2DEF]：RST-Sは3桁のRSTを入力してください。", "QSO 4 [QX2DEF]: RST-S: Enter a 3-digit RST."},
        {"QSO 12 [W1/JA3AAA]：TX番号は0または1です。", "QSO 12 [W1/JA3AAA]: TX number must be 0 or 1."},
        {"QSO 1 []：日時を指定してください。", "QSO 1 []: Specify date/time."},
        // Not about one QSO: translated whole.
        {"SENT・RCVDを入力してください。", "Enter SENT and RCVD."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cabrillo::error_text(c.error), c.shown) << qPrintable(c.error);

    // Every refusal the builder gives leaves no Japanese behind in the
    // other languages, and Japanese shows it as written.
    Entry no_exchange = entry("QX1ABC", 7'000'000, utc_at(2026, 10, 17, 1, 2), " ", "45");
    const auto built = cabrillo::build_cabrillo("jarl", jarl_info(), {no_exchange});
    ASSERT_EQ(built.errors.size(), 1);
    // The range covers hiragana and katakana. Kanji are left out because the Chinese text shares
    // many of those characters and would match.
    const QRegularExpression kana(QStringLiteral("[\\x{3040}-\\x{30ff}]"));
    for (const char *language : {"ru", "zh", "ko", "id", "th", "es"}) {
        i18n::configure(QString::fromLatin1(language), language_dir);
        const QString shown = cabrillo::error_text(built.errors.first());
        // The number and call have to survive in each language, since they tell the user which QSO
        // to correct.
        EXPECT_TRUE(shown.startsWith(QStringLiteral("QSO 1 [QX1ABC]"))) << language << qPrintable(shown);
        EXPECT_FALSE(shown.contains(kana)) << language << qPrintable(shown);
    }
    // Japanese comes last, which also puts the language back for tests that compare the Japanese
    // messages.
    i18n::configure(QStringLiteral("ja"), language_dir);
    EXPECT_EQ(cabrillo::error_text(built.errors.first()), built.errors.first());
}

TEST(CabrilloBuild, StationCallsDuplicatesAndCqwwEmptyTags)
{
    // CQ WW: a different recorded station call is only a warning.
    std::vector<Entry> entries = cqww_entries();
    // The same mismatch is an error in the JARL profile; here the log is still written and the
    // warning quotes the call as recorded.
    entries[0].record.station_callsign = "jx9xyz";
    Info info = cqww_info();
    info["NAME"] = "Taro";
    info["SOAPBOX"] = "";
    info["CATEGORY-OVERLAY"] = "YOUTH";
    info["BIRTHDATE"] = "2010-02-28";
    // Same band and call as the first entry, apart from the case of the letters, so it counts as a
    // duplicate. The next entry is on another band and does not. The last one is on 20 m again and
    // is reported although it is marked as an X-QSO.
    entries.push_back(entry("k1abc", 14'200'000, utc_at(2026, 9, 26, 5, 0), "25", "5 ma"));
    entries.push_back(entry("K1ABC", 21'000'000, utc_at(2026, 9, 26, 6, 0), "25", "5 ma"));
    entries.push_back(entry("K1ABC", 14'000'000, utc_at(2026, 9, 26, 7, 0), "25", "5 ma", {}, true));
    const auto r = cabrillo::build_cabrillo("cqww", info, entries);
    EXPECT_EQ(r.errors, QStringList());
    // The header warnings come first, then those of the QSOs in order. Of several contacts on a
    // band, the later ones are reported and the first is not.
    EXPECT_EQ(r.warnings, QStringList({empty_warning("ADDRESS"),
                                       "QSO 1 K1ABC：記録の自局CALL jx9xyz が提出CALL JX1OWN と異なります。",
                                       "QSO 3 K1ABC：同一バンドの交信が複数あります（自動削除しません）。",
                                       "QSO 5 K1ABC：同一バンドの交信が複数あります（自動削除しません）。"}));
    const QStringList lines = r.text.split("\r\n");
    // The pattern fits both QSO: and X-QSO:, so the five entries are found together; duplicates
    // are reported but stay in the log.
    EXPECT_EQ(lines.filter(QRegularExpression("^X?-?QSO:")).size(), 5);
    // The BIRTHDATE line stands for SOAPBOX; NAME has a value.
    const qsizetype first = lines.indexOf(lines.filter(QRegularExpression("^QSO:")).value(0));
    // The slice below starts 12 lines before the first QSO. A smaller index, or the -1 of a failed
    // search, would give a negative start.
    ASSERT_GE(first, 12);
    // In this profile header tags without a value are written as empty tags, in a fixed order. The
    // licence or birth date of an overlay has no tag of its own and travels in a SOAPBOX line.
    EXPECT_EQ(lines.mid(first - 12, 12),
              QStringList({"CATEGORY-OVERLAY: YOUTH", "EMAIL: a@b.jp", "NAME: Taro",
                           "SOAPBOX: BIRTHDATE 2010-02-28",
                           "CLAIMED-SCORE: ", "ADDRESS: ", "ADDRESS-CITY: ", "ADDRESS-STATE-PROVINCE: ",
                           "ADDRESS-POSTALCODE: ", "ADDRESS-COUNTRY: ", "OPERATORS: ", "CLUB: "}));
    EXPECT_FALSE(lines.contains("SOAPBOX: "));
    EXPECT_FALSE(lines.contains("NAME: "));
}

TEST(CabrilloBuild, WrappedAndMultiLineValues)
{
    Info info = jarl_info();
    QStringList ten;
    // Cutting the ten characters to nine gives words of known length: seven words take 69
    // characters with their blanks and an eighth would make 79, beyond the limit of 75.
    for (int i = 0; i < 10; ++i)
        ten << QStringLiteral("JX%1ABCDEFG").arg(i).left(9);
    info["OPERATORS"] = ten.join(' '); // 10 words, 99 characters
    info["SOAPBOX"] =
        QString(60, u'A') + " BBBBBBBBB-CCCCCCCCC\n\n" + QString(80, u'Z') + " end\nsecond 日本\n";
    info["ADDRESS"] = "";
    // Of the six lines the first and the last, with its doubled blanks, are accepted. The blank
    // line, the reversed period, the extra word and hour 24 give one error each, which makes the
    // four expected below.
    info["OFFTIME"] = "2026-10-17 0300 2026-10-17 0600\n\n2026-10-17 0600 2026-10-17 0300\n"
                      "2026-10-17 0300 2026-10-17 0600 X\n2026-10-17 2400 2026-10-18 0000\n2026-10-17  0700  "
                      "2026-10-17 0800";
    auto r = cabrillo::build_cabrillo("jarl", info, jarl_entries());
    const QString offtime = "OFFTIME：YYYY-MM-DD HHMM YYYY-MM-DD HHMM（UTC）の順で入力してください。";
    EXPECT_EQ(r.errors, QStringList({"SOAPBOX：半角英数字・記号で入力してください（改行不可）。", offtime,
                                     offtime, offtime, offtime}));
    EXPECT_EQ(r.warnings, QStringList({empty_warning("ADDRESS")}));

    info["SOAPBOX"] = QString(60, u'A') + " BBBBBBBBB-CCCCCCCCC\n\n" + QString(80, u'Z') + " end\n";
    // The second period starts and ends at the same minute, which is allowed, and its doubled
    // blanks are reduced to one in the output.
    info["OFFTIME"] = "2026-10-17 0300 2026-10-17 0600\n2026-10-17  0700  2026-10-17 0700";
    // A multi-operator log needs the operators and a transmitter category; both are set so that
    // only the wrapping is under test.
    info["CATEGORY-OPERATOR"] = "MULTI-OP";
    info["CATEGORY-TRANSMITTER"] = "ONE";
    info["OPERATORS"] = ten.join(' ') + ' ' + QString(80, u'X') + " JX1AAA-JX2BBB";
    r = cabrillo::build_cabrillo("jarl", info, jarl_entries());
    ASSERT_EQ(r.errors, QStringList());
    const QStringList lines = r.text.split("\r\n");
    // SOAPBOX text may break after a hyphen: 60 letters, a blank and "BBBBBBBBB-" make 71
    // characters, and the rest would exceed 75. Its word of 80 letters is cut at 75. In OPERATORS
    // the word of 80 stays whole on its own line, because a cut call would be wrong.
    EXPECT_EQ(lines.filter(QRegularExpression("^(OPERATORS|SOAPBOX|OFFTIME):")),
              QStringList({"OPERATORS: " + ten.mid(0, 7).join(' '), "OPERATORS: " + ten.mid(7).join(' '),
                           "OPERATORS: " + QString(80, u'X'), "OPERATORS: JX1AAA-JX2BBB",
                           "SOAPBOX: " + QString(60, u'A') + " BBBBBBBBB-", "SOAPBOX: CCCCCCCCC",
                           "SOAPBOX: " + QString(75, u'Z'), "SOAPBOX: ZZZZZ end",
                           "SOAPBOX: MAXIMUM POWER 50 W", "OFFTIME: 2026-10-17 0300 2026-10-17 0600",
                           "OFFTIME: 2026-10-17 0700 2026-10-17 0700"}));

    // ADDRESS: seven lines give the six-line error, and every line is still examined.
    info["ADDRESS"] = "1 Main St\n\n" + QString(46, u'a') + "\n東京\nB\nC\nD";
    r = cabrillo::build_cabrillo("jarl", info, jarl_entries());
    EXPECT_EQ(r.errors, QStringList({"ADDRESS：6行以内で入力してください。",
                                     "ADDRESS：1行45文字以内で入力してください。",
                                     "ADDRESS：半角英数字・記号で入力してください（改行不可）。"}));
    // The longest allowed line has 45 characters. The blank line counts towards the six but is not
    // written, and the newline at the end does not open a seventh line.
    info["ADDRESS"] = "1 Main St\n\n" + QString(45, u'a') + "\nB\nC\nD\n";
    r = cabrillo::build_cabrillo("jarl", info, jarl_entries());
    ASSERT_EQ(r.errors, QStringList());
    EXPECT_EQ(r.text.split("\r\n").filter(QRegularExpression("^ADDRESS:")),
              QStringList({"ADDRESS: 1 Main St", "ADDRESS: " + QString(45, u'a'), "ADDRESS: B", "ADDRESS: C",
                           "ADDRESS: D"}));
    // Lines end in CR LF only, the last one too.
    EXPECT_TRUE(r.text.endsWith("\r\nEND-OF-LOG:\r\n"));
    // Equal counts mean that no line feed stands without a carriage return; the next line proves
    // the reverse.
    EXPECT_EQ(r.text.count('\n'), r.text.count("\r\n"));
    EXPECT_EQ(r.text.count('\r'), r.text.count("\r\n"));
}

TEST(CabrilloBuild, NoEntries)
{
    // The headers are the good ones, so the missing QSOs are the single error in each profile.
    for (const char *profile : {"jarl", "cqww", "generic"}) {
        const Info info = QString(profile) == "jarl"   ? jarl_info()
                          : QString(profile) == "cqww" ? cqww_info()
                                                       : generic_info();
        const auto r = cabrillo::build_cabrillo(profile, info, {});
        EXPECT_EQ(r.errors, QStringList({"出力するQSOを1件以上選択してください。"})) << profile;
        EXPECT_EQ(r.text, "") << profile;
    }
}

TEST(CabrilloSave, RefusalsReplacementAndFailures)
{
    ScratchRoot root;
    ADIFLog log(root.path("logdata"));
    const QString month = log.append(make_qso("QX1ABC").at(utc_at(2024, 1, 5, 0, 0)).freq(7'045'000));
    // The link has a permitted extension, so a check of the name alone would let a save through it
    // overwrite the month log.
    QFile::link(month, root.path("month.log"));
    const QByteArray month_bytes = read_file(month);
    const QString text = cabrillo::build_cabrillo("jarl", jarl_info(), jarl_entries()).text;
    ASSERT_FALSE(text.isEmpty());
    const QString refusal = "元ログやバックアップへの上書きはできません。.logなど別名で保存してください。";
    // Each path is refused for another reason: extensions in any case, backup and transcript
    // names, a link that leads to a source log, and a detour through .. to the same file. The
    // comparison therefore has to work on the resolved file and not on the text of the path.
    for (const QString &path : {root.path("contest.ADI"), root.path("contest.adif"), root.path("contest.Zip"),
                                root.path("logdata/202401.adi.bak"), root.path("logdata/20260926_all.txt"),
                                root.path("month.log"), root.path("logdata/../logdata/202401.adi")}) {
        EXPECT_EQ(error_of([&] { cabrillo::save_cabrillo(path, text, {month}); }), refusal)
            << qPrintable(path);
        // error_of gives only the message, so the save is repeated to check the type. A validation
        // error means that the user can choose another name, unlike a failed write.
        try {
            cabrillo::save_cabrillo(path, text, {month});
        } catch (const cabrillo::ValidationError &) {
        } catch (...) {
            ADD_FAILURE() << "not a validation error";
        }
    }
    EXPECT_EQ(read_file(month), month_bytes);
    // The refused saves created no file, not even a temporary one.
    EXPECT_EQ(folder_entries(root.path()), QStringList({"logdata", "month.log", "var"}));

    // An unrelated, longer .log file is replaced whole.
    const QString target = root.path("contest.log");
    // The old contents are longer than the log, so writing over them in place without truncation
    // would leave a tail of x.
    write_file(target, QByteArray(5000, 'x'));
    cabrillo::save_cabrillo(target, text, {month});
    EXPECT_EQ(S(read_file(target)), S(expected_file("jarl.log")));

    // Text outside ASCII and a failing write leave the file as it was.
    EXPECT_NE(error_of([&] { cabrillo::save_cabrillo(target, text + "日本", {}); }), "(no error)");
    // The steps are failed in the order of a save: create the file, write, flush to disk, rename
    // over the target. Until the rename succeeds the old log has to stay readable.
    for (const char *step : {"open", "write", "fsync", "rename"}) {
        log_files::set_fault_hook([step](std::string_view op, const QString &) {
            if (op == step)
                throw IoError(QStringLiteral("Read-only file system"));
        });
        // A short text different from the stored log is used, so a save that touched the target
        // before failing would show in the comparison below.
        EXPECT_EQ(error_of([&] { cabrillo::save_cabrillo(target, "START-OF-LOG: 3.0\r\n"); }),
                  "Read-only file system")
            << step;
        log_files::set_fault_hook({});
    }
    EXPECT_EQ(S(read_file(target)), S(expected_file("jarl.log")));
    // The listing has gained contest.log and nothing else, so the failed saves removed their
    // temporary files.
    EXPECT_EQ(folder_entries(root.path()), QStringList({"contest.log", "logdata", "month.log", "var"}));
}

// The header values a contest's last save left in the settings: only a map
// under that contest counts, and only its text values.
TEST(CabrilloSettings, ReadsTheRememberedHeaderValues)
{
    // The number and the null are there to be dropped: they are left out one by one and do not
    // spoil the text values beside them.
    const Json jarl = {
        {"CALLSIGN", "JA1XYZ"}, {"CATEGORY-POWER", "LOW"}, {"SOAPBOX", 5}, {"ADDRESS", nullptr}};
    const struct {
        const char *name;
        Json tree;
        // No value means that nothing usable is stored for the contest. An empty Info is
        // different: the contest was remembered, but without any text value.
        std::optional<Info> expected;
    } cases[] = {
        {"no section", Json::object(), std::nullopt},
        {"not a tree", Json::array({jarl}), std::nullopt},
        {"section of the wrong kind", Json {{"cabrillo", "jarl"}}, std::nullopt},
        {"another contest only", Json {{"cabrillo", {{"cqww", jarl}}}}, std::nullopt},
        {"entry of the wrong kind", Json {{"cabrillo", {{"jarl", "JA1XYZ"}}}}, std::nullopt},
        {"empty entry", Json {{"cabrillo", {{"jarl", Json::object()}}}}, Info {}},
        {"text values kept", Json {{"cabrillo", {{"jarl", jarl}}}},
         Info {{"CALLSIGN", "JA1XYZ"}, {"CATEGORY-POWER", "LOW"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Asks for jarl in each case, so values under cqww must not be handed out in its place.
        EXPECT_EQ(cabrillo::remembered_info(c.tree, QStringLiteral("jarl")), c.expected);
    }
}

// A save remembers the contest's values under its own key: the other
// contests stay as they were and where they were, and the values read back.
TEST(CabrilloSettings, RemembersTheHeaderValuesOfOneContest)
{
    // An empty text is a value too and has to be stored, so that a field the user cleared does not
    // come back with its old contents.
    const Info info {{"CALLSIGN", "JA1XYZ"}, {"ADDRESS", ""}};
    const struct {
        const char *name;
        Json tree;
        // The dump fixes the order as well as the values. A new contest goes to the end, behind
        // "x", while an existing one keeps its place. The old SOAPBOX is gone because the entry is
        // replaced and not merged.
        const char *dump;
    } cases[] = {
        {"no section", Json::object(), R"({"jarl":{"ADDRESS":"","CALLSIGN":"JA1XYZ"}})"},
        {"section of the wrong kind", Json {{"cabrillo", 3}},
         R"({"jarl":{"ADDRESS":"","CALLSIGN":"JA1XYZ"}})"},
        {"other contests kept", Json {{"cabrillo", {{"cqww", {{"CALLSIGN", "K1ABC"}}}, {"x", 1}}}},
         R"({"cqww":{"CALLSIGN":"K1ABC"},"x":1,"jarl":{"ADDRESS":"","CALLSIGN":"JA1XYZ"}})"},
        {"the contest's old values replaced in place",
         Json {{"cabrillo", {{"jarl", {{"SOAPBOX", "hi"}}}, {"cqww", Json::object()}}}},
         R"({"jarl":{"ADDRESS":"","CALLSIGN":"JA1XYZ"},"cqww":{}})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A working copy, so that c.tree stays available to show that the call changed nothing.
        Json tree = c.tree;
        const Json section = cabrillo::with_remembered_info(tree, QStringLiteral("jarl"), info);
        EXPECT_EQ(section.dump(), c.dump);
        EXPECT_EQ(tree, c.tree) << "the tree itself is left alone";
        // The function returns just the section, and storing it is up to the caller. Putting it
        // under REMEMBERED_SECTION makes the tree that remembered_info reads, which closes the
        // round trip.
        tree[cabrillo::REMEMBERED_SECTION] = section;
        EXPECT_EQ(cabrillo::remembered_info(tree, QStringLiteral("jarl")), info);
    }
}
