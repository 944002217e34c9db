// The radio control panel's logic: band table and limits, the exact MHz
// entry, the knob, and the requests written through its background job to
// the CI-V simulator and to rigctld's dummy rig; the antenna-tuner
// sequence on the simulator with a stepped clock.
#include "station/tools/control_panel.h"
#include "tool_host_fake.h"
#include "station/controller_probes.h"

#include "core/error.h"
#include "core/i18n.h"
#include "rig/civ_fixture.h"
#include "rig/civ_sim.h"
#include "rig/rigctld.h"
#include "support/test_support.h"
#include "support/ui_text.h"

#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using ravelk::test::ui_key;
using ravelk::test::ui_text;

namespace ravelk {
namespace {

using test::CivSimulator;
using test::wait_until;

// Tests the panel from its pure parts up to a running job: tables and parsing, the dial's
// arithmetic, then requests that wait as pending values until a background job writes them to a
// simulated or dummy radio and reads the state back. Panel tests connect the host first, build the
// panel, and stop its timer so that jobs start only when the test wants them. Results are checked
// once busy() has cleared, because the job runs alongside the test. The tuner tests replace time
// with a clock that advances only through the sequence's own waits.
TEST(ControlTables, BandsAndLimitsFollowTheModel)
{
    struct Case {
        const char *model;
        std::size_t bands;
        std::int64_t highest_allowed;  // the largest frequency a request may ask for
    };
    // A model without bands still has an upper limit, as IC-375 and IC-575 show. Some limits stop
    // one hertz short of a round figure: IC-7300 refuses 60'000'000, while IC-575 accepts it.
    const Case cases[] = {
        {"", 10, 59'999'999},
        {"IC-7300", 10, 59'999'999},
        {"IC-7700", 10, 54'000'000},
        {"IC-375", 0, 220'000'000},
        {"IC-575", 0, 60'000'000},
        {"IC-705", 12, 470'000'000},
        {"IC-7000", 12, 450'000'000},
        {"FT-817 / FT-817ND", 12, 450'000'000},
        {"IC-706", 11, 148'000'000},
        {"IC-910 / IC-910H", 3, 1'300'000'000},
        {"IC-9700", 3, 1'499'999'999},
        {"IC-905", 6, 14'999'999'999},
        {"その他ICOM", 16, 14'999'999'999},
        {"EXTERNAL-MANUAL", 10, 59'999'999},
    };
    for (const Case &c : cases) {
        const QString model = QString::fromUtf8(c.model);
        SCOPED_TRACE(c.model);
        EXPECT_EQ(model_bands(model).size(), c.bands);
        // Testing the limit and the next hertz pins the edge exactly. The lower edge is 100 kHz
        // for every model in the table.
        EXPECT_TRUE(frequency_allowed(model, c.highest_allowed));
        EXPECT_FALSE(frequency_allowed(model, c.highest_allowed + 1));
        EXPECT_TRUE(frequency_allowed(model, 100'000));
        EXPECT_FALSE(frequency_allowed(model, 99'999));
    }
    // The last band ends at 10.5 GHz although requests are allowed up to 14'999'999'999 Hz, so
    // band edges and the request limit are separate rules.
    EXPECT_EQ(model_bands(QStringLiteral("IC-905")).back().high, 10'500'000'000);
    // The list depends on both the model and the transmit method, and its order is part of the
    // comparison.
    EXPECT_EQ(mode_list(QStringLiteral("IC-7300"), QStringLiteral("afsk")),
              QStringList({"LSB-D", "USB-D", "LSB", "USB"}));
    EXPECT_EQ(mode_list(QStringLiteral("IC-7300"), QStringLiteral("fsk")), QStringList({"RTTY", "RTTY-R"}));
    EXPECT_EQ(mode_list(QStringLiteral("IC-761"), QStringLiteral("fsk")), QStringList({"RTTY"}));
    EXPECT_TRUE(mode_list(QStringLiteral("EXTERNAL-MANUAL"), QStringLiteral("afsk")).isEmpty());
    EXPECT_EQ(mode_list(QStringLiteral("FT-991 / FT-991A"), QStringLiteral("afsk")).size(), 4);
}

TEST(ControlTables, FrequencyEntryIsExactDecimalMegahertz)
{
    // The rule is a whole number of hertz, not a digit count: 7.04050000 passes because its extra
    // digits are zeros, while 7.0405001 would be 7'040'500.1 Hz and 1e-7 would be 0.1 Hz. Zero and
    // negative values parse, since range is a separate check.
    const std::pair<const char *, std::optional<std::int64_t>> cases[] = {
        {"7.0405", 7'040'500},   {"7.04050000", 7'040'500}, {"7.0405001", std::nullopt},
        {" 14.08 ", 14'080'000}, {"1.4e1", 14'000'000},     {".5", 500'000},
        {"-7", -7'000'000},      {"7.", 7'000'000},          {"abc", std::nullopt},
        {"", std::nullopt},      {"7.0.1", std::nullopt},    {"1e-7", std::nullopt},
        {"0", 0},                {"10450.1", 10'450'100'000},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(parse_exact_mhz(QString::fromUtf8(text)), expected) << text;
    // Far out of range but still a number: the range check refuses it.
    EXPECT_FALSE(frequency_allowed(QString(), *parse_exact_mhz(QStringLiteral("1e30"))));
}

TEST(JogDial, DragsTurnIntoWholeStepsAndCarryTheRest)
{
    JogDialModel dial;
    dial.press(0.0);
    // A step is 15 degrees: moving from 0 to 20 gives one step and carries 5.
    EXPECT_EQ(dial.move(20.0), 1);
    EXPECT_DOUBLE_EQ(dial.remainder, 5.0);
    // Back from 20 to 10 is -10; with the carried 5 that makes -5, too little for a step.
    EXPECT_EQ(dial.move(10.0), 0);
    EXPECT_DOUBLE_EQ(dial.remainder, -5.0);
    // From 10 to -5 is -15, and the carried -5 makes -20: one step down with -5 left over.
    EXPECT_EQ(dial.move(-5.0), -1);
    // Through the centre: the drag pauses without a step.
    EXPECT_EQ(dial.move(std::nullopt), 0);
    // With no last angle, the next move only sets a new starting point, which is why the jump to
    // 170 yields no step.
    EXPECT_FALSE(dial.last);
    EXPECT_EQ(dial.move(170.0), 0);
    // The plain difference is -340 degrees; without wrapping it would count as many steps
    // backwards.
    EXPECT_EQ(dial.move(-170.0), 1) << "the shorter way round: +20 degrees";
    // About 14 units from the centre is still too close to give an angle, while 30 units is
    // enough.
    EXPECT_FALSE(JogDialModel::pointer_angle(10, 10));
    // Angles start at the top and grow clockwise with y pointing down: up is 0, right is 90, down
    // is 180.
    EXPECT_NEAR(*JogDialModel::pointer_angle(0, -30), 0.0, 1e-9);
    EXPECT_NEAR(*JogDialModel::pointer_angle(30, 0), 90.0, 1e-9);
    EXPECT_NEAR(*JogDialModel::pointer_angle(0, 30), 180.0, 1e-9);
}

TEST(JogDial, HalfNotchesStepEverySecondReportAndReverseDropsTheCarry)
{
    JogDialModel dial;
    // Qt reports a full wheel notch as 120, so -60 is half a notch and is kept until the second
    // half arrives.
    EXPECT_EQ(dial.wheel(-60), 0);
    EXPECT_EQ(dial.wheel(-60), 1) << "toward the user steps up";
    EXPECT_EQ(dial.wheel(60), 0);
    dial.set_reverse(true);
    // The half notch from the line before belonged to the old direction; kept, it would count
    // against the first turn in the new one.
    EXPECT_DOUBLE_EQ(dial.wheel_remainder, 0.0);
    // A positive turn now steps up, where before the reversal a negative one did.
    EXPECT_EQ(dial.wheel(120), 1);
    // Two steps up have been made in all, and each turns the dial by 15 degrees.
    EXPECT_DOUBLE_EQ(dial.angle, 30.0);
}

// Joins a fake host, the panel and a probe into its internals. Tests connect a radio to the host
// and set shown before calling make_panel, because the panel may start reading on its own timer
// from then on.
class ControlPanelTest : public ::testing::Test {
protected:
    void make_panel()
    {
        panel = std::make_unique<ControlPanel>(host, host.state, host);
        host.panel = panel.get();
        // Visibility is asked for through the callable, so the panel follows shown without being
        // told of a change.
        panel->set_visible([this] { return shown; });
        probe = std::make_unique<ControlPanelProbe>(*panel);
    }
    void TearDown() override
    {
        // A job still running has to end before the fixture destroys the panel.
        if (panel)
            wait_until([&] { return !panel->busy(); }, 40000);
    }
    // Runs ticks until the panel's job has ended.
    void settle()
    {
        // One tick starts a job for what is pending or due. If it starts nothing, settle returns
        // at once, so tests that want an idle poll set last_poll to 0 first.
        panel->tick();
        // A failure here leaves only settle, not the calling test, which goes on to its own
        // checks.
        ASSERT_TRUE(wait_until([&] { return !panel->busy(); }, 10000));
    }

    // Members are destroyed in reverse order, so the probe goes before the panel it looks into,
    // and the panel before its host.
    test::ToolHostFake host;
    std::unique_ptr<ControlPanel> panel;
    std::unique_ptr<ControlPanelProbe> probe;
    bool shown = true;
};

TEST_F(ControlPanelTest, RequestsReachTheCivRadioInOneJobAndTheStateIsReadBack)
{
    CivSimulator sim;
    test::CivState state = sim.state();
    state.features[0x22] = 1;  // NB on
    sim.set_state(state);
    host.connect_civ(sim);
    make_panel();
    // No tick is called here: the panel's own timer has to bring the first full read.
    ASSERT_TRUE(wait_until([&] { return probe->state_observed && !panel->busy(); }, 10000));
    EXPECT_EQ(panel->switch_state(QStringLiteral("NB")), true);
    EXPECT_TRUE(panel->notice().isEmpty());
    EXPECT_EQ(host.observed.back(), 14'080'000);

    // Three quick nudges of 10 Hz build on the unconfirmed target: one write.
    probe->timer->stop();
    sim.clear_requests();
    for (int i = 0; i < 3; ++i)
        panel->nudge(+1);
    // The default step is 10 Hz, so three nudges on 14'080'000 give 14'080'030. Each builds on the
    // pending value, as the radio has not been asked yet.
    EXPECT_EQ(probe->pending, 14'080'030);
    EXPECT_EQ(panel->note(), ui_text(u"Setting pending: ") + QStringLiteral("14.080030 MHz"));
    settle();
    EXPECT_EQ(sim.state().frequency, 14'080'030);
    int writes = 0;
    // A CI-V frame starting with 05 sets the frequency, so one match shows that the three nudges
    // were merged.
    for (const auto &r : sim.requests())
        writes += !r.empty() && r[0] == 0x05;
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(panel->note(), ui_text(u"Radio state received."));
    // The target stands in for the radio's frequency only until a read confirms it; left behind,
    // it would be the base of later nudges.
    EXPECT_FALSE(probe->target);

    // A band never visited asks for its preset; a seen frequency is kept.
    panel->request_band(model_bands(QStringLiteral("IC-7300"))[2]);
    settle();
    EXPECT_EQ(sim.state().frequency, 7'040'000);
    // Replaces the preset as the 40 m frequency to return to, which the detour through another
    // band then checks.
    panel->request_frequency(7'041'200);
    settle();
    panel->request_band(model_bands(QStringLiteral("IC-7300"))[4]);
    settle();
    panel->request_band(model_bands(QStringLiteral("IC-7300"))[2]);
    settle();
    EXPECT_EQ(sim.state().frequency, 7'041'200);

    // Mode and a switch.
    panel->request_mode(QStringLiteral("LSB-D"));
    settle();
    // LSB-D is two values on the radio: mode 00 for LSB and the data setting at 1.
    EXPECT_EQ(sim.state().mode, 0x00);
    EXPECT_EQ(sim.state().data, 1);
    EXPECT_EQ(probe->mode_observed, QStringLiteral("LSB-D"));
    // Makes the idle poll due at the next tick instead of after its normal interval.
    probe->last_poll = 0;
    settle();  // an idle poll reads the switches again
    panel->toggle_feature(QStringLiteral("NB"));
    ASSERT_TRUE(probe->feature_pending);
    settle();
    EXPECT_EQ(sim.state().features[0x22], 0);

    // Out of range and a refused entry leave nothing pending.
    EXPECT_TRUE(panel->apply_frequency(QStringLiteral("60")));
    EXPECT_EQ(panel->note(), ui_text(u"Check the frequency range for this radio."));
    EXPECT_FALSE(panel->apply_frequency(QStringLiteral("7.0405001")));
    EXPECT_EQ(panel->note(), ui_text(u"Enter a frequency in MHz (up to 6 decimal places)."));
    EXPECT_FALSE(probe->pending);
}

TEST_F(ControlPanelTest, NothingIsWrittenWhileTransmittingAndAHiddenPanelOnlyCarriesBandMapTunes)
{
    CivSimulator sim;
    host.connect_civ(sim);
    shown = false;
    make_panel();
    probe->timer->stop();
    sim.clear_requests();
    // Nothing is pending, so the only reason to start a job would be a poll.
    panel->tick();
    EXPECT_FALSE(panel->busy()) << "a hidden panel never polls";
    host.tx = true;
    panel->refresh_enabled();
    panel->request_frequency(7'040'000);
    // A request made during transmission is refused on entry, not queued, so it cannot be written
    // later when reception resumes.
    EXPECT_FALSE(probe->pending);
    EXPECT_EQ(
        panel->note(),
        ui_text(u"Controls are available when connected and receiving. They stop during TX or Auto CQ."));
    host.tx = false;
    panel->refresh_enabled();
    panel->request_frequency(21'080'000);
    panel->request_mode(QStringLiteral("USB-D"));
    // Set by hand, these two flags give the pending requests the same standing as a tune from the
    // band map, which a hidden panel still carries out.
    probe->linked_mode = true;
    probe->external_frequency = true;
    settle();
    EXPECT_EQ(sim.state().frequency, 21'080'000);
    EXPECT_EQ(sim.state().mode, 0x01);
    EXPECT_EQ(sim.state().data, 1);
    EXPECT_FALSE(probe->external_frequency);
    EXPECT_TRUE(sim.requests().size() < 12u) << "a write reads back only frequency and mode";
}

// The band map tunes a hidden panel: its mode goes with the frequency as the
// linked mode; without one, a linked mode still waiting is dropped while a
// mode the operator asked for is written.
TEST_F(ControlPanelTest, TheBandMapTunesAHiddenPanelWithOrWithoutItsMode)
{
    CivSimulator sim;
    host.connect_civ(sim);
    shown = false;
    make_panel();
    probe->timer->stop();
    struct Case {
        const char *what;
        std::optional<QString> asked;  // a mode asked for before, none for none
        bool asked_linked;
        std::int64_t hz;
        std::optional<QString> linked;  // the band map's mode
        int mode, data;                 // the radio's mode afterwards
    };
    // The order matters: the second case expects USB-D only because the first left the radio
    // there, which shows that the waiting LSB was never written. In the third, plain LSB goes out
    // with the data setting at 0.
    const Case cases[] = {
        {"with its mode", std::nullopt, false, 21'080'000, QStringLiteral("USB-D"), 0x01, 1},
        {"a waiting linked mode dropped", QStringLiteral("LSB"), true, 7'041'000, std::nullopt, 0x01, 1},
        {"the operator's mode kept", QStringLiteral("LSB"), false, 7'042'000, std::nullopt, 0x00, 0},
    };
    for (const Case &c : cases) {
        if (c.asked) {
            panel->request_mode(*c.asked);
            // Set after request_mode, so that the flag decides whether the waiting mode counts as
            // linked or as the operator's own.
            probe->linked_mode = c.asked_linked;
        }
        // No tick follows: request_external has to start the job itself, or the request would
        // still be pending at the last check.
        panel->request_external(c.hz, c.linked);
        ASSERT_TRUE(wait_until([&] { return !panel->busy(); }, 10000)) << c.what;
        EXPECT_EQ(sim.state().frequency, c.hz) << c.what;
        EXPECT_EQ(sim.state().mode, c.mode) << c.what;
        EXPECT_EQ(sim.state().data, c.data) << c.what;
        EXPECT_FALSE(panel->has_requests()) << c.what;
    }
}

// A transmission drops what the panel was about to write: the frequency and
// the switch always, the mode and its link on a full drop.
TEST_F(ControlPanelTest, DroppedRequestsKeepOnlyTheModeUnlessAllGo)
{
    CivSimulator sim;
    host.connect_civ(sim);
    make_panel();
    // The switches must have been read before one can be toggled from a known state.
    ASSERT_TRUE(wait_until([&] { return probe->state_observed && !panel->busy(); }, 10000));
    probe->timer->stop();
    for (const bool all : {false, true}) {
        panel->request_frequency(7'040'000);
        panel->request_mode(QStringLiteral("USB-D"));
        probe->linked_mode = true;
        panel->toggle_feature(QStringLiteral("NB"));
        // Everything has to be pending first, or the checks after the drop would pass without
        // showing anything.
        ASSERT_TRUE(probe->pending && probe->feature_pending && probe->mode_pending);
        EXPECT_TRUE(panel->has_requests());
        panel->drop_requests(all);
        EXPECT_FALSE(probe->pending) << all;
        EXPECT_FALSE(probe->target) << all;
        EXPECT_FALSE(probe->feature_pending) << all;
        // The partial drop keeps the mode and its link, so has_requests stays true in the first
        // round and turns false in the second.
        EXPECT_EQ(probe->mode_pending.has_value(), !all) << all;
        EXPECT_EQ(probe->linked_mode, !all) << all;
        EXPECT_EQ(panel->has_requests(), !all) << all;
        // Clears the mode the first round kept, so that the second starts with nothing pending.
        panel->drop_requests(true);
    }
}

TEST_F(ControlPanelTest, AChangedConnectionDropsTheJobsResultAndForgetsTheStates)
{
    CivSimulator sim;
    // Slow replies keep the job running long enough for the connection to change underneath it.
    sim.set_delay(0.3);
    host.connect_civ(sim);
    make_panel();
    probe->timer->stop();
    panel->tick();
    ASSERT_TRUE(panel->busy());
    // The job began under the previous generation, so its result no longer matches when it ends.
    // The radio object itself is unchanged here; the number alone decides.
    host.state.next_connection_generation();
    ASSERT_TRUE(wait_until([&] { return !panel->busy(); }, 10000));
    EXPECT_FALSE(probe->state_observed);
    EXPECT_TRUE(host.observed.empty()) << "a stale result is dropped silently";
    host.radio.reset();
    panel->refresh_enabled();
    EXPECT_EQ(panel->notice(), tr("v115fix2.control_connect"));
    EXPECT_FALSE(panel->is_ready());
}

// A radio that stops answering costs the panel's job one read: it ends at the
// frequency read that went unanswered instead of asking for every state in
// turn, so the frequency poll can count the misses; the states read before
// are kept.
TEST_F(ControlPanelTest, AJobEndsAtTheFirstReadTheRadioLeavesUnanswered)
{
    CivSimulator sim;
    test::CivState state = sim.state();
    state.features[0x22] = 1;  // NB on
    sim.set_state(state);
    host.connect_civ(sim);
    make_panel();
    ASSERT_TRUE(wait_until([&] { return probe->state_observed && !panel->busy(); }, 10000));
    probe->timer->stop();
    ASSERT_EQ(panel->switch_state(QStringLiteral("NB")), true);
    ASSERT_TRUE(probe->filter_known);

    // The simulator still records what it is asked but leaves it unanswered.
    sim.silence({});
    sim.clear_requests();
    host.observed.clear();
    probe->last_poll = 0;
    settle();
    ASSERT_FALSE(sim.requests().empty());
    // Checks content and not count, so repeating the frequency read is allowed but moving on to
    // another state is not.
    for (const auto &r : sim.requests())
        EXPECT_EQ(test::hex(r), "03") << "only the frequency is asked for";
    // The miss is reported to the host once, as an empty value, and not passed over in silence.
    ASSERT_EQ(host.observed.size(), 1u);
    EXPECT_FALSE(host.observed.back());
    EXPECT_EQ(panel->switch_state(QStringLiteral("NB")), true);
    EXPECT_TRUE(probe->filter_known);

    // Answering again, the next job reads everything.
    sim.clear_rules();
    sim.clear_requests();
    probe->last_poll = 0;
    settle();
    EXPECT_TRUE(probe->state_observed);
    bool mode_read = false;
    for (const auto &r : sim.requests())
        mode_read = mode_read || test::hex(r) == "04";
    EXPECT_TRUE(mode_read);
}

TEST_F(ControlPanelTest, RigctldFollowsFrequencyAndModeRequests)
{
    test::Rigctld daemon;
    ASSERT_TRUE(daemon.running());
    // Set before the panel connects, so its first read finds 7'041'000 and the nudges have a known
    // base.
    daemon.rigctl(QStringLiteral("F 7041000"));
    host.connect_rigctld(daemon);
    make_panel();
    ASSERT_TRUE(wait_until([&] { return probe->state_observed && !panel->busy(); }, 10000));
    probe->timer->stop();
    EXPECT_TRUE(panel->hamlib_layout());
    EXPECT_EQ(panel->modes(), QStringList({"DATA-LSB", "DATA-USB", "LSB", "USB"}));
    panel->set_step(100);
    // Two steps of 100 Hz down from 7'041'000 give 7'040'800.
    panel->nudge(-2);
    settle();
    EXPECT_EQ(daemon.rigctl(QStringLiteral("f")), QStringLiteral("7040800"));
    panel->request_mode(QStringLiteral("DATA-USB"));
    settle();
    // The panel's DATA-USB is PKTUSB to Hamlib, so the name is translated on writing and back
    // again on reading. Only the start is compared because the reply also carries the passband.
    EXPECT_TRUE(daemon.rigctl(QStringLiteral("m")).startsWith(QStringLiteral("PKTUSB")));
    EXPECT_EQ(probe->mode_observed, QStringLiteral("DATA-USB"));
    panel->request_band(model_bands(QStringLiteral("FT-991 / FT-991A"))[4]);
    settle();
    EXPECT_EQ(daemon.rigctl(QStringLiteral("f")), QStringLiteral("14080000"));
}

// A clock that moves only when the sequence waits.
struct SteppedClock {
    double now = 100.0;
    std::vector<double> waits;
    std::function<void(double)> on_wait;
    TunerClock clock()
    {
        return TunerClock{[this] { return now; }, [this](double s) {
                              now += s;
                              waits.push_back(s);
                              // The hook receives the time since the start, not the clock's own
                              // value, and runs before the sequence looks at the radio again.
                              if (on_wait)
                                  on_wait(now - 100.0);
                              // A short real pause gives the simulator a chance to run while
                              // simulated time races ahead.
                              std::this_thread::sleep_for(std::chrono::milliseconds(1));
                              // False means the wait was not cancelled; the tune button's test
                              // returns the cancel event's result in the same place.
                              return false;
                          }};
    }
};

class TunerSequenceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim = std::make_unique<CivSimulator>();
        radio = std::make_unique<CIVController>(0x94, QStringLiteral("IC-7300"));
        ASSERT_TRUE(radio->connect(QString::fromStdString(sim->path()), QStringLiteral("19200")).connected);
        // Drops the connection traffic, so stopped() searches only what the sequence sends.
        sim->clear_requests();
    }
    // The stop is written without waiting for a reply: give the radio a
    // moment to read it.
    bool stopped()
    {
        // 1C 01 00 switches the tuner off, which is how a tune is ended. When a test expects no
        // stop, this waits the full second before answering false.
        return wait_until(
            [&] {
                for (const auto &r : sim->requests())
                    if (test::hex(r) == "1C 01 00")
                        return true;
                return false;
            },
            1000);
    }
    std::unique_ptr<CivSimulator> sim;
    std::unique_ptr<CIVController> radio;
    SteppedClock clock;
};

TEST_F(TunerSequenceTest, ARadioThatNeverEndsTheTuneIsStoppedAfterThirtySeconds)
{
    try {
        // Nothing changes the simulator's tuner state here, so the tune stays under way until the
        // time limit.
        run_tuner_sequence(*radio, true, clock.clock());
        FAIL() << "no error";
    } catch (const Error &e) {
        EXPECT_EQ(e.text(), ui_key(u"Cannot confirm tuning completion. Check the radio."));
    }
    // The tolerance leaves room for the last wait to run a little past the limit.
    EXPECT_NEAR(clock.now - 100.0, 30.0, 0.26);
    EXPECT_TRUE(stopped());
}

TEST_F(TunerSequenceTest, AnIcomTuneThatEndsWithTheTunerOnIsConfirmedWithoutAStop)
{
    // Runs inside the sequence's own wait: from 8 simulated seconds on, the tuner state becomes 1,
    // on, in place of 2, tuning.
    clock.on_wait = [this](double elapsed) {
        if (elapsed >= 8.0) {
            test::CivState s = sim->state();
            s.tuner = 1;
            sim->set_state(s);
        }
    };
    EXPECT_TRUE(run_tuner_sequence(*radio, true, clock.clock()));
    EXPECT_NEAR(clock.now - 100.0, 8.0, 0.01);
    EXPECT_FALSE(stopped());
}

TEST_F(TunerSequenceTest, NoActivityAndATunerLeftOffAreNotConfirmed)
{
    // The start is acknowledged but the radio never shows tuning.
    sim->reply_with({0x1C, 0x01, 0x02}, {0xFB});
    try {
        run_tuner_sequence(*radio, true, clock.clock());
        FAIL() << "no error";
    } catch (const Error &e) {
        EXPECT_EQ(e.text(), ui_key(u"Cannot confirm TUNE operation. Check the radio and ATU."));
    }
    // Without any sign of tuning the sequence gives up after 5 seconds, well before the 30 allowed
    // for a tune that did start.
    EXPECT_NEAR(clock.now - 100.0, 5.0, 0.01);
    EXPECT_TRUE(stopped());
    // Another back end may finish quietly, but only from 2 s on; with the
    // tuner off the tune is not confirmed and is stopped.
    sim->clear_requests();
    clock.now = 100.0;
    // With false, no visible activity is not an error: the fixed reply still applies, yet the call
    // returns false where the Icom path threw.
    EXPECT_FALSE(run_tuner_sequence(*radio, false, clock.clock()));
    EXPECT_NEAR(clock.now - 100.0, 2.0, 0.01);
    EXPECT_TRUE(stopped());
}

TEST_F(ControlPanelTest, TheTuneButtonRunsTheSequenceAndHoldsEveryoneBack)
{
    CivSimulator sim;
    host.connect_civ(sim);
    make_panel();
    ASSERT_TRUE(wait_until([&] { return probe->state_observed && !panel->busy(); }, 10000));
    probe->timer->stop();
    // Atomic because the job advances it while the test reads it. It is local to this test, so the
    // job must be over before the test returns.
    std::atomic<double> fake{0.0};
    panel->set_tuner_clock([&fake](std::shared_ptr<CancelEvent> cancel) {
        return TunerClock{[&fake] { return fake.load(); }, [&fake, cancel](double s) {
                              fake = fake.load() + s;
                              // Each simulated step costs about 2 ms of real time, and the wait
                              // reports a cancel, which is how cancel_tuner gets into the middle
                              // of a tune.
                              return cancel->wait(0.002);
                          }};
    });
    panel->refresh_enabled();
    ASSERT_TRUE(panel->tune_enabled());
    panel->request_tuner();
    // Set before request_tuner returns, so others that consult the shared state hold back from the
    // first moment.
    EXPECT_TRUE(host.state.antenna_tuning());
    EXPECT_TRUE(panel->busy());
    EXPECT_EQ(panel->note(), ui_text(u"Antenna tuning…"));
    // The radio tunes, then reports its tuner on.
    ASSERT_TRUE(wait_until([&] { return sim.state().tuner == 2; }, 5000));
    // Tuning for a second, then done.
    ASSERT_TRUE(wait_until([&] { return fake.load() >= 1.0; }, 5000));
    test::CivState s = sim.state();
    s.tuner = 1;
    sim.set_state(s);
    ASSERT_TRUE(wait_until([&] { return !panel->busy(); }, 10000));
    EXPECT_FALSE(host.state.antenna_tuning());
    EXPECT_EQ(panel->note(), ui_text(u"Antenna tuning complete"))
        << ::testing::PrintToString(test::hex_list(sim.requests()));

    // A stop (the window's _stop_tx) ends the next one unconfirmed.
    s.tuner = 0;
    sim.set_state(s);
    panel->request_tuner();
    ASSERT_TRUE(panel->busy());
    // Cancelling only asks for the end; the panel stays busy until the job has noticed it and
    // finished.
    panel->cancel_tuner();
    ASSERT_TRUE(wait_until([&] { return !panel->busy(); }, 10000));
    EXPECT_EQ(panel->note(), ui_text(u"Could not confirm TUNE completion. Check the radio and ATU."));
    EXPECT_EQ(sim.state().tuner, 0) << "the tuner was stopped";
}

}  // namespace
}  // namespace ravelk
