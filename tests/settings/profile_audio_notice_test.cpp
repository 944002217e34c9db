// The profile audio notice without the settings dialog: which profiles count
// as AFSK, when the notice is due, its page with the packaged picture, its
// size on small screens and the window itself.
#include "core/help_fragments.h"
#include "core/i18n.h"
#include "settings/profile_audio_notice.h"
#include "settings/ui/profile_audio_notice.h"

#include <QDialogButtonBox>
#include <QImage>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <gtest/gtest.h>

namespace ravelk::settings {
namespace {

// Builds the smallest profile the counting needs: a fixed name and the given radio section. The
// cases that lack a radio section, or are not objects at all, are written out by hand instead.
Json record(const Json &radio)
{
    return Json {{"name", "P"}, {"radio", radio}};
}

TEST(ProfileAudioNotice, ProfilesCountAsAfskUnlessTheyNameFsk)
{
    struct Case {
        const char *what;
        Json profile;
        int afsk;
    };
    // Each profile is counted alone in a one-element array, so the expected count is 0 or 1. The
    // exact lower-case string "fsk" gives 0; a missing section, a number or "FSK" falls back to
    // AFSK and gives 1.
    const std::vector<Case> cases = {
        {"afsk", record({{"tx_method", "afsk"}}), 1},
        {"fsk", record({{"tx_method", "fsk"}}), 0},
        {"no method", record(Json::object()), 1},
        {"no radio section", Json {{"name", "P"}}, 1},
        {"method of another type", record({{"tx_method", 1}}), 1},
        {"upper-case FSK is not fsk", record({{"tx_method", "FSK"}}), 1},
        {"a record that is not an object", Json("broken"), 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(afsk_profile_count(Json::array({c.profile})), c.afsk) << c.what;
    // An object in place of the profile array counts as no profiles.
    EXPECT_EQ(afsk_profile_count(Json::object()), 0);
}

TEST(ProfileAudioNotice, TheRuleFiresOnceAndOnlyForTwoAfskProfiles)
{
    const Json afsk = record({{"tx_method", "afsk"}}), fsk = record({{"tx_method", "fsk"}});
    ProfileAudioNoticeRule rule;
    // Three profiles but a single AFSK one: the total does not matter, and a refused call must not
    // mark the notice as shown.
    EXPECT_FALSE(rule.take(Json::array({afsk, fsk, fsk})));
    EXPECT_FALSE(rule.shown());
    EXPECT_TRUE(rule.take(Json::array({afsk, fsk, afsk})));
    EXPECT_TRUE(rule.shown());
    // This list would qualify by itself; it is refused because the previous successful take
    // already set the shown state.
    EXPECT_FALSE(rule.take(Json::array({afsk, afsk})));
}

TEST(ProfileAudioNotice, PageHoldsTheAudioTextTheUsbReminderAndTheFskHintInOrder)
{
    const QString html = profile_audio_notice_html(QStringLiteral("qrc:/x.png"));
    const QString audio = tr("v115.audio_notice").toHtmlEscaped();
    // Without a line break in the text the replacement below would change nothing, and the test
    // would not prove that breaks become <br>.
    ASSERT_TRUE(audio.contains(QLatin1Char('\n')));
    // The text is escaped before the <br> tags go in, since the other order would escape the tags
    // too. The copy is needed because replace works in place and audio is const.
    const int a = html.indexOf(QStringLiteral("<p>") + QString(audio).replace(QLatin1Char('\n'), QStringLiteral("<br>")));
    const int usb = html.indexOf(help::usb_help_html(QStringLiteral("qrc:/x.png")));
    const int fsk = html.indexOf(QStringLiteral("<p>") + tr("fsk.notice").toHtmlEscaped() + QStringLiteral("</p>"));
    // indexOf gives -1 for missing text, so position 0 proves both presence and place. The two
    // greater-than checks then also rule out a missing part.
    EXPECT_EQ(a, 0);
    EXPECT_GT(usb, a);
    EXPECT_GT(fsk, usb);
    EXPECT_TRUE(html.contains(QStringLiteral("<img src=\"qrc:/x.png\" width=\"520\" height=\"222\">")));
    // An empty picture address leaves the image tag out altogether.
    EXPECT_FALSE(profile_audio_notice_html({}).contains(QStringLiteral("<img")));

    EXPECT_TRUE(profile_audio_notice_style(QStringLiteral("th")).contains(QStringLiteral("\"Noto Sans Thai\"")));
    EXPECT_TRUE(profile_audio_notice_style(QStringLiteral("ja")).isEmpty());
}

TEST(ProfileAudioNotice, SizeShrinksToSmallScreens)
{
    struct Case {
        QSize available, expected;
    };
    // The expected sizes leave 40 pixels of width and 60 of height free, with 600x520 as the
    // largest size and 200 as the least per side. 640x580 just gives the full size, 600x500 gives
    // 560x440, and 100x100 would give 60x40, so both sides rise to 200.
    const std::vector<Case> cases = {
        {{1920, 1040}, {600, 520}},
        {{640, 580}, {600, 520}},
        {{600, 500}, {560, 440}},
        {{100, 100}, {200, 200}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(profile_audio_notice_size(c.available), c.expected) << c.available.width() << "x" << c.available.height();
}

TEST(ProfileAudioNotice, TheWindowShowsThePackagedPictureAndClosesWithOk)
{
    ProfileAudioNotice notice;
    EXPECT_EQ(notice.windowTitle(), tr("v115.audio_notice_title"));
    EXPECT_TRUE(notice.isModal());
    const QString url = help::resource_url(QString::fromLatin1(help::USB_EXAMPLES_PICTURE));
    // Any string contains the empty string, so an empty address would let the next check pass
    // without a picture.
    ASSERT_FALSE(url.isEmpty());
    EXPECT_TRUE(notice.browser->toHtml().contains(url));
    // The document may hand the picture back as a decoded image or as raw bytes, so both forms are
    // accepted. If neither yields a picture, the image is null and the size check fails.
    const QVariant picture = notice.browser->document()->resource(QTextDocument::ImageResource, QUrl(url));
    const QImage image = picture.canConvert<QImage>() ? picture.value<QImage>() : QImage::fromData(picture.toByteArray());
    EXPECT_EQ(image.size(), QSize(520, 222));
    EXPECT_TRUE(notice.browser->toPlainText().contains(tr("v115fix4.usb_example_note")));
    notice.show();
    notice.ok_button->click();
    EXPECT_EQ(notice.result(), QDialog::Accepted);
    EXPECT_FALSE(notice.isVisible());
}

TEST(HelpPictures, BothPicturesArePackagedAtTheirDrawnSizes)
{
    struct Case {
        const char *name;
        QSize size;
    };
    for (const Case &c : {Case {"assets/audio_usb_examples.png", {520, 222}}, Case {"assets/amateur_radio_100.png", {400, 210}}}) {
        const QString url = help::resource_url(QString::fromLatin1(c.name));
        // Checked before the address is cut, because the next step relies on this prefix. A
        // failure here ends the test, so the name is printed with it.
        ASSERT_TRUE(url.startsWith(QStringLiteral("qrc:/"))) << c.name;
        // QImage takes resource paths as ":/name", not as addresses, so dropping the first three
        // characters turns "qrc:/name" into that form.
        const QImage image(url.mid(3));
        EXPECT_EQ(image.size(), c.size) << c.name;
    }
    EXPECT_TRUE(help::resource_url(QStringLiteral("assets/no_such_picture.png")).isEmpty());
}

} // namespace
} // namespace ravelk::settings
