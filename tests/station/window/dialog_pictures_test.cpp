// Dialogs whose texts tell the operator what will happen, in every display
// language: the update explanation, the start-up switch window, the thanks
// window, the delete-all consent and the macro editor. Every text they show
// is in the language (no Japanese left outside Japanese, no field left
// unfilled) and names what this build accepts. With $RAVELK_SCREENSHOT_DIR
// set, a picture of each is written there for looking at.
#include "core/app_identity.h"
#include "core/config.h"
#include "core/i18n.h"
#include "logbook/ui/qso_log_dialog.h"
#include "station/menus/help_pages.h"
#include "station/startup_support.h"
#include "station/menus/ui/help_windows.h"
#include "station/send/ui/macro_dialog.h"
#include "support/test_support.h"
#include "support/ui_text.h"
#include "updater/release_zip.h"
#include "updater/ui/update_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <gtest/gtest.h>

using ravelk::test::ui_text;

namespace ravelk {
namespace {

// Runs each test once per display language. SetUp loads the catalogue for the parameter's language
// code, the test body builds and shows one window, and look_at collects that window's texts,
// checks them against patterns and grabs its picture. Windows take their texts from the language
// in force, so they are built after SetUp. That language is shared by the whole process, which is
// why TearDown puts it back to Japanese for the tests that follow.
class DialogPictures : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        i18n::configure(QString::fromLatin1(GetParam()), test::source_dir() + QStringLiteral("/language"));
    }
    void TearDown() override { i18n::configure(QStringLiteral("ja"), test::source_dir() + QStringLiteral("/language")); }

    test::TemporaryRoot root;

    // Checks every text the window shows and writes its picture.
    void look_at(QWidget *window, const char *name)
    {
        // Pending show and layout events are handled first, so that the texts and the picture are
        // those of a settled window.
        QApplication::processEvents();
        QStringList texts{window->windowTitle()};
        for (const QLabel *label : window->findChildren<QLabel *>())
            texts << label->text();
        for (const QAbstractButton *button : window->findChildren<QAbstractButton *>())
            texts << button->text();
        for (const QTextBrowser *browser : window->findChildren<QTextBrowser *>())
            texts << browser->toPlainText();
        // Covers hiragana and katakana only. Kanji are left out because the same characters are
        // correct in the Chinese texts.
        static const QRegularExpression kana(QStringLiteral("[\\x{3040}-\\x{30ff}]"));
        // Matches "{name}" and also the empty "{}", but not braces around capitals or spaces.
        static const QRegularExpression field(QStringLiteral("\\{[a-z0-9_]*\\}"));
        const bool japanese = QByteArray(GetParam()) == "ja";
        const bool windows = updater::release_profile().platform == QLatin1String("windows");
        for (const QString &text : texts) {
            if (!japanese) {
                EXPECT_FALSE(text.contains(kana)) << GetParam() << " " << name << ": " << text.toStdString();
            }
            EXPECT_FALSE(text.contains(field)) << GetParam() << " " << name << ": " << text.toStdString();
            if (!windows) {
                EXPECT_FALSE(text.contains(QStringLiteral("Windows")) || text.contains(QStringLiteral("ravelk.exe")))
                    << GetParam() << " " << name << ": " << text.toStdString();
            }
        }
        const QByteArray dir = qgetenv("RAVELK_SCREENSHOT_DIR");
        // An unset and an empty variable both skip the picture. With a folder set, the update
        // window in Korean becomes "update_ko.png".
        if (!dir.isEmpty()) {
            QDir().mkpath(QString::fromLocal8Bit(dir));
            window->grab().save(QString::fromLocal8Bit(dir) + u'/' + QString::fromLatin1(name) + u'_' +
                                QString::fromLatin1(GetParam()) + QStringLiteral(".png"));
        }
    }
};

TEST_P(DialogPictures, UpdateExplanation)
{
    updater::UpdateDialog dialog;
    dialog.show();
    look_at(&dialog, "update");
}

TEST_P(DialogPictures, StartupSwitchWindow)
{
    PlainHelpWindow window(ui_text(u"Startup command flags"), help::flags_text(tr(help::FLAGS_TEXT_KEY)));
    window.resize(640, 360);
    window.show();
    // The trailing space shows that the program name stands as a word of its own at the start of
    // the command line.
    EXPECT_TRUE(window.browser->toPlainText().startsWith(QString::fromLatin1(PROGRAM_FILE) + u' '));
    look_at(&window, "flags");
}

TEST_P(DialogPictures, ThanksWindow)
{
    SpecialThanksDialog dialog;
    dialog.show();
    look_at(&dialog, "thanks");
}

TEST_P(DialogPictures, DeleteAllConsent)
{
    bool seen = false;
    // The consent call further down blocks in its own event loop. The timer is therefore queued
    // beforehand and fires inside that loop, while the window is open.
    QTimer::singleShot(0, [&] {
        QWidget *consent = QApplication::activeModalWidget();
        // Without a modal window the flag stays false, and the check after the call reports it.
        if (!consent)
            return;
        seen = true;
        QTest::qWait(50);
        look_at(consent, "delete_all");
        const QList<QLabel *> labels = consent->findChildren<QLabel *>();
        ASSERT_EQ(labels.size(), 1);
        // Two line breaks make three lines, one for each part named in the message.
        EXPECT_EQ(labels.first()->text().count(u'\n'), 2) << "what is deleted, the backup, what stays";
        EXPECT_TRUE(labels.first()->text().contains(QStringLiteral("1234")));
        // Closing without choosing ends the modal loop and must count as a refusal, so the call
        // returns false.
        consent->close();
    });
    EXPECT_FALSE(ask_delete_all_consent(nullptr, 1234, 12));
    EXPECT_TRUE(seen);
}

TEST_P(DialogPictures, MacroEditor)
{
    // Both paths lie under the temporary root, so the editor never touches real settings or
    // macros.
    ConfigStore store(root.filePath(QStringLiteral("config/ravelk.json")),
                      root.filePath(QStringLiteral("config/macros.json")));
    MacroDialog dialog(store);
    dialog.resize(900, 640);
    dialog.show();
    dialog.template_list->setCurrentIndex(0);
    look_at(&dialog, "macros");
}

INSTANTIATE_TEST_SUITE_P(Languages, DialogPictures, ::testing::Values("ja", "en", "ru", "zh", "ko", "id", "th", "es"));

} // namespace
} // namespace ravelk
