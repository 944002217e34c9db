#pragma once
// The one-line connection notice of a radio model for FSK keying: black when
// one USB cable is enough, blue when outside equipment is needed, red and
// bold when the radio cannot key FSK at all.
#include <QString>

namespace ravelk::settings {

inline const QString NOTICE_BLACK = QStringLiteral("#000000");
inline const QString NOTICE_BLUE = QStringLiteral("#1565c0");
inline const QString NOTICE_RED = QStringLiteral("#bd241c");

// The notice classes.
bool notice_usb_only(const QString &model);
bool notice_external(const QString &model);
bool notice_afsk_required(const QString &model);

QString notice_color(const QString &model);
QString notice_key(const QString &model);
// <p style="color:...;">text</p>, the text translated and escaped, bold
// for the models that need AFSK.
QString notice_html(const QString &model);

// HTML escaping of a text (ampersand, angle brackets, both quotes).
QString html_escape(const QString &text);

} // namespace ravelk::settings
