// The operating window on the virtual audio cable: RTTY from minimodem
// played into the receive sink becomes receive cards, transcript lines and
// the captured contact fields.
#include "core/config.h"
#include "core/diagnostics.h"
#include "core/paths.h"
#include "core/timebase.h"
#include "modem/audio_engine.h"
#include "modem/pulse_helpers.h"
#include "station/main_window_probe.h"
#include "station/startup_support.h"
#include "station/receive/ui/receive_cards.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ravelk {
namespace {

// Sends real RTTY sound through the virtual cable and follows it to what the operator sees and
// keeps. The first test runs the window inside the test process and checks cards, contact fields
// and transcript; the second installs the program, starts it on a virtual display and can only
// judge it by its transcript and exit status. In both, the settings naming the receive device are
// written before the window or program starts. The play helper is public and static because the
// second fixture, which does not derive from this one, calls it too. Missing tools skip the tests.
class ReceiveEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_PULSE();
        if (QStandardPaths::findExecutable(QStringLiteral("minimodem")).isEmpty())
            GTEST_SKIP() << "minimodem is not installed";
    }

public:
    // Plays minimodem's RTTY for the text into the receive sink without
    // blocking the event loop, and waits until it has been played.
    static bool play(const QString &text)
    {
        const std::vector<float> samples = test::minimodem_encode(text);
        // Declared before the player, so it is destroyed after it: the directory and its WAV file
        // have to last as long as paplay may read them.
        QTemporaryDir scratch;
        const QString path = scratch.filePath(QStringLiteral("play.wav"));
        // The rate in the file has to be the one the samples were made at, or both the tones and
        // the speed of the signal would shift.
        test::write_wav(path.toStdString(), samples, 48000);
        QProcess player;
        player.start(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("rx"), path});
        // Succeeds only if the player stops within 60 seconds and reports success. wait_until is
        // used in place of a blocking wait so that the window in this process can go on receiving.
        return test::wait_until([&] { return player.state() == QProcess::NotRunning; }, 60000) &&
               player.exitCode() == 0;
    }

protected:
    // Collects the card texts in layout order. Items that are not receive cards, such as spacers,
    // fail the cast and are skipped.
    static QStringList card_texts(const MainWindowProbe &window)
    {
        QStringList texts;
        for (int i = 0; i < window.cards_layout->count(); ++i)
            if (auto *card = qobject_cast<ReceiveCard *>(window.cards_layout->itemAt(i)->widget()))
                texts << card->text_value;
        return texts;
    }

    test::TemporaryRoot dir;
};

