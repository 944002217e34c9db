// The Hamlib back end driving a TS-590SG through Hamlib's real Kenwood serial
// back end, against the CAT simulator on a pseudo-terminal.
#include "core/i18n.h"
#include "kenwood_sim.h"
#include "rig/hamlib_radio.h"
#include "support/timing.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <gtest/gtest.h>
#include <thread>

namespace ravelk {
namespace {

using test::KenwoodSimulator;
using test::KenwoodState;
using Commands = std::vector<std::string>;

QString filled(const char *key, std::initializer_list<std::pair<const char *, QString>> fields)
{
    QString t = ravelk::tr(key);
    for (const auto &[k, v] : fields)
        t.replace(QStringLiteral("{") + QLatin1String(k) + QStringLiteral("}"), v);
    return t;
}

// A TS-590SG connected through its own model row: the pseudo-terminal is
// the COM port.
class KenwoodCat : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto st = radio.connect(port(), QStringLiteral("115200"));
        ASSERT_TRUE(st.connected) << st.message.toStdString();
        sim.clear_requests();
    }
    void TearDown() override { radio.disconnect(); }

    QString port() const { return QString::fromStdString(sim.path()); }

    // The radio changes on its own (a knob turned): Hamlib answers reads
    // from its caches for up to a second, so wait until it asks the radio.
    void change_radio(const std::function<void(KenwoodState &)> &change, bool wait = true)
    {
        auto s = sim.state();
        change(s);
        sim.set_state(s);
        if (wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        sim.clear_requests();
    }

    KenwoodSimulator sim;
    HamlibController radio {QStringLiteral("TS-590SG")};
};

TEST_F(KenwoodCat, ConnectReadsTheRadio)
{
    radio.disconnect();
    // The radio listens on VFO B.
    change_radio(
        [](KenwoodState &s) {
            s.rx_vfo = s.tx_vfo = 1;
            s.vfo_b = 21080000;
        },
        false);
    const auto st = radio.connect(port(), QStringLiteral("115200"));
    ASSERT_TRUE(st.connected) << st.message.toStdString();
    EXPECT_EQ(st.message, QStringLiteral("Hamlib接続"));
    EXPECT_EQ(st.port, port());
    EXPECT_EQ(st.baud, 115200);
    EXPECT_EQ(st.frequency_hz, 21080000);
    const auto seen = sim.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), "ID");  // Hamlib identifies the radio first
    EXPECT_TRUE(radio.set_frequency(21090000));
    EXPECT_EQ(sim.state().vfo_b, 21090000);
    EXPECT_EQ(sim.state().vfo_a, 14080000);
    radio.disconnect();
    EXPECT_FALSE(radio.status().connected);
    EXPECT_EQ(radio.read_frequency(), std::nullopt);
}

TEST_F(KenwoodCat, FrequencyLimitsAndWrites)
{
    struct Case {
        std::int64_t hz;
        bool ok;
        bool sent;  // the write reaches the radio
    };
    const std::vector<Case> cases = {
        {29999, false, false},     // below the controller's range: nothing sent
        {30000, true, true},
        {7040000, true, true},
        {60000000, true, true},    // the top of the radio's range
        {60000001, false, true},   // the radio refuses it; the read-back shows the old value
        {500000000, false, true},
        {500000001, false, false},
    };
    std::int64_t expected = sim.state().vfo_a;
    for (const auto &k : cases) {
        sim.clear_requests();
        EXPECT_EQ(radio.set_frequency(k.hz), k.ok) << k.hz;
        const auto writes = sim.writes();
        EXPECT_EQ(!writes.empty(), k.sent) << k.hz;
        if (k.ok)
            expected = k.hz;
        EXPECT_EQ(sim.state().vfo_a, expected) << k.hz;
    }
    EXPECT_EQ(radio.read_frequency(), expected);
    EXPECT_EQ(radio.status().frequency_hz, expected);

    // A read outside 30 kHz..500 MHz is refused.
    change_radio([](KenwoodState &s) { s.vfo_a = 29999; });
    EXPECT_EQ(radio.read_frequency(), std::nullopt);
    EXPECT_EQ(radio.status().frequency_hz, expected);
}

