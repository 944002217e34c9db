/*
 * Checks the text encoder and the tone generator beneath it by sample counts and waveform shape,
 * without any audio device. Expected lengths are worked out in bit times and converted at 48000 /
 * 45.45 samples per bit. The synth tests append to one buffer through repeated calls, because both
 * the fractional bit length and the buffer's growth build up from call to call.
 */
#include "modem/rtty_codec.h"

#include "core/error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <set>

namespace ravelk {
namespace {

TEST(EncodeTextAudio, EmptyTextHasLeadInLtrsCrLfAndTail)
{
    // 3 + 3 frames of 7.5 + 2 = 27.5 bit times.
    EXPECT_EQ(encode_text_audio("").size(), 29043u);
    const double exact = 27.5 * 48000 / 45.45;
    EXPECT_NEAR(static_cast<double>(encode_text_audio("").size()), exact, 0.5);
    const auto long_msg = encode_text_audio("THE QUICK BROWN FOX 0123456789");
    // Codes are counted instead of characters because the digits need a FIGS code of their own.
    // The added 1 is the opening LTRS.
    const double bits = 3 + 2 + 7.5 * (1 + encode_ita2_codes("THE QUICK BROWN FOX 0123456789\r\n").size());
    EXPECT_NEAR(static_cast<double>(long_msg.size()), bits * 48000 / 45.45, 0.5);
}

TEST(EncodeTextAudio, PhaseContinuousAndStartsAtZero)
{
    const auto audio = encode_text_audio("RYRY 123", 48000, 45.45, 2125, 2295, false, 1.0);
    ASSERT_GT(audio.size(), 1000u);
    EXPECT_EQ(audio[0], 0.0f);
    // Largest step between neighbours stays within a sine's slope at 2295 Hz.
    const double max_step = 2 * std::numbers::pi * 2295 / 48000 * 1.0001;
    for (std::size_t i = 1; i < audio.size(); ++i)
        ASSERT_LE(std::abs(audio[i] - audio[i - 1]), max_step) << "jump at " << i;
}

TEST(EncodeTextAudio, InvertSwapsTonesEverywhere)
{
    // Swapping the two frequencies and inverting cancel out, so the samples must be identical, not
    // merely close.
    const auto normal = encode_text_audio("E", 48000, 45.45, 2125, 2295, false, 1.0);
    const auto inverted = encode_text_audio("E", 48000, 45.45, 2295, 2125, true, 1.0);
    ASSERT_EQ(normal.size(), inverted.size());
    for (std::size_t i = 0; i < normal.size(); ++i)
        ASSERT_EQ(normal[i], inverted[i]);
    // The lead-in of an inverted message is the space frequency: count zero
    // crossings over the first bit.
    const auto inv = encode_text_audio("", 48000, 45.45, 2125, 2295, true, 1.0);
    int crossings = 0;
    for (int i = 1; i < 1056; ++i)
        crossings += (inv[i - 1] < 0) != (inv[i] < 0);
    // About 101 crossings are expected at 2295 Hz and 93.5 at 2125 Hz, so a tolerance of 2
    // separates the tones.
    EXPECT_NEAR(crossings, 2 * 2295 * 1056 / 48000.0, 2);
}

TEST(ToneSynth, BitLengthsCarryTheFraction)
{
    ToneSynth synth(48000, 45.45, 2125, 2295, false);
    std::vector<float> out;
    std::size_t last = 0;
    for (int i = 0; i < 100; ++i) {
        synth.tone(i % 2 == 0, 1.0, 1.0, out);
        const std::size_t n = out.size() - last;
        EXPECT_TRUE(n == 1056 || n == 1057) << n;
        last = out.size();
    }
    // A bit is 1056.106 samples. Dropping the fraction each time would give 105600 after 100 bits,
    // about ten short of 105610.6.
    EXPECT_NEAR(static_cast<double>(out.size()), 100 * 48000 / 45.45, 0.5);
}

// A long message must not copy its samples once per tone: the buffer grows
// geometrically, so a thousand tones cost a handful of allocations.
TEST(ToneSynth, BufferGrowsGeometrically)
{
    ToneSynth synth(48000, 45.45, 2125, 2295, false);
    std::vector<float> out;
    std::set<std::size_t> capacities;
    for (int i = 0; i < 1000; ++i) {
        synth.tone(i % 2 == 0, 1.0, 1.0, out);
        capacities.insert(out.capacity());
    }
    EXPECT_LE(capacities.size(), 20u);
}

TEST(EncodeTextAudio, WholeMessageInOneAllocation)
{
    const auto audio = encode_text_audio(QString(400, QChar('R')));
    EXPECT_GE(audio.capacity(), audio.size());
    // The slack is one sample per tone: 403 frames (LTRS, 400 letters, CR, LF) of 7 tones each,
    // plus 3.
    EXPECT_LE(audio.capacity(), audio.size() + 7 * 403 + 3);
}

TEST(EncodeTextAudio, RefusesABaudRateThatIsNotPositiveAndFinite)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double baud : {0.0, -45.45, nan, inf, -inf}) {
        try {
            (void)encode_text_audio("RY", 48000, baud);
            ADD_FAILURE() << "accepted baud " << baud;
        } catch (const Error &e) {
            EXPECT_EQ(e.text(), QStringLiteral("ボーレートは正の数で指定してください。"));
        }
    }
    EXPECT_THROW((void)encode_text_audio("RY", 0.0, 45.45), Error);
}

} // namespace
} // namespace ravelk