TEST_F(ReceiveEndToEnd, MinimodemIntoTheReceiveSinkBecomesCardsTranscriptAndCapture)
{
    // The device entry is looked up by name on the running system and stored whole, as the
    // settings expect an object here and not a bare name.
    const Json rig_in = test::device_named(QStringLiteral("rig_in"), QStringLiteral("input"));
    ASSERT_TRUE(rig_in.is_object()) << "the cable's receive device is listed";
    Json settings = Json::object();
    // The station's own call. The reply played later is addressed to it, "JA1ZZZ DE JA1ABC", which
    // makes that text an exchange meant for this station.
    settings["station_callsign"] = "JA1ZZZ";
    settings["audio"] = Json::object();
    settings["audio"]["input_device"] = rig_in;
    // The directory and file must be in place before the window is built, so that it starts with
    // the cable as its input.
    QDir().mkpath(dir.filePath(QStringLiteral("config")));
    test::write_file(dir.filePath(QStringLiteral("config/ravelk.json")), QByteArray::fromStdString(settings.dump(2)));

    MainWindowProbe window(false);
    window.show();
    // The audio pointer is tested first because the engine may not exist until the event loop has
    // turned.
    ASSERT_TRUE(test::wait_until([&] { return window.audio && window.audio->input_running(); }, 15000))
        << "the audio input opens after the first turn of the event loop";

    // A CQ fills CALL and locks it; the reply fills RST-R and RCVD; another
    // station's CQ leaves the locked CALL alone.
    // A loaded machine can starve the sound card's thread and break a run in
    // two, as a fading signal would; the station calls again, up to 3 times.
    bool captured = false;
    for (int attempt = 0; attempt < 3 && !captured; ++attempt) {
        // The checks look for text after the leading RYRY, so characters lost while the decoder
        // settles do no harm.
        ASSERT_TRUE(play(QStringLiteral("RYRY CQ CQ DE JA1ABC JA1ABC K\n")));
        captured = test::wait_until([&] { return window.q_call->text() == QLatin1String("JA1ABC"); }, 10000);
    }
    ASSERT_TRUE(captured) << card_texts(window).join(QLatin1String(" | ")).toStdString();
    EXPECT_TRUE(window.call_locked);
    bool exchanged = false;
    for (int attempt = 0; attempt < 3 && !exchanged; ++attempt) {
        ASSERT_TRUE(play(QStringLiteral("RYRY JA1ZZZ DE JA1ABC 599 005 005 K\n")));
        // Waits for RCVD alone. RST-R is checked right after without its own wait, since both are
        // filled from the same reply.
        exchanged = test::wait_until([&] { return window.rcvd->text() == QLatin1String("005"); }, 10000);
    }
    ASSERT_TRUE(exchanged) << card_texts(window).join(QLatin1String(" | ")).toStdString();
    EXPECT_EQ(window.rst_r->text(), QStringLiteral("599"));
    ASSERT_TRUE(play(QStringLiteral("RYRY CQ DE JA2XYZ JA2XYZ K\n")));
    // Waits until the end of the second station's call, "JA2XYZ K", is on a card. Without this the
    // check of the lock could pass simply because nothing had been received yet.
    ASSERT_TRUE(test::wait_until(
        [&] { return card_texts(window).join(QLatin1Char(' ')).contains(QLatin1String("JA2XYZ K")); }, 10000))
        << card_texts(window).join(QLatin1String(" | ")).toStdString();
    EXPECT_EQ(window.q_call->text(), QStringLiteral("JA1ABC")) << "the lock holds";

    const QStringList cards = card_texts(window);
    // The cards are joined with blanks before searching, so text split over two neighbouring cards
    // at a blank is still found.
    EXPECT_TRUE(cards.join(QLatin1Char(' ')).contains(QLatin1String("CQ DE JA1ABC JA1ABC K")));
    EXPECT_TRUE(cards.join(QLatin1Char(' ')).contains(QLatin1String("DE JA1ABC 599 005 005"))) << cards.join(QLatin1String(" | ")).toStdString();
    auto *first = qobject_cast<ReceiveCard *>(window.cards_layout->itemAt(0)->widget());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->objectName(), QStringLiteral("rxCard"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d JST$")).match(first->stamp_label->text()).hasMatch());

    // The day's transcript: byte-order mark, CR LF, JST stamps, "RX " lines.
    const QDateTime now_jst = QDateTime::currentDateTimeUtc().toTimeZone(timebase::JST);
    const QString path = dir.filePath(QStringLiteral("logdata/") + now_jst.toString(QStringLiteral("yyyyMMdd")) +
                                      QStringLiteral("_all.txt"));
    const QByteArray bytes = test::read_file(path);
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF")) << path.toStdString();
    // Skips the three bytes of the byte-order mark, which would otherwise stand before the first
    // date and break the line pattern.
    const QString text = QString::fromUtf8(bytes.mid(3));
    ASSERT_TRUE(text.endsWith(QLatin1String("\r\n")));
    // The last CR LF is cut off before splitting; otherwise the list would end in an empty line
    // that fails the pattern.
    const QStringList lines = text.left(text.size() - 2).split(QStringLiteral("\r\n"));
    const QRegularExpression line_re(QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d) \\| RX (.+)$"));
    QStringList received;
    for (const QString &line : lines) {
        // After the split on CR LF, a CR or LF left inside a line means that some line was not
        // ended with the exact pair.
        EXPECT_FALSE(line.contains(QLatin1Char('\n')) || line.contains(QLatin1Char('\r'))) << line.toStdString();
        const auto m = line_re.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        QDateTime stamp = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // fromString yields local time. setTimeZone keeps the clock reading and relabels it as
        // JST; without it, a machine running on UTC would see a difference of nine hours, 32400
        // seconds, against the 120 allowed.
        stamp.setTimeZone(timebase::JST);
        EXPECT_LE(std::abs(stamp.secsTo(now_jst)), 120) << line.toStdString();
        received << m.captured(2);
    }
    EXPECT_TRUE(received.join(QLatin1Char(' ')).contains(QLatin1String("CQ DE JA1ABC JA1ABC K")));
    EXPECT_TRUE(received.join(QLatin1Char(' ')).contains(QLatin1String("DE JA1ABC 599 005 005")));
    window.close();
}

// The installed program, started as the operator starts it, under a virtual
// display: what it hears reaches the day's transcript.
class InstalledReceive : public ::testing::Test {
protected:
    // Installs the built program into a fresh directory for the test. The assertions are fatal, so
    // a failed install stops the fixture before the test body runs.
    void SetUp() override
    {
        REQUIRE_PULSE();
        // All of these are needed: the display, a window manager, wmctrl to find and close the
        // window, and the two tools that make and play the sound.
        for (const char *tool : {"minimodem", "xvfb-run", "Xvfb", "openbox", "wmctrl", "paplay"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        QProcess install;
        install.start(QStringLiteral("cmake"), {QStringLiteral("--install"), qEnvironmentVariable("RAVELK_BINARY_DIR"),
                                                QStringLiteral("--prefix"), installed.path()});
        ASSERT_TRUE(install.waitForFinished(120000));
        ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();
        // The program is expected at the top of the prefix, not in a bin directory. Its config and
        // logdata directories are found beside it.
        ASSERT_TRUE(QFileInfo(QDir(installed.path()).filePath(QStringLiteral("ravelk"))).isExecutable());
    }
    // Resolves a name inside the installed tree, for files the test writes as well as those the
    // program writes.
    QString path(const QString &relative) const { return QDir(installed.path()).filePath(relative); }
    QTemporaryDir installed;
};

TEST_F(InstalledReceive, RttyIntoTheReceiveSinkReachesTheTranscript)
{
    const Json rig_in = test::device_named(QStringLiteral("rig_in"), QStringLiteral("input"));
    ASSERT_TRUE(rig_in.is_object());
    Json settings = Json::object();
    settings["audio"] = Json::object();
    settings["audio"]["input_device"] = rig_in;
    QDir().mkpath(path(QStringLiteral("config")));
    // Written before the start, because the test has no other way to choose the input of a
    // separate process.
    test::write_file(path(QStringLiteral("config/ravelk.json")), QByteArray::fromStdString(settings.dump(2)));

    // The script reports "shown" once the window is on the display, then
    // waits for a line on its input before closing the window politely.
    const QString script = QStringLiteral(
        "openbox >/dev/null 2>&1 & wm=$!\n"
        "\"$0\" & pid=$!\n"
        "for i in $(seq 600); do\n"
        "  wmctrl -l 2>/dev/null | grep -q 'RAVELK' && { echo shown; break; }\n"
        "  kill -0 $pid 2>/dev/null || break; sleep 0.1\n"
        "done\n"
        "read -r line\n"
        "for i in $(seq 60); do\n"
        "  kill -0 $pid 2>/dev/null || break\n"
        "  wmctrl -c RAVELK 2>/dev/null; sleep 1\n"
        "done\n"
        "if kill -0 $pid 2>/dev/null; then echo 'still running'; kill -9 $pid; fi\n"
        "wait $pid; echo \"rc=$?\"\n"
        "kill $wm\n");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Forces the X11 platform, so that the window really appears on the virtual display where
    // wmctrl looks for it, even if the test itself runs offscreen.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess process;
    process.setProcessEnvironment(env);
    // Spreads parallel runs over displays 100 to 899 by process number: 1000 gives 100 + 1401 %
    // 800 = 701. With -a, xvfb-run takes the next free number if that one is in use.
    const QString first_display = QString::number(100 + (QCoreApplication::applicationPid() + 401) % 800);
    // With sh -c, the first argument after the script becomes $0, which is how the script gets the
    // path of the program to start.
    process.start(QStringLiteral("xvfb-run"), {QStringLiteral("-a"), QStringLiteral("-n"), first_display,
                                               QStringLiteral("sh"), QStringLiteral("-c"), script,
                                               path(QStringLiteral("ravelk"))});
    QByteArray out;
    const bool shown = test::wait_until(
        [&] {
            // Output may arrive in pieces, so it is gathered across polls and the word is searched
            // in the whole.
            out += process.readAllStandardOutput();
            // Also stops when the process has ended, so a program that fails to start is reported
            // at once and not after 90 seconds. This is why the assertion below looks for the word
            // again.
            return out.contains("shown") || process.state() == QProcess::NotRunning;
        },
        90000);
    ASSERT_TRUE(shown && out.contains("shown")) << out.toStdString() << process.readAllStandardError().toStdString();

    const QDateTime now_jst = QDateTime::currentDateTimeUtc().toTimeZone(timebase::JST);
    const QString transcript =
        path(QStringLiteral("logdata/") + now_jst.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("_all.txt"));
    // The audio input opens in the background after the window is shown:
    // play until a line arrives, a few times at most.
    bool heard = false;
    for (int attempt = 0; attempt < 4 && !heard; ++attempt) {
        ASSERT_TRUE(ReceiveEndToEnd::play(QStringLiteral("RYRY CQ DE JA1ABC JA1ABC K\n")));
        // The file is read afresh on each poll, because the program creates and extends it while
        // the test waits.
        heard = test::wait_until(
            [&] { return QString::fromUtf8(test::read_file(transcript)).contains(QLatin1String("CQ DE JA1ABC JA1ABC K")); },
            3000);
    }
    // Any line would do: it ends the script's read. The script then asks the window to close about
    // once a second, up to 60 times, before it kills the program, so the 90 seconds below leave
    // room for that.
    process.write("close\n");
    ASSERT_TRUE(process.waitForFinished(90000));
    out += process.readAllStandardOutput();
    // Checked after the program has closed, so that a run in which nothing was heard still gets
    // its orderly shutdown.
    EXPECT_TRUE(heard) << test::read_file(transcript).toStdString();
    EXPECT_FALSE(out.contains("still running")) << out.toStdString();
    // The script prints the status it got from wait, so this is the program's own exit code and
    // not that of the shell or xvfb-run.
    EXPECT_TRUE(out.contains("rc=0")) << out.toStdString();

    const QByteArray bytes = test::read_file(transcript);
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    ASSERT_TRUE(bytes.endsWith("\r\n"));
    const QRegularExpression line_re(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\| RX .+$"));
    // Takes off five bytes in all, three of the byte-order mark in front and two of the final CR
    // LF, so the split yields no empty last line.
    for (const QString &line : QString::fromUtf8(bytes.mid(3, bytes.size() - 5)).split(QStringLiteral("\r\n")))
        EXPECT_TRUE(line_re.match(line).hasMatch()) << line.toStdString();
}

} // namespace
} // namespace ravelk
