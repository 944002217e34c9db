/*
 * Assembles small rich-text fragments for help pages: a font list, a translated reminder and the
 * URL of a packaged picture. The empty result of resource_url can go straight into usb_help_html,
 * which then leaves out the picture paragraph.
 */
#include "core/help_fragments.h"

#include "core/i18n.h"
#include "core/paths.h"

#include <QFile>
#include <QUrl>

namespace ravelk::help {

QString font_families(const QString &language)
{
    if (language == QLatin1String("th"))
        return QStringLiteral("\"Leelawadee UI\", \"Noto Sans Thai\", \"Tahoma\", sans-serif");
    return QStringLiteral("\"Yu Gothic UI\", sans-serif");
}

QString usb_help_html(const QString &picture_url)
{
    QString html = QStringLiteral("<p><b>") + ravelk::tr("v115fix4.usb_check").toHtmlEscaped() + QStringLiteral("</b></p>");
    if (!picture_url.isEmpty())
        // Single line height: the help pages' taller text lines would
        // otherwise stretch the picture's line far below it.
        html += QStringLiteral("<p style=\"line-height:100%;\"><img src=\"") + picture_url.toHtmlEscaped() +
                QStringLiteral("\" width=\"520\" height=\"222\"></p>");
    html += QStringLiteral("<p><small>") + ravelk::tr("v115fix4.usb_example_note").toHtmlEscaped() +
            QStringLiteral("</small></p>");
    return html;
}

QString resource_url(const QString &relative)
{
    const QString path = paths::resource_path(relative);
    if (!QFile::exists(path))
        return {};
    // A Qt resource path gains only the scheme, so ":/a.png" becomes "qrc:/a.png"; a path on disk
    // goes through QUrl, which builds the file URL in the form rich text can load.
    return path.startsWith(QLatin1String(":/")) ? QStringLiteral("qrc") + path : QUrl::fromLocalFile(path).toString();
}

} // namespace ravelk::help
