/*
 * Composes the texts of the help windows: the guide, the shortcut table, the change history, the
 * about page, the command line and the thanks list. The guide takes the longest path: guide_pages
 * walks guide_keys, translates each entry, and lets insert_usb_reminder place the reminder in the
 * first page. The other builders work independently, except that about_html expects a finished
 * HTML fragment such as the one hamlib_about returns. Apart from constant tables and compiled
 * patterns, no state is kept between calls.
 */
#include "station/menus/help_pages.h"

#include "core/app_identity.h"
#include "core/format.h"
#include "core/i18n.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

namespace ravelk::help {

// Only the font list depends on the language; colours and spacing are the same for all of them.
QString guide_style(const QString &language)
{
    return QStringLiteral("body { color: #643600; background: #fffaf2; font-family: ") + font_families(language) +
           QStringLiteral("; }\n"
                          "h2 { color: #b85d00; }\n"
                          "h3 { color: #a35408; margin-top: 20px; }\n"
                          "p, li { line-height: 1.65; margin-bottom: 12px; }\n"
                          "table { border-collapse: collapse; width: 100%; }\n"
                          "th { background: #ffe0b0; }\n"
                          "td, th { padding: 10px; border: 1px solid #e9bf88; }\n");
}

// The order here is the page order. Two entries get special treatment in guide_pages: the first
// receives the USB reminder, and the one titled "guide.fsk.title" receives the extra sections, so
// moving or renaming them changes where those texts go.
const std::vector<GuideKeys> &guide_keys()
{
    static const std::vector<GuideKeys> keys = {
        {"guide.0.title", "guide.0.body"}, {"guide.1.title", "guide.1.body"}, {"guide.2.title", "guide.2.body"},
        {"guide.3.title", "guide.3.body"}, {"guide.4.title", "guide.4.body"}, {"guide.5.title", "guide.5.body"},
        {"guide.6.title", "guide.6.body"}, {"guide.7.title", "guide.7.body"}, {"guide.8.title", "guide.8.body"},
        {"guide.9.title", "guide.9.body"}, {"guide.fsk.title", "guide.fsk.body"},
    };
    return keys;
}

// Tries three places from the most to the least specific and returns at the first that fits, so
// the reminder is inserted exactly once. An empty body yields the reminder alone.
QString insert_usb_reminder(const QString &body, const QString &reminder)
{
    // 1. After the paragraph that follows a heading about Audio OUT.
    static const QRegularExpression heading(QStringLiteral("<h[23](?:\\s[^>]*)?>([^<]*)"));
    static const QRegularExpression heading_end(QStringLiteral("</h[23]>"));
    // The lazy match stops at the first closing tag, and the character class also covers line
    // breaks, so a paragraph may span several lines.
    static const QRegularExpression paragraph(QStringLiteral("\\s*<p>[\\s\\S]*?</p>"));
    for (auto it = heading.globalMatch(body); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // The captured heading text ends at the first tag inside the heading, so a port name that
        // comes after nested markup is not seen.
        if (!m.captured(1).contains(QLatin1String("Audio OUT")))
            continue;
        const QRegularExpressionMatch end = heading_end.match(body, m.capturedEnd(0));
        if (!end.hasMatch())
            continue;
        // Anchoring at the offset demands that the paragraph follow the heading directly, with
        // only white space between. Without it the search would run on to some later paragraph
        // under another heading.
        const QRegularExpressionMatch para =
            paragraph.match(body, end.capturedEnd(0), QRegularExpression::NormalMatch,
                            QRegularExpression::AnchorAtOffsetMatchOption);
        if (para.hasMatch())
            return body.left(para.capturedEnd(0)) + reminder + body.mid(para.capturedEnd(0));
    }
    // 2. Inside the first paragraph or list item naming both audio ports.
    static const QRegularExpression block(QStringLiteral("<(p|li)>([\\s\\S]*?)</\\1>"));
    // The back reference pairs each opening tag with its own kind of closing tag. Only tags
    // without attributes are matched.
    for (auto it = block.globalMatch(body); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString inner = m.captured(2);
        // Group 2 ends just before the closing tag, so the reminder becomes the last part of that
        // paragraph or list item.
        if (inner.contains(QLatin1String("Audio IN")) && inner.contains(QLatin1String("Audio OUT")))
            return body.left(m.capturedEnd(2)) + reminder + body.mid(m.capturedEnd(2));
    }
    // 3. In front of everything.
    return reminder + body;
}

std::vector<Page> guide_pages(const QString &reminder, const QString &fsk_sections)
{
    std::vector<Page> pages;
    for (const GuideKeys &keys : guide_keys()) {
        Page page{ravelk::tr(keys.title), ravelk::tr(keys.body)};
        if (QLatin1String(keys.title) == QLatin1String("guide.fsk.title"))
            page.html += fsk_sections;
        // True only in the first round, since every round ends by adding a page.
        if (pages.empty())
            page.html = insert_usb_reminder(page.html, reminder);
        pages.push_back(std::move(page));
    }
    return pages;
}

const std::vector<Shortcut> &shortcuts()
{
    // The left column is shown as written in every language, while the right one is a catalogue
    // key. The en dash in "F1–F9" is why the keys are decoded as UTF-8 when shown.
    static const std::vector<Shortcut> rows = {
        {"F1–F9", "ui.47428f20354d25d3"},
        {"Esc", "ui.2b7f539f6c930734"},
        {"Ctrl+F12 / Shift+F12", "ui.770fc50811d4311f"},
        {"F11 / F12", "ui.5c02779801d1b139"},
        {"F11", "ui.5bf1751695a724bc"},
        {"F12", "ui.6806a55a17314710"},
        {"Alt+F4", "ui.7402e82ecd45f5cb"},
        {"Ctrl+C / Ctrl+V / Ctrl+X / Ctrl+A", "ui.24cbbceb3a52dfdf"},
        {"Tab / Shift+Tab", "ui.a96b442b114d71c2"},
    };
    return rows;
}

QString shortcut_html()
{
    QString html = QStringLiteral("<h2>") + ravelk::tr("ui.93cc491afe522c13").toHtmlEscaped() +
                   QStringLiteral("</h2><p>") + ravelk::tr("ui.248093496d227c50").toHtmlEscaped() +
                   QStringLiteral("</p><table border=\"1\" cellpadding=\"6\">");
    for (const Shortcut &row : shortcuts())
        html += QStringLiteral("<tr><td>") + QString::fromUtf8(row.keys).toHtmlEscaped() + QStringLiteral("</td><td>") +
                ravelk::tr(row.description).toHtmlEscaped() + QStringLiteral("</td></tr>");
    return html + QStringLiteral("</table>");
}

// Expects plain text in sections separated by a blank line. The first line of a section becomes
// its heading and the remaining lines its list items, so a heading followed by two lines gives one
// title and two items.
QString history_html(const QString &body, const QString &title)
{
    QString html = QStringLiteral(
        "<html><head><style>"
        "body { color: #4a2b12; font-size: 10.5pt; }"
        "h3 { color: #a4510b; margin-top: 17px; margin-bottom: 5px; }"
        "ul { margin-top: 3px; margin-bottom: 11px; }"
        "li { margin-bottom: 4px; }"
        "</style></head><body><h2>");
    html += title.toHtmlEscaped() + QStringLiteral("</h2>");
    QString text = body;
    // Windows line ends must go first: a blank line written as CR LF CR LF does not contain two
    // adjacent LF, so the split would miss it.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (const QString &section : text.split(QStringLiteral("\n\n"))) {
        QStringList lines = section.split(QChar(u'\n'));
        // Three line feeds in a row leave an empty line at the start of the next section; without
        // this it would be taken as the heading.
        while (!lines.isEmpty() && lines.first().isEmpty())
            lines.removeFirst();
        if (lines.isEmpty())
            continue;
        html += QStringLiteral("<h3>") + lines.takeFirst().toHtmlEscaped() + QStringLiteral("</h3><ul>");
        for (QString change : lines) {
            // The list draws its own bullet, so one leading mark is removed from the text.
            if (change.startsWith(QChar(u'・')))
                change.remove(0, 1);
            html += QStringLiteral("<li>") + change.toHtmlEscaped() + QStringLiteral("</li>");
        }
        html += QStringLiteral("</ul>");
    }
    return html + QStringLiteral("</body></html>");
}

