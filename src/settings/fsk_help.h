#pragma once
// The radio-side FSK settings explained as HTML for a model, keying line and
// PTT method: the page under the FSK keying output tab and the three maker
// sections of the setup guide.
#include <QString>
#include <QStringList>
#include <vector>

namespace ravelk::settings {

// An HTML table with one header row; every text is escaped.
QString table(const QStringList &headings, const std::vector<QStringList> &rows);

// The complete page (<html><body> ... </body></html>). line: "DTR" or
// "RTS"; ptt: "CI-V", "CAT", "RTS", "DTR" or the external literal.
QString settings_html(const QString &model, const QString &line = QStringLiteral("DTR"),
                      const QString &ptt = QStringLiteral("CI-V"), bool inverted = false);

// Fragments for the setup guide's FSK page, in this order.
QString icom_guide_html();
QString kenwood_guide_html();
QString yaesu_guide_html();

} // namespace ravelk::settings
