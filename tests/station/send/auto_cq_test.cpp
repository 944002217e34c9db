// Auto CQ over the real send road with an injected monotonic clock.
#include "core/format.h"
#include "core/i18n.h"
#include "send_fakes.h"
#include "support/ui_text.h"

#include <gtest/gtest.h>

using ravelk::test::ui_text;

namespace ravelk {
namespace {

using test::FakeStation;

// Builds the expected label from the same translated pieces as the interface, so the checks hold
// in any language. No seconds means that a call is on the air.
QString button_running(int remaining, std::optional<int> seconds)
{
    const QString detail =
        seconds ? format(ui_text(u"{0}{1} sec"), ui_text(u"Next in "), *seconds) : ui_text(u"Transmitting");
    return format(ui_text(u"{0}{1} times\n{2}"), ui_text(u"Auto CQ remaining "), remaining, detail);
}

// Ticks every 100 ms until the next transmission starts; returns the time
// it started, or none after `limit` seconds.
std::optional<double> tick_until_sent(FakeStation &s, double limit)
{
    // Starts made before the call are left out by comparing with this count.
    const std::size_t before = s.starts.size();
    const double end = s.now + limit;
    while (s.now < end) {
        s.now += 0.1;
        // Stands in for the timer: when the controller has stopped it, time still passes but no
        // tick arrives. An empty result therefore also covers a run that has ended.
        if (s.tick_running)
            s.cq.tick();
        if (s.starts.size() > before)
            return s.now;
    }
    return std::nullopt;
}

TEST(AutoCq, CountAndIntervalHonoured)
{
    FakeStation s;
    s.count_field = QStringLiteral("3");
    s.interval_field = QStringLiteral("7");
    s.cq.start();
    ASSERT_TRUE(s.state.auto_cq_active());
    EXPECT_FALSE(s.fields_enabled);
    // The first call goes out at once; the interval applies between calls.
    ASSERT_EQ(s.starts.size(), 1u);
    EXPECT_EQ(s.starts[0].text, QStringLiteral("CQ CQ DE JA1ZZZ K"));
    EXPECT_EQ(s.cq.inflight(), s.state.active_tx_id());
    EXPECT_EQ(s.button_text, button_running(3, std::nullopt));

    std::vector<int> counted;
    for (int round = 0; round < 2; ++round) {
        s.now += 1.83;  // the transmission takes its time
        // Read before the end report, because the count drops when a transmission ends and not
        // when it starts. That gives 3, 2, 1 over the three calls.
        counted.push_back(s.cq.remaining());
        s.worker_ends(true, QStringLiteral("TX complete"));
        const double ended = s.now;
        EXPECT_TRUE(s.tick_running);
        EXPECT_FALSE(s.cq.inflight());
        EXPECT_EQ(s.button_text, button_running(2 - round, 7)) << "7 right after the end report";
        const auto sent = tick_until_sent(s, 10.0);
        ASSERT_TRUE(sent);
        // The interval runs from the end of the transmission, so its 1.83 seconds do not shorten
        // the pause. The call may come up to one 0.1 second tick late, and the tiny margin absorbs
        // rounding from the repeated additions.
        EXPECT_GE(*sent - ended, 7.0 - 1e-9);
        EXPECT_LE(*sent - ended, 7.1 + 1e-9) << "within one tick";
        EXPECT_FALSE(s.tick_running);
        // Cleared so that the next check must see text written afresh after the following end
        // report.
        s.button_text.clear();
    }
    counted.push_back(s.cq.remaining());
    // The last report finds no calls left, so the run finishes here without another pause.
    s.worker_ends(true, QStringLiteral("TX complete"));
    EXPECT_EQ(counted, (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(s.starts.size(), 3u);
    EXPECT_FALSE(s.state.auto_cq_active());
    EXPECT_FALSE(s.tick_running);
    EXPECT_TRUE(s.fields_enabled);
    EXPECT_TRUE(s.has_status(ui_text(u"Auto CQ complete")));
    EXPECT_FALSE(tick_until_sent(s, 10.0));
    // Auto CQ transmissions never arm automatic logging.
    EXPECT_EQ(s.qsos_added, 0);
}

TEST(AutoCq, ButtonCountsDownTheSeconds)
{
    struct Case {
        double left;
        int shown;
    };
    // Seconds are rounded up, so 0.5 still shows 1, but an excess of about a millisecond is
    // ignored: 6.0005 shows 6 while 6.002 shows 7. A deadline already passed shows 0, not a
    // negative number.
    const Case cases[] = {{7.0, 7}, {6.95, 7}, {6.0005, 6}, {6.002, 7}, {0.5, 1}, {0.0005, 0}, {0.0, 0}, {-2.0, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(AutoCqController::seconds_left(100.0 + c.left, 100.0), c.shown) << c.left;
}

TEST(AutoCq, FieldsNormalisedAtStart)
{
    struct Case {
        const char *count;
        int remaining;
    };
    // Text that is not a number falls back to 10, and numbers are held within 1 to 99. Full-width
    // digits and surrounding spaces are accepted.
    const Case cases[] = {{"abc", 10}, {"150", 99}, {"0", 1}, {"５", 5}, {" 12 ", 12}};
    for (const auto &c : cases) {
        FakeStation s;
        s.count_field = QString::fromUtf8(c.count);
        s.cq.start();
        EXPECT_EQ(s.cq.remaining(), c.remaining) << c.count;
        // The corrected value is stored too, so the setting matches the count in use.
        EXPECT_EQ(s.stored_count, c.remaining) << c.count;
    }
}

TEST(AutoCq, StartRefusals)
{
    FakeStation empty;
    // A macro of spaces counts as empty.
    empty.macros[0] = QStringLiteral("  ");
    empty.cq.start();
    EXPECT_FALSE(empty.state.auto_cq_active());
    EXPECT_EQ(empty.statuses.back(),
              std::make_pair(ui_text(u"Cannot start Auto CQ because F1 is empty."), 4000));

    struct Case {
        const char *name;
        std::function<void(FakeStation &)> set;
    };
    // These three refusals are silent, whereas an empty F1 tells the operator why nothing happens.
    const std::vector<Case> cases = {
        {"gate closed", [](FakeStation &s) { s.allowed = false; }},
        {"engine busy", [](FakeStation &s) { s.engine_busy = true; }},
        {"transmission active", [](FakeStation &s) { s.state.set_active_tx_id(3); }},
    };
    for (const auto &c : cases) {
        FakeStation s;
        c.set(s);
        s.cq.start();
        EXPECT_FALSE(s.state.auto_cq_active()) << c.name;
        EXPECT_TRUE(s.starts.empty()) << c.name;
        EXPECT_TRUE(s.statuses.empty()) << c.name;
    }
}

TEST(AutoCq, EscStops)
{
    // During the pause: no further call goes out.
    FakeStation pause;
    pause.cq.start();
    pause.worker_ends(true, QStringLiteral("TX complete"));
    ASSERT_TRUE(pause.tick_running);
    // Nothing is being sent at this point, yet the stop must still end the run, or the timer would
    // start the next call.
    pause.send.stop_tx();
    EXPECT_FALSE(pause.state.auto_cq_active());
    EXPECT_FALSE(pause.tick_running);
    EXPECT_TRUE(pause.fields_enabled);
    EXPECT_FALSE(tick_until_sent(pause, 20.0));

    // During a transmission: the engine is stopped, the report ends it.
    FakeStation tx;
    tx.cq.start();
    tx.send.stop_tx();
    EXPECT_EQ(tx.engine_stops, 1);
    // Auto CQ ends right away, while the transmission id stays set until the worker reports back.
    EXPECT_FALSE(tx.state.auto_cq_active());
    tx.worker_ends(false, tr("送信中止"));
    EXPECT_FALSE(tx.state.active_tx_id());
    EXPECT_EQ(tx.button_text.startsWith(ui_text(u"Start Auto CQ\n")), true);
    EXPECT_FALSE(tick_until_sent(tx, 20.0));
}

TEST(AutoCq, EndsOnFailureGateOrRefusal)
{
    FakeStation failed;
    failed.cq.start();
    failed.worker_ends(false, QStringLiteral("PTT lost"));
    EXPECT_FALSE(failed.state.auto_cq_active());
    // The reason for the failure reaches the operator, and the remaining calls are dropped, not
    // retried.
    EXPECT_EQ(failed.statuses.back(), std::make_pair(QStringLiteral("PTT lost"), 6000));

    FakeStation gate;
    gate.cq.start();
    gate.worker_ends(true, QStringLiteral("TX complete"));
    gate.allowed = false;  // disconnected during the pause
    gate.now += 0.1;
    // A single tick is enough: the gate is checked during the pause, long before the next call is
    // due.
    gate.cq.tick();
    EXPECT_FALSE(gate.state.auto_cq_active());
    EXPECT_FALSE(gate.tick_running);

    FakeStation refused;
    refused.cq.start();
    refused.worker_ends(true, QStringLiteral("TX complete"));
    refused.engine_busy = true;  // e.g. the settings dialog's test transmission
    // With the fake's default fields a call goes out within 8 seconds, as NextCallFollowsEdits
    // shows, so no start in this time means a refusal.
    EXPECT_FALSE(tick_until_sent(refused, 8.0));
    EXPECT_FALSE(refused.state.auto_cq_active());
    EXPECT_EQ(refused.statuses.back(), std::make_pair(ui_text(u"Wait for transmission to finish."), 2500));

    FakeStation emptied;
    emptied.cq.start();
    emptied.worker_ends(true, QStringLiteral("TX complete"));
    emptied.macros[0].clear();
    // Taken after the end report, so messages from the first call do not count.
    const auto statuses = emptied.statuses.size();
    EXPECT_FALSE(tick_until_sent(emptied, 8.0));
    EXPECT_FALSE(emptied.state.auto_cq_active());
    EXPECT_EQ(emptied.statuses.size(), statuses) << "no message of its own";
}

TEST(AutoCq, BusyRadioDelaysTheCall)
{
    FakeStation s;
    // This holds the call back without ending the run. Auto CQ stays active and asks for a retry
    // timer at each failed attempt.
    s.rit = true;
    s.cq.start();
    EXPECT_TRUE(s.state.auto_cq_active());
    EXPECT_TRUE(s.starts.empty());
    EXPECT_EQ(s.retry_timers, 1);
    // Takes the place of the retry timer firing.
    s.cq.send();
    EXPECT_EQ(s.retry_timers, 2);
    s.rit = false;
    s.cq.send();
    EXPECT_EQ(s.starts.size(), 1u);
}

TEST(AutoCq, MacroKeyDuringPauseSendsAtOnce)
{
    FakeStation s;
    s.cq.start();
    s.worker_ends(true, QStringLiteral("TX complete"));
    // A macro key takes over from Auto CQ: the run ends and the macro starts without waiting for
    // the interval. The engine is not stopped, since nothing is on the air during the pause.
    s.send.send_macro(1);
    EXPECT_FALSE(s.state.auto_cq_active());
    ASSERT_EQ(s.starts.size(), 2u);
    EXPECT_EQ(s.starts[1].text, QStringLiteral("JA1ABC DE JA1ZZZ 599 001 K"));
    EXPECT_EQ(s.engine_stops, 0);
    s.worker_ends(true, QStringLiteral("TX complete"));
    // The run does not resume once the macro has been sent.
    EXPECT_FALSE(tick_until_sent(s, 10.0));
}

TEST(AutoCq, NextCallFollowsEdits)
{
    FakeStation s;
    s.macros[0] = QStringLiteral("{HISCALL} CQ DE {MYCALL}");
    s.cq.start();
    s.worker_ends(true, QStringLiteral("TX complete"));
    // F1 is expanded anew for each call, so a value entered during the pause is used in the next
    // one. The tooltip shows the same text before it is sent.
    s.values[QStringLiteral("HISCALL")] = QStringLiteral("JA2XYZ");
    s.cq.refresh_button();
    EXPECT_TRUE(s.button_tooltip.endsWith(QStringLiteral("JA2XYZ CQ DE JA1ZZZ")));
    ASSERT_TRUE(tick_until_sent(s, 8.0));
    EXPECT_EQ(s.starts.back().text, QStringLiteral("JA2XYZ CQ DE JA1ZZZ"));
}

TEST(AutoCq, IdleButtonShowsFlatPreview)
{
    FakeStation s;
    s.macros[0] = QStringLiteral("CQ CQ\nDE {MYCALL}   K");
    s.cq.refresh_button();
    EXPECT_EQ(s.button_text, ui_text(u"Start Auto CQ\n") + QStringLiteral("CQ CQ DE JA1ZZZ K"));
    // Both texts reduce the run of spaces to one, but the tooltip keeps the line break that the
    // button label replaces with a space.
    EXPECT_EQ(s.button_tooltip,
              ui_text(u"Repeatedly transmits F1.\n") + QStringLiteral("CQ CQ\nDE JA1ZZZ K"));
    FakeStation none;
    // Without a button, a refresh must do nothing.
    none.button = false;
    none.cq.refresh_button();
    EXPECT_TRUE(none.button_text.isEmpty());
}

}  // namespace
}  // namespace ravelk
