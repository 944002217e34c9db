#pragma once
// The nine transmit macros F1-F9: their records, the built-in templates and
// the expansion of placeholders such as {MYCALL} into the text to send.
#include "core/json.h"

#include <QString>
#include <array>
#include <map>

namespace ravelk {

// Template names, stored as written in the settings key `macro_template`.
extern const QString NORMAL_TEMPLATE_NAME;  // "通常交信（英文RTTY）"
extern const QString SHORT_TEMPLATE_NAME;   // "通常交信短縮版（英文RTTY）"
extern const QString TEMPLATE_NAME;         // "JARL World Wide RTTYコンテスト"
extern const QString CQWW_TEMPLATE_NAME;    // "CQ WW RTTY DXコンテスト"

// Each builder returns a new array of nine records
// {"key", "name", "text", "completes_qso"}; F4 completes the QSO.
Json normal_qso_template();
Json short_qso_template();
Json jarl_ww_template();
Json cqww_rtty_template();

// DEFAULT_MACROS: the default macro set, the normal-QSO template.
inline Json default_macros() { return normal_qso_template(); }

struct MacroTemplate {
    QString name;
    Json (*build)();
};
// TEMPLATES: the templates in the order the macro editor lists them.
const std::array<MacroTemplate, 4> &macro_templates();
// TEMPLATE_HELP: the help text shown under the macro table for a template (Japanese source
// text, shown through tr); empty for an unknown name.
QString template_help(const QString &name);

// Replaces {NAME} (upper-case letters, digits, "_") by the value of NAME in
// `values` (names in any case), in one pass: substituted values are never
// expanded again and a name without a value stays as written. Then every
// line is stripped, runs of white space become one blank, empty lines are
// dropped and the lines are joined with LF. An empty result means nothing
// to send.
QString expand_macro(const QString &text, const std::map<QString, QString> &values);

} // namespace ravelk