TEST_F(KenwoodCat, OperatingModes)
{
    struct Case {
        const char *label;
        int mode;  // MD
        int data;  // DA
    };
    const std::vector<Case> cases = {
        {"USB-DATA", 2, 1}, {"LSB", 1, 0}, {"LSB-DATA", 1, 1}, {"USB", 2, 0}, {"RTTY", 6, 0}, {"RTTY-R", 9, 0},
    };
    for (const auto &k : cases) {
        EXPECT_TRUE(radio.set_operating_mode(QString::fromLatin1(k.label))) << k.label;
        EXPECT_EQ(sim.state().mode, k.mode) << k.label;
        EXPECT_EQ(sim.state().data, k.data) << k.label;
        EXPECT_EQ(radio.read_operating_mode(), QString::fromLatin1(k.label));
    }
    EXPECT_FALSE(radio.set_operating_mode(QStringLiteral("DATA-USB")));  // another radio's label
    EXPECT_TRUE(radio.set_data_mode(QStringLiteral("LSB-D")));
    EXPECT_EQ(sim.state().mode, 1);
    EXPECT_EQ(sim.state().data, 1);
    EXPECT_TRUE(radio.set_linked_mode(QStringLiteral("USB")));
    EXPECT_EQ(sim.state().data, 0);

    // A mode the program has no label for (CW, switched on the radio)
    // reads as none.
    change_radio([](KenwoodState &s) { s.mode = 3; });
    EXPECT_EQ(radio.read_operating_mode(), std::nullopt);

    // A radio that refuses the mode: false, and it stays where it was.
    sim.refuse("MD1");
    EXPECT_FALSE(radio.set_operating_mode(QStringLiteral("LSB")));
    EXPECT_EQ(sim.state().mode, 3);
    EXPECT_EQ(radio.read_operating_mode(), std::nullopt);
}

TEST_F(KenwoodCat, FskModeCheck)
{
    // From USB-DATA: one mode write, then the read-back.
    ASSERT_TRUE(radio.set_operating_mode(QStringLiteral("USB-DATA")));
    sim.clear_requests();
    Result fsk = radio.set_fsk_mode(QStringLiteral("RTTY-R"));
    EXPECT_TRUE(fsk.ok);
    EXPECT_TRUE(fsk.message.isEmpty());
    auto writes = sim.writes();
    EXPECT_EQ(std::count(writes.begin(), writes.end(), "MD9"), 1);
    EXPECT_EQ(sim.state().mode, 9);
    EXPECT_EQ(sim.state().data, 0);

    // Already in the mode: the radio is asked, nothing is written.
    sim.clear_requests();
    EXPECT_TRUE(radio.set_fsk_mode(QStringLiteral("RTTY-R")).ok);
    EXPECT_EQ(sim.writes(), Commands {});
    const auto reads = sim.requests();
    EXPECT_NE(std::find(reads.begin(), reads.end(), "MD"), reads.end());

    // Transmitting: refused before anything is written.
    ASSERT_TRUE(radio.set_ptt(true));
    sim.clear_requests();
    fsk = radio.set_fsk_mode(QStringLiteral("RTTY"));
    EXPECT_FALSE(fsk.ok);
    EXPECT_EQ(fsk.message, filled("v121.transmitting", {{"mode", "RTTY"}}));
    EXPECT_EQ(sim.writes(), Commands {});
    EXPECT_EQ(sim.state().mode, 9);
    ASSERT_TRUE(radio.set_ptt(false));

    // The radio refuses FSK: the read-back shows it still in USB, and the
    // mode is written once, never again.
    ASSERT_TRUE(radio.set_operating_mode(QStringLiteral("USB")));
    sim.refuse("MD6");
    sim.clear_requests();
    fsk = radio.set_fsk_mode(QStringLiteral("RTTY"));
    EXPECT_FALSE(fsk.ok);
    EXPECT_EQ(fsk.message,
              filled("v121.mismatch", {{"mode", "RTTY"}, {"observed", "USB (0x4)"}, {"attempts", "5"}}));
    EXPECT_EQ(sim.state().mode, 2);
    writes = sim.writes();
    EXPECT_EQ(std::count_if(writes.begin(), writes.end(), [](const std::string &w) { return w.rfind("MD", 0) == 0; }), 1);
}