// Has three outcomes: one message if the version file is absent, another if it cannot be read or
// does not look like a version, and otherwise the text with the value filled in.
QString hamlib_about(const QString &root)
{
    const QString path = QDir(root).filePath(QStringLiteral("lib/hamlib/VERSION.txt"));
    const QFileInfo info(path);
    if (!info.isFile())
        return ravelk::tr("ui.2d449b2b5ce5c372");
    const QString unavailable = ravelk::tr("ui.10166ff42a6f44b6");
    QFile file(path);
    // A version file is a few bytes; anything large is not one.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 4096)
        return unavailable;
    const QByteArray bytes = file.readAll();
    // char may be signed, in which case a byte such as 0xE3 would be negative and pass the
    // comparison without the cast.
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) > 0x7F)
            return unavailable;
    const QString value = QString::fromLatin1(bytes).trimmed();
    // The length is checked after trimming, so a final line break does not count: 30 characters
    // are accepted, 31 are not.
    if (value.isEmpty() || value.size() > 30)
        return unavailable;
    // The file's text is shown as rich text: escape it.
    return format(ravelk::tr("ui.c2f9ceee5a00ecff"), arg(QStringLiteral("value"), value.toHtmlEscaped()));
}

QString about_html(const QString &body, const QString &version, const QString &hamlib)
{
    // Replaces the number in each match, so "RAVELK 1.0" with version 2.3 becomes "RAVELK 2.3";
    // the name without a number stays as it is.
    static const QRegularExpression stamp(QStringLiteral("\\bRAVELK \\d+\\.\\d+"));
    QString text = body;
    text.replace(stamp, QStringLiteral("RAVELK ") + version);
    return text + QStringLiteral("<p>") + hamlib + QStringLiteral("</p>");
}

