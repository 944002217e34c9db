// Icom operations against the simulator: results and the exact frames sent.
#include "civ_fixture.h"
#include "core/error.h"
#include "rig/radio_support.h"
#include "support/timing.h"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace ravelk {
namespace {

using test::Bytes;
using test::CivFixture;
using V = std::vector<std::string>;

class CivOps : public CivFixture {};

TEST_F(CivOps, FrequencyWrites)
{
    connect();
    EXPECT_TRUE(radio->set_frequency(14080000));
    // The strings are payloads only, without preamble, addresses and FD. The transmit state is
    // asked before the write, which carries 14080000 as ten digits, lowest pair first.
    EXPECT_EQ(sent(), (V {"1C 00", "05 00 00 08 14 00"}));
    EXPECT_EQ(sim->state().frequency, 14080000);
    sim->clear_requests();
    // The lowest frequency accepted here; one hertz less is refused below.
    EXPECT_TRUE(radio->set_frequency(100000));
    // From 10 GHz on, ten digits no longer suffice and the write takes six bytes: 10368000000 goes
    // out as 00 00 00 68 03 01.
    EXPECT_TRUE(radio->set_frequency(10368000000LL));
    EXPECT_EQ(sent().back(), "05 00 00 00 68 03 01");
    sim->clear_requests();
    // Range is checked before anything is sent, so not even the transmit state is asked.
    EXPECT_FALSE(radio->set_frequency(99999));
    EXPECT_FALSE(radio->set_frequency(15000000000LL));
    EXPECT_TRUE(sent().empty());
    // Transmitting, or a transmit state that cannot be read, refuses.
    auto st = sim->state();
    st.tx = true;
    sim->set_state(st);
    EXPECT_FALSE(radio->set_frequency(7040000));
    // A silenced request is still logged by the simulator, which is why the second 1C 00 shows up
    // below although it got no answer.
    sim->silence({0x1C, 0x00});
    EXPECT_FALSE(radio->set_frequency(7040000));
    EXPECT_EQ(sent(), (V {"1C 00", "1C 00"}));
}

TEST_F(CivOps, LegacyFrequencyModels)
{
    sim = std::make_unique<test::CivSimulator>(0x04, 9600);
    // Four bytes carry eight digits, so 7040000 travels as 00 00 04 07 in both directions.
    sim->set_frequency_bytes(4);
    auto st = sim->state();
    st.frequency = 7040000;
    sim->set_state(st);
    radio = std::make_unique<CIVController>(0x04, QStringLiteral("IC-735"));
    ASSERT_TRUE(radio->connect(QString::fromStdString(sim->path()), QStringLiteral("9600")).connected);
    EXPECT_EQ(radio->read_frequency(), 7040000);
    sim->clear_requests();
    // This model's transmit state comes from the flag and not from 1C 00, so it must be known to
    // be false before a write.
    radio->external_transmitting = false;
    EXPECT_TRUE(radio->set_frequency(7040000));
    EXPECT_EQ(sent(), (V {"05 00 00 04 07"}));  // no 1C 00: the external line tells
    sim->clear_requests();
    // Nine digits do not fit into four bytes, so the write is refused without an exchange.
    EXPECT_FALSE(radio->set_frequency(100000000));
    EXPECT_TRUE(sent().empty());
    // Other models refuse a four-byte reply.
    CIVController other(0x04, QStringLiteral("IC-7300"));
    ASSERT_FALSE(other.connect(QString::fromStdString(sim->path()), QStringLiteral("9600"), 2.0).connected);
}

TEST_F(CivOps, FskModeSwitch)
{
    struct Case {
        const char *name;
        std::uint8_t start_mode;
        QString mode;
        bool ng_06;
        bool expected;
        V frames;
    };
    // Mode byte 04 is RTTY and 08 is RTTY-R. A mode that already fits needs only the read, a
    // switch is confirmed by a second 04, and an NG ends the attempt without a read-back.
    const std::vector<Case> cases = {
        {"already RTTY", 0x04, "RTTY", false, true, {"1C 00", "04"}},
        {"switch to RTTY-R", 0x01, "RTTY-R", false, true, {"1C 00", "04", "06 08", "04"}},
        {"NG on the write", 0x01, "RTTY", true, false, {"1C 00", "04", "06 04"}},
    };
    connect();
    for (const auto &c : cases) {
        // Rules outlast a case, so an NG on 06 would otherwise spoil the next row.
        sim->clear_rules();
        auto st = sim->state();
        st.mode = c.start_mode;
        sim->set_state(st);
        // Rules match by prefix: {06} refuses 06 with any mode byte behind it.
        if (c.ng_06)
            sim->ng({0x06});
        sim->clear_requests();
        EXPECT_EQ(radio->set_fsk_mode(c.mode).ok, c.expected) << c.name;
        EXPECT_EQ(sent(), c.frames) << c.name;
    }
}

TEST_F(CivOps, FskModeRefusedForModelWithoutIt)
{
    sim = std::make_unique<test::CivSimulator>(0x26, 19200);
    radio = std::make_unique<CIVController>(0x26, QStringLiteral("IC-781"));
    ASSERT_TRUE(radio->connect(QString::fromStdString(sim->path()), QStringLiteral("19200")).connected);
    // Drops what connecting sent, so the empty list below speaks for the refused call alone.
    sim->clear_requests();
    EXPECT_FALSE(radio->set_fsk_mode(QStringLiteral("RTTY-R")).ok);
    EXPECT_TRUE(sent().empty());
}

TEST_F(CivOps, DataAndOperatingModes)
{
    connect();
    EXPECT_TRUE(radio->set_data_mode(QStringLiteral("USB-D")));
    // The base mode goes first, then DATA on with filter 1. Unlike set_operating_mode, this call
    // does not ask for the transmit state.
    EXPECT_EQ(sent(), (V {"06 01", "1A 06 01 01"}));
    // A name without the -D ending is a caller's error and throws, where a refusal by the radio
    // would return false.
    EXPECT_THROW(radio->set_data_mode(QStringLiteral("USB")), ValueError);
    EXPECT_EQ(radio->read_operating_mode(), QStringLiteral("USB-D"));
    sim->clear_requests();
    EXPECT_TRUE(radio->set_operating_mode(QStringLiteral("LSB")));
    // Leaving a data mode switches DATA off before the base mode is written. Entering one, as
    // below, runs the other way: first 06 01, then DATA on.
    EXPECT_EQ(sent(), (V {"1C 00", "1A 06 00 01", "06 00"}));
    EXPECT_EQ(radio->read_operating_mode(), QStringLiteral("LSB"));
    sim->clear_requests();
    EXPECT_TRUE(radio->set_operating_mode(QStringLiteral("USB-D")));
    EXPECT_EQ(sent(), (V {"1C 00", "06 01", "1A 06 01 01"}));
    EXPECT_FALSE(radio->set_operating_mode(QStringLiteral("AM")));
    sim->clear_requests();
    // Refuses only DATA off. Since that step comes first on the way to USB, the 06 01 that would
    // follow is not sent.
    sim->ng({0x1A, 0x06, 0x00});
    EXPECT_FALSE(radio->set_operating_mode(QStringLiteral("USB")));
    EXPECT_EQ(sent(), (V {"1C 00", "1A 06 00 01"}));  // the first failure stops
}

TEST_F(CivOps, ModelQuirksOfTheDataCommand)
{
    // IC-7200: 1A 04; IC-7760: filter byte 00 when DATA goes off.
    struct Case {
        QString model;
        std::uint8_t address, data_sub;
        // data_frames belong to set_data_mode("LSB-D"), usb_frames to the
        // set_operating_mode("USB") that follows it.
        V data_frames, usb_frames;
    };
    const std::vector<Case> cases = {
        {"IC-7200", 0x76, 0x04, {"06 00", "1A 04 01 01"}, {"1C 00", "1A 04 00 01", "06 01"}},
        {"IC-7760", 0xB2, 0x06, {"06 00", "1A 06 01 01"}, {"1C 00", "1A 06 00 00", "06 01"}},
    };
    for (const auto &c : cases) {
        sim = std::make_unique<test::CivSimulator>(c.address, 19200);
        // The simulator answers the DATA command only under this sub-command, so a controller
        // using another one gets an NG and the call fails.
        sim->set_data_command(c.data_sub);
        radio = std::make_unique<CIVController>(c.address, c.model);
        ASSERT_TRUE(radio->connect(QString::fromStdString(sim->path()), QStringLiteral("19200")).connected);
        sim->clear_requests();
        EXPECT_TRUE(radio->set_data_mode(QStringLiteral("LSB-D"))) << c.model.toStdString();
        EXPECT_EQ(sent(), c.data_frames) << c.model.toStdString();
        sim->clear_requests();
        EXPECT_TRUE(radio->set_operating_mode(QStringLiteral("USB"))) << c.model.toStdString();
        EXPECT_EQ(sent(), c.usb_frames) << c.model.toStdString();
        // The controller goes first so that it lets go of the port while the simulator's terminal
        // still exists.
        radio.reset();
        sim.reset();
    }
}

TEST_F(CivOps, LinkedModeKeepsTheFilter)
{
    connect();
    auto st = sim->state();
    st.mode = 0x00;
    st.filter = 2;
    st.data = 0;
    sim->set_state(st);
    EXPECT_TRUE(radio->set_linked_mode(QStringLiteral("USB-D")));
    // Mode and DATA are read, written together in one 26 00 and read again to confirm. The write
    // leaves out the filter byte, so the simulator keeps filter 2.
    EXPECT_EQ(sent(), (V {"1C 00", "04", "1A 06", "26 00 01 01", "04", "1A 06"}));
    EXPECT_EQ(sim->state().filter, 2);
    sim->clear_requests();
    // The first reads already show mode 01 with DATA on, so neither a write nor a read-back
    // follows.
    EXPECT_TRUE(radio->set_linked_mode(QStringLiteral("USB-D")));  // already there
    EXPECT_EQ(sent(), (V {"1C 00", "04", "1A 06"}));
}

TEST_F(CivOps, LinkedModeFallsBackWhenCommand26IsRefused)
{
    connect();
    // The simulator now answers 26 with NG, as a radio without that command would.
    sim->set_support_26(false);
    auto st = sim->state();
    st.mode = 0x00;
    st.filter = 3;
    sim->set_state(st);
    EXPECT_TRUE(radio->set_linked_mode(QStringLiteral("USB-D")));
    // After the NG on 26 the change takes two writes. 06 01 sets the mode, a fresh 04 tells the
    // filter in use, and 1A 06 01 03 switches DATA on with that same filter 3, since this command
    // has to name one. The last two reads confirm the result.
    EXPECT_EQ(sent(), (V {"1C 00", "04", "1A 06", "26 00 01 01", "06 01", "04", "1A 06 01 03", "04", "1A 06"}));
    EXPECT_EQ(sim->state().data_filter, 3);
}

TEST_F(CivOps, SetOperatingModeDataSelectsFil1)
{
    connect();
    auto st = sim->state();
    // Starts away from filter 1, so the check below shows that the write itself selects it. Linked
    // mode, by contrast, carries the current filter over.
    st.data_filter = 3;
    sim->set_state(st);
    EXPECT_TRUE(radio->set_operating_mode(QStringLiteral("LSB-D")));
    EXPECT_EQ(sim->state().data_filter, 1);
}

TEST_F(CivOps, FiltersReadAndSet)
{
    connect();
    auto st = sim->state();
    // With these values the simulator answers 26 00 with 01 01 02: mode, DATA, filter.
    st.mode = 0x01;
    st.data = 1;
    st.filter = 2;
    sim->set_state(st);
    const auto rec = radio->read_filter();
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->kind, QStringLiteral("ICOM"));
    EXPECT_EQ(rec->value, 2);
    // The record keeps the mode and DATA bytes it was read under, so set_filter can tell whether
    // the radio has moved on since.
    EXPECT_EQ((std::get<std::pair<int, int>>(rec->mode)), (std::pair<int, int>(1, 1)));
    // Options count from zero, so FIL3 sits at index 2.
    ASSERT_EQ(rec->options.size(), 3u);
    EXPECT_EQ(rec->options[2].second, QStringLiteral("FIL3"));
    sim->clear_requests();
    EXPECT_TRUE(radio->set_filter(3, rec));
    // The second request re-reads the state to compare it with the record. The write repeats mode
    // 01 and DATA 01 and changes only the filter, and the last read confirms it.
    EXPECT_EQ(sent(), (V {"1C 00", "26 00", "26 00 01 01 03", "26 00"}));
    // The radio changed mode since the record was read: nothing is written.
    st = sim->state();
    st.mode = 0x00;
    sim->set_state(st);
    sim->clear_requests();
    EXPECT_FALSE(radio->set_filter(1, rec));
    // The re-read shows mode 00 against the record's 01, so the call ends there. A filter chosen
    // for one mode must not land on another.
    EXPECT_EQ(sent(), (V {"1C 00", "26 00"}));
    // Only 1 to 3 exist, and without a record there is no mode to compare with, so both calls are
    // refused.
    EXPECT_FALSE(radio->set_filter(4, rec));
    EXPECT_FALSE(radio->set_filter(1, std::nullopt));
}

