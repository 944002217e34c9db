/*
 * Sorts a radio model into notice classes by set membership and derives the colour, the text key
 * and the finished HTML paragraph from them. The FT-891 is decided by name before the sets are
 * consulted: it counts as external and not as USB-only, whichever sets hold it.
 */
#include "settings/fsk_notice.h"

#include "core/i18n.h"
#include "rig/fsk_models.h"

namespace ravelk::settings {

using namespace fsk_models;

bool notice_usb_only(const QString &model)
{
    if (model == QLatin1String("FT-891"))
        return false;
    return USB_KEYING.count(model) || KENWOOD_USB.count(model) || YAESU_USB.count(model);
}

bool notice_external(const QString &model)
{
    if (model == QLatin1String("FT-891"))
        return true;
    if (ACC13.count(model) || ACC8.count(model) || YAESU_EXTERNAL.count(model))
        return true;
    // For Kenwood radios, external means able to key FSK but missing from the USB set.
    return KENWOOD_FSK.count(model) && !KENWOOD_USB.count(model);
}

bool notice_afsk_required(const QString &model)
{
    return AFSK_ONLY.count(model) || YAESU_AFSK_ONLY.count(model);
}

QString notice_color(const QString &model)
{
    // The AFSK test comes first, so red wins if a model also counts as external. Black is what
    // remains, including for a model found in no set.
    if (notice_afsk_required(model))
        return NOTICE_RED;
    if (notice_external(model))
        return NOTICE_BLUE;
    return NOTICE_BLACK;
}

QString notice_key(const QString &model)
{
    if (notice_usb_only(model))
        return QStringLiteral("fsk6.usb");
    if (model == QLatin1String("FT-891"))
        return QStringLiteral("fsk6.audio");
    return warning_key(model);
}

QString html_escape(const QString &text)
{
    QString out;
    out.reserve(text.size());
    // Working through the source one character at a time keeps inserted entities intact: "<"
    // becomes "&lt;" and its ampersand is not escaped again.
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QStringLiteral("&amp;"); break;
        case '<': out += QStringLiteral("&lt;"); break;
        case '>': out += QStringLiteral("&gt;"); break;
        case '"': out += QStringLiteral("&quot;"); break;
        case '\'': out += QStringLiteral("&#x27;"); break;
        default: out += c;
        }
    }
    return out;
}

QString notice_html(const QString &model)
{
    // Escaping has to precede the bold tags, which would otherwise appear as text.
    QString text = html_escape(tr(notice_key(model)));
    if (notice_afsk_required(model))
        text = QStringLiteral("<b>") + text + QStringLiteral("</b>");
    return QStringLiteral("<p style=\"color:") + notice_color(model) + QStringLiteral(";\">") + text
         + QStringLiteral("</p>");
}

} // namespace ravelk::settings
