// The RIT service against the CI-V simulator and rigctld's dummy rig, the
// RIT window's reading of it, and the window's STEP and wheel.
#include "station/tools/rit_service.h"
#include "station/tools/ui/rit_window.h"
#include "tool_host_fake.h"

#include "core/i18n.h"
#include "rig/civ_sim.h"
#include "rig/rigctld.h"
#include "support/test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QWheelEvent>
#include <QTimer>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace ravelk {
namespace {

using test::CivSimulator;
using test::wait_until;

// Each test connects a radio (simulator or daemon) to the fake host, calls make_service(), then
// waits in idle_with_state() for the first read before asking for anything. Requests run
// asynchronously, so a result is checked only after another wait, first in the radio itself and
// then in the state the service read back. Tests that need exact control of time call
// stop_ticking() and drive tick() by hand. The service holds on to the host and is declared after
// it, so it is destroyed first.
class RitServiceTest : public ::testing::Test {
protected:
    void make_service()
    {
        service = std::make_unique<RITService>(host, host.state);
        host.rit = service.get();
    }
    // The simulator is a local of the test body and is already gone here, so a job still running
    // has to end without it. The null check covers a test that stopped before make_service().
    void TearDown() override
    {
        if (service)
            wait_until([&] { return !service->busy(); }, 10000);
    }
    bool idle_with_state()
    {
        // All three conditions matter: a state proves that the first read finished, and an empty
        // pending slot that no merged request still waits for its own write. Idle does not mean
        // success; a refused write ends idle too, with error() set.
        return wait_until([&] { return service->state() && !service->busy() && !service->pending(); }, 10000);
    }
    test::ToolHostFake host;
    std::unique_ptr<RITService> service;
};

TEST_F(RitServiceTest, ReadsAtOnceWritesOffsetAndSwitchAndMergesRequestsMadeDuringAWrite)
{
    CivSimulator sim;
    test::CivState s = sim.state();
    // A value other than zero, so that the offset checked below can only have come from the radio.
    s.rit_offset = -30;
    sim.set_state(s);
    host.connect_civ(sim);
    make_service();
    ASSERT_TRUE(idle_with_state());
    EXPECT_EQ(service->state()->offset, -30);
    // The switch is an optional, and an empty one does not equal false, so this demands a known
    // "off" and not just an unread switch.
    EXPECT_EQ(service->state()->on, false);
    EXPECT_TRUE(service->state()->offset_write);
    EXPECT_TRUE(service->ready());

    // A request has two optional parts, offset and switch; nullopt leaves that part as it is.
    service->request({std::int64_t(120), std::nullopt});
    ASSERT_TRUE(idle_with_state());
    EXPECT_EQ(sim.state().rit_offset, 120);
    EXPECT_EQ(service->state()->offset, 120);
    EXPECT_TRUE(service->error().isEmpty());

    // Two moves while a write is in flight: one more write, of the last.
    sim.set_delay(0.05);
    service->request({std::int64_t(200), std::nullopt});
    // Without a write in flight the next two requests would not be merged, and the pending check
    // below would prove nothing.
    ASSERT_TRUE(service->busy());
    service->request({std::int64_t(300), std::nullopt});
    service->request({std::int64_t(400), std::nullopt});
    // 300 waited first and 400 replaced it; requests are not queued one behind the other.
    EXPECT_EQ(service->pending(), (RitChange{std::int64_t(400), std::nullopt}));
    ASSERT_TRUE(idle_with_state());
    EXPECT_EQ(sim.state().rit_offset, 400);
    sim.set_delay(0);

    service->request({std::nullopt, true});
    ASSERT_TRUE(idle_with_state());
    EXPECT_EQ(sim.state().rit_on, 1);
    EXPECT_EQ(service->state()->on, true);

    // A write the radio refuses: the error text, the read-back kept.
    sim.ng({0x21, 0x00, 0x50});
    service->request({std::int64_t(50), std::nullopt});
    // Waits for the error text instead of idle_with_state(), which a refused write would satisfy
    // as well.
    ASSERT_TRUE(wait_until([&] { return !service->busy() && !service->error().isEmpty(); }, 10000));
    EXPECT_EQ(service->error(), tr("v127.rit_failed"));
    // 400 was the last offset the radio accepted; the refused 50 must not appear as its state.
    EXPECT_EQ(service->state()->offset, 400);
}

TEST_F(RitServiceTest, NotReadyDropsRequestsAndTellsTheWindowOnceEachWay)
{
    CivSimulator sim;
    host.connect_civ(sim);
    make_service();
    ASSERT_TRUE(idle_with_state());
    // From here only the explicit tick() calls may emit changed(), or the signal counts below
    // would depend on timing.
    service->stop_ticking();
    QSignalSpy spy(service.get(), &RITService::changed);
    host.tx = true;
    service->tick();
    service->tick();
    // The signal marks the change of readiness, not each tick: two ticks while transmitting give
    // one.
    EXPECT_EQ(spy.count(), 1);
    service->request({std::int64_t(10), std::nullopt});
    // The request is dropped and not kept for later, so the radio does not jump to 10 Hz when
    // transmission ends.
    EXPECT_FALSE(service->pending());
    EXPECT_EQ(sim.state().rit_offset, 0);
    EXPECT_TRUE(service->state()) << "the last state stays visible";
    const RitView view = rit_view(*service, true);
    EXPECT_FALSE(view.writable);
    EXPECT_EQ(view.note, tr("v127.rit_readonly"));
    host.tx = false;
    service->tick();
    EXPECT_EQ(spy.count(), 2);
    // A new connection generation throws the state away.
    host.state.next_connection_generation();
    // The state belongs to one connection. The tick notices the new generation, drops the old
    // values and starts a read in the same call.
    service->tick();
    EXPECT_FALSE(service->state());
    EXPECT_TRUE(service->busy()) << "and reads again at once";
}

TEST_F(RitServiceTest, XitSharesTheOffsetSoOnlyTheSwitchMayChange)
{
    CivSimulator sim;
    test::CivState s = sim.state();
    s.xit_on = 1;
    sim.set_state(s);
    host.connect_civ(sim);
    make_service();
    ASSERT_TRUE(idle_with_state());
    EXPECT_TRUE(service->state()->xit);
    // The service is idle and has a state, so XIT alone is what rejects this offset.
    service->request({std::int64_t(100), std::nullopt});
    EXPECT_FALSE(service->pending());
    EXPECT_EQ(rit_view(*service, true).note, tr("v127.rit_xit"));
    // The same service accepts a change of the switch alone, since that leaves the shared offset
    // where it is.
    service->request({std::nullopt, true});
    ASSERT_TRUE(idle_with_state());
    EXPECT_EQ(sim.state().rit_on, 1);
}

TEST_F(RitServiceTest, TheWindowShowsRequestedValuesAndStepsFromTheNewest)
{
    CivSimulator sim;
    test::CivState s = sim.state();
    s.rit_offset = 20;
    sim.set_state(s);
    host.connect_civ(sim);
    make_service();
    ASSERT_TRUE(idle_with_state());
    service->stop_ticking();
    // The window's view of the service, with requests laid over it by hand.
    RitSnapshot shown = service->snapshot();
    // The request in flight counts before the offset read: 25 + 5 = 30, where the 20 from the
    // radio would give 25.
    shown.inflight = RitChange{std::int64_t(25), std::nullopt};
    EXPECT_EQ(rit_nudge(shown, +1, 5), 30);
    // A pending request outranks the one in flight. -9995 - 10 = -10005 is held at the limit of
    // -9999.
    shown.pending = RitChange{std::int64_t(-9995), std::nullopt};
    EXPECT_EQ(rit_nudge(shown, -1, 10), -9999);
    shown.pending = RitChange{std::int64_t(9995), std::nullopt};
    EXPECT_EQ(rit_nudge(shown, +1, 10), 9999);
    RitView v = rit_view(shown, true);
    // The text shows the pending value itself; rit_nudge() only returned its result and left the
    // snapshot alone.
    EXPECT_EQ(v.value_text, QStringLiteral("+9995 Hz"));
    shown.pending.reset();
    shown.inflight.reset();
    // With both requests gone the view falls back to the offset read, and zero carries a plus
    // sign.
    shown.state->offset = 0;
    EXPECT_EQ(rit_view(shown, true).value_text, QStringLiteral("+0 Hz"));
    shown.state->offset = -12000;
    v = rit_view(shown, true);
    EXPECT_EQ(v.value_text, QStringLiteral("-12000 Hz"));
    EXPECT_EQ(v.bound, 12000) << "an offset beyond the limit widens the range";
    // The on/off switch cannot be read: the Icom back end still writes the
    // offset, others may not.
    shown.state->on.reset();
    shown.state->on_write = false;
    // The second argument tells whether the radio runs on the Icom back end; with the same
    // snapshot it alone decides the outcome here.
    EXPECT_TRUE(rit_view(shown, true).writable);
    EXPECT_FALSE(rit_view(shown, false).writable);
    EXPECT_EQ(rit_view(shown, true).on_text, QStringLiteral("RIT —"));
    shown.state.reset();
    v = rit_view(shown, true);
    EXPECT_EQ(v.value_text, QStringLiteral("— Hz"));
    EXPECT_EQ(v.note, tr("v127.rit_unavailable"));
    // With neither a state nor a request there is no offset to count from, so the result is empty
    // and not a step from zero.
    EXPECT_FALSE(rit_nudge(shown, 1, 1));
}

TEST_F(RitServiceTest, TheWindowsStepWheelAndButtonsGoThroughTheService)
{
    CivSimulator sim;
    host.connect_civ(sim);
    host.store().data["advanced"]["rit_step_hz"] = 6;
    make_service();
    ASSERT_TRUE(idle_with_state());
    RITWindow window(*service, host.store(), [this] { return host.radio; }, nullptr);
    host.window_shown = true;
    EXPECT_EQ(window.step->currentData().toInt(), 1) << "a stored 6 Hz is no choice";
    EXPECT_EQ(host.store().data["advanced"]["rit_step_hz"], 6) << "nothing saved";
    // Choosing an entry does two things at once: it saves the step and gives it to the slider.
    window.step->setCurrentIndex(window.step->findData(5));
    EXPECT_EQ(host.store().data["advanced"]["rit_step_hz"], 5);
    EXPECT_EQ(window.slider->singleStep(), 5);
    EXPECT_TRUE(window.slider->isEnabled());
    // One notch away from the user raises the offset by one STEP.
    QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // sendEvent() delivers the wheel before it returns, so the request already exists when the
    // wait begins. 120 is one notch in Qt's units: 0 + 5 = 5, and the plus button then makes it
    // 10.
    QCoreApplication::sendEvent(window.slider, &wheel);
    ASSERT_TRUE(idle_with_state());
    EXPECT_EQ(sim.state().rit_offset, 5);
    window.plus->click();
    ASSERT_TRUE(idle_with_state());
    EXPECT_EQ(sim.state().rit_offset, 10);
    window.zero->click();
    ASSERT_TRUE(idle_with_state());
    EXPECT_EQ(sim.state().rit_offset, 0);
    window.on->click();
    ASSERT_TRUE(idle_with_state());
    EXPECT_EQ(sim.state().rit_on, 1);
    EXPECT_EQ(window.value->text(), QStringLiteral("+0 Hz"));
    EXPECT_EQ(window.note->text(), tr("v127.rit_help"));
}

TEST_F(RitServiceTest, RigctldTakesOffsetAndSwitch)
{
    test::Rigctld daemon;
    ASSERT_TRUE(daemon.running());
    host.connect_rigctld(daemon);
    make_service();
    ASSERT_TRUE(idle_with_state()) << "the dummy rig reports RIT";
    service->request({std::int64_t(-250), std::nullopt});
    ASSERT_TRUE(idle_with_state());
    // rigctl asks the daemon directly, so the value is confirmed without the service's own
    // read-back.
    EXPECT_EQ(daemon.rigctl(QStringLiteral("j")), QStringLiteral("-250"));
    EXPECT_EQ(service->state()->offset, -250);
    // The switch is tried only where the service reports that it can be written; the offset checks
    // run either way.
    if (service->state()->on_write) {
        service->request({std::nullopt, true});
        ASSERT_TRUE(idle_with_state());
        EXPECT_EQ(daemon.rigctl(QStringLiteral("u RIT")), QStringLiteral("1"));
    }
    // Zero is a real offset to write, unlike nullopt, which would leave -250 standing.
    service->request({std::int64_t(0), std::nullopt});
    ASSERT_TRUE(idle_with_state());
    EXPECT_EQ(daemon.rigctl(QStringLiteral("j")), QStringLiteral("0"));
}

}  // namespace
}  // namespace ravelk