TEST_F(CivOps, FilterQuirks)
{
    // IC-7600: no filter control, no exchange.
    sim = std::make_unique<test::CivSimulator>(0x7A, 19200);
    radio = std::make_unique<CIVController>(0x7A, QStringLiteral("IC-7600"));
    ASSERT_TRUE(radio->connect(QString::fromStdString(sim->path()), QStringLiteral("19200")).connected);
    sim->clear_requests();
    EXPECT_FALSE(radio->read_filter());
    EXPECT_TRUE(sent().empty());
    // IC-7760: 04 and 1A 06; DATA 2 counts as on, the DATA filter wins.
    sim = std::make_unique<test::CivSimulator>(0xB2, 19200);
    auto st = sim->state();
    st.mode = 0x01;
    // Both filters are set, and differently, so the value read shows which one was used: 3 from
    // the DATA filter, not 1.
    st.filter = 1;
    st.data = 2;
    st.data_filter = 3;
    sim->set_state(st);
    radio = std::make_unique<CIVController>(0xB2, QStringLiteral("IC-7760"));
    ASSERT_TRUE(radio->connect(QString::fromStdString(sim->path()), QStringLiteral("19200")).connected);
    sim->clear_requests();
    const auto rec = radio->read_filter();
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->value, 3);
    EXPECT_EQ(sent(), (V {"04", "1A 06"}));
    sim->clear_requests();
    EXPECT_TRUE(radio->set_filter(2, rec));
    // The write repeats DATA level 02 as it was read, so that changing the filter does not also
    // move the radio to DATA 1.
    EXPECT_EQ(sent(), (V {"1C 00", "04", "1A 06", "1A 06 02 02", "04", "1A 06"}));
}

