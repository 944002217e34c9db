#pragma once
// The pages of the help windows, assembled from the catalogue: the setup
// guide with its USB-audio reminder, the keyboard shortcut guide, the
// release history, the About text with the Hamlib line, and the guide
// style sheet. Pure text functions; the windows show them.
#include "core/help_fragments.h"

#include <QString>
#include <utility>
#include <vector>

namespace ravelk::help {

// The default style sheet of every guide page (Thai fonts for "th").
QString guide_style(const QString &language);

// The catalogue keys of the setup guide's pages, in tab order.
struct GuideKeys {
    const char *title;
    const char *body;
};
const std::vector<GuideKeys> &guide_keys();

// Puts the reminder into the first page's body: after the paragraph that
// follows the first h2/h3 heading mentioning "Audio OUT", else inside the
// first paragraph or list item mentioning both "Audio IN" and "Audio OUT",
// else in front of the body.
QString insert_usb_reminder(const QString &body, const QString &reminder);

struct Page {
    QString title;
    QString html;
};
// The setup guide's pages in the language in effect; `fsk_sections` is
// appended to the FSK page (the radio makers' FSK sections).
std::vector<Page> guide_pages(const QString &reminder, const QString &fsk_sections = {});

// The keyboard shortcut rows: keys as written, description catalogue key.
struct Shortcut {
    const char *keys;
    const char *description;
};
const std::vector<Shortcut> &shortcuts();
QString shortcut_html();

// The release history page from `body` (the translation of history.body).
QString history_html(const QString &body, const QString &title);

// The Hamlib line of the About box from <root>/lib/hamlib/VERSION.txt.
QString hamlib_about(const QString &root);
// The About text: `body` (the translation of about.body) with every
// "RAVELK <digits>.<digits>" at a word start showing `version`, followed by
// a paragraph with `hamlib`.
QString about_html(const QString &body, const QString &version, const QString &hamlib);

// The thanks list: two clubs (callsign and translated name) and the
// personal callsigns.
QString thanks_list();

// The start-up switch text shown by the "Startup command flags" entry.
inline constexpr char FLAGS_TEXT_KEY[] = "ui.8f48c986968e4792";
// That text as shown: `text` (its translation) with the command line at its
// head naming the program file of this build.
QString flags_text(const QString &text);

} // namespace ravelk::help