TEST_F(KenwoodCat, Ptt)
{
    EXPECT_EQ(radio.read_transmitting(), false);
    EXPECT_TRUE(radio.set_ptt(true));
    EXPECT_TRUE(sim.state().tx);
    EXPECT_EQ(radio.read_transmitting(), true);
    sim.clear_requests();
    // Nothing that changes the radio is written while it transmits.
    EXPECT_FALSE(radio.set_ptt(true));
    EXPECT_FALSE(radio.set_frequency(7041000));
    EXPECT_FALSE(radio.set_operating_mode(QStringLiteral("LSB")));
    EXPECT_FALSE(radio.set_feature(QStringLiteral("NB"), true));
    EXPECT_EQ(sim.writes(), Commands {});
    EXPECT_TRUE(radio.set_ptt(false));
    EXPECT_FALSE(sim.state().tx);
    EXPECT_EQ(radio.read_transmitting(), false);
    // Keyed on the radio itself.
    change_radio([](KenwoodState &s) { s.tx = true; });
    EXPECT_EQ(radio.read_transmitting(), true);
    EXPECT_FALSE(radio.set_frequency(7041000));
    EXPECT_EQ(sim.writes(), Commands {});
}

TEST_F(KenwoodCat, NoiseBlankerAndReduction)
{
    struct Case {
        const char *name;
        int KenwoodState::*field;
    };
    for (const auto &k : std::vector<Case> {{"NB", &KenwoodState::nb}, {"NR", &KenwoodState::nr}}) {
        const QString name = QString::fromLatin1(k.name);
        EXPECT_EQ(radio.read_feature(name), false) << k.name;
        EXPECT_TRUE(radio.set_feature(name, true)) << k.name;
        EXPECT_EQ(sim.state().*k.field, 1) << k.name;
        EXPECT_EQ(radio.read_feature(name), true) << k.name;
        EXPECT_TRUE(radio.set_feature(name, false)) << k.name;
        EXPECT_EQ(sim.state().*k.field, 0) << k.name;
        // NB2 / NR2 set on the radio read as on (these reads are not cached).
        change_radio([&](KenwoodState &s) { s.*k.field = 2; }, false);
        EXPECT_EQ(radio.read_feature(name), true) << k.name;
        change_radio([&](KenwoodState &s) { s.*k.field = 0; }, false);
    }
    EXPECT_EQ(radio.read_feature(QStringLiteral("AN")), std::nullopt);
    EXPECT_FALSE(radio.set_feature(QStringLiteral("MN"), true));
    EXPECT_EQ(sim.writes(), Commands {});
}

// This Hamlib's TS-590SG back end offers neither the slope levels nor the
// meter levels nor the RIT and XIT switches: the controller reads what it
// can, offers nothing it cannot read back, guesses nothing, and writes
// nothing.
TEST_F(KenwoodCat, FiltersAndMetersTheLibraryDoesNotOffer)
{
    change_radio([](KenwoodState &s) {
        s.mode = 2;
        s.data = 1;
        s.high_cut = 7;  // 2400 Hz
        s.low_cut = 4;   // 300 Hz
        s.meters[1] = 5;
        s.meters[3] = 10;
        s.s_meter = 15;
    });
    EXPECT_EQ(radio.read_filter(), std::nullopt);
    FilterRecord shown;
    shown.kind = QStringLiteral("HAMLIB_SLOPE");
    shown.value = 2100;
    shown.low = 300;
    EXPECT_FALSE(radio.set_filter(1500, shown));
    EXPECT_EQ(radio.read_alc(), std::nullopt);
    EXPECT_EQ(radio.read_swr(), std::nullopt);
    EXPECT_EQ(radio.read_power(), std::nullopt);
    EXPECT_EQ(sim.writes(), Commands {});
    EXPECT_EQ(sim.state().high_cut, 7);
    EXPECT_EQ(sim.state().low_cut, 4);
}

