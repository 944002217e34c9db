// The sub decoder on the audio cable: two RTTY stations 1 kHz apart played
// into the receive sink; the main decoder prints its own station and sub
// decoder B, placed on the other signal, prints the other one.
#include "core/config.h"
#include "modem/pulse_helpers.h"
#include "station/main_window_probe.h"
#include "station/startup_support.h"
#include "station/tools/sub_decoder.h"
#include "station/receive/ui/receive_cards.h"
#include "station/tools/ui/sub_decode_window.h"
#include "support/test_support.h"

#include <QCheckBox>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ravelk {
namespace {

// minimodem's RTTY for the text on the given tones.
std::vector<float> rtty(const QString &text, int mark, int space)
{
    // The directory and the file in it vanish on return, after read_wav() has taken the samples
    // into memory.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tx.wav"));
    QProcess p;
    // 48000 is also the rate play() writes, so the two signals can be added sample by sample
    // without resampling.
    p.start(QStringLiteral("minimodem"), {QStringLiteral("--tx"), QStringLiteral("-R"), QStringLiteral("48000"),
                                          QStringLiteral("-M"), QString::number(mark), QStringLiteral("-S"),
                                          QString::number(space), QStringLiteral("-f"), path, QStringLiteral("rtty")});
    p.waitForStarted(3000);
    p.write(text.toUtf8());
    // minimodem reads its text from standard input and finishes only at the end of it, so the
    // channel must be closed before waiting.
    p.closeWriteChannel();
    p.waitForFinished(30000);
    return test::read_wav(path.toStdString()).samples;
}

// One test runs the whole chain: minimodem makes two RTTY signals, play() sends their sum to the
// "rx" sink, and the window records it from its input device and decodes it. The main decoder's
// text is collected from the receive cards by cards(), the sub decoders' text from the output
// boxes of their window. Input must be running and side B placed before anything is played.
class SubDecodeEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_PULSE();
        if (QStandardPaths::findExecutable(QStringLiteral("minimodem")).isEmpty())
            GTEST_SKIP() << "minimodem is not installed";
    }
    static bool play(const std::vector<float> &samples)
    {
        QTemporaryDir scratch;
        const QString path = scratch.filePath(QStringLiteral("play.wav"));
        test::write_wav(path.toStdString(), samples, 48000);
        QProcess player;
        player.start(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("rx"), path});
        // QProcess learns of the player's end through Qt events, so this wait keeps them running
        // and the window goes on working during playback. It also keeps the scratch file alive
        // until the player has finished; a timeout counts as failure.
        return test::wait_until([&] { return player.state() == QProcess::NotRunning; }, 60000) &&
               player.exitCode() == 0;
    }
    static QString cards(const MainWindowProbe &window)
    {
        QStringList texts;
        // Layout items without a widget, and widgets of other types, fail the cast and are passed
        // over.
        for (int i = 0; i < window.cards_layout->count(); ++i)
            if (auto *card = qobject_cast<ReceiveCard *>(window.cards_layout->itemAt(i)->widget()))
                texts << card->text_value;
        return texts.join(QLatin1String(" | "));
    }
    test::TemporaryRoot dir;
    test::PromptsScope prompts;
};

TEST_F(SubDecodeEndToEnd, MainAndSubDecoderEachPrintTheirOwnStation)
{
    Json settings = Json::object();
    settings["station_callsign"] = "JA1ZZZ";
    // The settings go to disk before the window is built, since the constructor is handed no
    // configuration.
    settings["audio"] = {{"input_device", test::device_named(QStringLiteral("rig_in"), QStringLiteral("input"))}};
    QDir().mkpath(dir.filePath(QStringLiteral("config")));
    test::write_file(dir.filePath(QStringLiteral("config/ravelk.json")), QByteArray::fromStdString(settings.dump(2)));
    MainWindowProbe window(false);
    window.show();
    ASSERT_TRUE(test::wait_until([&] { return window.audio && window.audio->input_running(); }, 15000));
    window._show_sub();
    ASSERT_TRUE(window.sub_window && window.sub_window->isVisible());
    SubDecoder &sub = *window.sub_decoder;
    window.sub_window->checks[0]->setChecked(false);
    sub.manual(1, 3210.0);  // B on the second station (3125 / 3295 Hz)
    // Placing a side by hand ends its automatic sweep; otherwise B could leave 3210 Hz before the
    // station is heard.
    ASSERT_FALSE(sub.auto_sweep(1));

    std::vector<float> main_signal = rtty(QStringLiteral("RYRY CQ DE JA1ABC JA1ABC K\n"), 2125, 2295);
    std::vector<float> other = rtty(QStringLiteral("RYRY CQ DE JA2XYZ JA2XYZ K\n"), 3125, 3295);
    // As long as the longer signal; the shorter one is continued with silence.
    std::vector<float> mixed(std::max(main_signal.size(), other.size()), 0.0f);
    // Half of each keeps the sum in range: two samples at full level give 0.5 * (1 + 1) = 1, so
    // nothing clips.
    for (std::size_t i = 0; i < mixed.size(); ++i)
        mixed[i] = 0.5f * ((i < main_signal.size() ? main_signal[i] : 0.0f) + (i < other.size() ? other[i] : 0.0f));

    // A loaded machine can starve the sound card's thread; the stations call
    // again, up to 3 times.
    bool both = false;
    for (int attempt = 0; attempt < 3 && !both; ++attempt) {
        ASSERT_TRUE(play(mixed));
        // Both texts must be there at the same poll, up to 8 s after playback, because decoding
        // lags behind the sound.
        both = test::wait_until(
            [&] {
                return cards(window).contains(QStringLiteral("JA1ABC")) &&
                       window.sub_window->outputs[1]->toPlainText().contains(QStringLiteral("JA2XYZ"));
            },
            8000);
    }
    ASSERT_TRUE(both) << cards(window).toStdString() << " / B: "
                      << window.sub_window->outputs[1]->toPlainText().toStdString();
    // Checked only after both stations were printed, so a missing callsign means that the signals
    // were kept apart, not that nothing was decoded.
    EXPECT_FALSE(cards(window).contains(QStringLiteral("JA2XYZ")));
    EXPECT_FALSE(window.sub_window->outputs[1]->toPlainText().contains(QStringLiteral("JA1ABC")));
    EXPECT_FALSE(window.sub_window->outputs[0]->toPlainText().contains(QStringLiteral("JA2XYZ")));
    window.sub_window->close();
    // Closing the window must also take the sub worker off the audio, or it would go on being fed
    // with nobody to see its text.
    EXPECT_FALSE(window.audio->sub_worker());
}

}  // namespace
}  // namespace ravelk
