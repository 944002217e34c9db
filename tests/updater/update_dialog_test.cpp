// The explanation before an update: its texts in the display language, its
// size, and the two buttons that accept and reject it.
#include "updater/ui/update_dialog.h"

#include "core/format.h"
#include "core/i18n.h"
#include "support/test_support.h"
#include "support/ui_text.h"
#include "updater/release_zip.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using ravelk::test::ui_text;
using ravelk::test::ui_text_beginning;

namespace ravelk::updater {
namespace {

TEST(UpdateDialogTest, ExplainsAndOffersTheChoice)
{
    for (const char *language : {"en", "ja"}) {
        // Set before the dialog is constructed, so that its texts are made in this language.
        i18n::configure(QString::fromLatin1(language), ravelk::test::source_dir() + QStringLiteral("/language"));
        UpdateDialog dialog;
        // Comparing with QLatin1String compares the characters. A plain == between two char
        // pointers would compare addresses.
        EXPECT_EQ(dialog.windowTitle(), language == QLatin1String("en") ? QStringLiteral("Update RAVELK")
                                                                        : ui_text(u"Update RAVELK"));
        EXPECT_EQ(dialog.size(), QSize(600, 420));
        EXPECT_TRUE(dialog.explanation()->wordWrap());
        EXPECT_TRUE(dialog.warning()->wordWrap());
        EXPECT_TRUE(dialog.warning()->styleSheet().contains(QStringLiteral("color:#bb5a00")));
        if (language == QLatin1String("en")) {
            // The version placeholder has to be filled in already, and the first paragraph ends
            // with a blank line.
            EXPECT_TRUE(dialog.explanation()->text().startsWith(QStringLiteral("Current version: RAVELK Ver1.29\n\n")))
                << dialog.explanation()->text().toStdString();
            // Five separators make six paragraphs. The test below picks one of them by its
            // position, so the number matters.
            EXPECT_EQ(dialog.explanation()->text().count(QStringLiteral("\n\n")), 5);
            EXPECT_TRUE(dialog.warning()->text().startsWith(
                QStringLiteral("The in-app updater may not work across widely separated versions.")));
            EXPECT_EQ(dialog.choose_button()->text(), QStringLiteral("Select update ZIP…"));
            EXPECT_EQ(dialog.cancel_button()->text(), QStringLiteral("Cancel"));
        } else {
            // The translated text is not spelled out here, but the version must have been put into
            // it as well.
            EXPECT_TRUE(dialog.explanation()->text().contains(QStringLiteral("1.29")));
            EXPECT_NE(
                dialog.explanation()->text(),
                ui_text_beginning(u"Current version: RAVELK Ver{version}\n\n"
                                  u"Update to a newer version, or repair / reinstall the same version with "
                                  u"different content.\n\n"
                                  u"Select the Windows binary release"));
        }
    }
    // The language is a setting of the whole program, so it is put back for the tests that run
    // afterwards.
    i18n::configure(QStringLiteral("ja"), ravelk::test::source_dir() + QStringLiteral("/language"));

    // Pairs a button's accessor with the result its click must give. A member pointer is used
    // because each round has a dialog of its own.
    struct Case {
        QPushButton *(UpdateDialog::*button)() const;
        int result;
    };
    for (const Case &c : {Case{&UpdateDialog::choose_button, QDialog::Accepted},
                          Case{&UpdateDialog::cancel_button, QDialog::Rejected}}) {
        // A new dialog for each button, as a click changes the result and hides the window.
        UpdateDialog dialog;
        // show returns at once, where exec would block in its own event loop. The simulated click
        // is handled before mouseClick returns, so the result can be read directly.
        dialog.show();
        QTest::mouseClick((dialog.*c.button)(), Qt::LeftButton);
        EXPECT_EQ(dialog.result(), c.result);
        EXPECT_FALSE(dialog.isVisible());
    }
}

// The explanation names the release this build accepts, in every language:
// a Linux build never asks for the Windows release it would refuse.
TEST(UpdateDialogTest, NamesTheReleaseOfThisBuild)
{
    for (const char *language : {"ja", "en", "ru", "zh", "ko", "id", "th", "es"}) {
        i18n::configure(QString::fromLatin1(language), ravelk::test::source_dir() + QStringLiteral("/language"));
        UpdateDialog dialog;
        const QString text = dialog.explanation()->text();
        // Compares two truth values, so it checks both ways: on a Linux build the text must not
        // contain Windows, and the next check requires it to contain Linux.
        EXPECT_EQ(text.contains(QStringLiteral("Windows")), release_profile().platform == QLatin1String("windows"))
            << language << ": " << text.toStdString();
        EXPECT_EQ(text.contains(QStringLiteral("Linux")), release_profile().platform == QLatin1String("linux"))
            << language << ": " << text.toStdString();
        // The file name pattern is shown literally, so no translation may alter it.
        EXPECT_TRUE(text.contains(QStringLiteral("RAVELK_version.zip"))) << language;
        EXPECT_TRUE(text.contains(QStringLiteral("1.29"))) << language;
    }
    i18n::configure(QStringLiteral("en"), ravelk::test::source_dir() + QStringLiteral("/language"));
    // Sections count from 0, so 2, 2 picks the third paragraph. The Windows profile is passed
    // explicitly, which checks this wording on a Linux build too.
    EXPECT_EQ(tr(release_texts(windows_profile()).explanation).section(QStringLiteral("\n\n"), 2, 2),
              QStringLiteral("Select the Windows binary release RAVELK_version.zip without extracting it. "
                             "Source and PATCH ZIPs cannot be used."));
    EXPECT_FALSE(tr(release_texts(windows_profile()).not_installed).contains(QStringLiteral("Linux")));
    for (const char *language : {"ja", "en", "ru", "zh", "ko", "id", "th", "es"}) {
        i18n::configure(QString::fromLatin1(language), ravelk::test::source_dir() + QStringLiteral("/language"));
        // Without an argument release_texts gives the texts of this build's own platform.
        const QString note = tr(release_texts().not_installed);
        // The looked-up text must differ from its key in English as well, so a language where the
        // key comes back unchanged fails here.
        EXPECT_NE(note, QString::fromLatin1(release_texts().not_installed)) << language;
        EXPECT_EQ(note.contains(QStringLiteral("Windows")), release_profile().platform == QLatin1String("windows"))
            << language << ": " << note.toStdString();
    }
    i18n::configure(QStringLiteral("ja"), ravelk::test::source_dir() + QStringLiteral("/language"));
}

} // namespace
} // namespace ravelk::updater
