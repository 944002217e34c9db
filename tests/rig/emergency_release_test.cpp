// The last-moment releases a second termination request runs
// (platform/termination.h): registered while they matter, and what they do.
#include "keying_fixture.h"
#include "platform/termination.h"
#include "rig/external_ptt.h"
#include "rig/tx_keying.h"
#include "support/timing.h"

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <thread>

namespace ravelk {
namespace {

namespace termination = platform::termination;
using V = std::vector<std::string>;

class EmergencyRelease : public test::CivFixture {
protected:
    void SetUp() override { ports = std::make_unique<test::RecordingPorts>(); }
    // The radio goes first, while the simulator and the recording ports it uses still exist.
    void TearDown() override
    {
        radio.reset();
        sim.reset();
        ports.reset();
    }
    std::unique_ptr<test::RecordingPorts> ports;
    test::Pty line_pty;
};

TEST_F(EmergencyRelease, AConnectedCivControllerSendsPttOffWhenItKeyedTheRadio)
{
    connect();
    // Connecting alone registers the release, under the controller's address; whether a PTT off
    // frame goes out is decided when the releases run.
    EXPECT_TRUE(termination::has_release(radio.get()));
    // Not keyed: nothing is sent.
    termination::run_releases();
    EXPECT_TRUE(sent().empty());
    ASSERT_TRUE(radio->set_ptt(true));
    ASSERT_TRUE(sim->state().tx);
    // Drops the PTT on frame from the log, so sent() below holds just what the release sent.
    sim->clear_requests();
    termination::run_releases();
    EXPECT_EQ(sent(), (V {"1C 00 00"}));
    EXPECT_FALSE(sim->state().tx);
    radio->disconnect();
    EXPECT_FALSE(termination::has_release(radio.get()));
}

TEST_F(EmergencyRelease, PttOnTheCatPortsLinesGoesBackToIdle)
{
    connect();
    ASSERT_TRUE(radio->set_rts(true));
    ASSERT_TRUE(radio->set_dtr(true));
    termination::run_releases();
    EXPECT_FALSE(radio->ser->rts());
    EXPECT_FALSE(radio->ser->dtr());
}

TEST_F(EmergencyRelease, AControllerBusyPastTheBoundIsLeftAlone)
{
    connect();
    ASSERT_TRUE(radio->set_ptt(true));
    sim->clear_requests();
    // The holder keeps the lock half a second longer than the bound, so the release cannot get it
    // in time and has to give up. Waiting for held makes sure the lock is taken before the
    // releases run.
    std::atomic<bool> held {false};
    std::thread holder([&] {
        std::lock_guard guard(radio->_lock);
        held = true;
        std::this_thread::sleep_for(std::chrono::duration<double>(CIVController::EMERGENCY_LOCK_S + 0.5));
    });
    while (!held)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const test::Stopwatch watch;
    termination::run_releases();
    const double waited = watch.seconds();
    holder.join();
    EXPECT_GE(waited, CIVController::EMERGENCY_LOCK_S - 0.05);
    // The 0.4 s margin is shorter than the holder's extra 0.5 s, so a release that simply waited
    // for the lock to come free would miss this bound.
    EXPECT_LT(waited, CIVController::EMERGENCY_LOCK_S + 0.4);
    EXPECT_TRUE(sent().empty());
}

TEST_F(EmergencyRelease, AGoneControllerHasNoRelease)
{
    connect();
    // Kept as a lookup key; it is not dereferenced once the controller is gone.
    const void *gone = radio.get();
    radio.reset();
    EXPECT_FALSE(termination::has_release(gone));
}

TEST_F(EmergencyRelease, AKeyedExternalLineGoesBackToIdle)
{
    connect();
    // Normal polarity keys with RTS on and idles with it off; reversed keys with RTS off and idles
    // with it on. The release is registered by before_ptt() and gone after after_ptt().
    for (const bool reversed : {false, true}) {
        ExternalPTT sequencer(ExternalControlSettings::from_json(
                                  Json {{"enabled", true}, {"com_port", line_pty.path()}, {"line", "RTS"},
                                        {"role", "ptt"}, {"reversed", reversed}, {"delay_seconds", 0.1}}),
                              radio->status().port);
        EXPECT_FALSE(termination::has_release(&sequencer));
        ASSERT_TRUE(sequencer.before_ptt());
        EXPECT_TRUE(termination::has_release(&sequencer)) << reversed;
        ASSERT_TRUE(sequencer.serial);
        EXPECT_EQ(sequencer.serial->rts(), !reversed);
        termination::run_releases();
        EXPECT_EQ(sequencer.serial->rts(), reversed) << "the line's idle level";
        sequencer.after_ptt();
        EXPECT_FALSE(termination::has_release(&sequencer));
    }
}

}  // namespace
}  // namespace ravelk