TEST_F(CivOps, FeaturesTunerAndTransmitState)
{
    connect();
    EXPECT_EQ(radio->read_feature(QStringLiteral("NB")), false);
    EXPECT_TRUE(radio->set_feature(QStringLiteral("NR"), true));
    EXPECT_EQ(radio->read_feature(QStringLiteral("NR")), true);
    // Reading a feature needs no transmit check; setting one asks 1C 00 first and reads the switch
    // back afterwards. NB is 22 and NR is 40.
    EXPECT_EQ(sent(), (V {"16 22", "1C 00", "16 40 01", "16 40"}));
    sim->clear_requests();
    // A name without a sub-command ends before any exchange, for reads and writes alike.
    EXPECT_EQ(radio->read_feature(QStringLiteral("XX")), std::nullopt);
    EXPECT_FALSE(radio->set_feature(QStringLiteral("XX"), true));
    EXPECT_TRUE(sent().empty());
    // The bare {16} silences reads and writes of every feature.
    sim->silence({0x16});
    EXPECT_EQ(radio->read_feature(QStringLiteral("AN")), std::nullopt);  // unknown, never "off"
    sim->clear_rules();
    sim->clear_requests();
    EXPECT_EQ(radio->read_tuner(), 0);
    // The start writes 02, which the simulator stores as its tuner state. The second start reads
    // that 02 back and refuses.
    EXPECT_TRUE(radio->start_tuner());
    EXPECT_FALSE(radio->start_tuner());  // already tuning
    radio->stop_tuner();
    // stop_tuner returns nothing to check, so the pause gives the simulator's thread time to log
    // 1C 01 00.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The second start shows as 1C 00 and 1C 01 without a write.
    EXPECT_EQ(sent(), (V {"1C 01", "1C 00", "1C 01", "1C 01 02", "1C 00", "1C 01", "1C 01 00"}));
    EXPECT_EQ(radio->read_transmitting(), false);
    EXPECT_TRUE(radio->set_ptt(true));
    EXPECT_EQ(radio->read_transmitting(), true);
    EXPECT_TRUE(radio->set_ptt(false));
}

