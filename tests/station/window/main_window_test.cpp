// The operating window's frame: what start-up and the other windows rely on.
#include "core/config.h"
#include "core/diagnostics.h"
#include "core/error.h"
#include "core/i18n.h"
#include "core/monotonic.h"
#include "core/paths.h"
#include "core/ui/background.h"
#include "modem/audio_engine.h"
#include "station/main_window_probe.h"
#include "station/startup_support.h"
#include "station/receive/ui/receive_cards.h"
#include "support/test_support.h"
#include "support/ui_text.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QStatusBar>
#include <QTest>
#include <QTimeZone>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using ravelk::test::ui_text;

namespace ravelk {
namespace {

using namespace std::chrono_literals;

// Builds the main window on a temporary root and follows it from construction to close: folders,
// language, saving, waiting for jobs, and received text. Tests that need a stored setting write
// the file before building the window, since it is read during construction. Closing takes more
// than one pass: the first pass saves and marks the state as closing, and the close is posted
// again until the window's jobs have ended. Tests therefore wait for the window to disappear
// instead of relying on the return of close().
class MainWindowTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The fault hook is static and would outlive the test, making saves fail in later ones. An
        // empty function removes it, also after a failed assertion.
        ConfigStore::set_write_fault_for_tests({});
    }
    QString config_file() const { return dir.filePath(QStringLiteral("config/ravelk.json")); }
    test::TemporaryRoot dir;
};

TEST_F(MainWindowTest, BuildingCreatesFoldersAndTheStore)
{
    MainWindowProbe window(true);
    EXPECT_TRUE(window.reset_window);
    EXPECT_FALSE(window.state.closing());
    EXPECT_EQ(window.storage_cleanup_job.data(), nullptr);
    EXPECT_EQ(window.paths.root, dir.path());
    EXPECT_EQ(window.paths.var, dir.filePath(QStringLiteral("var")));
    for (const QString &folder : {window.paths.config, window.paths.logdata, window.paths.var})
        EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ((*window.store).text({"ui", "language"}), QStringLiteral("ja"));
    EXPECT_FALSE(QFile::exists(config_file())) << "building reads, it does not write";
    window.statusBar()->showMessage(QStringLiteral("hello"), 1000);
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("hello"));
}

TEST_F(MainWindowTest, AppliesTheStoredLanguageAndReportsAnUnusableCatalogueOnce)
{
    test::write_file(config_file(), "{\"ui\": {\"language\": \"ko\"}}");
    // QFile::remove deletes a file or a symbolic link but not a real folder, so this relies on the
    // entry being one of those.
    QFile::remove(dir.filePath(QStringLiteral("language")));
    test::PromptsScope prompts;
    MainWindowProbe window(false);
    EXPECT_EQ(i18n::LANGUAGE(), QStringLiteral("en")) << "no catalogue folder: English";
    EXPECT_TRUE(prompts.recorder.shown.empty()) << "the notice waits for the event loop";
    // Turns the event loop so that the notice posted during construction can appear.
    QTest::qWait(20);
    ASSERT_EQ(prompts.recorder.shown.size(), 1u);
    EXPECT_EQ(prompts.recorder.shown.front().kind, Prompts::Kind::Information);
    EXPECT_EQ(prompts.recorder.shown.front().title, tr("language.title"));
    EXPECT_EQ(prompts.recorder.shown.front().text, i18n::startup_notice());
    EXPECT_FALSE(prompts.recorder.shown.front().text.isEmpty());
    // A second wait would reveal a notice that is posted again.
    QTest::qWait(20);
    EXPECT_EQ(prompts.recorder.shown.size(), 1u);
}

TEST_F(MainWindowTest, CloseSavesTheSettingsAndEndsTheWindow)
{
    MainWindowProbe window(false);
    (*window.store).data["ui"]["language"] = "en";
    window.show();
    window.close();
    EXPECT_TRUE(window.state.closing());
    // The audio input stops in a job of its own; the close is asked again.
    ASSERT_TRUE(test::wait_until([&] { return !window.isVisible(); }));
    // Reads the file afresh, so the language found is the one written by the close and not the one
    // held in memory.
    ConfigStore reread;
    EXPECT_EQ(reread.text({"ui", "language"}), QStringLiteral("en"));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("config/macros.json"))));
}

