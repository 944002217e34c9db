/*
 * Supplies the built-in macro sets and turns a macro's text into the text to send. The template
 * functions hand their rows to build(), which makes a fresh JSON array on each call, so a caller
 * may change its copy. macro_templates() ties each name to its function, and template_help() finds
 * the help by the same names. expand_macro() works in three passes: fill in the placeholders,
 * split into lines, then tidy the white space of each line.
 */
#include "core/macros.h"

#include <QRegularExpression>
#include <QStringList>

namespace ravelk {

// The names are compared exactly: a stored name that differs in one character gets no help text.
const QString NORMAL_TEMPLATE_NAME = QStringLiteral("通常交信（英文RTTY）");
const QString SHORT_TEMPLATE_NAME = QStringLiteral("通常交信短縮版（英文RTTY）");
const QString TEMPLATE_NAME = QStringLiteral("JARL World Wide RTTYコンテスト");
const QString CQWW_TEMPLATE_NAME = QStringLiteral("CQ WW RTTY DXコンテスト");

namespace {

struct Row {
    const char *name;
    const char *text;
};

Json build(const std::array<Row, 9> &rows)
{
    Json list = Json::array();
    // The position in the table fixes the key: row 0 becomes F1, and row 3 becomes F4, the only
    // one that completes a QSO. Reordering rows thus changes which text does so.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Json record = Json::object();
        record["key"] = "F" + std::to_string(i + 1);
        record["name"] = rows[i].name;
        record["text"] = rows[i].text;
        record["completes_qso"] = (i == 3);
        list.push_back(std::move(record));
    }
    return list;
}

const std::array<Row, 9> JARL_ROWS = {{
    {"CQ", "CQ TEST {MYCALL} {MYCALL} K"},
    {"CALL", "{MYCALL} {MYCALL} {MYCALL}"},
    {"EXCHANGE", "{HISCALL} 599 {SENT}-{SENT} DE {MYCALL} K"},
    {"TU 73", "R TU 73 DE {MYCALL}"},
    {"AGN", "AGN DE {MYCALL} K"},
    {"NR?", "{HISCALL} NR NR?"},
    {"TEST", "RRR DE {MYCALL} TEST"},
    {"KKK", "KKK"},
    {"FREE", ""},
}};

const char *const NORMAL_HELP =
    "通常交信用の英文マクロです。自局情報は基本設定で入力してください。\n"
    "テンプレートを選択して［適用］すると、F1～F9が置き換わります。適用後も自由に編集できます。";
const char *const JARL_HELP =
    "コンテストナンバーは「RST＋年齢（または01）」です。\n"
    "SENTにコンテスト開始時の年齢、または「01」を入力し、「固定」をONにしてください。\n"
    "マルチオペで年齢を送る場合は、オペレータの平均年齢です。00・99も使用できます。\n"
    "RST（599）はマクロで付くため、SENTへの入力は不要です。";
const char *const CQWW_HELP =
    "コンテストナンバーは「RST＋CQゾーン番号」です。\n"
    "実際の運用地のCQ Zoneを確認し、送信番号に設定してください。日本は25です。\n"
    "「固定」をONにしてください。RST（599）はマクロで付くため、SENTへの入力は不要です。\n"
    "米国本土・カナダ局の受信番号は州・地域略号も含めてRCVDに記録します（例：05 MA）。";

// Line breaks as a text's line splitting knows them.
bool is_line_break(char32_t c)
{
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x1C || c == 0x1D
        || c == 0x1E || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool is_blank(QChar c)
{
    // isSpace() does not count 0x1F, which is no line break here either, so it is added by hand.
    return c.isSpace() || c.unicode() == 0x1F;
}

} // namespace

Json normal_qso_template()
{
    return build({{
        {"CQ", "CQ CQ DE {MYCALL} {MYCALL} K"},
        {"CALL", "{HISCALL} DE {MYCALL} {MYCALL} K"},
        {"RST", "{HISCALL} DE {MYCALL} TNX FER CALL UR RST {RSTS} {RSTS} K"},
        {"TU 73", "TU 73 {HISCALL} DE {MYCALL} SK"},
        {"RRR", "RRR TNX FER INFO {HISCALL} DE {MYCALL} K"},
        {"AGN", "PSE AGN AGN {HISCALL} DE {MYCALL} K"},
        {"QTH / INFO", "QTH {MYQTH} {MYJCCJCG}\n{MYTXT}\n{HISCALL} DE {MYCALL} K"},
        {"KKK", "KKK"},
        {"FREE", ""},
    }});
}

Json short_qso_template()
{
    return build({{
        {"CQ", "CQ DE {MYCALL} K"},
        {"CALL", "{HISCALL} DE {MYCALL} K"},
        {"RST", "{HISCALL} DE {MYCALL} UR {RSTS} K"},
        {"TU 73", "TU 73 {HISCALL} SK"},
        {"RRR", "RRR TU {HISCALL} DE {MYCALL} K"},
        {"AGN", "AGN AGN"},
        {"QTH / INFO", "MY QTH {MYJCCJCG} K"},
        {"KKK", "KKK"},
        {"FREE", ""},
    }});
}

Json jarl_ww_template()
{
    return build(JARL_ROWS);
}

Json cqww_rtty_template()
{
    return build(JARL_ROWS);
}

const std::array<MacroTemplate, 4> &macro_templates()
{
    static const std::array<MacroTemplate, 4> templates = {{
        {NORMAL_TEMPLATE_NAME, &normal_qso_template},
        {SHORT_TEMPLATE_NAME, &short_qso_template},
        {TEMPLATE_NAME, &jarl_ww_template},
        {CQWW_TEMPLATE_NAME, &cqww_rtty_template},
    }};
    return templates;
}

QString template_help(const QString &name)
{
    if (name == NORMAL_TEMPLATE_NAME || name == SHORT_TEMPLATE_NAME)
        return QString::fromUtf8(NORMAL_HELP);
    if (name == TEMPLATE_NAME)
        return QString::fromUtf8(JARL_HELP);
    if (name == CQWW_TEMPLATE_NAME)
        return QString::fromUtf8(CQWW_HELP);
    return {};
}

QString expand_macro(const QString &text, const std::map<QString, QString> &values)
{
    std::map<QString, QString> lookup;
    // Names that differ only in case fall together; the one later in the map's order wins, so
    // mycall beats MYCALL.
    for (const auto &[name, value] : values)
        lookup[name.toUpper()] = value;

    static const QRegularExpression placeholder(QStringLiteral("\\{([A-Z0-9_]+)\\}"));
    QString expanded;
    qsizetype last = 0;
    auto it = placeholder.globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        // last is the end of the previous match: in A{X}B the match spans 1 to 4, so A is copied,
        // then the value, and B follows after the loop.
        expanded += QStringView(text).mid(last, match.capturedStart() - last);
        const auto found = lookup.find(match.captured(1));
        // An empty value is still a value and leaves nothing behind, while an unknown name keeps
        // its braces.
        expanded += found != lookup.end() ? found->second : match.captured(0);
        last = match.capturedEnd();
    }
    expanded += QStringView(text).mid(last);