TEST_F(CivOps, Meters)
{
    connect();
    auto st = sim->state();
    // Raw readings: 11 is power, 12 SWR, 13 ALC. ALC comes back as it is, while 64 turns into an
    // SWR of 1.75 and 213 into a power of 100.
    st.meters = {{0x11, 213}, {0x12, 64}, {0x13, 130}};
    sim->set_state(st);
    EXPECT_EQ(radio->read_alc(), 130);
    EXPECT_DOUBLE_EQ(*radio->read_swr(), 1.75);
    EXPECT_DOUBLE_EQ(*radio->read_power(), 100.0);
    EXPECT_EQ(sent(), (V {"15 13", "15 12", "15 11"}));
    // The digits spell 256, one above the meter's range, so the reading counts as unknown and is
    // not clipped to 255.
    sim->reply_with({0x15, 0x13}, {0x15, 0x13, 0x02, 0x56});
    EXPECT_EQ(radio->read_alc(), std::nullopt);
    // A model without a meter row makes no exchange.
    sim = std::make_unique<test::CivSimulator>(0x80, 19200);
    radio = std::make_unique<CIVController>(0x80, QStringLiteral("IC-9100"));
    ASSERT_TRUE(radio->connect(QString::fromStdString(sim->path()), QStringLiteral("19200")).connected);
    sim->clear_requests();
    EXPECT_EQ(radio->read_swr(), std::nullopt);
    EXPECT_EQ(radio->read_power(), std::nullopt);
    EXPECT_TRUE(sent().empty());
}