TEST_F(MainWindowTest, CloseWaitsForTheWindowsOwnJobs)
{
    MainWindowProbe window(false);
    std::atomic<bool> release{false};
    // Stands for a job that is still busy: its worker thread loops until the flag is set. The flag
    // is captured by reference, so it has to be set and the job finished before the test returns.
    window.track_job(new BackgroundJob(&window, QStringLiteral("audio_restart"),
                                       [&release] {
                                           while (!release.load())
                                               std::this_thread::sleep_for(1ms);
                                           return std::any();
                                       },
                                       [](std::any, std::exception_ptr) {}));
    window.show();
    EXPECT_FALSE(window.close()) << "put off while its job runs";
    EXPECT_TRUE(window.state.closing());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(QFile::exists(config_file())) << "the settings are saved on the first pass";
    // Three retry periods leave time for the re-posted close to run several times, and the window
    // must outlast them all.
    QTest::qWait(3 * MainWindowProbe::CLOSE_RETRY_MS);
    EXPECT_TRUE(window.isVisible());
    release = true;
    ASSERT_TRUE(test::wait_until([&] { return !window.isVisible(); })) << "the re-posted close completes";
}

TEST_F(MainWindowTest, AFailedSaveOnCloseWarnsAndTheCloseGoesOn)
{
    test::PromptsScope prompts;
    MainWindowProbe window(false);
    // Every write through a store now throws, until TearDown removes the hook.
    ConfigStore::set_write_fault_for_tests([](const QString &) { throw IoError(QStringLiteral("disk full")); });
    window.show();
    window.close();
    ASSERT_TRUE(test::wait_until([&] { return !window.isVisible(); }));
    // The close may pass more than once, but the failed save is reported a single time.
    ASSERT_EQ(prompts.recorder.shown.size(), 1u);
    EXPECT_EQ(prompts.recorder.shown.front().kind, Prompts::Kind::Warning);
    EXPECT_EQ(prompts.recorder.shown.front().title, ui_text(u"Save settings on exit"));
    EXPECT_TRUE(prompts.recorder.shown.front().text.contains(QStringLiteral("disk full")));
    // The failure also has to reach the diagnostics log, where it can be found after the window
    // has gone.
    const QString log = QString::fromUtf8(test::read_file(dir.filePath(QStringLiteral("var/diagnostics/settings.log"))));
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR Settings save on close failed"))) << log.toStdString();
}

TEST_F(MainWindowTest, AReceivedRunGoesOnToItsCardAndCaptureWhenTheTranscriptCannotBeWritten)
{
    MainWindowProbe window(true);
    // The station's own call differs from the one in the received text, so the last check can tell
    // which of the two was captured.
    window.my_call->setText(QStringLiteral("JA1ZZZ"));
    // A folder where today's transcript should be: the append fails.
    const QString day =
        QDateTime::currentDateTimeUtc().toTimeZone(QTimeZone(9 * 3600)).toString(QStringLiteral("yyyyMMdd"));
    // The day is counted at UTC+9. At 20:00 UTC on the 1st it is 05:00 on the 2nd there, so the
    // blocking folder carries the date of the 2nd.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("logdata/%1_all.txt").arg(day))));

    // The text goes in one character at a time, as the decoder delivers it, each with the engine's
    // current decode generation. The final newline ends the run.
    for (const QChar c : QStringLiteral("CQ DE JA1ABC JA1ABC K\n"))
        window._rx_char(CharEvent{window.audio->decode_generation(), QString(c), monotonic_now(), true});

    const QString shown = window.statusBar()->currentMessage();
    // Keeps only the part before the error field, because the system's error text differs between
    // platforms.
    const QString prefix = ui_text(u"Could not write the received text to the transcript: {error}")
                               .section(QStringLiteral("{error}"), 0, 0);
    // Every string starts with an empty one, so an empty prefix would make the next check pass
    // without proving anything.
    EXPECT_FALSE(prefix.isEmpty());
    EXPECT_TRUE(shown.startsWith(prefix)) << shown.toStdString();
    QStringList cards;
    // The card texts are joined before the search, so the test does not depend on which card holds
    // the run or on how many there are.
    for (const ReceiveCard *card : window.findChildren<ReceiveCard *>())
        cards << card->text_value;
    EXPECT_TRUE(cards.join(QLatin1Char(' ')).contains(QLatin1String("CQ DE JA1ABC JA1ABC K")))
        << cards.join(QLatin1String(" | ")).toStdString();
    EXPECT_EQ(window.q_call->text(), QStringLiteral("JA1ABC")) << "capture went on";
}

} // namespace
} // namespace ravelk