    // Split into lines (CR LF counts as one break).
    QStringList lines;
    QString current;
    const auto ucs4 = expanded.toUcs4();
    for (std::size_t i = 0; i < static_cast<std::size_t>(ucs4.size()); ++i) {
        const char32_t c = ucs4[i];
        // Breaks must be found before blanks are collapsed, since isSpace() matches CR and LF too
        // and the lines would run together.
        if (is_line_break(c)) {
            lines.push_back(current);
            current.clear();
            if (c == 0x0D && i + 1 < static_cast<std::size_t>(ucs4.size()) && ucs4[i + 1] == 0x0A)
                ++i;
            continue;
        }
        current += QString::fromUcs4(&c, 1);
    }
    lines.push_back(current);

    QStringList kept;
    for (const QString &line : lines) {
        QString collapsed;
        bool pending_blank = false;
        for (QChar c : line) {
            if (is_blank(c)) {
                // A blank is only remembered here and written before the next visible character,
                // so none starts or ends a line: two blanks, A, a tab, B and a blank give "A B".
                pending_blank = !collapsed.isEmpty();
                continue;
            }
            if (pending_blank)
                collapsed += u' ';
            pending_blank = false;
            collapsed += c;
        }
        // With an empty MYTXT, the middle line of the QTH / INFO macro vanishes instead of leaving
        // a gap.
        if (!collapsed.isEmpty())
            kept.push_back(collapsed);
    }
    return kept.join(u'\n');
}

} // namespace ravelk
