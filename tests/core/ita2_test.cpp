/*
 * Pins the ITA2 tables, the decoder and the shift-inserting encoder to exact five-bit codes.
 * Decoder and encoder both carry a figures flag from one call to the next, so the expectations
 * inside such a test form one running sequence and cannot be reordered. The parameterised table
 * sends whole strings through encode_ita2_codes, while the last test feeds a ShiftEncoder one
 * character at a time.
 */
#include "core/ita2.h"

#include <gtest/gtest.h>

namespace ravelk {
namespace {

TEST(ITA2Tables, MapsHoldTheSendableCharacters)
{
    EXPECT_EQ(LTRS_ENCODE.size(), 29u);
    EXPECT_EQ(FIGS_ENCODE.size(), 28u);
    // Space, CR and LF share one code in both tables, which is why the encoder can send them
    // without a shift code.
    for (char32_t ch : {U' ', U'\r', U'\n'})
        EXPECT_EQ(LTRS_ENCODE.at(ch), FIGS_ENCODE.at(ch));
    for (const auto &[ch, code] : LTRS_ENCODE) {
        // The decoder turns 0, 27 and 31 into '\0', so a character mapped to one of them could not
        // be printed on the receiving side.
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

// In "599 001" the space (4) is followed by a second 27 although the encoder is still in figures.
// A receiver that falls back to letters on a space then still prints 22 22 23 as 001.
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
    // The flag still says figures, yet 27 goes out again because a line end came before; the 3
    // right after it needs no shift.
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

} // namespace
} // namespace ravelk