TEST_F(CivOps, Ic9700PowerNeedsTheFrequency)
{
    sim = std::make_unique<test::CivSimulator>(0xA2, 19200);
    auto st = sim->state();
    // The same raw 213 stands for 10.0 at 1296.1 MHz and for 100.0 at 144.1 MHz.
    st.frequency = 1296100000;
    st.meters[0x11] = 213;
    sim->set_state(st);
    radio = std::make_unique<CIVController>(0xA2, QStringLiteral("IC-9700"));
    ASSERT_TRUE(radio->connect(QString::fromStdString(sim->path()), QStringLiteral("19200")).connected);
    EXPECT_DOUBLE_EQ(*radio->read_power(), 10.0);
    st.frequency = 144100000;
    sim->set_state(st);
    // Lets the controller learn the new frequency before it scales the meter again; changing the
    // simulator's state alone tells it nothing.
    ASSERT_TRUE(radio->read_frequency());
    EXPECT_DOUBLE_EQ(*radio->read_power(), 100.0);
}

TEST_F(CivOps, UsbModInput)
{
    connect();
    auto st = sim->state();
    st.menus[{0x00, 0x67}] = 0;  // DATA on: ACC
    st.menus[{0x00, 0x66}] = 3;  // DATA off: already USB
    st.data = 1;
    sim->set_state(st);
    EXPECT_TRUE(radio->set_usb_mod_input());
    // Mode and DATA decide which menu applies, here 00 67. It reads 0, so 3 has to be written; the
    // transmit state is asked once more right before that write, and the menu is read back after
    // it.
    EXPECT_EQ(sent(), (V {"1C 00", "04", "1A 06", "1A 05 00 67", "1C 00", "1A 05 00 67 03", "1A 05 00 67"}));
    EXPECT_EQ((sim->state().menus[{0x00, 0x67}]), 3);
    sim->clear_requests();
    // A fresh copy is needed: the old one still holds 0 for menu 00 67 and would undo the write
    // when set back.
    st = sim->state();
    st.data = 0;
    sim->set_state(st);
    EXPECT_TRUE(radio->set_usb_mod_input());
    // With DATA off the menu is 00 66, which already reads 3, so the call succeeds without a write
    // and without the second transmit check.
    EXPECT_EQ(sent(), (V {"1C 00", "04", "1A 06", "1A 05 00 66"}));
    st.mode = 0x04;  // RTTY
    sim->set_state(st);
    EXPECT_FALSE(radio->set_usb_mod_input());
}

