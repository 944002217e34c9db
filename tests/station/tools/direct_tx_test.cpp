// The keyboard transmitter's logic with a window stand-in that records the
// sessions it was handed: filtering, protection of the sent prefix, the
// automatic start, replay, progress epochs and the resume after Auto STOP.
#include "station/tools/direct_tx.h"

#include "core/config.h"
#include "core/station_settings.h"
#include "modem/live_tx.h"
#include "station/startup_support.h"
#include "station/window/station_state.h"
#include "support/test_support.h"
#include "support/ui_text.h"

#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using ravelk::test::ui_text;

namespace ravelk {
namespace {

using test::wait_until;

struct DirectHostFake : DirectTxHost {
    DirectHostFake() : config(std::make_unique<ConfigStore>()) {}
    // Declared ahead of config so that the temporary root is in place when ConfigStore is built
    // and outlasts it.
    test::TemporaryRoot root;
    std::unique_ptr<ConfigStore> config;
    std::vector<std::pair<QString, std::shared_ptr<LiveText>>> sends;
    StationState state;
    bool refuse = false, active = false, rit = false;
    int stops = 0;

    DirectTxSettings direct_settings() const override { return DirectTxSettings::of(config->data); }
    void store_auto_tx(bool on) override { DirectTxSettings::store_auto_tx(config->data, on); }
    void store_idle_seconds(int seconds) override { DirectTxSettings::store_idle_seconds(config->data, seconds); }
    // A refusal records nothing and leaves active unchanged; an accepted text stays active until
    // the test clears the flag.
    bool send_text(const QString &text, std::shared_ptr<LiveText> session) override
    {
        if (refuse)
            return false;
        sends.emplace_back(text, session);
        active = true;
        return true;
    }
    // Counts the request and ends nothing, so a test can examine the time between a stop and the
    // finished() that follows it.
    void stop_tx() override { ++stops; }
    bool tx_active() const override { return active; }
    bool rit_busy() const override { return rit; }
};

class DirectTxTest : public ::testing::Test {
protected:
    // The clock reads now through this, which works even during construction because host, now and
    // shown are declared before direct.
    DirectTxTest() : direct(host, host.state, nullptr, [this] { return now; })
    {
        direct.set_visible_source([this] { return shown; });
    }
    DirectHostFake host;
    double now = 10.0;
    bool shown = true;
    DirectTx direct;
};

TEST(DirectFilter, KeepsUpperCaseSendableCharactersOfTwoLines)
{
    // The cut falls at the second line break, and an empty line counts as a line: "A\n\nB" keeps A
    // and its break and loses B. Unsendable characters are dropped, not replaced.
    const std::pair<const char *, const char *> cases[] = {
        {"cq de ja1zzz", "CQ DE JA1ZZZ"},
        {"é@%=+日本K", "K"},
        {"5nn 'tu'-$,!:()\"#?&./;", "5NN 'TU'-$,!:()\"#?&./;"},
        {"ONE\nTWO\nTHREE", "ONE\nTWO"},
        {"A\n\nB", "A\n"},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(direct_filter(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST_F(DirectTxTest, TypingStartsTheTransmitterHalfASecondAfterTheFirstLetter)
{
    EXPECT_EQ(direct.changed(QStringLiteral("c")), QStringLiteral("C"));
    ASSERT_TRUE(direct.auto_start_pending());
    QTest::qWait(200);
    // The hand-set clock is moved by the same 200 ms that really passed, so Q is stamped 10.2.
    now = 10.2;
    direct.changed(QStringLiteral("CQ"));
    // About 300 of the 500 ms are left here; a timer restarted by the Q would show nearly 500.
    EXPECT_LT(direct.auto_start_remaining_ms(), 400) << "further typing does not restart the timer";
    ASSERT_TRUE(wait_until([&] { return !host.sends.empty(); }, 2000));
    const auto &[text, session] = host.sends.front();
    EXPECT_EQ(text, QStringLiteral("CQ"));
    EXPECT_DOUBLE_EQ(session->delay, 0.5);
    EXPECT_TRUE(session->hold);
    EXPECT_EQ(session->idle_timeout, 2.0);
    EXPECT_EQ(session->times, (std::vector<double>{10.0, 10.2})) << "characters keep the age they were typed at";
    EXPECT_EQ(direct.status_text(), ui_text(u"Transmitting (TX continues while waiting for input)"));
    EXPECT_EQ(direct.button_text(), ui_text(u"TX STOP (F11)"));
}

TEST_F(DirectTxTest, SentCharactersCannotBeEditedButThePendingTailCan)
{
    // Turns the automatic start off, so start() alone creates the session. Its delay is then 0.0
    // instead of the 0.5 seen with the automatic start.
    direct.mode_changed(false);
    direct.changed(QStringLiteral("CQ DE JA1ZZX"));
    direct.start();
    ASSERT_EQ(host.sends.size(), 1u);
    // This copy keeps the session readable after finished() makes the controller let go of it.
    auto session = host.sends[0].second;
    EXPECT_DOUBLE_EQ(session->delay, 0.0);
    // The worker has taken "CQ DE": deleting a sent letter is undone.
    {
        // The text and position are shared between the editor side and the worker, so the position
        // is changed under the session's lock, as a worker would do it.
        std::lock_guard guard(session->lock);
        session->position = 5;
    }
    direct.progress(session->epoch, 5, QStringLiteral("E"));
    EXPECT_EQ(direct.sent(), 5);
    // Removing the first C touches the five protected characters, so the previous text comes back
    // for the editor to show.
    EXPECT_EQ(direct.changed(QStringLiteral("Q DE JA1ZZX")), QStringLiteral("CQ DE JA1ZZX"));
    // The pending tail takes a correction.
    EXPECT_EQ(direct.changed(QStringLiteral("CQ DE JA1ZZZ")), QStringLiteral("CQ DE JA1ZZZ"));
    // The correction at index 11 lies beyond position 5 and must reach the running session too,
    // not just the editor.
    EXPECT_EQ(session->text_string(), QStringLiteral("CQ DE JA1ZZZ"));
    // After the end the prefix stays protected.
    host.active = false;
    direct.finished(true);
    EXPECT_FALSE(direct.session());
    EXPECT_TRUE(direct.suppressed());
    EXPECT_EQ(direct.changed(QStringLiteral("XQ DE JA1ZZZ")), QStringLiteral("CQ DE JA1ZZZ"));
    // A replay sends everything from the start.
    direct.replay();
    ASSERT_EQ(host.sends.size(), 2u);
    EXPECT_EQ(direct.sent(), 0);
    EXPECT_EQ(host.sends[1].second->position, 0u);
}

TEST_F(DirectTxTest, ProgressOfAnOlderEpochIsIgnoredAndClearLocksTheFieldUntilTheEnd)
{
    direct.mode_changed(false);
    direct.changed(QStringLiteral("TEST"));
    direct.start();
    auto session = host.sends.at(0).second;
    // Kept as a number because replay() changes the epoch inside the same session object.
    const long long old_epoch = session->epoch;
    direct.replay();  // the running session restarts
    EXPECT_EQ(host.sends.size(), 1u) << "a running session is never started twice";
    // A late report from before the replay would otherwise move the count to 3 and protect letters
    // that are due to be sent again.
    direct.progress(old_epoch, 3, QStringLiteral("S"));
    EXPECT_EQ(direct.sent(), 0);
    direct.progress(session->epoch, 2, QStringLiteral("E"));
    EXPECT_EQ(direct.sent(), 2);
    direct.clear();
    EXPECT_EQ(host.stops, 1);
    // The field stays locked between the stop request and finished(), so nothing can be typed into
    // a session that is still ending.
    EXPECT_TRUE(direct.read_only());
    EXPECT_TRUE(direct.last_text().isEmpty());
    direct.progress(session->epoch - 1, 4, QStringLiteral("T"));
    EXPECT_EQ(direct.sent(), 0);
    direct.finished(false);
    EXPECT_FALSE(direct.read_only());
    EXPECT_TRUE(direct.suppressed());
}

TEST_F(DirectTxTest, TextTypedAfterAutoStopStartsAgainOnlyAfterASuccessfulEnd)
{
    direct.changed(QStringLiteral("AB"));
    direct.start();
    auto session = host.sends.at(0).second;
    direct.progress(session->epoch, 2, QStringLiteral("B"));
    {
        std::lock_guard guard(session->lock);
        session->closing = true;  // the Auto STOP time ran out
    }
    // The session is already closing, so the space and C are left over for a following one.
    direct.changed(QStringLiteral("AB C"));
    host.active = false;
    direct.finished(true);
    EXPECT_FALSE(direct.suppressed());
    ASSERT_TRUE(direct.auto_start_pending());
    ASSERT_TRUE(wait_until([&] { return host.sends.size() == 2; }, 2000));
    // Of "AB C" the first two characters were reported sent, so the second session begins at the
    // space.
    EXPECT_EQ(host.sends[1].second->position, 2u) << "the sent prefix is not sent again";
    host.active = false;
    // The space and C are still unsent, yet a failed end must not start the transmitter by itself.
    direct.finished(false);
    EXPECT_TRUE(direct.suppressed());
    EXPECT_FALSE(direct.auto_start_pending());
}

TEST_F(DirectTxTest, ABusyRitServicePutsTheStartOffAndAStopAbandonsTheRetry)
{
    direct.mode_changed(false);
    direct.changed(QStringLiteral("K"));
    host.rit = true;
    direct.start();
    EXPECT_TRUE(host.sends.empty());
    // The start is remembered, not lost: once the RIT service is free, the text goes out without
    // another call.
    EXPECT_TRUE(direct.rit_retry_pending());
    host.rit = false;
    ASSERT_TRUE(wait_until([&] { return host.sends.size() == 1; }, 1000));
    host.active = false;
    direct.finished(true);
    host.rit = true;
    direct.start();
    direct.stop();
    host.rit = false;
    // Gives a retry that survived stop() time to fire; the count must stay at the one earlier
    // send.
    QTest::qWait(120);
    EXPECT_EQ(host.sends.size(), 1u);
    // A refused start leaves no session.
    host.refuse = true;
    direct.start();
    EXPECT_FALSE(direct.session());
}

}  // namespace
}  // namespace ravelk
