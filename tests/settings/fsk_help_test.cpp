// The FSK notices and help pages for every model class, keying line and
// PTT method.
#include "core/i18n.h"
#include "core/ui/web_link.h"
#include "rig/fsk_models.h"
#include "rig/hamlib_radio.h"
#include "rig/radio_support.h"
#include "settings/fsk_help.h"
#include "settings/fsk_manuals.h"
#include "settings/fsk_notice.h"
#include "settings/radio_rules.h"
#include "settings/ui/fsk_page.h"

#include <QLabel>
#include <QRegularExpression>
#include <QUrl>
#include <gtest/gtest.h>

namespace ravelk::settings {
namespace {

// The value cell that follows an item cell in a page.
QString value_of(const QString &html, const QString &item)
{
    // The needle runs from the item's cell into the opening tag of the next one, so this style
    // text must match what the pages write, character for character. The item is passed unescaped
    // and escaped here. The returned value is still HTML, which is why callers compare translated
    // texts through html_escape.
    const QString cell = QStringLiteral("<td align=\"left\" style=\"padding:5px;\">");
    const QString needle = cell + html_escape(item) + QStringLiteral("</td>") + cell;
    const int at = html.indexOf(needle);
    if (at < 0)
        return QStringLiteral("<missing>");
    // Skips the whole needle, so the value starts right after its opening tag and ends at the next
    // closing tag. A value containing a nested cell would be cut short there.
    const int start = at + needle.size();
    return html.mid(start, html.indexOf(QStringLiteral("</td>"), start) - start);
}

TEST(FskNotice, ColourAndTextByModel)
{
    struct Case {
        QString model, colour, key;
        bool bold;
    };
    // Bold goes with the red rows and nothing else. The last three rows, including the empty name,
    // share the black unverified notice, so a name without a known model still gets a text.
    const std::vector<Case> cases = {
        {"IC-7300", NOTICE_BLACK, "fsk6.usb", false},
        {"TS-890S", NOTICE_BLACK, "fsk6.usb", false},
        {"FTDX10", NOTICE_BLACK, "fsk6.usb", false},
        {"FT-891", NOTICE_BLUE, "fsk6.audio", false},
        {"FT-450", NOTICE_BLUE, "fsk5.external", false},
        {"TS-590SG", NOTICE_BLUE, "fsk4.external", false},
        {"TS-990S", NOTICE_BLUE, "fsk4.external", false},
        {"IC-7100", NOTICE_BLUE, "fsk3.external", false},
        {"IC-707", NOTICE_RED, "fsk3.afsk_only", true},
        {"FT-818ND", NOTICE_RED, "fsk3.afsk_only", true},
        {OTHER_ICOM, NOTICE_BLACK, "fsk3.unverified", false},
        {MANUAL_MODEL, NOTICE_BLACK, "fsk3.unverified", false},
        {"", NOTICE_BLACK, "fsk3.unverified", false},
    };
    for (const Case &c : cases) {
        // The expectations are the same for each row, so the trace names the model that failed.
        SCOPED_TRACE(c.model.toStdString());
        EXPECT_EQ(notice_color(c.model), c.colour);
        EXPECT_EQ(notice_key(c.model), c.key);
        const QString html = notice_html(c.model);
        EXPECT_TRUE(html.startsWith("<p style=\"color:" + c.colour + ";\">"));
        EXPECT_EQ(html.contains("<b>"), c.bold);
        EXPECT_TRUE(html.contains(html_escape(tr(c.key))));
    }
}

TEST(FskHelp, UsbKeyingIcomRadios)
{
    // With CI-V as the PTT method no serial line carries PTT, so USB SEND is OFF. Below, DTR as
    // the PTT method moves USB SEND to DTR.
    QString page = settings_html("IC-7300", "RTS", "CI-V");
    EXPECT_EQ(value_of(page, tr("fskhelp.rtty_key")), "RTS");
    EXPECT_EQ(value_of(page, "USB SEND"), "OFF");
    EXPECT_FALSE(page.contains(html_escape(tr("fskhelp.ab_title"))));
    page = settings_html("IC-7300", "RTS", "DTR");
    EXPECT_EQ(value_of(page, "USB SEND"), "DTR");

    // External PTT gives this model no fixed USB SEND value, so the cell refers to the manual. The
    // A and B rows both name the keying line, here DTR.
    page = settings_html("IC-9700", "DTR", EXTERNAL_PTT);
    EXPECT_EQ(value_of(page, "USB SEND"), html_escape(tr("fskhelp.check_manual")));
    EXPECT_EQ(value_of(page, "A"), "USB (A) DTR");
    EXPECT_EQ(value_of(page, "B"), "USB (B) DTR");
    EXPECT_EQ(value_of(settings_html("IC-7610", "DTR"), "A"), "USB1 (A) DTR");
    // Both USB ports are named in a single value, where the IC-7610 above has a separate A row.
    EXPECT_EQ(value_of(settings_html("IC-7851", "RTS"), tr("fskhelp.rtty_key")), "USB1 RTS / USB2 RTS");
    EXPECT_TRUE(settings_html("IC-7851").contains(html_escape(tr("fsk3.usb12"))));
}

TEST(FskHelp, AccessorySocketAndOlderRadios)
{
    const QString page = settings_html("IC-761");
    EXPECT_EQ(value_of(page, tr("fskhelp.mode")), "RTTY");
    EXPECT_EQ(value_of(page, tr("fskhelp.input")), "ACC (1): RTTY / FSK");
    // Including the closing tag checks that the note is the last text of its paragraph.
    EXPECT_TRUE(page.contains(html_escape(tr("fsk3.legacy")) + "</p>"));
    EXPECT_EQ(value_of(settings_html("IC-7100"), tr("fskhelp.mode")), "RTTY / RTTY-R");
    EXPECT_EQ(value_of(settings_html("IC-7100"), tr("fskhelp.input")), "ACC (13-pin): RTTY / FSK");
}

TEST(FskHelp, KenwoodAndYaesuRows)
{
    QString page = settings_html("TS-890S", "RTS", "CAT");
    // The keying line picks which of the two menus is set: RTS turns Advanced 19 to RTTY Keying
    // and leaves Advanced 20 Off.
    EXPECT_EQ(value_of(page, "Advanced 19 (Enhanced RTS)"), "RTTY Keying");
    EXPECT_EQ(value_of(page, "Advanced 20 (Enhanced DTR)"), "Off");
    EXPECT_EQ(value_of(page, tr("fskhelp.ptt")), html_escape(tr("fskhelp.cat_ptt")));
    EXPECT_TRUE(page.contains(html_escape(tr("fsk4.polarity"))));
    EXPECT_EQ(value_of(settings_html("TS-590SG"), "50 FSK SHIFT"), "170 Hz");

    page = settings_html("FT-891", "RTS", EXTERNAL_PTT);
    // The shift port takes the keying line and PC KEYING takes the other one, so the two never
    // name the same line: RTS gives DTR here, and DTR gives RTS for the FTDX3000 below.
    EXPECT_EQ(value_of(page, "10-05 RTTY SHIFT PORT"), "RTS");
    EXPECT_EQ(value_of(page, "07-12 PC KEYING"), "DTR");
    EXPECT_EQ(value_of(page, tr("fskhelp.ptt")), html_escape(tr("fskhelp.external_ptt")));
    EXPECT_EQ(value_of(settings_html("FTDX3000", "DTR"), "065 PC KEYING"), "RTS");
    page = settings_html("FT-450");
    EXPECT_EQ(value_of(page, "D TYPE"), "RTTY");
    EXPECT_TRUE(page.contains("(SCU-17)</a>"));
    EXPECT_TRUE(settings_html("FT-991 / FT-991A").contains("(FT-991A)</a>"));
    EXPECT_TRUE(page.contains(html_escape(tr("fsk5.polarity"))));
}

TEST(FskHelp, AfskOnlyAndUnknownModels)
{
    const QString page = settings_html("FT-857 / FT-857D");
    // The colour is spelled out instead of taken from a constant, so a new shade has to be entered
    // here too.
    EXPECT_TRUE(page.startsWith("<html><body><p style=\"color:#bd241c;\"><b>"));
    // A radio without FSK keying gets its notice and one link, with neither a settings table nor a
    // polarity table.
    EXPECT_EQ(page.count("<a href="), 1);
    EXPECT_FALSE(page.contains("<table"));

    const QString other = settings_html(OTHER_ICOM);
    EXPECT_TRUE(other.contains(notice_html(OTHER_ICOM)));
    EXPECT_EQ(value_of(other, tr("fskhelp.mode")), html_escape(tr("fskhelp.generic_mode")));
    EXPECT_TRUE(other.contains(html_escape(tr("fskhelp.generic"))));
    const QString none = settings_html(QString());
    // Without a model the page leaves out the coloured notice, although notice_html would return
    // one for an empty name. The generic text remains.
    EXPECT_FALSE(none.contains("<p style=\"color:"));
    EXPECT_TRUE(none.contains(html_escape(tr("fskhelp.generic"))));
}

TEST(FskHelp, EveryPageHasThePolarityTableOfItsLineWhateverTheInversion)
{
    QStringList models;
    for (const RigModel &m : rig_models())
        models << QString::fromUtf8(m.model);
    for (const HamlibModel &m : hamlib_models())
        models << m.key;
    models << MANUAL_MODEL << QString();
    for (const QString &model : models) {
        for (const QString &line : {QStringLiteral("DTR"), QStringLiteral("RTS")}) {
            // The methods are not matched to the maker, and the PTT line may equal the keying
            // line, as in RTS with RTS. Each combination must still give a complete page.
            for (const QString &ptt : {QStringLiteral("CI-V"), QStringLiteral("CAT"), QStringLiteral("RTS"),
                                       QStringLiteral("DTR"), EXTERNAL_PTT}) {
                SCOPED_TRACE((model + " " + line + " " + ptt).toStdString());
                // The last argument is the inversion. Both values must give an identical page,
                // because the table shows the line's OFF and ON states either way.
                const QString page = settings_html(model, line, ptt, false);
                EXPECT_EQ(page, settings_html(model, line, ptt, true));
                EXPECT_TRUE(page.startsWith("<html><body>") && page.endsWith("</body></html>"));
                // These models have no table to look for, but the checks above have already run
                // for them.
                if (fsk_models::AFSK_ONLY.count(model) || fsk_models::YAESU_AFSK_ONLY.count(model))
                    continue;
                EXPECT_TRUE(page.contains(">" + line + " OFF</th>"));
                EXPECT_TRUE(page.contains(">" + line + " ON</th>"));
            }
        }
    }
}

TEST(FskHelp, TextsAreEscaped)
{
    // Two headings and one row of two values give two td cells, so the headings must use another
    // tag.
    EXPECT_EQ(table({"a<b", "c&d"}, {{"\"x\"", "'y'"}}).count("<td"), 2);
    const QString html = table({"a<b", "c&d"}, {{"\"x\"", "'y'"}});
    EXPECT_TRUE(html.contains("a&lt;b"));
    EXPECT_TRUE(html.contains("c&amp;d"));
    EXPECT_TRUE(html.contains("&quot;x&quot;"));
    EXPECT_FALSE(html.contains("\"x\""));
    // The Icom model "IC-7400 / IC-746PRO" and the links of the guide.
    const QString guide = icom_guide_html();
    EXPECT_TRUE(guide.contains(">IC-7400 / IC-746PRO</a>"));
    // The guide is a fragment and must not bring its own html element.
    EXPECT_FALSE(kenwood_guide_html().contains("<html>"));
    EXPECT_TRUE(yaesu_guide_html().contains("FT-891"));
}

TEST(FskManuals, EveryListedModelHasAnAddress)
{
    // The sizes are fixed numbers, so adding or removing a manual means changing the count here.
    EXPECT_EQ(fsk_manuals::MANUALS().size(), 52u);
    EXPECT_EQ(fsk_manuals::KENWOOD_MANUALS().size(), 3u);
    EXPECT_EQ(fsk_manuals::YAESU_MANUALS().size(), 13u);
    EXPECT_EQ(fsk_manuals::YAESU_EXTRA_MANUALS().size(), 2u);
    for (const auto *t : {&fsk_manuals::MANUALS(), &fsk_manuals::KENWOOD_MANUALS(), &fsk_manuals::YAESU_MANUALS()})
        for (const auto &[model, address] : *t)
            EXPECT_TRUE(address.startsWith("https://")) << model.toStdString();
    // The IC-7300's page links the maker's USB port settings page.
    EXPECT_EQ(fsk_manuals::MANUALS().at("IC-7300"), fsk_manuals::USB_TIPS());
    // The address is escaped inside the attribute, so an ampersand in it would appear as &amp;.
    EXPECT_TRUE(settings_html("IC-7300").contains("<a href=\"" + html_escape(fsk_manuals::USB_TIPS()) + "\">"));
}

TEST(FskHelp, TheTabsLinksOpenOnlyWebAddresses)
{
    std::vector<QUrl> opened;
    // web_link_opener returns a reference, so auto takes a copy that survives the assignment
    // below. The replacement records addresses instead of opening a browser.
    auto saved = web_link_opener();
    web_link_opener() = [&opened](const QUrl &url) {
        opened.push_back(url);
        return true;
    };
    FskPage page;
    page.set_help(settings_html("IC-7300"));
    // If the label opened links itself, it would not emit linkActivated, and the page's own check
    // of the address would be bypassed.
    EXPECT_FALSE(page.help->openExternalLinks());
    emit page.help->linkActivated(QStringLiteral("file:///etc/passwd"));
    emit page.help->linkActivated(QStringLiteral("javascript:alert(1)"));
    EXPECT_TRUE(opened.empty());
    emit page.help->linkActivated(fsk_manuals::USB_TIPS());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl(fsk_manuals::USB_TIPS()));
    // The replacement refers to the local vector, so it must be gone before that vector is
    // destroyed.
    web_link_opener() = saved;
}

} // namespace
} // namespace ravelk::settings