TEST_F(CivOps, ChangesRefusedWhileTransmittingOrUnknown)
{
    connect();
    // Read while receiving, so that set_filter below has a valid record and can only be refused
    // because of the transmit state.
    const auto rec = radio->read_filter();
    // The first pass transmits and answers; the second receives but leaves 1C 00 unanswered. Both
    // must block every change, since an unknown state counts as transmitting.
    for (bool silent : {false, true}) {
        sim->clear_rules();
        auto st = sim->state();
        st.tx = !silent;
        sim->set_state(st);
        if (silent)
            sim->silence({0x1C, 0x00});
        sim->clear_requests();
        EXPECT_FALSE(radio->set_frequency(7000000));
        EXPECT_FALSE(radio->set_feature(QStringLiteral("NB"), true));
        EXPECT_FALSE(radio->set_filter(2, rec));
        EXPECT_FALSE(radio->set_fsk_mode(QStringLiteral("RTTY")).ok);
        EXPECT_FALSE(radio->set_operating_mode(QStringLiteral("LSB")));
        EXPECT_FALSE(radio->set_linked_mode(QStringLiteral("LSB")));
        EXPECT_FALSE(radio->set_usb_mod_input());
        EXPECT_FALSE(radio->start_tuner());
        EXPECT_FALSE(radio->set_rit(100, std::nullopt));
        for (const auto &f : sent())
            EXPECT_EQ(f, "1C 00") << "only transmit-state reads are sent";
    }
}

TEST_F(CivOps, ExternalPttModelsNeverUseCivPtt)
{
    sim = std::make_unique<test::CivSimulator>(0x48, 19200);
    radio = std::make_unique<CIVController>(0x48, QStringLiteral("IC-706"));
    ASSERT_TRUE(radio->connect(QString::fromStdString(sim->path()), QStringLiteral("19200")).connected);
    sim->clear_requests();
    EXPECT_FALSE(radio->set_ptt(true));
    EXPECT_EQ(radio->read_transmitting(), false);
    // For this model the flag is the only source of the transmit state; the simulator's tx plays
    // no part.
    radio->external_transmitting = true;
    EXPECT_EQ(radio->read_transmitting(), true);
    EXPECT_TRUE(sent().empty());
}

TEST_F(CivOps, CancelEndsWaitsButPttOffIsStillSent)
{
    connect();
    // Far longer than the 0.1 s allowed below, so an early return can only come from the cancelled
    // wait.
    sim->set_delay(0.3);
    radio->cancel.set();
    const test::Stopwatch watch;
    // False means that no confirmation was awaited, not that nothing went out: the frame is in the
    // log below.
    EXPECT_FALSE(radio->set_ptt(false));
    EXPECT_LT(watch.seconds(), 0.1);
    // The simulator logs a request before its 0.3 s delay, so this short pause is enough to see
    // the frame, though its answer is still to come.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sent(), (V {"1C 00 00"}));
    EXPECT_EQ(radio->read_frequency(), std::nullopt);
    EXPECT_TRUE(radio->set_rts(true));  // lines are still set
}

TEST_F(CivOps, LineNoiseDoesNotConfuseReplies)
{
    connect();
    // The line now returns every request, starts replies with an extra FE and puts another radio's
    // frequency frame ahead of each. None of these may pass for the answer.
    sim->set_echo(true);
    sim->set_triple_preamble(true);
    sim->set_noise(true);
    EXPECT_EQ(radio->read_frequency(), 14080000);
    EXPECT_EQ(radio->read_operating_mode(), QStringLiteral("USB"));
    EXPECT_TRUE(radio->set_frequency(7074000));
}

