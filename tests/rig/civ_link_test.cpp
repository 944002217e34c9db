// CI-V framing: reply picking, packed BCD and meter digits.
#include "civ_sim.h"
#include "rig/civ.h"
#include "rig/radio.h"

#include <gtest/gtest.h>

namespace ravelk {
namespace {

using civ::Bytes;

// Joins the parts in the order given, so a case can put an echo, a stray FE or noise ahead of the
// reply.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct PickCase {
    const char *name;
    Bytes stream;
    // The command the picker waits for; with nullopt any command counts, so the 04 frame below
    // comes back only without a filter.
    std::optional<std::uint8_t> command;
    Bytes expected;  // empty: nothing counts
};

TEST(CivReplyPicking, PicksTheReplyOutOfTheLine)
{
    // A reply carries E0 before the radio's 94, while the echo has the two the other way round.
    // That order alone tells an echo of 03 from an answer to it.
    const Bytes reply {0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00, 0x00, 0x08, 0x14, 0x00, 0xFD};
    const Bytes echo {0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD};
    const Bytes other_addr {0xFE, 0xFE, 0xE0, 0x88, 0x03, 0x00, 0x00, 0x08, 0x14, 0x00, 0xFD};
    const Bytes other_cmd {0xFE, 0xFE, 0xE0, 0x94, 0x04, 0x01, 0x01, 0xFD};
    const Bytes ng {0xFE, 0xFE, 0xE0, 0x94, 0xFA, 0xFD};
    const Bytes ok {0xFE, 0xFE, 0xE0, 0x94, 0xFB, 0xFD};
    // The noise holds a lone FD, then FE FE at 150 with an FD at 200, so a whole but foreign frame
    // has to be dropped before the real one.
    Bytes noise(300, 0x55);
    noise[17] = 0xFD;
    noise[150] = 0xFE;
    noise[151] = 0xFE;
    noise[200] = 0xFD;
    const Bytes missing_fd(reply.begin(), reply.end() - 1);
    // Preamble, two addresses and FD, but no command byte.
    Bytes short_frame {0xFE, 0xFE, 0xE0, 0x94, 0xFD};
    const std::vector<PickCase> cases = {
        {"plain", reply, 0x03, reply},
        {"echo first", cat({echo, reply}), 0x03, reply},
        {"triple preamble", cat({{0xFE}, reply}), 0x03, reply},
        {"other address", other_addr, 0x03, {}},
        {"other address then reply", cat({other_addr, reply}), 0x03, reply},
        {"other command", other_cmd, 0x03, {}},
        {"other command, no filter", other_cmd, std::nullopt, other_cmd},
        {"NG with filter", ng, 0x03, ng},
        {"OK without filter", cat({echo, ok}), std::nullopt, ok},
        {"missing FD", missing_fd, 0x03, {}},
        {"too short", short_frame, std::nullopt, {}},
        {"noise before reply", cat({noise, reply}), 0x03, reply},
        {"garbage inside frame", Bytes {0xFE, 0xFE, 0xE0, 0x94, 0x03, 0xFE, 0xFD}, 0x05, {}},
    };
    // Each case gets a new picker and stops at its first frame. When none comes, got stays empty
    // and equals an empty expectation.
    for (const auto &c : cases) {
        civ::ReplyPicker picker(0x94, c.command);
        Bytes got;
        for (auto b : c.stream)
            if (auto f = picker.push(b)) {
                got = *f;
                break;
            }
        EXPECT_EQ(test::hex(got), test::hex(c.expected)) << c.name;
    }
}

TEST(CivReplyPicking, BufferStaysBounded)
{
    civ::ReplyPicker picker(0x94, 0x03);
    // FD comes at 0, 700, 1400 and so on. The 699 bytes between hold no preamble and exceed the
    // limit, so old bytes must be dropped.
    for (int i = 0; i < 5000; ++i) {
        picker.push(static_cast<std::uint8_t>(i % 700 == 0 ? 0xFD : 0x42));
        ASSERT_LE(picker.buffered(), 257u);
    }
    const Bytes reply {0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00, 0x00, 0x08, 0x14, 0x00, 0xFD};
    std::optional<Bytes> got;
    // Each push overwrites got, so the frame must come out on the final FD itself.
    for (auto b : reply)
        got = picker.push(b);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, reply);
}

TEST(CivBcd, FrequencyEncodings)
{
    struct Case {
        std::int64_t hz;
        int digits;
        Bytes bytes;
    };
    // Digit pairs go lowest first: 14080000 padded to ten digits is 0014080000, sent as 00 00 08
    // 14 00.
    const std::vector<Case> cases = {
        {14080000, 10, {0x00, 0x00, 0x08, 0x14, 0x00}},
        {7040000, 8, {0x00, 0x00, 0x04, 0x07}},
        {100000, 10, {0x00, 0x00, 0x10, 0x00, 0x00}},
        {10368123456, 12, {0x56, 0x34, 0x12, 0x68, 0x03, 0x01}},
        {9999999999, 10, {0x99, 0x99, 0x99, 0x99, 0x99}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(civ::encode_bcd_frequency(c.hz, c.digits), c.bytes) << c.hz;
        EXPECT_EQ(civ::decode_bcd_frequency(c.bytes), c.hz) << c.hz;
    }
    // A nibble above 9, low in 0A and high in A0, throws.
    EXPECT_THROW(civ::decode_bcd_frequency({0x00, 0x0A}), std::invalid_argument);
    EXPECT_THROW(civ::decode_bcd_frequency({0xA0}), std::invalid_argument);
}

TEST(CivBcd, MeterDigits)
{
    // Meters go highest pair first, unlike frequencies: 02 55 is 255. Above that, or with a nibble
    // over 9, there is no value.
    EXPECT_EQ(civ::decode_meter(0x02, 0x55), 255);
    EXPECT_EQ(civ::decode_meter(0x00, 0x00), 0);
    EXPECT_EQ(civ::decode_meter(0x01, 0x20), 120);
    EXPECT_EQ(civ::decode_meter(0x02, 0x56), std::nullopt);
    EXPECT_EQ(civ::decode_meter(0x00, 0x1A), std::nullopt);
    EXPECT_EQ(civ::decode_meter(0xA0, 0x00), std::nullopt);
}

TEST(CivFrame, WrapsThePayload)
{
    CIVController c(0x1A4);  // only the low 8 bits count
    EXPECT_EQ(c.address, 0xA4);
    EXPECT_EQ(c._frame({0x03}), (Bytes {0xFE, 0xFE, 0xA4, 0xE0, 0x03, 0xFD}));
}

}  // namespace
}  // namespace ravelk