QString flags_text(const QString &text)
{
    // The catalogues write the command line with the Windows program file;
    // every language has the same line, so only its first word changes.
    static const QString windows_program = QStringLiteral("ravelk.exe");
    // The space is part of the test, so a longer word that merely begins with the program's name
    // is left alone. It is kept in the result because mid starts right after the name.
    if (!text.startsWith(windows_program + u' '))
        return text;
    return QString::fromLatin1(PROGRAM_FILE) + text.mid(windows_program.size());
}

// Returns plain text, not HTML: two translated lines, a blank line, then one call sign per line,
// with no line break at the end.
QString thanks_list()
{
    QStringList lines;
    lines << QStringLiteral("JA1RL ") + ravelk::tr("ui.d8906286c700b168");
    lines << QStringLiteral("JA1YRL ") + ravelk::tr("ui.aaea92ea1073b418");
    lines << QString();
    static const char *const people[] = {"JA1AAA", "JA1BBB", "JA2CCC", "JA3DDD", "JA4EEE", "JA5FFF",
                                         "JA6GGG", "JA7HHH", "JA8III", "JA9JJJ", "JA0KKK", "JH1LLL",
                                         "JH2MMM", "JR3NNN", "JE4OOO", "JF5PPP"};
    for (const char *call : people)
        lines << QString::fromLatin1(call);
    return lines.join(QChar(u'\n'));
}

} // namespace ravelk::help