TEST_F(CivOps, NgReplyEndsTheWaitAtOnce)
{
    connect();
    sim->ng({0x16});
    const test::Stopwatch watch;
    EXPECT_EQ(radio->read_feature(QStringLiteral("NB")), std::nullopt);
    // The limit lies below the 0.25 s a feature read waits, so only the NG itself can have ended
    // the wait.
    EXPECT_LT(watch.seconds(), 0.2);
}

TEST_F(CivOps, LateReplyCountsOnlyWithinTheTimeout)
{
    connect();
    sim->set_delay(0.15);
    EXPECT_EQ(radio->read_frequency(), 14080000);  // 0.55 s wait
    EXPECT_EQ(radio->read_feature(QStringLiteral("NB")), false);  // 0.25 s wait
    // Later than the 0.25 s of a feature read, so the answer that would say "off" arrives too late
    // to count.
    sim->set_delay(0.4);
    EXPECT_EQ(radio->read_feature(QStringLiteral("NB")), std::nullopt);
}

TEST_F(CivOps, Rit)
{
    connect();
    EXPECT_TRUE(radio->set_rit(-1234, std::nullopt));
    // Offset, RIT switch and XIT switch are read before and after the write. -1234 goes out as 34
    // 12 with the lower pair first, then 01 for the minus sign.
    EXPECT_EQ(sent(), (V {"1C 00", "21 00", "21 01", "21 02", "21 00 34 12 01", "21 00", "21 01", "21 02"}));
    auto rec = radio->read_rit();
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->offset, -1234);
    EXPECT_EQ(rec->on, false);
    EXPECT_EQ(rec->limit, 9999);
    EXPECT_TRUE(rec->offset_write);
    EXPECT_TRUE(rec->on_write);
    // One beyond the limit the record reports.
    EXPECT_FALSE(radio->set_rit(10000, std::nullopt));
    EXPECT_TRUE(radio->set_rit(9999, true));  // both given: the offset only
    EXPECT_EQ(sim->state().rit_on, 0);
    EXPECT_TRUE(radio->set_rit(std::nullopt, true));
    EXPECT_EQ(sim->state().rit_on, 1);
    // XIT on: offsets refused, the switch still allowed.
    auto st = sim->state();
    st.xit_on = 1;
    sim->set_state(st);
    EXPECT_FALSE(radio->set_rit(10, std::nullopt));
    EXPECT_TRUE(radio->set_rit(std::nullopt, false));
    // No answer to 21 01: on unknown, switch writes refused.
    sim->silence({0x21, 0x01});
    rec = radio->read_rit();
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->on, std::nullopt);
    EXPECT_FALSE(rec->on_write);
    EXPECT_FALSE(radio->set_rit(std::nullopt, true));
}

// A controller whose RIT write and read only note that they ran. The write
// starts another thread that wants the controller's lock, so the order of
// the notes tells whether the lock was held from the write to the read-back.
class RitNotingRadio : public CIVController {
public:
    RitNotingRadio() : CIVController(0x94, QStringLiteral("IC-7300")) {}
    ~RitNotingRadio() override
    {
        // Destroying a std::thread that is still joinable ends the program, so this covers a test
        // that never calls notes().
        if (other_.joinable())
            other_.join();
    }
    bool set_rit(std::optional<std::int64_t> offset, std::optional<bool> on) override
    {
        // Assigning to a joinable thread also ends the program, so set_rit may run only once
        // unless notes() has joined in between.
        other_ = std::thread([this] {
            std::lock_guard guard(_lock);
            note("other exchange");
        });
        // Gives the other thread ample time to take the lock. If the caller did not hold it,
        // "other exchange" would be noted ahead of the write.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        note("write " + std::to_string(offset.value_or(0)) + (on ? (*on ? " on" : " off") : ""));
        return write_accepted;
    }
    std::optional<RitRecord> read_rit() override
    {
        note("read");
        // 250 differs from the -120 written, so a state holding it can only come from this read
        // and not from the request.
        return RitRecord{250, true};
    }
    std::vector<std::string> notes()
    {
        // The join comes before notes_lock_ is taken: the other thread needs that lock in note(),
        // and holding it here would block both for good.
        if (other_.joinable())
            other_.join();
        std::lock_guard guard(notes_lock_);
        return notes_;
    }