TEST_F(KenwoodCat, RitOffsetIsReadSwitchesAreNot)
{
    struct Case {
        int offset;
        bool rit;
        bool xit;
    };
    for (const auto &k : std::vector<Case> {{-1230, true, false}, {9990, false, true}}) {
        change_radio([&](KenwoodState &s) {
            s.rit_offset = k.offset;
            s.rit = k.rit;
            s.xit = k.xit;
        });
        const auto rec = radio.read_rit();
        ASSERT_TRUE(rec) << k.offset;
        EXPECT_EQ(rec->offset, k.offset);
        EXPECT_EQ(rec->on, std::nullopt);  // the switch cannot be read here
        EXPECT_FALSE(rec->xit);            // only a switch read as on counts
        EXPECT_EQ(rec->limit, 9999);
        EXPECT_FALSE(rec->on_write);
        EXPECT_FALSE(rec->offset_write);
        // Without a readable switch nothing is written: an offset write
        // would switch RIT on as a side effect.
        EXPECT_FALSE(radio.set_rit(100, std::nullopt));
        EXPECT_FALSE(radio.set_rit(std::nullopt, true));
        EXPECT_EQ(sim.writes(), Commands {});
        EXPECT_EQ(sim.state().rit_offset, k.offset);
        EXPECT_EQ(sim.state().rit, k.rit);
    }
}

// A radio that stops answering. Hamlib's own time-outs are shortened through
// the model row so that the test stays quick; the controller's bounds are
// the same.
class KenwoodSilent : public ::testing::Test {
protected:
    // The row with Hamlib's time-outs shortened.
    std::vector<std::pair<std::string, std::string>> row(const char *baud) const
    {
        return {{"rig_pathname", sim.path()}, {"serial_speed", baud}, {"timeout", "100"}, {"retry", "0"}};
    }
    KenwoodSimulator sim;
};

