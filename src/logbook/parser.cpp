/*
 * Takes a callsign, a report and an exchange out of text with regular expressions, mostly over an
 * upper-cased copy. parse_exchange works in a fixed order: the callsign, then the report, then the
 * exchange, which is sought only behind the report and skips values already found. card_callsign
 * starts from that result and counts the calls itself when it holds no callsign. The patterns are
 * shared constants without match state, but is_callsign builds its own from CALL_RE on its first
 * call, so CALL_RE must be initialised by then.
 */
#include "logbook/parser.h"

#include <QStringList>

namespace ravelk {
namespace {

// Letters and digits here are ASCII; the word boundaries and white space of
// the marker and word patterns are Unicode's.
#define RAVELK_CALL_BODY "(?<![A-Za-z0-9/!#])([A-Za-z0-9]{1,3}[0-9][A-Za-z]{1,4}(?:/[A-Za-z0-9]{1,5})?)(?![A-Za-z0-9/])"

constexpr auto UNICODE = QRegularExpression::UseUnicodePropertiesOption;

// Both patterns spell DE and TU in upper case, so the text must be upper-cased before matching.
const QRegularExpression &marker_re(int which)
{
    static const QRegularExpression de(QStringLiteral("\\bDE\\s+" RAVELK_CALL_BODY), UNICODE);
    static const QRegularExpression tu(QStringLiteral("\\bTU\\s+" RAVELK_CALL_BODY), UNICODE);
    return which == 0 ? de : tu;
}

const QRegularExpression &cq_word_re()
{
    static const QRegularExpression re(QStringLiteral("\\bCQ\\b"), UNICODE);
    return re;
}

const QRegularExpression &de_tu_word_re()
{
    static const QRegularExpression re(QStringLiteral("\\b(?:DE|TU)\\b"),
                                       UNICODE | QRegularExpression::CaseInsensitiveOption);
    return re;
}

// The backreference wants the same digits on both sides: "123-123" matches, "123-124" does not.
// The lookahead refuses a longer second part, as in "12-123".
const QRegularExpression &repeat_number_re()
{
    static const QRegularExpression re(QStringLiteral("\\b([0-9]+)-\\1(?![A-Z0-9/\\-])"), UNICODE);
    return re;
}

// Matches a zone and area sent twice with a dash between, as in "05 NY-05 NY". TOKEN_RE would
// otherwise read "NY-05" as one token, and the area would be lost.
const QRegularExpression &cqww_repeat_re()
{
    static const QRegularExpression re(
        QStringLiteral("\\b([0-9]{1,2})\\s+([A-Z]{2,3})-\\1\\s+\\2(?![A-Z0-9/\\-])"), UNICODE);
    return re;
}

const QStringList &end_words()
{
    static const QStringList words = {"K", "BK", "CQ", "DE", "SK", "TU", "RRR", "TNX", "TEST"};
    return words;
}

bool only_separators(QStringView between)
{
    for (QChar c : between)
        if (!c.isSpace() && c != u',' && c != u';' && c != u':' && c != u'/' && c != u'-')
            return false;
    return true;
}

// Accepts one or two digits with a value from 1 to 40: "5" and "05" pass, "00", "41" and "005" do
// not.
bool small_zone(const QString &token)
{
    if (token.isEmpty() || token.size() > 2)
        return false;
    for (QChar c : token)
        if (c < u'0' || c > u'9')
            return false;
    const int value = token.toInt();
    return value >= 1 && value <= 40;
}

// Python-style substitution with a callback over every non-overlapping match.
template <typename F>
QString substitute(const QRegularExpression &re, const QString &text, F replace)
{
    QString out;
    qsizetype last = 0;
    // Matches are sought in text, not in out, so a replacement is never matched again.
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).mid(last, m.capturedStart() - last);
        out += replace(m);
        last = m.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

// TOKEN_RE lets a token end in a dash or slash, so "NY-" has to become "NY" before it is compared
// with the word lists. Inner dashes stay.
QString strip_dashes(const QString &token)
{
    qsizetype b = 0, e = token.size();
    while (b < e && (token[b] == u'-' || token[b] == u'/'))
        ++b;
    while (e > b && (token[e - 1] == u'-' || token[e - 1] == u'/'))
        --e;
    return token.mid(b, e - b);
}

} // namespace

const QRegularExpression CALL_RE(QStringLiteral(RAVELK_CALL_BODY));
// The first digit is 1 to 5 and the others 1 to 9, so "599" and also "123" match, while "001" does
// not. The guards name upper-case letters only, hence the upper-cased text.
const QRegularExpression RST_RE(QStringLiteral("(?<![A-Z0-9])([1-5][1-9][1-9])(?![A-Z0-9])"));
const QRegularExpression TOKEN_RE(QStringLiteral("[A-Za-z0-9][A-Za-z0-9/\\-]{0,15}"));
const QSet<QString> CQWW_QTH = {
    "AL", "AZ", "AR", "CA", "CO", "CT", "DE", "FL", "GA", "ID", "IL", "IN", "IA", "KS", "KY", "LA",
    "ME", "MD", "MA", "MI", "MN", "MS", "MO", "MT", "NE", "NV", "NH", "NJ", "NM", "NY", "NC", "ND",
    "OH", "OK", "OR", "PA", "RI", "SC", "SD", "TN", "TX", "UT", "VT", "VA", "WA", "WV", "WI", "WY",
    "DC", "NB", "NS", "QC", "ON", "MB", "SK", "AB", "BC", "NWT", "NF", "LB", "NU", "YT", "PEI"};

bool is_callsign(QStringView text)
{
    // Anchoring makes the pattern cover the whole text, so a call with other words around it
    // fails.
    static const QRegularExpression whole(QRegularExpression::anchoredPattern(CALL_RE.pattern()));
    return whole.match(text.toString()).hasMatch();
}

QString normalize_call(const QString &value)
{
    // A call from the log is nearly always in its normal form already (ASCII,
    // upper case, no blanks): then it is the same text, shared, not a copy.
    bool normal = true;
    // Looks for what the slow path could change: non-ASCII characters, lower-case letters, the
    // space and the ASCII control blanks.
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        if (u >= 0x80 || (u >= u'a' && u <= u'z') || u == u' ' || (u >= 0x09 && u <= 0x0D)) {
            normal = false;
            break;
        }
    }
    if (normal)
        return value;
    QString out = value.trimmed().toUpper();
    out.remove(u' ');
    return out;
}

