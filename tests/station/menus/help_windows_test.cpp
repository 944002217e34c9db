// The help pages and windows: the USB-audio reminder's place, the release
// history, the About text with the Hamlib line, the frequency guide's
// tables, links limited to the web, and the main window's kept windows.
#include "station/menus/help_pages.h"

#include "core/app_identity.h"
#include "core/config.h"
#include "core/i18n.h"
#include "station/menus/frequency_guide.h"
#include "station/main_window_probe.h"
#include "station/startup_support.h"
#include "station/menus/ui/help_windows.h"
#include "support/test_support.h"
#include "support/ui_text.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

using ravelk::test::ui_text;
using ravelk::test::ui_text_beginning;

namespace ravelk {
namespace {

namespace fg = frequency_guide;

// Checks the page builders as plain functions from text to HTML, then opens the real dialogs and
// the main window's help entries. The builders take their reminder, version or history as
// arguments, so short markers and made-up texts show exactly where each piece lands. The window
// tests call the menu handlers through the probe and find the result in help_windows, keyed by
// translated title or by a fixed name. The current language and the browser's link opener are
// shared beyond one test, so the tests that change them set them again before they end.
TEST(HelpPages, UsbReminderGoesWhereTheAudioPortsAreNamed)
{
    // A marker in place of the real reminder: each expected string is its body plus these three
    // characters, so a difference can only be the place.
    const QString r = QStringLiteral("[R]");
    struct Case {
        const char *what;
        const char *body;
        const char *expected;
    };
    // The places are tried in order of preference: the paragraph after an Audio OUT heading, then
    // the first bare paragraph or list item naming both ports, then the top of the page. The first
    // case offers two candidates, since its opening paragraph names both ports too, yet the marker
    // lands after "the device</p>", so the heading wins.
    const std::vector<Case> cases = {
        {"after the paragraph under an Audio OUT heading",
         "<p>Audio IN and Audio OUT</p><h3 class=\"x\">Set Audio OUT<b>!</b></h3>\n  <p>pick\nthe device</p><p>more</p>",
         "<p>Audio IN and Audio OUT</p><h3 class=\"x\">Set Audio OUT<b>!</b></h3>\n  <p>pick\nthe device</p>[R]<p>more</p>"},
        {"heading text after an inner tag does not count",
         "<h2><b>x</b>Audio OUT</h2><p>a</p><li>Audio IN, Audio OUT</li>",
         "<h2><b>x</b>Audio OUT</h2><p>a</p><li>Audio IN, Audio OUT[R]</li>"},
        {"inside the first paragraph naming both",
         "<h2>Start</h2><p>only Audio IN</p><p>Audio IN\nthen Audio OUT</p>",
         "<h2>Start</h2><p>only Audio IN</p><p>Audio IN\nthen Audio OUT[R]</p>"},
        {"a paragraph with attributes is not a bare one", "<p class=\"a\">Audio IN Audio OUT</p>",
         "[R]<p class=\"a\">Audio IN Audio OUT</p>"},
        {"neither: at the top", "<h2>Hello</h2><p>text</p>", "[R]<h2>Hello</h2><p>text</p>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(help::insert_usb_reminder(QString::fromUtf8(c.body), r), QString::fromUtf8(c.expected)) << c.what;

    const QString reminder = help::usb_help_html(QStringLiteral("file:///a.png"));
    // The title is escaped here as well, so the comparison still holds if the catalogue text
    // contains a character such as & or <.
    EXPECT_TRUE(reminder.startsWith(QStringLiteral("<p><b>") + tr("v115fix4.usb_check").toHtmlEscaped()));
    EXPECT_TRUE(reminder.contains(QStringLiteral("width=\"520\" height=\"222\"")));
    // Two markers go in: the reminder must come out on page 0 and not on page 1, and the makers'
    // text must close page 10. The size is asserted first because a shorter list would make the
    // index 10 invalid.
    const auto pages = help::guide_pages(QStringLiteral("[USB]"), QStringLiteral("<h2>ICOM</h2>"));
    ASSERT_EQ(pages.size(), 11u);
    EXPECT_EQ(pages[0].title, tr("guide.0.title"));
    EXPECT_TRUE(pages[0].html.contains(QStringLiteral("[USB]")));
    EXPECT_TRUE(pages[10].html.endsWith(QStringLiteral("<h2>ICOM</h2>")));
    EXPECT_FALSE(pages[1].html.contains(QStringLiteral("[USB]")));
}

TEST(HelpPages, GuideStyleUsesThaiFontsOnlyForThai)
{
    EXPECT_TRUE(help::guide_style(QStringLiteral("ja")).contains(QStringLiteral("\"Yu Gothic UI\", sans-serif")));
    const QString thai = help::guide_style(QStringLiteral("th"));
    EXPECT_TRUE(thai.contains(QStringLiteral("\"Leelawadee UI\", \"Noto Sans Thai\", \"Tahoma\", sans-serif")));
    // The search leaves out "UI" and the quotes, so no member of that font family may remain in
    // the Thai list.
    EXPECT_FALSE(thai.contains(QStringLiteral("Yu Gothic")));
}

TEST(HelpPages, HistorySectionsBecomeEscapedHeadingsWithLists)
{
    // Blank lines cut the text into releases; the first line of each becomes the heading and the
    // others become list items, with or without the leading ・. The three line breaks after "no
    // bullet" end that list without an empty item and leave no break inside the next heading.
    const QString html = help::history_html(
        QStringLiteral("2026-10-23  Ver1.29\n・Fixed <b> & more\nno bullet\n\n\n2026-06-01  Ver1.27\n\nlonely heading"),
        QStringLiteral("History"));
    EXPECT_TRUE(html.contains(QStringLiteral("<body><h2>History</h2><h3>2026-10-23  Ver1.29</h3><ul>"
                                             "<li>Fixed &lt;b&gt; &amp; more</li><li>no bullet</li></ul>")));
    EXPECT_TRUE(html.contains(QStringLiteral("<h3>2026-06-01  Ver1.27</h3><ul></ul>")));
    EXPECT_TRUE(html.contains(QStringLiteral("<h3>lonely heading</h3><ul></ul>"))) << "one line: a heading, empty list";
    EXPECT_TRUE(html.contains(QStringLiteral("color: #4a2b12")));
    // The built-in history holds its releases, newest first.
    const QString builtin = help::history_html(tr("history.body"), QStringLiteral("x"));
    // A lower bound, so releases can be added to the catalogue text without changing this number.
    EXPECT_GE(builtin.count(QStringLiteral("<h3>")), 2);
    EXPECT_TRUE(builtin.indexOf(QStringLiteral("Ver1.29")) < builtin.indexOf(QStringLiteral("Ver1.27")));
}

// The start-up switch is shown as this build is started, in every language.
TEST(HelpPages, FlagsTextNamesTheProgramOfThisBuild)
{
    const QString language_dir = test::source_dir() + QStringLiteral("/language");
    for (const char *language : {"ja", "en", "ru", "zh", "ko", "id", "th", "es"}) {
        i18n::configure(QString::fromLatin1(language), language_dir);
        // The catalogue text names a program file of its own; flags_text swaps that name for
        // PROGRAM_FILE and must leave the translation below it alone.
        const QString written = tr(help::FLAGS_TEXT_KEY);
        const QString text = help::flags_text(written);
        EXPECT_TRUE(text.startsWith(QString::fromLatin1(PROGRAM_FILE) + QStringLiteral(" --reset-window\n\n")))
            << language << ": " << text.toStdString();
        // Each string is cut at its own first line break, because the two program names may differ
        // in length and a common offset would then compare shifted text.
        EXPECT_EQ(text.mid(text.indexOf(u'\n')), written.mid(written.indexOf(u'\n'))) << "only the command line changes";
    }
    // The language outlasts the loop, so it is set back to Japanese; otherwise Spanish, the last
    // in the list, would stay in force.
    i18n::configure(QStringLiteral("ja"), language_dir);
    EXPECT_EQ(help::flags_text(QStringLiteral("ravelk.exe --reset-window\n\nx")),
              QString::fromLatin1(PROGRAM_FILE) + QStringLiteral(" --reset-window\n\nx"));
    // The name must match as a whole: here a 2 follows it directly, so the text comes back
    // unchanged.
    EXPECT_EQ(help::flags_text(QStringLiteral("ravelk.exe2 --x")), QStringLiteral("ravelk.exe2 --x"));
}

TEST(HelpPages, HamlibVersionFileIsCheckedAndEscaped)
{
    struct Case {
        const char *what;
        std::optional<QByteArray> content; // none: no file
        QString expected;
    };
    const QString unavailable = ui_text(u"Hamlib: version information unavailable.");
    // Two different failures are told apart. A file that is there but holds too long a text, only
    // blanks or bytes outside ASCII gives the "unavailable" line, while no file at all gives the
    // "not found" line. A usable text is trimmed and escaped before it enters the label, so
    // "4.7.2\n" shows as 4.7.2.
    const std::vector<Case> cases = {
        {"version with a line break", QByteArray("4.7.2\n"),
         ui_text_beginning(
             u"Hamlib: Ver {value} (Yaesu / Kenwood CAT control)<br>License: LGPL 2.1 or later.")
             .replace(QStringLiteral("{value}"), QStringLiteral("4.7.2"))},
        {"31 characters", QByteArray(31, '1'), unavailable},
        {"only blanks", QByteArray("   \n"), unavailable},
        {"outside ASCII", QByteArray("4.7\xC3\xA9"), unavailable},
        {"markup is escaped", QByteArray("<b>4</b>"),
         ui_text_beginning(
             u"Hamlib: Ver {value} (Yaesu / Kenwood CAT control)<br>License: LGPL 2.1 or later.")
             .replace(QStringLiteral("{value}"), QStringLiteral("&lt;b&gt;4&lt;/b&gt;"))},
        {"missing", std::nullopt, ui_text(u"Hamlib: bundled files could not be found.")},
    };
    // Every case gets a fresh root, so the "missing" case cannot find a version file written by an
    // earlier one.
    for (const Case &c : cases) {
        QTemporaryDir root;
        if (c.content)
            test::write_file(root.filePath(QStringLiteral("lib/hamlib/VERSION.txt")), *c.content);
        EXPECT_EQ(help::hamlib_about(root.path()), c.expected) << c.what;
    }
    QTemporaryDir root;
    // mkpath makes the last part of the path a folder too, so something named VERSION.txt exists
    // and a mere test for existence would accept it.
    QDir().mkpath(root.filePath(QStringLiteral("lib/hamlib/VERSION.txt")));
    EXPECT_EQ(help::hamlib_about(root.path()), ui_text(u"Hamlib: bundled files could not be found."))
        << "a folder is not a regular file";
}

TEST(HelpPages, AboutShowsTheRunningVersion)
{
    // The number after the whole word RAVELK is replaced completely, so 10.03 becomes 1.29 with no
    // digits left over. In xRAVELK the name is only the tail of a longer word, and its 1.2 stays.
    // The third argument is added as a last paragraph.
    const QString html = help::about_html(QStringLiteral("<h2>RAVELK 1.14</h2><p>xRAVELK 1.2 and RAVELK 10.03.</p>"),
                                          QStringLiteral("1.29"), QStringLiteral("H"));
    EXPECT_EQ(html, QStringLiteral("<h2>RAVELK 1.29</h2><p>xRAVELK 1.2 and RAVELK 1.29.</p><p>H</p>"));
}

TEST(HelpPages, ShortcutPageHoldsTheNineRowsEscaped)
{
    const QString html = help::shortcut_html();
    EXPECT_EQ(html.count(QStringLiteral("<tr>")), 9);
    EXPECT_TRUE(html.contains(QStringLiteral("<td>Ctrl+C / Ctrl+V / Ctrl+X / Ctrl+A</td>")));
    EXPECT_TRUE(html.contains(QStringLiteral("border=\"1\" cellpadding=\"6\"")));
}

TEST(FrequencyGuide, TablesAsPublished)
{
    EXPECT_EQ(fg::rows(QStringLiteral("japan")).size(), 13u);
    EXPECT_EQ(fg::rows(QStringLiteral("japan")).back().band, QStringLiteral("1200"));
    EXPECT_EQ(fg::rows(QStringLiteral("japan")).back().frequency, QStringLiteral("1293.000–1294.000"));
    for (const char *region : {"r1", "r2", "r3"}) {
        EXPECT_EQ(fg::rows(QString::fromLatin1(region)).size(), 12u) << region;
        EXPECT_EQ(fg::rows(QString::fromLatin1(region)).back().band, QStringLiteral("430")) << region;
    }
    // Every note and kind has its catalogue text, in both languages.
    for (const QString &region : fg::regions())
        for (const auto &row : fg::rows(region)) {
            for (const QString &note : row.notes + QStringList{row.kind}) {
                // A lookup without a catalogue entry returns the key itself, so a result different
                // from the key proves that the text exists.
                const QString key = QStringLiteral("freq.") + note;
                EXPECT_NE(i18n::language_text(key, QStringLiteral("en")), key) << key.toStdString();
                EXPECT_NE(i18n::language_text(key, QStringLiteral("ja")), key) << key.toStdString();
            }
        }
    EXPECT_EQ(fg::sources().size(), 12u);
    for (const QString &region : fg::regions())
        for (const QString &id : fg::region_sources(region))
            EXPECT_TRUE(fg::sources().count(id)) << id.toStdString();
}

TEST(FrequencyGuide, PagesHoldTheirRowsNotesAndSources)
{
    const QString r1 = fg::page_html(QStringLiteral("r1"));
    // The expected text stops after the first note and leaves the cell open, so further notes may
    // follow it. The dash fills the frequency cell of a band without a figure.
    EXPECT_TRUE(r1.contains(QStringLiteral("<tr><td>430 MHz</td><td>—</td><td>") + fg::text(QStringLiteral("local"))));
    EXPECT_TRUE(r1.contains(fg::text(QStringLiteral("r1_80")) + QStringLiteral("<br>") + fg::text(QStringLiteral("shared"))))
        << "several notes, one line each in one cell";
    const QString r2 = fg::page_html(QStringLiteral("r2"));
    // The leading > ties each search to the start of an element's text, so a mention inside a
    // sentence does not count.
    const int iaru = r2.indexOf(QStringLiteral(">IARU R2<"));
    const int arrl = r2.indexOf(QStringLiteral(">ARRL — USA<"));
    const int ft8 = r2.indexOf(QStringLiteral(">JA FT8"));
    // Only the first position needs the test against 0: each of the others must be larger than the
    // one before, and a text not found gives -1.
    EXPECT_TRUE(iaru >= 0 && iaru < arrl && arrl < ft8);
    // Without a region the overview is built; there a band with several FT8 frequencies keeps them
    // in one cell, as 7.041 and 7.074 for 7 MHz.
    const QString overview = fg::page_html();
    EXPECT_TRUE(overview.contains(QStringLiteral("<th>FT8 — USB / MHz</th>")));
    EXPECT_TRUE(overview.contains(QStringLiteral("<tr><td>7 MHz</td><td>7.041 / 7.074</td></tr>")));
    EXPECT_EQ(fg::text(QStringLiteral("no such key")), QStringLiteral("freq.no such key"));
}

TEST(HelpWindows, LinksOpenOnlyOnTheWeb)
{
    std::vector<QUrl> opened;
    auto saved = HelpBrowser::url_opener();
    // The recorder takes the place of the system's browser, so the test opens nothing on the
    // desktop. It holds a reference to the local vector, so the saved opener has to be back before
    // the vector goes out of scope.
    HelpBrowser::url_opener() = [&](const QUrl &url) {
        opened.push_back(url);
        return true;
    };
    EXPECT_TRUE(HelpBrowser::open_web_link(QUrl(QStringLiteral("https://example.org/a"))));
    // QUrl turns the scheme into lower case, so capitals in a link do not make it fail the web
    // check.
    EXPECT_TRUE(HelpBrowser::open_web_link(QUrl(QStringLiteral("HTTP://example.org/"))));
    for (const char *refused : {"file:///etc/passwd", "javascript:alert(1)", "mailto:a@b", "relative/page.html"})
        EXPECT_FALSE(HelpBrowser::open_web_link(QUrl(QString::fromLatin1(refused)))) << refused;
    EXPECT_EQ(opened.size(), 2u);
    HelpBrowser browser;
    browser.setHtml(QStringLiteral("<a href=\"file:///x\">x</a>"));
    // Emitting the signal stands for a click and runs the browser's own handler. The file link is
    // dropped and the web link is passed on, which takes the count from 2 to 3.
    emit browser.anchorClicked(QUrl(QStringLiteral("file:///x")));
    emit browser.anchorClicked(QUrl(QStringLiteral("https://www.jarl.org/")));
    EXPECT_EQ(opened.size(), 3u);
    EXPECT_EQ(browser.source(), QUrl()) << "the page itself never navigates";
    HelpBrowser::url_opener() = saved;
}

class HelpWindowTest : public ::testing::Test {
protected:
    // Made before the test body and removed after it, so a window built in a test is destroyed
    // while its folder still exists.
    test::TemporaryRoot dir;
};

TEST_F(HelpWindowTest, GuidesAreMadeOnceAndKeepTheirTab)
{
    MainWindowProbe window(true);
    window._guide_initial();
    // The cast gives null for a missing entry as well as for a window of another type, so the
    // assertion below covers both before the tabs are used.
    auto *guide = qobject_cast<GuideWindow *>(window.help_windows[ui_text(u"Initial setup guide")].data());
    ASSERT_NE(guide, nullptr);
    EXPECT_EQ(guide->tabs->count(), 11);
    // The FSK page ends with the makers' sections, Icom, Kenwood, Yaesu.
    const QString fsk = static_cast<QTextBrowser *>(guide->tabs->widget(10))->toPlainText();
    EXPECT_EQ(guide->tabs->tabText(10), tr("guide.fsk.title"));
    // The line break after each name finds it at the end of a line, as a heading stands, and skips
    // mentions within running text.
    const int icom = fsk.indexOf(QStringLiteral("ICOM\n")), kenwood = fsk.indexOf(QStringLiteral("Kenwood\n")),
              yaesu = fsk.indexOf(QStringLiteral("Yaesu\n"));
    EXPECT_GT(icom, 0);
    EXPECT_GT(kenwood, icom);
    EXPECT_GT(yaesu, kenwood);
    for (const char *model : {"IC-7300", "TS-890S", "FT-891", "FT-857 / FT-857D"})
        EXPECT_TRUE(fsk.contains(QString::fromUtf8(model))) << model;
    EXPECT_TRUE(fsk.contains(tr("fsk3.usb_group")));
    // The first page's USB reminder shows the packaged picture.
    auto *first = static_cast<QTextBrowser *>(guide->tabs->widget(0));
    const QString picture = help::resource_url(QString::fromLatin1(help::USB_EXAMPLES_PICTURE));
    // An empty string is contained in every text, so without this stop the next check would pass
    // with no picture at all.
    ASSERT_FALSE(picture.isEmpty());
    EXPECT_TRUE(first->toHtml().contains(picture));
    const QVariant image = first->document()->resource(QTextDocument::ImageResource, QUrl(picture));
    // A document may hand back an image resource already decoded or as raw file bytes, so both
    // forms are turned into a QImage before the test for null.
    EXPECT_FALSE((image.canConvert<QImage>() ? image.value<QImage>() : QImage::fromData(image.toByteArray())).isNull());
    // A tab other than the first is chosen, since a guide built anew would open on tab 0 and the
    // kept index could not be told from it.
    guide->tabs->setCurrentIndex(4);
    guide->close_button->click();
    EXPECT_FALSE(guide->isVisible());
    window._guide_initial();
    EXPECT_EQ(window.help_windows[ui_text(u"Initial setup guide")].data(), guide);
    EXPECT_TRUE(guide->isVisible());
    EXPECT_EQ(guide->tabs->currentIndex(), 4);

    window._guide_frequencies();
    auto *freq = qobject_cast<FrequencyGuide *>(window.help_windows[QStringLiteral("rtty_frequency_guide")].data());
    ASSERT_NE(freq, nullptr);
    EXPECT_EQ(freq->tabs->count(), 5);
    EXPECT_EQ(freq->tabs->tabText(1), tr("freq.japan"));
    EXPECT_EQ(freq->windowTitle(), tr("freq.title"));

    window._guide_flags();
    QWidget *flags = window.help_windows[ui_text(u"Startup command flags")].data();
    ASSERT_NE(flags, nullptr);
    // Without a parent, Qt's object ownership does not tie this window's life to the main window.
    EXPECT_EQ(flags->parent(), nullptr);
    EXPECT_EQ(static_cast<PlainHelpWindow *>(flags)->browser->toPlainText(),
              help::flags_text(ui_text_beginning(u"ravelk.exe --reset-window")));
    EXPECT_TRUE(static_cast<PlainHelpWindow *>(flags)->browser->toPlainText().startsWith(
        QString::fromLatin1(PROGRAM_FILE) + QStringLiteral(" --reset-window\n")));
    window._guide_flags();
    // One entry each for the setup guide, the frequency guide and the flags; the repeated calls
    // added none.
    EXPECT_EQ(window.help_windows.size(), 3u);
}

TEST_F(HelpWindowTest, ShortcutGuideStoresItsGeometryWhenClosed)
{
    MainWindowProbe window(true);
    window._guide_shortcuts();
    ASSERT_TRUE(window.shortcut_window);
    EXPECT_EQ(window.shortcut_window->size(), QSize(700, 480));
    window.shortcut_window->resize(520, 400);
    window.shortcut_window->close();
    // Closing writes the geometry into the settings held in memory; this check does not read the
    // file.
    ASSERT_TRUE(window.store->data["ui"].contains("shortcut_window"));
    QWidget *first = window.shortcut_window;
    window._guide_shortcuts();
    EXPECT_EQ(window.shortcut_window.data(), first);
    EXPECT_EQ(window.shortcut_window->size(), QSize(520, 400));
}

TEST_F(HelpWindowTest, AboutHoldsTheVersionAndItsThanksWindowClosesWithIt)
{
    // This root holds no lib/hamlib folder, which is why the label is expected to carry the "not
    // found" line below.
    AboutDialog about(dir.path());
    EXPECT_TRUE(about.about_label->text().contains(QStringLiteral("RAVELK ") + QString::fromLatin1(VERSION)));
    // The centennial picture, scaled into 200 x 105.
    int centennial = 0;
    // The picture is recognised by its exact scaled size, because the dialog may hold other labels
    // with pictures; labels with text only have a null pixmap.
    for (const QLabel *label : about.findChildren<QLabel *>())
        if (!label->pixmap().isNull() && label->pixmap().size() == QSize(200, 105))
            ++centennial;
    EXPECT_EQ(centennial, 1);
    EXPECT_TRUE(about.about_label->text().contains(ui_text(u"Hamlib: bundled files could not be found.")));
    about.show();
    about.thanks_button->click();
    ASSERT_NE(about.thanks, nullptr);
    EXPECT_TRUE(about.thanks->isVisible());
    // Not modal, so the About window still takes the second click on its button while the thanks
    // window is open.
    EXPECT_FALSE(about.thanks->isModal());
    about.thanks_button->click();
    EXPECT_EQ(about.findChildren<SpecialThanksDialog *>().size(), 1) << "made once";
    about.close_button->click();
    EXPECT_FALSE(about.thanks->isVisible());

    HistoryDialog history;
    EXPECT_TRUE(history.browser->toHtml().contains(QStringLiteral("Ver1.29")));
    // With openLinks off, QTextBrowser only reports a clicked link and never loads it in place of
    // the page.
    EXPECT_FALSE(history.browser->openLinks());
}

} // namespace
} // namespace ravelk
