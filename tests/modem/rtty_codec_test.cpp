#include "modem/rtty_codec.h"

#include "core/error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <set>

namespace ravelk {
namespace {

TEST(ITA2Tables, MapsHoldTheSendableCharacters)
{
    EXPECT_EQ(LTRS_ENCODE.size(), 29u);
    EXPECT_EQ(FIGS_ENCODE.size(), 28u);
    for (char32_t ch : {U' ', U'\r', U'\n'})
        EXPECT_EQ(LTRS_ENCODE.at(ch), FIGS_ENCODE.at(ch));
    for (const auto &[ch, code] : LTRS_ENCODE) {
        EXPECT_NE(code, 0);
        EXPECT_NE(code, FIGS_SHIFT);
        EXPECT_NE(code, LTRS_SHIFT);
    }
    EXPECT_EQ(FIGS_ENCODE.count(U'\''), 1u);
    EXPECT_EQ(FIGS_ENCODE.count(U'"'), 1u);
    EXPECT_TRUE(is_sendable(U'q'));
    EXPECT_FALSE(is_sendable(U'@'));
    EXPECT_FALSE(is_sendable(U'\t'));
}

TEST(ITA2Decoder, ShiftRulesWithoutUnshiftOnSpace)
{
    ITA2Decoder d;
    EXPECT_EQ(d.decode_code(1), 'E');
    EXPECT_EQ(d.decode_code(27), '\0');
    EXPECT_EQ(d.decode_code(1), '3');
    EXPECT_EQ(d.decode_code(4), ' ');
    EXPECT_EQ(d.decode_code(1), '3'); // still figures after a space
    EXPECT_EQ(d.decode_code(8), '\r');
    EXPECT_EQ(d.decode_code(2), '\n');
    EXPECT_EQ(d.decode_code(1), '3');
    EXPECT_EQ(d.decode_code(11), '\0'); // empty figures entry
    EXPECT_EQ(d.decode_code(0), '\0');
    EXPECT_EQ(d.decode_code(31 + 32), '\0'); // only five bits count: LTRS
    EXPECT_EQ(d.decode_code(1), 'E');
    EXPECT_EQ(d.decode_code(59), '\0'); // 59 & 31 == 27: FIGS
    EXPECT_TRUE(d.figures);
    d.reset();
    EXPECT_EQ(d.decode_code(1), 'E');
}

struct CodesCase {
    const char *name;
    QString text;
    std::vector<int> codes;
};

class EncodeCodes : public ::testing::TestWithParam<CodesCase> {};

TEST_P(EncodeCodes, GivesTheCodeSequence)
{
    EXPECT_EQ(encode_ita2_codes(GetParam().text), GetParam().codes);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, EncodeCodes,
    ::testing::Values(
        CodesCase{"lower_case", "cq de", {14, 23, 4, 9, 1}},
        CodesCase{"five_nn", "5NN", {27, 16, 31, 12, 12}},
        CodesCase{"report_after_space", "599 001", {27, 16, 24, 24, 4, 27, 22, 22, 23}},
        CodesCase{"unknown_goes_as_space", "a@b", {3, 4, 25}},
        CodesCase{"tab_is_space", "a\tb", {3, 4, 25}},
        CodesCase{"letter_after_space_in_figures", "5 N", {27, 16, 4, 31, 12}},
        CodesCase{"figures_after_cr_lf", "1\r\n2", {27, 23, 8, 2, 27, 19}},
        CodesCase{"figures_after_unknown", "1@2", {27, 23, 4, 27, 19}},
        CodesCase{"cr_lf_never_shift", "A\r\nB", {3, 8, 2, 25}},
        CodesCase{"empty", "", {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ShiftEncoder, NewlineRulePerCaller)
{
    ShiftEncoder plain(ShiftEncoder::Newline::Plain);
    EXPECT_EQ(plain.encode(U'\n'), (std::vector<int>{2}));
    ShiftEncoder keyed(ShiftEncoder::Newline::CrLf);
    EXPECT_EQ(keyed.encode(U'1'), (std::vector<int>{27, 23}));
    EXPECT_EQ(keyed.encode(U'\n'), (std::vector<int>{8, 2}));
    EXPECT_TRUE(keyed.figures); // a line end does not change the shift
    EXPECT_EQ(keyed.encode(U'2'), (std::vector<int>{27, 19}));
    EXPECT_EQ(keyed.encode(U'3'), (std::vector<int>{1}));
    EXPECT_EQ(keyed.encode(U'\r'), (std::vector<int>{8}));
    EXPECT_EQ(keyed.encode(U' '), (std::vector<int>{4}));
    EXPECT_EQ(keyed.encode(U'x'), (std::vector<int>{31, 29}));
    EXPECT_EQ(keyed.encode(U'é'), (std::vector<int>{4}));
    keyed.figures = true;
    keyed.letters();
    EXPECT_EQ(keyed.encode(U'4'), (std::vector<int>{27, 10}));
}

TEST(EncodeTextAudio, EmptyTextHasLeadInLtrsCrLfAndTail)
{
    // 3 + 3 frames of 7.5 + 2 = 27.5 bit times.
    EXPECT_EQ(encode_text_audio("").size(), 29043u);
    const double exact = 27.5 * 48000 / 45.45;
    EXPECT_NEAR(static_cast<double>(encode_text_audio("").size()), exact, 0.5);
    const auto long_msg = encode_text_audio("THE QUICK BROWN FOX 0123456789");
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