    bool write_accepted = true;

private:
    void note(const std::string &what)
    {
        std::lock_guard guard(notes_lock_);
        notes_.push_back(what);
    }

    std::thread other_;
    // Guards notes_ alone. It is separate from _lock so that taking a note does not change the
    // order being tested.
    std::mutex notes_lock_;
    std::vector<std::string> notes_;
};

TEST(RitExchange, WriteAndReadBackAreOneExchange)
{
    struct Case {
        const char *what;
        bool write;
        bool accepted;
        bool cancelled;
        V notes;
        bool state;
        bool written;
    };
    // A refused write is still followed by the read, so the caller gets the true state with
    // written false. A plain read reports written as true, and a cancelled exchange runs neither
    // step and returns no state.
    const Case cases[] = {
        {"read only", false, true, false, {"read"}, true, true},
        {"write accepted", true, true, false, {"write -120 on", "read", "other exchange"}, true, true},
        {"write refused", true, false, false, {"write -120 on", "read", "other exchange"}, true, false},
        {"cancelled", true, true, true, {}, false, false},
    };
    for (const Case &c : cases) {
        RitNotingRadio radio;
        radio.write_accepted = c.accepted;
        if (c.cancelled)
            radio.cancel.set();
        const RitExchange done = c.write ? radio.exchange_rit(true, -120, true) : radio.exchange_rit(false);
        // notes() waits for the other thread first, so its note is in the list before the
        // comparison.
        EXPECT_EQ(radio.notes(), c.notes) << c.what;
        EXPECT_EQ(done.state.has_value(), c.state) << c.what;
        if (done.state) {
            EXPECT_EQ(done.state->offset, 250) << c.what;
        }
        EXPECT_EQ(done.written, c.written) << c.what;
    }
}

// A radio this controller keyed is unkeyed before the port closes, whoever
// lets go of the controller; one the operator keyed is left alone.
TEST_F(CivOps, LettingGoOfAKeyedRadioUnkeysIt)
{
    connect();
    ASSERT_TRUE(radio->set_ptt(true));
    ASSERT_TRUE(sim->state().tx);
    // From here on, only what disconnect sends is logged.
    sim->clear_requests();
    radio->disconnect();
    EXPECT_FALSE(sim->state().tx);
    EXPECT_EQ(sent(), (V {"1C 00 00"}));

    radio = std::make_unique<CIVController>(0x94, QStringLiteral("IC-7300"));
    ASSERT_TRUE(radio->connect(QString::fromStdString(sim->path()), QStringLiteral("19200"), 8.0).connected);
    ASSERT_TRUE(radio->set_ptt(true));
    ASSERT_TRUE(sim->state().tx);
    // The same duty without disconnect: here the destructor has to unkey.
    radio.reset();
    EXPECT_FALSE(sim->state().tx);

    // Unkeyed by us already, or keyed by the operator: nothing is sent.
    radio = std::make_unique<CIVController>(0x94, QStringLiteral("IC-7300"));
    ASSERT_TRUE(radio->connect(QString::fromStdString(sim->path()), QStringLiteral("19200"), 8.0).connected);
    ASSERT_TRUE(radio->set_ptt(true));
    // Ends the controller's own keying, so it has nothing left to undo at disconnect.
    ASSERT_TRUE(radio->set_ptt(false));
    auto st = sim->state();
    // Set in the simulator directly, behind the controller's back, as an operator's key would be.
    st.tx = true;
    sim->set_state(st);
    sim->clear_requests();
    radio->disconnect();
    EXPECT_EQ(sent(), (V {}));
    EXPECT_TRUE(sim->state().tx);
}

}  // namespace
}  // namespace ravelk
