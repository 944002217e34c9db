// The input callback's work, driven block by block without a device.
#include "modem/audio_engine.h"
#include "modem/sub_decode.h"
#include "signal_helpers.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <set>
#include <thread>

namespace ravelk {
namespace {

TEST(EngineInput, LevelDecodingSpectrumFramesAndSubDecoderHandOff)
{
    std::string text;
    std::vector<float> levels;
    int spectra = 0;
    std::vector<float> last_power, last_freqs;
    // The lambdas write to the locals above by reference, so those are declared first and outlive
    // the engine.
    AudioEngine engine(
        48000, [&](char c) { text += c; }, [&](float v) { levels.push_back(v); },
        [&](const std::vector<float> &f, const std::vector<float> &p) {
            ++spectra;
            last_freqs = f;
            last_power = p;
        });
    auto sub = std::make_shared<SubDecodeWorker>(48000, [](int, char) {});
    engine.set_sub_worker(sub);

    test::Signal s;
    s.amplitude = 0.05;
    // frame(31) adds no character, since the text expected below is just RYRY. The trailing mark
    // and silence keep the last character away from the partial block that the later loop leaves
    // unfed.
    s.mark(3).frame(31).text("RYRY").mark(2).silence(0.2);
    const auto &audio = s.samples;
    // Four blocks: 3840 samples, short of the 4096 a spectrum needs.
    for (int b = 0; b < 4; ++b)
        engine.input_block(audio.data() + b * 960, 960);
    EXPECT_EQ(spectra, 0);
    EXPECT_FALSE(engine.tuning_frame());
    EXPECT_EQ(sub->backlog(), 4u); // nothing is being sent: offered
    // The fifth block brings the total to 4800 samples, past 4096, so the spectrum and the tuning
    // frame appear within this call. No scope frame comes until scope_enabled is set.
    engine.input_block(audio.data() + 4 * 960, 960);
    EXPECT_EQ(spectra, 1);
    ASSERT_TRUE(engine.tuning_frame());
    EXPECT_EQ(engine.tuning_frame()->samples.size(), 4800u);
    EXPECT_FALSE(engine.scope_frame());
    // A sine of amplitude 0.05 reads about 0.28.
    EXPECT_NEAR(levels.back(), 0.28, 0.01);
    EXPECT_EQ(last_freqs.size(), 342u);
    // Bins are 48000 / 4096 = 11.72 Hz apart, so index 341, the last of 342, lies at 3996.1 Hz.
    // The 12 Hz allowed for the peak is about one bin.
    EXPECT_NEAR(last_freqs.back(), 3996.1, 0.1);
    const auto peak = std::max_element(last_power.begin(), last_power.end()) - last_power.begin();
    EXPECT_NEAR(last_freqs[static_cast<std::size_t>(peak)], 2125, 12);
    // Not twice within 0.1 s.
    engine.input_block(audio.data() + 5 * 960, 960);
    EXPECT_EQ(spectra, 1);
    // The limit goes by elapsed time, not by samples fed, so the test has to wait for real.
    std::this_thread::sleep_for(std::chrono::milliseconds(110));
    engine.scope_enabled = true;
    engine.input_block(audio.data() + 6 * 960, 960);
    EXPECT_EQ(spectra, 2);
    ASSERT_TRUE(engine.scope_frame());
    EXPECT_EQ(engine.scope_frame()->samples.size(), 4096u);
    EXPECT_EQ(engine.tuning_frame()->samples.size(), 6720u);

    // While a transmission holds the engine the sub decoders get nothing,
    // but decoding and level go on.
    sub->clear();
    // Only seven blocks have been decoded so far, so RYRY comes out whole only if the decoder
    // keeps its state across this switch.
    engine.tx_active = true;
    const std::size_t levels_before = levels.size();
    for (std::size_t pos = 7 * 960; pos + 960 <= audio.size(); pos += 960)
        engine.input_block(audio.data() + pos, 960);
    EXPECT_EQ(sub->backlog(), 0u);
    EXPECT_GT(levels.size(), levels_before);
    EXPECT_EQ(text, "RYRY");
    engine.tx_active = false;

    // Receive gain applies to every block; retuning drops both frames.
    engine.set_rx_gain(2.0);
    engine.input_block(audio.data(), 960);
    // Doubling the gain doubles the earlier reading of 0.28, so the level is measured after the
    // gain.
    EXPECT_NEAR(levels.back(), 0.56, 0.02);
    engine.configure_decoder(45.45, 1275, 1445, false);
    EXPECT_FALSE(engine.tuning_frame());
    EXPECT_FALSE(engine.scope_frame());
}

TEST(EngineInput, FullScaleSineOnABinReadsAboutZeroDecibels)
{
    std::vector<float> power;
    AudioEngine engine(48000, {}, {}, [&](const std::vector<float> &, const std::vector<float> &p) { power = p; });
    // Bin 181 is 2121.09 Hz. The sine makes exactly 181 turns in 4096 samples, so its peak falls
    // on one bin instead of being shared between two.
    const double f = 181 * 48000.0 / 4096;
    std::vector<float> sine(4800);
    for (std::size_t i = 0; i < sine.size(); ++i)
        sine[i] = static_cast<float>(std::sin(2 * M_PI * f * i / 48000));
    engine.input_block(sine.data(), sine.size());
    ASSERT_EQ(power.size(), 342u);
    EXPECT_NEAR(power[181], 0.0, 0.05);
    EXPECT_LT(power[100], -60.0);
}

// Each of the three setter calls raises the generation by one, from 0 to 3, the squelch-like
// set_decode_sq included. The same samples are fed twice, so an exact AB at the end shows that the
// disabled pass left nothing behind.
TEST(EngineInput, DecodeSwitchStopsFeedingAndBumpsTheGeneration)
{
    std::string text;
    AudioEngine engine(48000, [&](char c) { text += c; });
    test::Signal s;
    s.mark(3).frame(31).text("AB").mark(2);
    engine.set_decode_enabled(false);
    EXPECT_EQ(engine.decode_generation(), 1);
    engine.input_block(s.samples.data(), s.samples.size());
    EXPECT_EQ(text, "");
    engine.set_decode_enabled(true);
    engine.set_decode_sq(4);
    EXPECT_EQ(engine.decode_generation(), 3);
    engine.input_block(s.samples.data(), s.samples.size());
    EXPECT_EQ(text, "AB");
}

TEST(EngineInput, FramesHeldByAReaderStayAsTheyWereWhileReleasedOnesAreFilledAgain)
{
    AudioEngine engine(48000);
    test::Signal s;
    s.amplitude = 0.05;
    s.mark(2).frame(31).text("RYRYRYRY").mark(2);
    std::size_t pos = 0;
    // One spectrum frame: blocks until a frame newer than the last one is out.
    auto next_frame = [&] {
        // Holding the old frame keeps it from being refilled during the loop, so a changed pointer
        // really means a new frame.
        const AudioFramePtr before = engine.tuning_frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(110));
        while (engine.tuning_frame() == before) {
            // Stops the lambda before it reads past the signal; a failed ASSERT here leaves only
            // the lambda, not the test.
            ASSERT_LE(pos + 960, s.samples.size());
            engine.input_block(s.samples.data() + pos, 960);
            pos += 960;
        }
    };
    next_frame();
    const AudioFramePtr held = engine.tuning_frame();
    const AudioFrame copy = *held;
    // Raw pointers record addresses without counting as readers, so they do not keep frames from
    // being reused.
    std::vector<const AudioFrame *> seen{held.get()};
    for (int i = 0; i < 3; ++i) {
        next_frame();
        seen.push_back(engine.tuning_frame().get());
    }
    EXPECT_NE(engine.tuning_frame(), held);
    EXPECT_EQ(held->stamp, copy.stamp) << "a frame a reader holds is never written again";
    EXPECT_EQ(held->samples, copy.samples);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), held.get()), 1);
    // Frames nobody holds come round again instead of new ones.
    std::set<const AudioFrame *> distinct(seen.begin(), seen.end());
    // Four frames were seen, so at most three addresses means that at least one was used twice,
    // and the count above shows it was not the held one.
    EXPECT_LE(distinct.size(), 3u);
    const AudioFrame *latest = engine.tuning_frame().get();
    next_frame();
    EXPECT_NE(engine.tuning_frame().get(), latest);
    EXPECT_TRUE(distinct.count(engine.tuning_frame().get())) << "a released frame is filled again";
    // The refilled frame must have the length of the current history, with nothing left from its
    // former use: all samples fed so far, capped at FFT_BUFFER.
    EXPECT_EQ(engine.tuning_frame()->samples.size(), std::min<std::size_t>(pos, AudioEngine::FFT_BUFFER));
}

} // namespace
} // namespace ravelk
