/*
 * Turns logged contacts and form values into a Cabrillo 3.0 text and saves it. build_cabrillo
 * works through the form, the header and the contacts, collecting messages as it goes, so the user
 * sees many problems at once; a single error withholds the text, while warnings accompany it. The
 * small checkers signal bad input by throwing ValidationError, which build_cabrillo turns into
 * list entries. error_text later splits a contact's message again to translate it, so its pattern
 * must match the prefix written there. save_cabrillo writes plain ASCII and refuses targets that
 * are logs or backups.
 */
#include "logbook/cabrillo.h"

#include "core/app_identity.h"
#include "core/format.h"
#include "core/i18n.h"
#include "logbook/log_files.h"
#include "logbook/parser.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <initializer_list>

namespace ravelk::cabrillo
{
namespace
{

// Fills {p0}, {p1}, … of a Japanese template.
QString fill(const char *tmpl, std::initializer_list<QString> values)
{
    // The values are named by position, so fill("{p0}：{p1}", {a, b}) puts a before the colon and b
    // after it.
    std::vector<FormatArg> args;
    int k = 0;
    for (const QString &v : values)
        args.push_back(arg(QStringLiteral("p%1").arg(k++), v));
    return format_args(QString::fromUtf8(tmpl), args);
}

// Compares exactly, including letter case, so callers convert to upper case first where the input
// may vary.
template <size_t N> bool one_of(const QString &value, const std::array<const char *, N> &choices)
{
    return std::any_of(choices.begin(), choices.end(),
                       [&](const char *c) { return value == QLatin1String(c); });
}

bool matches(const QString &pattern, const QString &value)
{
    // The group keeps an alternation inside both anchors. \z is used because $ would also accept a
    // line feed after the value.
    return QRegularExpression(QStringLiteral("\\A(?:") + pattern + QStringLiteral(")\\z"))
        .match(value)
        .hasMatch();
}

// Lines as a text editor shows them: CR LF, CR and LF end a line, and a
// line end at the very end starts no further line.
QStringList text_lines(const QString &text)
{
    // CR LF stands first so that it counts as one break and not two. Empty text splits into one
    // empty string, which is removed below, giving no lines; blank lines in the middle are kept.
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = text.split(breaks);
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

QStringList words(const QString &text)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return text.split(blanks, Qt::SkipEmptyParts);
}

// Wraps at blanks and just after a hyphen between letters into pieces of at
// most `width` characters; a longer unit stays whole or is cut at `width`.
QStringList wrap(const QString &text, qsizetype width, bool cut_long)
{
    // A piece that must not be broken further; word_start says whether a blank belongs before it
    // when it is joined to earlier text.
    struct Unit {
        QString text;
        bool word_start;
    };
    std::vector<Unit> units;
    for (const QString &word : words(text)) {
        qsizetype from = 0;
        // Stops one short of both ends so that each hyphen tested has two neighbours. A hyphen
        // beside a digit, as in 05-06, is no break point.
        for (qsizetype i = 1; i + 1 < word.size(); ++i) {
            if (word[i] == u'-' && word[i - 1].isLetter() && word[i + 1].isLetter()) {
                units.push_back({word.mid(from, i + 1 - from), from == 0});
                from = i + 1;
            }
        }
        units.push_back({word.mid(from), from == 0});
    }
    QStringList pieces;
    QString current;
    for (const Unit &unit : units) {
        const QString sep = unit.word_start ? QStringLiteral(" ") : QString();
        // For "alpha-beta gamma" at width 10 the units are "alpha-", "beta" and "gamma". The first
        // two join without a blank to exactly 10; adding " gamma" would make 16, so it starts the
        // next piece.
        if (!current.isEmpty() && current.size() + sep.size() + unit.text.size() <= width) {
            current += sep + unit.text;
            continue;
        }
        if (!current.isEmpty())
            pieces << current;
        current.clear();
        if (unit.text.size() <= width) {
            current = unit.text;
        } else if (!cut_long) {
            // current stays empty, so the overlong unit has a piece to itself.
            pieces << unit.text;
        } else {
            qsizetype at = 0;
            // The strict comparison avoids an empty last piece: 150 characters at width 75 give
            // one piece here and leave 75 in current. That remainder can still be joined by the
            // following words.
            for (; unit.text.size() - at > width; at += width)
                pieces << unit.text.mid(at, width);
            current = unit.text.mid(at);
        }
    }
    if (!current.isEmpty())
        pieces << current;
    return pieces;
}

bool valid_date(const QString &text)
{
    // The pattern fixes the shape and ASCII digits, the parse checks the calendar: 2023-02-29
    // passes the first and fails the second.
    return matches(QStringLiteral("[0-9]{4}-[0-9]{2}-[0-9]{2}"), text) &&
           QDate::fromString(text, QStringLiteral("yyyy-MM-dd")).isValid();
}

// A YYYY-MM-DD date and an HHMM time, or an invalid value.
QDateTime offtime_instant(const QString &date, const QString &hhmm)
{
    if (!valid_date(date) || !matches(QStringLiteral("[0-9]{4}"), hhmm))
        return {};
    // The digits are known to be ASCII by now, so toInt cannot fail. QTime rejects hours above 23,
    // so 2400 is not accepted as midnight.
    const QTime time(hhmm.left(2).toInt(), hhmm.mid(2).toInt());
    if (!time.isValid())
        return {};
    return QDateTime(QDate::fromString(date, QStringLiteral("yyyy-MM-dd")), time, QTimeZone::utc());
}

QString contest_of(const QString &profile)
{
    for (const auto &[key, id] : CONTESTS)
        if (profile == QLatin1String(key))
            return QString::fromLatin1(id);
    // An unknown profile gives an empty name, which the CONTEST check in build_cabrillo would
    // report.
    return {};
}

const char *const LAYOUT_LABEL = "汎用QSOの並び";

} // namespace

// Returns the first and last second of a 48-hour weekend in UTC; a profile other than jarl takes
// the September rule.
std::pair<QDateTime, QDateTime> period(const QString &profile, int year)
{
    QDate saturday;
    if (profile == u"jarl") {
        QDate day(year, 10, 1);
        while (day.dayOfWeek() != Qt::Saturday)
            day = day.addDays(1);
        // From the first Saturday of October to the third: in 2024 that is the 5th plus 14 days,
        // the 19th.
        saturday = day.addDays(14);
    } else {
        // Going back from the 29th finds the last Saturday whose Sunday is still in September. In
        // 2024 the 29th is a Sunday, giving the 28th; in 2023 it is a Friday, giving the 23rd.
        QDate day(year, 9, 29); // its Sunday is the 30th at the latest
        while (day.dayOfWeek() != Qt::Saturday)
            day = day.addDays(-1);
        saturday = day;
    }
    const QDateTime start(saturday, QTime(0, 0), QTimeZone::utc());
    return {start, start.addDays(2).addSecs(-1)};
}

// Trimming comes first, so a line break at either end is dropped, while one inside the value, or a
// tab there, is an error. Empty input passes and returns empty; callers that need a value test for
// that themselves.
QString ascii_line(const QString &value, const QString &label)
{
    const QString text = value.trimmed();
    for (QChar c : text)
        if (c.unicode() < 32 || c.unicode() > 126)
            throw ValidationError(fill("{p0}：半角英数字・記号で入力してください（改行不可）。", {label}));
    return text;
}

QString call_value(const QString &value, const QString &label)
{
    // Upper case comes before the pattern, so ja1abc/p is accepted. Slashes must separate
    // non-empty parts: /JA1ABC and JA1ABC//P fail, and so does an empty value.
    const QString call = ascii_line(value, label).toUpper();
    if (!matches(QStringLiteral("[A-Z0-9]+(?:/[A-Z0-9]+)*"), call) ||
        !call.contains(QRegularExpression("[A-Z]")) || !call.contains(QRegularExpression("[0-9]")))
        throw ValidationError(fill("{p0}：コールサインを入力してください。", {label}));
    return call;
}

// Tells whether a call belongs to a US or Canadian area for which the exchange must name a state
// or province.
bool needs_qth(const QString &call)
{
    const QStringList parts = call.toUpper().split(u'/');
    QString base = parts.first();
    if (parts.size() >= 2) {
        const QString &last = parts.last();
        static const QSet<QString> suffixes = {"P", "M", "MM", "AM", "QRP"};
        // A last part that is shorter than the first and no operating suffix is taken as the place
        // of operation. W1AW/KH6 is judged as KH6 and JA1ABC/W6 as W6, while W1AW/P and K1ABC/4
        // keep their first part.
        if (last.size() >= 2 && !suffixes.contains(last) && last.size() < base.size())
            base = last;
    }
    // Must be tested first, because calls such as KL7 or KH6 would also match the wider pattern
    // below. Both patterns are anchored at the start only, as they judge prefixes.
    static const QRegularExpression exempt(QStringLiteral("\\A(?:[KANW]L|[KANW]H|[KNW]P)[0-9]"));
    if (exempt.match(base).hasMatch())
        return false;
    static const QRegularExpression usve(
        QStringLiteral("\\A(?:[KNW][0-9]|[KNW][A-Z][0-9]|A[A-L][0-9]|V[AEYO][0-9])"));
    return usve.match(base).hasMatch();
}

// Splits an exchange into a two-digit zone and an area. The call matters only when the area is
// missing: "25" from a Japanese station becomes 25 and DX, while "5" from W1AW is an error. An
// explicit area is taken as given, so "5 ma" gives 05 and MA.
std::pair<QString, QString> cq_exchange(const QString &value, const QString &call, const QString &label)
{
    const QStringList pieces = words(ascii_line(value, label).toUpper());
    if (pieces.isEmpty() || !matches(QStringLiteral("[0-9]{1,2}"), pieces[0]) || pieces[0].toInt() < 1 ||
        pieces[0].toInt() > 40)
        throw ValidationError(fill("{p0}：CQゾーン1～40を入力してください。", {label}));
    if (pieces.size() > 2)
        throw ValidationError(fill("{p0}：ゾーンと州・地域略号を入力してください（例：05 MA）。", {label}));
    QString area = QStringLiteral("DX");
    if (pieces.size() == 2) {
        area = pieces[1];
    } else if (needs_qth(call)) {
        throw ValidationError(fill("{p0}：米国・カナダ局の州・地域略号がありません（例：05 "
                                   "MA）。運用地が対象外ならDXを明示してください。",
                                   {label}));
    }
    if (area != u"DX" && !CQWW_QTH.contains(area))
        throw ValidationError(fill("{p0}：州・地域略号「{p1}」を確認してください。", {label, area}));
    return {QStringLiteral("%1").arg(pieces[0].toInt(), 2, 10, QLatin1Char('0')), area};
}

// Gives whole kilohertz below 30 MHz and a band name above.
QString frequency(std::optional<std::int64_t> freq_hz)
{
    if (!freq_hz || *freq_hz <= 0)
        throw ValidationError("周波数がありません。");
    const std::int64_t hz = *freq_hz;
    // Integer division drops the remainder instead of rounding: 14,085,600 Hz becomes 14085.
    if (hz < 30'000'000)
        return QString::number(hz / 1000);
    struct Row {
        std::int64_t from_mhz, to_mhz;
        const char *field;
    };
    // Both limits of a row belong to it, so 432.5 MHz gives "432". A frequency between rows, such
    // as 40 MHz, matches nothing and ends in the error below.
    static constexpr Row rows[] = {
        {50, 54, "50"},       {70, 71, "70"},       {144, 148, "144"},     {222, 225, "222"},
        {420, 450, "432"},    {902, 928, "902"},    {1240, 1300, "1.2G"},  {2300, 2450, "2.3G"},
        {3300, 3500, "3.4G"}, {5650, 5850, "5.7G"}, {10000, 10500, "10G"},
    };
    for (const Row &row : rows)
        if (hz >= row.from_mhz * 1'000'000 && hz <= row.to_mhz * 1'000'000)
            return QString::fromLatin1(row.field);
    throw ValidationError("Cabrilloの周波数表記に対応していない帯域です。");
}

// Accepts a generic layout only if each token except TXID occurs, and none occurs twice. Throws at
// the first rule broken.
void validate_layout(const QString &layout)
{
    std::vector<TemplatePart> parts;
    try {
        parts = parse_template(layout);
    } catch (const ValueError &e) {
        // Rethrown as ValidationError because that is the type build_cabrillo collects; another
        // type would abort the whole build.
        throw ValidationError(fill("汎用QSOの並び：{p0}", {e.text()}));
    }
    QStringList seen;
    for (const TemplatePart &part : parts) {
        if (!part.field)
            continue;
        // Conversions and format specs are refused, since the substitution in build_cabrillo
        // inserts the bare value.
        if (!one_of(part.name, TOKENS) || !part.conversion.isNull() || !part.spec.isEmpty())
            throw ValidationError(
                fill("汎用QSOの並び：{p0}", {QStringLiteral("使用できない置換項目です。")}));
        seen << part.name;
    }
    for (const char *token : TOKENS)
        if (qstrcmp(token, "TXID") != 0 && !seen.contains(QLatin1String(token)))
            throw ValidationError(
                "汎用QSOの並び：周波数・モード・日時・両局CALL/RST/交換番号の全項目が必要です。");
    // Checks the literal text between the tokens too, which ends up unchanged in each QSO line.
    ascii_line(layout, QString::fromUtf8(LAYOUT_LABEL));
    // A repeated token makes the list longer than its set: {SENT} {SENT} adds two entries but one
    // distinct name.
    if (QSet<QString>(seen.begin(), seen.end()).size() != seen.size())
        throw ValidationError("汎用QSOの並び：同じ項目を重複指定しないでください。");
}

QString error_text(const QString &error)
{
    // The call is what the record holds, so the message starts after the
    // first bracket that a full-width colon follows.
    static const QRegularExpression qso(QStringLiteral("^QSO (\\d+) \\[(.*?)\\]：(.+)$"),
                                        QRegularExpression::DotMatchesEverythingOption);
    const auto m = qso.match(error);
    // A message without the contact prefix is translated as a whole.
    if (!m.hasMatch())
        return ravelk::tr(error);
    const QString prefix = format(ravelk::tr(QStringLiteral("QSO {0} [{1}]：")), m.captured(1), m.captured(2));
    return prefix + ravelk::tr(m.captured(3));
}

// Runs through its steps even after errors, so the lines gathered may be incomplete; they are
// returned only when the error list is empty.
BuildResult build_cabrillo(const QString &profile, const Info &info, const std::vector<Entry> &entries)
{
    const bool jarl = profile == u"jarl";
    const bool cqww = profile == u"cqww";
    const bool contest = jarl || cqww;
    QStringList errors;
    QStringList warnings;
    // Runs one check and turns its ValidationError into a list entry. The result tells the caller
    // whether the value can be used; other exceptions pass through.
    const auto attempt = [&errors](auto &&check) {
        try {
            check();
            return true;
        } catch (const ValidationError &e) {
            errors << e.text();
            return false;
        }
    };
    // Reads the form value as entered, for the multi-line fields that the cleaning step leaves
    // out.
    const auto raw = [&info](const char *key) {
        const auto it = info.find(QString::fromLatin1(key));
        return it == info.end() ? QString() : it->second;
    };

    // 1. Cleaning.
    std::map<QString, QString> cleaned;
    for (const auto &[key, value] : info) {
        // These may hold several lines, which ascii_line would reject, so they are split and
        // checked line by line further down.
        if (key == u"ADDRESS" || key == u"SOAPBOX" || key == u"OFFTIME")
            continue;
        attempt([&, &key = key, &value = value] { cleaned[key] = ascii_line(value, key); });
    }
    // A key that is absent and one that failed cleaning both read as empty. A bad value can
    // therefore also cause a follow-up message about a missing choice.
    const auto get = [&cleaned](const char *key) {
        const auto it = cleaned.find(QString::fromLatin1(key));
        return it == cleaned.end() ? QString() : it->second;
    };

    // 2. Contest.
    const QString contest_id = contest ? contest_of(profile) : get("CONTEST").toUpper();
    if (!matches(QStringLiteral("[A-Z0-9-]{1,32}"), contest_id))
        errors << QStringLiteral("CONTEST：大会識別名を半角英大文字・数字・ハイフンで入力してください。");

    // 3. Own call.
    QString own_call;
    // On failure own_call stays empty and the remaining checks still run.
    attempt([&] { own_call = call_value(get("CALLSIGN"), QStringLiteral("自局CALL")); });

    // 4.–6. Choices.
    const QString op = get("CATEGORY-OPERATOR");
    const QString power = get("CATEGORY-POWER");
    const QString band = get("CATEGORY-BAND");
    const QString assisted = get("CATEGORY-ASSISTED");
    const QString transmitter = get("CATEGORY-TRANSMITTER");
    const QString overlay = get("CATEGORY-OVERLAY");
    const QString location = get("LOCATION");
    const bool multi = op == u"MULTI-OP";
    const auto select = [&errors](const char *key) {
        errors << fill("{p0}：選択してください。", {QString::fromLatin1(key)});
    };
    if (!one_of(op, std::array<const char *, 3>{"SINGLE-OP", "MULTI-OP", "CHECKLOG"}))
        select("CATEGORY-OPERATOR");
    if (!one_of(power, std::array<const char *, 3>{"HIGH", "LOW", "QRP"}))
        select("CATEGORY-POWER");
    // Contest profiles are limited to the HF list; the generic form may use the wider one.
    if (contest ? !one_of(band, HF_BANDS) : !one_of(band, BANDS))
        select("CATEGORY-BAND");
    if (!assisted.isEmpty() && assisted != u"ASSISTED" && assisted != u"NON-ASSISTED")
        errors << QStringLiteral("CATEGORY-ASSISTED：選択値を確認してください。");
    if (multi && get("OPERATORS").isEmpty())
        errors << QStringLiteral("OPERATORS：マルチオペの全運用者を入力してください。");
    if (multi && transmitter.isEmpty())
        errors << QStringLiteral("CATEGORY-TRANSMITTER：マルチオペの送信機区分を指定してください。");

    // 7. JARL.
    const QString max_power = get("JARL-MAX-POWER");
    if (jarl) {
        if (band != u"ALL")
            errors << QStringLiteral("JARL：参加部門はオールバンドです。");
        if (multi && power == u"QRP")
            errors << QStringLiteral("JARL：マルチオペQRP部門はありません。");
        if ((!overlay.isEmpty() && overlay != u"YOUTH") || (!overlay.isEmpty() && op != u"SINGLE-OP"))
            errors << QStringLiteral("JARL：YOUTHはシングルオペのみです。");
        if (get("JARL-PORTABLE") == u"YES" && location.isEmpty())
            errors << QStringLiteral("LOCATION：移動運用地の都道府県を入力してください。");
        if (const QString club = get("CLUB");
            !club.isEmpty() && !matches(QStringLiteral("[0-9]{2}[A-Z]?-[0-9]+-[0-9]+"), club))
            errors << QStringLiteral("CLUB：JARL登録クラブ番号で入力してください。");
        if (!max_power.isEmpty()) {
            // At most nine digits keep the number within a 32-bit long. QRP then allows 1 to 5 W,
            // LOW up to 100 and HIGH from 101, so 100 W entered as HIGH is an error.
            bool ok = matches(QStringLiteral("[0-9]{1,9}"), max_power);
            const long watts = ok ? max_power.toLong() : 0;
            ok = ok && watts >= 1;
            if (power == u"QRP")
                ok = ok && watts <= 5;
            else if (power == u"LOW")
                ok = ok && watts <= 100;
            else if (power == u"HIGH")
                ok = ok && watts > 100;
            if (!ok)
                errors << QStringLiteral("最大出力とCATEGORY-POWERを確認してください。");
        }
    }

    // 8. CQ WW.
    const QString my_zone = get("MY-CQ-ZONE");
    if (cqww) {
        const QString region = get("CQ-REGION");
        if (location.isEmpty())
            errors << QStringLiteral("LOCATION：米国・カナダは州/地域、その他はDXを入力してください。");
        // Depends on the chosen region; when none of the three is set, neither rule applies and
        // only an empty location is reported.
        if ((region == u"JA" || region == u"OTHER") && location != u"DX")
            errors << QStringLiteral("LOCATION：米国・カナダ以外はDXを指定してください。");
        if (region == u"USVE" && (!matches(QStringLiteral("[A-Z]{2,3}"), location) || location == u"DX"))
            errors << QStringLiteral("LOCATION：米国・カナダの州・地域略号を指定してください。");
        if (!my_zone.isEmpty() &&
            (!matches(QStringLiteral("[0-9]{1,2}"), my_zone) || my_zone.toInt() < 1 || my_zone.toInt() > 40))
            errors << QStringLiteral("自局CQゾーン：1～40を指定してください。");
        if (multi) {
            if (band != u"ALL")
                errors << QStringLiteral("CQ WW：マルチオペはALLを選択してください。");
            if (transmitter != u"ONE" && transmitter != u"TWO" && transmitter != u"UNLIMITED")
                errors << QStringLiteral("CQ WW：送信機区分を選択してください。");
            // ONE may run HIGH or LOW, whereas TWO and UNLIMITED need HIGH, so TWO with LOW is an
            // error.
            if (power == u"QRP" ||
                ((transmitter == u"TWO" || transmitter == u"UNLIMITED") && power != u"HIGH"))
                errors << QStringLiteral("CQ WW：MULTI-ONEはHIGH/LOW、MULTI-TWO/MULTI-MULTIはHIGHです。");
        }
        if (!overlay.isEmpty() && op != u"SINGLE-OP")
            errors << QStringLiteral("CQ WW：オーバーレイはシングルオペのみです。");
        if (overlay == u"CLASSIC" && assisted == u"ASSISTED")
            errors << QStringLiteral("CLASSICはNON-ASSISTEDを選択してください。");
        // Ties each of these overlays to the date it needs. The same date is written later as a
        // SOAPBOX line.
        for (const auto &[name, key] : {std::pair{"YOUTH", "BIRTHDATE"}, std::pair{"ROOKIE", "LICENSE-DATE"}})
            if (overlay == QLatin1String(name) && !valid_date(get(key)))
                errors << fill("{p0}：YYYY-MM-DDで入力してください。", {QString::fromLatin1(key)});
        if (get("CATEGORY-STATION") == u"DISTRIBUTED" && !multi)
            errors << QStringLiteral("DISTRIBUTEDはマルチオペで指定してください。");
    }

    // 9. Every profile.
    if (const QString score = get("CLAIMED-SCORE");
        !score.isEmpty() && !matches(QStringLiteral("[0-9]+"), score))
        errors << QStringLiteral("CLAIMED-SCORE：整数を入力するか空欄にしてください。");
    if (const QString email = get("EMAIL");
        !email.isEmpty() && !matches(QStringLiteral("[^\\s@]+@[^\\s@]+\\.[^\\s@]+"), email))
        errors << QStringLiteral("EMAIL：メールアドレスを確認してください。");
    if (get("NAME").size() > 75)
        errors << QStringLiteral("NAME：75文字以内で入力してください。");

    // 10. Warnings.
    for (const char *key : {"NAME", "EMAIL", "ADDRESS"})
        if (raw(key).trimmed().isEmpty())
            warnings << fill("{p0}は未入力です。提出先で必要な場合は入力してください。",
                             {QString::fromLatin1(key)});
    if (cqww && !raw("ADDRESS").trimmed().isEmpty() && get("ADDRESS-COUNTRY").isEmpty())
        warnings << QStringLiteral("米国外の郵送先にはADDRESS-COUNTRYが必要です。");

    // 11. Generic layout.
    const auto layout_it = info.find(QStringLiteral("LAYOUT"));
    const QString layout =
        layout_it == info.end() ? QString::fromLatin1(DEFAULT_LAYOUT) : layout_it->second.trimmed();
    if (!contest) {
        attempt([&] { validate_layout(layout); });
        warnings << QStringLiteral(
            "汎用形式：大会固有の交換番号の並び・必須項目を提出先の指定と照合してください。");
    }

    // 12. Header lines.
    QStringList lines;
    lines << QStringLiteral("START-OF-LOG: 3.0") << QStringLiteral("CONTEST: ") + contest_id
          << QStringLiteral("CALLSIGN: ") + own_call
          << QStringLiteral("CREATED-BY: RAVELK ") + QString::fromLatin1(VERSION)
          << QStringLiteral("CATEGORY-MODE: RTTY");
    // The order of this list is the order in the output, and empty values produce no line.
    for (const char *key :
         {"LOCATION", "CATEGORY-OPERATOR", "CATEGORY-BAND", "CATEGORY-POWER", "CATEGORY-ASSISTED",
          "CATEGORY-STATION", "CATEGORY-TRANSMITTER", "CATEGORY-OVERLAY", "CATEGORY-TIME", "CLAIMED-SCORE",
          "CLUB", "EMAIL", "NAME", "ADDRESS-CITY", "ADDRESS-STATE-PROVINCE", "ADDRESS-POSTALCODE",
          "ADDRESS-COUNTRY", "GRID-LOCATOR", "CERTIFICATE"})
        if (const QString value = get(key); !value.isEmpty())
            lines << QString::fromLatin1(key) + QStringLiteral(": ") + value;

    // 13. OPERATORS.
    for (const QString &piece : wrap(get("OPERATORS"), 75, false))
        lines << QStringLiteral("OPERATORS: ") + piece;

    // 14. ADDRESS.
    const QStringList address = text_lines(raw("ADDRESS"));
    // Blank lines inside the address count towards the six, though they are not written out.
    if (address.size() > 6)
        errors << QStringLiteral("ADDRESS：6行以内で入力してください。");
    for (const QString &line : address) {
        QString good;
        if (!attempt([&] { good = ascii_line(line, QStringLiteral("ADDRESS")); }))
            continue;
        if (good.size() > 45)
            errors << QStringLiteral("ADDRESS：1行45文字以内で入力してください。");
        else if (!good.isEmpty())
            lines << QStringLiteral("ADDRESS: ") + good;
    }

    // 15.–17. SOAPBOX.
    for (const QString &line : text_lines(raw("SOAPBOX"))) {
        QString good;
        if (!attempt([&] { good = ascii_line(line, QStringLiteral("SOAPBOX")); }))
            continue;
        // A blank line gives no pieces and disappears; an unbroken run longer than 75 characters
        // is cut.
        for (const QString &piece : wrap(good, 75, true))
            lines << QStringLiteral("SOAPBOX: ") + piece;
    }
    // Added after the user's own text, from values that the earlier steps have checked.
    if (jarl && !max_power.isEmpty())
        lines << QStringLiteral("SOAPBOX: MAXIMUM POWER ") + max_power + QStringLiteral(" W");
    if (cqww && (overlay == u"YOUTH" || overlay == u"ROOKIE")) {
        const char *key = overlay == u"YOUTH" ? "BIRTHDATE" : "LICENSE-DATE";
        lines << QStringLiteral("SOAPBOX: ") + QString::fromLatin1(key) + u' ' + get(key);
    }

    // 18. OFFTIME.
    for (const QString &line : text_lines(raw("OFFTIME"))) {
        const QStringList pieces = line.split(u' ', Qt::SkipEmptyParts);
        // Anything but four parts fails, including a blank line. Equal start and end times are
        // accepted.
        bool good = pieces.size() == 4;
        if (good) {
            const QDateTime from = offtime_instant(pieces[0], pieces[1]);
            const QDateTime to = offtime_instant(pieces[2], pieces[3]);
            good = from.isValid() && to.isValid() && from <= to;
        }
        if (good)
            lines << QStringLiteral("OFFTIME: ") + pieces.join(u' ');
        else
            errors << QStringLiteral(
                "OFFTIME：YYYY-MM-DD HHMM YYYY-MM-DD HHMM（UTC）の順で入力してください。");
    }

    // 19. Entries.
    if (entries.empty())
        errors << QStringLiteral("出力するQSOを1件以上選択してください。");

    // 20. QSO lines.
    const qsizetype first_qso_line = lines.size();
    std::map<std::pair<QString, QString>, int> worked;
    for (size_t n = 0; n < entries.size(); ++n) {
        const QSORecord &q = entries[n].record;
        const int i = int(n) + 1;
        // Builds one contact's line without its tag and throws at the first problem, so a contact
        // adds at most one error.
        const auto body_of = [&]() -> QString {
            const QString his_call = call_value(q.call, QStringLiteral("相手CALL"));
            const QString freq = frequency(q.freq_hz);
            // A time in local time is refused, since it does not fix the instant by itself; UTC or
            // a fixed offset is converted below. The empty test must come first, because the
            // others dereference the value.
            if (!q.when_utc || q.when_utc->timeSpec() == Qt::LocalTime || !q.when_utc->isValid())
                throw ValidationError("日時を指定してください。");
            const QDateTime utc = q.when_utc->toUTC();
            // An empty recorded call is not compared. A difference is only a warning for cqww and
            // an error for the other profiles.
            if (!q.station_callsign.isEmpty() && q.station_callsign.toUpper() != own_call) {
                if (!cqww)
                    throw ValidationError(
                        "記録の自局CALLと提出CALLが異なります。②で対象/自局CALLを確認してください。");
                warnings << fill("QSO {p0} {p1}：記録の自局CALL {p2} が提出CALL {p3} と異なります。",
                                 {QString::number(i), his_call, q.station_callsign, own_call});
            }
            if (contest && !one_of(q.band().toUpper(), HF_BANDS))
                throw ValidationError("対象は3.5/7/14/21/28MHzです。");
            for (const auto &[rst, label] :
                 {std::pair{&q.rst_sent, "RST-S"}, std::pair{&q.rst_rcvd, "RST-R"}})
                if (!matches(QStringLiteral("[1-5][1-9][1-9]"), *rst))
                    throw ValidationError(
                        fill("{p0}は3桁のRSTを入力してください。", {QString::fromLatin1(label)}));
            QString sent = ascii_line(q.sent, QStringLiteral("SENT")).toUpper();
            QString rcvd = ascii_line(q.rcvd, QStringLiteral("RCVD")).toUpper();
            if (sent.isEmpty() || rcvd.isEmpty())
                throw ValidationError("SENT・RCVDを入力してください。");
            if (cqww) {
                const auto [sent_zone, sent_area] = cq_exchange(sent, own_call, QStringLiteral("SENT"));
                const auto [rcvd_zone, rcvd_area] = cq_exchange(rcvd, his_call, QStringLiteral("RCVD"));
                // Padding the area to four gives seven characters, for example "05 MA" and two
                // blanks, so the columns after it line up for areas of different length.
                sent = sent_zone + u' ' + sent_area.leftJustified(4);
                rcvd = rcvd_zone + u' ' + rcvd_area.leftJustified(4);
                // Compared as numbers, so 5 and 05 agree. An own zone that is not numeric was
                // already reported in step 8 and is skipped.
                if (matches(QStringLiteral("[0-9]+"), my_zone) && sent_zone.toInt() != my_zone.toInt())
                    throw ValidationError("SENTのCQゾーンが自局CQゾーンと異なります。");
            }
            if (jarl) {
                // The pairs hold pointers, so the leading zero is added to sent and rcvd
                // themselves: 5 becomes 05.
                for (auto &[value, label] : {std::pair{&sent, "SENT"}, std::pair{&rcvd, "RCVD"}}) {
                    if (!matches(QStringLiteral("[0-9]{1,3}"), *value))
                        throw ValidationError(
                            fill("{p0}：年齢または01（00/99も可）を数字で入力してください。",
                                 {QString::fromLatin1(label)}));
                    if (value->size() == 1)
                        value->prepend(u'0');
                }
            }
            const QString txid = QString(entries[n].extra.txid).remove(u' ');
            if (!txid.isEmpty() && txid != u"0" && txid != u"1")
                throw ValidationError("TX番号は0または1です。");
            // For these two categories the transmitter number is compulsory; elsewhere it may stay
            // empty.
            if (cqww && multi && (transmitter == u"ONE" || transmitter == u"TWO") && txid.isEmpty())
                throw ValidationError("MULTI-ONE/TWOのTX番号（0/1）を②で入力してください。");

            const QString date = utc.date().toString(QStringLiteral("yyyy-MM-dd"));
            const QString time = utc.time().toString(QStringLiteral("HHmm"));
            if (contest) {
                // Pads to fixed columns, for example " 3520" for the frequency. Justifying does
                // not shorten, so the seven-character cqww exchange passes the width of 6
                // unchanged.
                QStringList fields = {freq.rightJustified(5),
                                      QStringLiteral("RY"),
                                      date,
                                      time,
                                      own_call.leftJustified(13),
                                      q.rst_sent,
                                      sent.leftJustified(6),
                                      his_call.leftJustified(13),
                                      q.rst_rcvd,
                                      rcvd.leftJustified(6)};
                if (!txid.isEmpty())
                    fields << txid;
                return fields.join(u' ');
            }
            // Repeated here because a layout error in step 11 does not stop the build. It makes a
            // name outside TOKENS fail as ValidationError, which the loop handles, unlike the
            // std::out_of_range that values.at would throw.
            validate_layout(layout);
            const std::map<QString, QString> values = {
                {"FREQ", freq},       {"MODE", "RY"},        {"DATE", date},       {"TIME", time},
                {"MYCALL", own_call}, {"HISCALL", his_call}, {"RSTS", q.rst_sent}, {"RSTR", q.rst_rcvd},
                {"SENT", sent},       {"RCVD", rcvd},        {"TXID", txid},
            };
            QString body;
            for (const TemplatePart &part : parse_template(layout)) {
                if (!part.field) {
                    body += part.literal;
                } else {
                    if (part.name == u"TXID" && txid.isEmpty())
                        throw ValidationError("汎用の並びにTXIDがあるためTX番号を入力してください。");
                    body += values.at(part.name);
                }
            }
            return body;
        };
        QString body;
        QString his_call;
        try {
            // On failure the contact gets an error, adds no line and is left out of the duplicate
            // count.
            body = body_of();
            his_call = q.call.trimmed().toUpper();
        } catch (const ValidationError &e) {
            // The form "QSO n [call]：" is what error_text takes apart again, so the two must be
            // changed together.
            errors << format(QStringLiteral("QSO {0} [{1}]："), QString::number(i), q.call) + e.text();
            continue;
        }
        QString line = (entries[n].extra.xqso ? QStringLiteral("X-QSO: ") : QStringLiteral("QSO: ")) + body;
        // Removes the padding of the last column; blanks between columns stay.
        while (line.endsWith(u' '))
            line.chop(1);
        lines << line;
        // The old count is tested before it rises: the first contact with a call on a band sees 0,
        // and the second and later ones warn. Contacts marked X-QSO count too.
        if (worked[{his_call, q.band().toUpper()}]++ > 0)
            warnings << fill("QSO {p0} {p1}：同一バンドの交信が複数あります（自動削除しません）。",
                             {QString::number(i), his_call});
    }

    // 21. CQ WW: empty tag lines for what the submission expects.
    if (cqww) {
        QStringList empty_tags;
        for (const char *tag : {"CLAIMED-SCORE", "NAME", "ADDRESS", "ADDRESS-CITY", "ADDRESS-STATE-PROVINCE",
                                "ADDRESS-POSTALCODE", "ADDRESS-COUNTRY", "OPERATORS", "CLUB", "SOAPBOX"}) {
            // The colon keeps ADDRESS from being satisfied by an ADDRESS-CITY line.
            const QString prefix = QString::fromLatin1(tag) + u':';
            if (std::none_of(lines.begin(), lines.end(),
                             [&](const QString &l) { return l.startsWith(prefix); }))
                empty_tags << prefix + u' ';
        }
        // Adding k keeps the tags in list order, and the contacts move down behind them.
        for (qsizetype k = 0; k < empty_tags.size(); ++k)
            lines.insert(first_qso_line + k, empty_tags[k]);
    }

    // 22.–23.
    lines << QStringLiteral("END-OF-LOG:");
    // A single error empties the text, but both lists still reach the caller.
    if (!errors.isEmpty())
        return {QString(), errors, warnings};
    // Lines are joined with CR LF, and the last one gets its line end too.
    return {lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"), {}, warnings};
}

void save_cabrillo(const QString &path, const QString &text, const QStringList &protected_paths)
{
    const QFileInfo info(path);
    const QString suffix = info.suffix().toLower();
    // Paths are compared in resolved form, so a different spelling of a protected path is still
    // recognised.
    const QString target = log_files::resolved_path(path);
    const bool refused = suffix == u"adi" || suffix == u"adif" || suffix == u"zip" || suffix == u"bak" ||
                         info.fileName().toLower().endsWith(QStringLiteral("_all.txt")) ||
                         std::any_of(protected_paths.begin(), protected_paths.end(), [&](const QString &p) {
                             // An empty entry stands for no file and must not be resolved and
                             // compared.
                             return !p.isEmpty() && log_files::resolved_path(p) == target;
                         });
    if (refused)
        throw ValidationError("元ログやバックアップへの上書きはできません。.logなど別名で保存してください。");
    QByteArray bytes;
    bytes.reserve(text.size());
    for (QChar c : text) {
        // The whole text is converted before writing starts, so a character outside ASCII leaves
        // an existing target file as it was.
        if (c.unicode() > 127)
            throw ValidationError(
                fill("{p0}：半角英数字・記号で入力してください（改行不可）。", {QStringLiteral("Cabrillo")}));
        bytes.append(char(c.unicode()));
    }
    log_files::atomic_write(target, bytes, QStringLiteral(".ravelk-cabrillo-"));
}

} // namespace ravelk::cabrillo
