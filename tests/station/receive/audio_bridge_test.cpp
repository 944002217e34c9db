/*
 * Feeds synthetic RTTY audio from a worker thread into an engine built by the bridge, and checks
 * that characters, levels and spectra come back as signals, with the characters handled on the
 * bridge's own thread.
 */
#include "modem/audio_engine.h"
#include "modem/rtty_codec.h"
#include "station/receive/audio_bridge.h"
#include "support/test_support.h"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <thread>

namespace ravelk {
namespace {

TEST(AudioBridge, EngineEventsReachTheGuiThreadQueuedAndStamped)
{
    AudioBridge bridge;
    auto engine = bridge.build_engine(48000);
    QString text;
    std::vector<long long> generations;
    int breaks = 0;
    QObject::connect(
        &bridge, &AudioBridge::char_event, &bridge,
        [&](const CharEvent &e) {
            EXPECT_EQ(QThread::currentThread(), bridge.thread());
            generations.push_back(e.generation);
            if (e.character) {
                EXPECT_TRUE(e.framed);
                text += *e.character;
            } else {
                ++breaks;
            }
        },
        Qt::QueuedConnection);
    QSignalSpy levels(&bridge, &AudioBridge::level);
    QSignalSpy spectra(&bridge, &AudioBridge::spectrum);
    engine->set_decode_sq(4); // generation 1
    auto audio = encode_text_audio("RY", 48000, 45.45, 2125, 2295, false, 0.3);
    // One second of silence, 50 more blocks, follows the text; the break checked below is expected
    // after the last character.
    audio.resize(audio.size() + 48000, 0.0f);
    // Fed on another thread, as the sound card's callback would.
    std::thread feeder([&] {
        // Blocks of 960 samples are 20 ms at 48000 Hz; a shorter remainder at the end is not fed.
        for (std::size_t i = 0; i + 960 <= audio.size(); i += 960)
            engine->input_block(audio.data() + i, 960);
    });
    feeder.join();
    // Queued events are delivered only while this thread processes events, so joining the feeder
    // is not enough.
    ASSERT_TRUE(test::wait_until([&] { return breaks == 1; }));
    EXPECT_EQ(text, "RY\r\n");
    // Four characters, R, Y, CR and LF, plus one break make five events, each stamped with
    // generation 1.
    EXPECT_EQ(generations, (std::vector<long long>{1, 1, 1, 1, 1}));
    EXPECT_GT(levels.count(), 50);
    EXPECT_GE(spectra.count(), 1);
    EXPECT_EQ(spectra.first().at(0).value<QVector<float>>().size(), 342);
}

} // namespace
} // namespace ravelk
