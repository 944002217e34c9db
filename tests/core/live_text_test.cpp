// Keyboard sessions: the correction window, the taken prefix, the idle
// deadline and replay.
#include "core/live_text.h"

#include <gtest/gtest.h>

namespace ravelk {
namespace {

TEST(LiveText, CorrectionWindowAndCommittedPrefix)
{
    const double t0 = monotonic_now();
    LiveText s("ABC");
    EXPECT_FALSE(s.next_char(t0 + 0.4)); // still in its correction window
    auto first = s.next_char(t0 + 0.6);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, std::make_tuple(0LL, std::size_t{0}, U'A'));
    EXPECT_FALSE(s.update("XBC"));      // the taken prefix cannot change
    EXPECT_EQ(s.text_string(), "ABC");
    EXPECT_TRUE(s.update("ABD", t0 + 1.0)); // a pending character may
    ASSERT_TRUE(s.next_char(t0 + 1.0));     // B kept its old time
    EXPECT_FALSE(s.next_char(t0 + 1.4));    // D waits the full delay again
    EXPECT_TRUE(s.next_char(t0 + 1.5));
    EXPECT_FALSE(s.update("AB")); // shorter than what was taken
}

TEST(LiveText, ShorterTextThanTakenIsRefused)
{
    const double t0 = monotonic_now();
    LiveText s("ABC", 0.0);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(s.next_char(t0 + 1));
    EXPECT_FALSE(s.update("AB"));
    EXPECT_TRUE(s.update("ABCD"));
}

TEST(LiveText, IdleDeadlineAndReplay)
{
    const double t0 = monotonic_now();
    LiveText s("A", 0.0, true, 2.0);
    ASSERT_TRUE(s.next_char(t0 + 0.01));
    EXPECT_FALSE(s.idle_expired(t0 + 0.1)); // idle clock starts here
    EXPECT_FALSE(s.idle_expired(t0 + 2.0));
    // Typing cancels the pending auto stop, even inside the correction window.
    s.delay = 0.5;
    ASSERT_TRUE(s.update("AB", t0 + 2.05));
    EXPECT_FALSE(s.idle_expired(t0 + 2.2));
    EXPECT_FALSE(s.idle_since);
    ASSERT_TRUE(s.next_char(t0 + 2.6));
    EXPECT_FALSE(s.idle_expired(t0 + 2.7));
    EXPECT_FALSE(s.idle_expired(t0 + 4.6));
    EXPECT_TRUE(s.idle_expired(t0 + 4.7));
    EXPECT_TRUE(s.closing);
    // Replay: everything at once sendable, under a new epoch.
    EXPECT_EQ(s.replay(), 1);
    auto again = s.next_char(t0);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, std::make_tuple(1LL, std::size_t{0}, U'A'));
    // Without hold nothing expires; without a time-out neither.
    LiveText no_hold("", 0.0, false, 2.0);
    EXPECT_FALSE(no_hold.idle_expired(t0));
    EXPECT_FALSE(no_hold.idle_expired(t0 + 100));
    LiveText endless("", 0.0, true, std::nullopt);
    EXPECT_FALSE(endless.idle_expired(t0));
    EXPECT_FALSE(endless.idle_expired(t0 + 100));
}

} // namespace
} // namespace ravelk