TEST_F(KenwoodSilent, GoingSilentMidSession)
{
    HamlibController radio(QStringLiteral("TS-590SG"));
    radio.override_model_row(2037, row("115200"));
    ASSERT_TRUE(radio.connect(QStringLiteral("pty"), QStringLiteral("115200")).connected);
    ASSERT_TRUE(radio.set_frequency(7040000));
    sim.set_silent(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // Hamlib's cache expires
    const test::Stopwatch watch;
    EXPECT_EQ(radio.read_frequency(), std::nullopt);
    EXPECT_EQ(radio.read_transmitting(), std::nullopt);
    EXPECT_EQ(radio.read_operating_mode(), std::nullopt);
    EXPECT_FALSE(radio.set_frequency(7041000));
    EXPECT_FALSE(radio.set_ptt(true));
    EXPECT_EQ(radio.read_rit(), std::nullopt);
    EXPECT_EQ(radio.read_feature(QStringLiteral("NB")), std::nullopt);
    Result fsk = radio.set_fsk_mode(QStringLiteral("RTTY"));
    EXPECT_FALSE(fsk.ok);
    EXPECT_EQ(fsk.message, filled("v121.ptt_read", {{"mode", "RTTY"}, {"attempts", "5"}}));
    radio.disconnect();
    EXPECT_EQ(radio.status().message, QStringLiteral("未接続"));
    EXPECT_LT(watch.seconds(), 20.0);
    EXPECT_EQ(sim.state().vfo_a, 7040000);
}

TEST_F(KenwoodSilent, ConnectFailures)
{
    struct Case {
        const char *what;
        bool silent;
        const char *baud;
    };
    HamlibController radio(QStringLiteral("TS-590SG"));
    for (const auto &k : std::vector<Case> {{"silent radio", true, "115200"}, {"another speed", false, "9600"}}) {
        sim.set_silent(k.silent);
        radio.override_model_row(2037, row(k.baud));
        const auto st = radio.connect(QStringLiteral("pty"), QString::fromLatin1(k.baud));
        EXPECT_FALSE(st.connected) << k.what;
        EXPECT_EQ(st.message, QStringLiteral("Hamlibが無線機に接続できませんでした。")) << k.what;
        EXPECT_FALSE(radio.handle.load()) << k.what;
        EXPECT_FALSE(radio.lib) << k.what;
    }
    // The model's own row at another speed: Hamlib's time-outs and retries
    // are bounded, so the connect fails inside the window's 10 s deadline.
    {
        sim.set_silent(false);
        HamlibController plain(QStringLiteral("TS-590SG"));
        const test::Stopwatch watch;
        const auto st = plain.connect(QString::fromStdString(sim.path()), QStringLiteral("9600"));
        EXPECT_FALSE(st.connected);
        EXPECT_LT(watch.seconds(), 8.0);
    }
    // The radio answers again: the same controller connects.
    sim.set_silent(false);
    radio.override_model_row(2037, row("115200"));
    EXPECT_TRUE(radio.connect(QStringLiteral("pty"), QStringLiteral("115200")).connected);
}

// A cancel request (the window's connect deadline, a disconnect) ends a
// connect that waits on a silent radio at once, although Hamlib's own
// time-outs still run; the opening left behind frees its handle, and the
// controller connects again once the radio answers.
TEST_F(KenwoodSilent, CancelEndsAConnectAtOnce)
{
    sim.set_silent(true);
    HamlibController radio(QStringLiteral("TS-590SG"));
    std::optional<CIVStatus> result;
    std::chrono::steady_clock::time_point ended;
    std::thread connecting([&] {
        result = radio.connect(QString::fromStdString(sim.path()), QStringLiteral("115200"));
        ended = std::chrono::steady_clock::now();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto cancelled = std::chrono::steady_clock::now();
    radio.cancel.set();
    connecting.join();
    EXPECT_LT(std::chrono::duration<double>(ended - cancelled).count(), 0.2);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->connected);
    EXPECT_EQ(result->message, ravelk::tr(QStringLiteral("Hamlibの接続を中止しました。")));
    EXPECT_FALSE(radio.status().connected);
    EXPECT_FALSE(radio.handle.load());
    EXPECT_FALSE(radio.lib);

    radio.disconnect();
    sim.set_silent(false);
    const auto st = radio.connect(QString::fromStdString(sim.path()), QStringLiteral("115200"));
    EXPECT_TRUE(st.connected) << st.message.toStdString();
    radio.disconnect();
}

// A radio this controller keyed is unkeyed when the controller lets go of it,
// whoever disconnects it: by disconnect() or by destroying the controller.
TEST_F(KenwoodCat, LettingGoOfAKeyedRadioUnkeysIt)
{
    ASSERT_TRUE(radio.set_ptt(true));
    ASSERT_TRUE(sim.state().tx);
    radio.disconnect();
    EXPECT_FALSE(sim.state().tx);

    {
        HamlibController other(QStringLiteral("TS-590SG"));
        ASSERT_TRUE(other.connect(port(), QStringLiteral("115200")).connected);
        ASSERT_TRUE(other.set_ptt(true));
        ASSERT_TRUE(sim.state().tx);
    }
    EXPECT_FALSE(sim.state().tx);

    // A radio keyed by the operator, not by us, is left alone.
    ASSERT_TRUE(radio.connect(port(), QStringLiteral("115200")).connected);
    change_radio([](KenwoodState &s) { s.tx = true; }, false);
    radio.disconnect();
    EXPECT_TRUE(sim.state().tx);
    change_radio([](KenwoodState &s) { s.tx = false; }, false);
    ASSERT_TRUE(radio.connect(port(), QStringLiteral("115200")).connected);
}

}  // namespace
}  // namespace ravelk