ParsedExchange parse_exchange(const QString &text, const QString &mycall, bool cqww)
{
    const QString upper = text.toUpper();
    const QString own = normalize_call(mycall);
    ParsedExchange result;

    // 1. Candidates.
    QStringList candidates;
    // The station's own call is left out here, so the later steps cannot choose it. With an empty
    // mycall every call stays.
    for (auto it = CALL_RE.globalMatch(upper); it.hasNext();) {
        const QString call = normalize_call(it.next().captured(1));
        if (own.isEmpty() || call != own)
            candidates << call;
    }

    // 2. "DE" or else "TU" followed by a callsign identifies the station.
    bool identified = false;
    // TU is tried only when no DE is followed by a call. The marker settles the question even when
    // it names the own call: callsign then stays empty and step 3 is skipped.
    for (int which = 0; which < 2 && !identified; ++which) {
        const QRegularExpressionMatch m = marker_re(which).match(upper);
        if (m.hasMatch()) {
            identified = true;
            const QString call = normalize_call(m.captured(1));
            if (candidates.contains(call))
                result.callsign = call;
        }
    }

    // 3. Without a marker.
    if (!identified && !RST_RE.match(upper).hasMatch()) {
        QStringList distinct = candidates;
        distinct.removeDuplicates();
        // Duplicates are gone by now, so a call sent twice still counts as one.
        if (distinct.size() == 1) {
            result.callsign = distinct.front();
        } else if (distinct.size() > 1) {
            const QRegularExpressionMatch cq = cq_word_re().match(upper);
            if (cq.hasMatch()) {
                QStringList after;
                // Only calls behind the first CQ count: "W1AW CQ K1ABC K1ABC" gives K1ABC, while
                // two different calls behind it leave callsign empty.
                for (auto it = CALL_RE.globalMatch(upper, cq.capturedEnd()); it.hasNext();) {
                    const QString call = normalize_call(it.next().captured(1));
                    if (candidates.contains(call) && !after.contains(call))
                        after << call;
                }
                if (after.size() == 1)
                    result.callsign = after.front();
            }
        }
    }

    // 4. Report.
    auto reports = RST_RE.globalMatch(upper);
    if (!reports.hasNext())
        return result;
    QRegularExpressionMatch first = reports.next();
    result.rst = first.captured(1);
    qsizetype report_end = first.capturedEnd();
    // Reports sent again are joined to the first, and 599 wins: "499 599" gives 599. In "599 123"
    // the second number also fits RST_RE but does not end in 99, so the loop stops and 123 is left
    // for the exchange.
    if (result.rst.endsWith(QStringLiteral("99"))) {
        while (reports.hasNext()) {
            const QRegularExpressionMatch m = reports.next();
            const QString value = m.captured(1);
            if (!value.endsWith(QStringLiteral("99")) ||
                !only_separators(QStringView(upper).mid(report_end, m.capturedStart() - report_end)))
                break;
            report_end = m.capturedEnd();
            if (value == QStringLiteral("599"))
                result.rst = value;
        }
    }

    // 5. Exchange, over the text after the report.
    QString rest = upper.mid(report_end);
    rest = substitute(repeat_number_re(), rest, [](const QRegularExpressionMatch &m) {
        return m.captured(1) + u' ' + m.captured(1);
    });
    if (cqww) {
        rest = substitute(cqww_repeat_re(), rest, [](const QRegularExpressionMatch &m) {
            const QString zone = m.captured(1), area = m.captured(2);
            const int value = zone.toInt();
            // An unknown zone or area is put back unchanged by returning the whole match.
            if (value >= 1 && value <= 40 && CQWW_QTH.contains(area))
                return zone + u' ' + area + u' ' + zone + u' ' + area;
            return m.captured(0);
        });
    }
    QStringList tokens;
    for (auto it = TOKEN_RE.globalMatch(rest); it.hasNext();)
        tokens << strip_dashes(it.next().captured(0));
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const QString &token = tokens[i];
        // Repeats of the report and any callsign can stand between the report and the exchange, so
        // they are passed over.
        if (token.isEmpty() || token == result.rst ||
            (!result.callsign.isEmpty() && token == result.callsign) ||
            (!own.isEmpty() && token == own) || is_callsign(token))
            continue;
        // An end word closes the search, so "599 TU" leaves exchange empty instead of taking
        // something from later text.
        if (end_words().contains(token))
            break;
        result.exchange = token;
        if (cqww && small_zone(token)) {
            // Repeats of the zone are skipped, and the first other token decides: "05 05 NY" gives
            // "05 NY", "05 001" gives "05". End words are not consulted here, so DE and SK count
            // as areas behind a zone.
            for (qsizetype j = i + 1; j < tokens.size(); ++j) {
                if (tokens[j] == token)
                    continue;
                if (CQWW_QTH.contains(tokens[j]))
                    result.exchange += u' ' + tokens[j];
                break;
            }
        }
        break;
    }
    return result;
}

QString card_callsign(const QString &text, const QString &mycall)
{
    const ParsedExchange parsed = parse_exchange(text, mycall);
    if (!parsed.callsign.isEmpty())
        return parsed.callsign;
    // With a report or a DE/TU word present, parse_exchange's empty answer stands. The word
    // pattern ignores case because text is not upper-cased here.
    if (RST_RE.match(text.toUpper()).hasMatch() || de_tu_word_re().match(text).hasMatch())
        return {};
    QStringList calls;
    for (auto it = CALL_RE.globalMatch(text); it.hasNext();) {
        const QString call = normalize_call(it.next().captured(1));
        if (!calls.contains(call))
            calls << call;
    }
    // The station's own call alone is never offered as the other station's.
    if (calls.size() != 1 || calls.front() == normalize_call(mycall))
        return {};
    return calls.front();
}

} // namespace ravelk
