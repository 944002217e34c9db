// The shared station state: each flag and each value of the radio
// connection reads back what was set, a change is announced once and a
// repeat is not, and the connected and transmitting answers follow the
// functions the window installs.
#include "station/window/station_state.h"

#include "rig/radio.h"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ravelk {
namespace {

// Works through StationState's setters and getters, counting its changed signal with a QSignalSpy
// after each step. Flags and frequencies are listed as setter and getter pairs and share one loop
// each, so a new one needs only a row, and every row is also checked for leaving the others alone.
// The radio controller, the connection generation and the installed sources follow rules of their
// own and have separate tests.
TEST(StationStateTest, FlagsReadBackAndAnnounceEachChangeOnce)
{
    struct Case {
        const char *name;
        // A pointer to a member function fits here because std::function takes the object as the
        // first argument.
        std::function<void(StationState &, bool)> set;
        std::function<bool(const StationState &)> get;
    };
    const std::vector<Case> cases = {
        {"closing", &StationState::set_closing, &StationState::closing},
        {"connecting", &StationState::set_connecting, &StationState::connecting},
        {"antenna tuning", &StationState::set_antenna_tuning, &StationState::antenna_tuning},
        {"Auto CQ", &StationState::set_auto_cq_active, &StationState::auto_cq_active},
        {"frequency poll", &StationState::set_polling, &StationState::polling},
    };
    for (const auto &c : cases) {
        // A new state for each row, so the signal count starts at 0 and no flag is left over from
        // the row before.
        StationState state;
        QSignalSpy changed(&state, &StationState::changed);
        EXPECT_FALSE(c.get(state)) << c.name;
        c.set(state, true);
        EXPECT_TRUE(c.get(state)) << c.name;
        EXPECT_EQ(changed.count(), 1) << c.name;
        c.set(state, true);
        EXPECT_EQ(changed.count(), 1) << c.name << ": a repeat is no change";
        // Going back to false is a change as well, hence the second signal.
        c.set(state, false);
        EXPECT_FALSE(c.get(state)) << c.name;
        EXPECT_EQ(changed.count(), 2) << c.name;
        // The other flags stay as they were.
        for (const auto &other : cases)
            EXPECT_FALSE(other.get(state)) << c.name << " then " << other.name;
    }
}

TEST(StationStateTest, RadioFrequenciesReadBackAndAnnounceEachChangeOnce)
{
    using Hz = std::optional<std::int64_t>;
    // The values are optional: std::nullopt means unknown and is distinct from 0.
    struct Case {
        const char *name;
        std::function<void(StationState &, Hz)> set;
        std::function<Hz(const StationState &)> get;
    };
    const std::vector<Case> cases = {
        {"current", &StationState::set_current_freq_hz, &StationState::current_freq_hz},
        {"last known", &StationState::set_last_known_freq_hz, &StationState::last_known_freq_hz},
    };
    for (const auto &c : cases) {
        StationState state;
        QSignalSpy changed(&state, &StationState::changed);
        // Nothing is known at the start, so setting std::nullopt here would be a repeat.
        EXPECT_EQ(c.get(state), std::nullopt) << c.name;
        // Each step: the value set, then the announcements counted so far.
        const std::vector<std::pair<Hz, int>> steps = {
            {7'041'000, 1}, {7'041'000, 1}, {14'080'000, 2}, {std::nullopt, 3}, {std::nullopt, 3}, {0, 4}};
        // 7,041,000 counts 1 and its repeat stays at 1; 14,080,000 makes 2; unknown makes 3 and
        // stays there when repeated; 0 makes 4, because it is a value and differs from unknown.
        for (const auto &[hz, count] : steps) {
            c.set(state, hz);
            EXPECT_EQ(c.get(state), hz) << c.name;
            EXPECT_EQ(changed.count(), count) << c.name;
            // The other frequency stays unknown.
            for (const auto &other : cases) {
                // Rows are told apart by address, as std::function objects can't be compared with
                // each other. Both names refer to elements of the same vector, so the addresses
                // match for the same row.
                if (&other != &c) {
                    EXPECT_EQ(other.get(state), std::nullopt) << c.name << " then " << other.name;
                }
            }
        }
    }
}

TEST(StationStateTest, TheRadioControllerIsSharedAndAnnouncedOnChange)
{
    StationState state;
    QSignalSpy changed(&state, &StationState::changed);
    EXPECT_FALSE(state.radio());
    // Each controller starts with a use count of 1, the test's own pointer, so any count above
    // that is a share held by the state.
    const auto first = std::make_shared<CIVController>(0x94, QStringLiteral("IC-7300"));
    const auto second = std::make_shared<CIVController>(0xA4, QStringLiteral("IC-705"));
    state.set_radio(first);
    EXPECT_EQ(state.radio(), first);
    EXPECT_EQ(first.use_count(), 2) << "the state holds a share";
    // The same pointer again counts as a repeat: controllers are told apart by identity.
    state.set_radio(first);
    EXPECT_EQ(changed.count(), 1) << "a repeat is no change";
    state.set_radio(second);
    EXPECT_EQ(state.radio(), second);
    // Back to the test's own pointer alone. A share kept by the state would keep the old
    // controller alive after its replacement.
    EXPECT_EQ(first.use_count(), 1) << "the replaced controller is let go";
    // Null is the way to have no radio; it lets go of the second controller and is announced like
    // any other change.
    state.set_radio(nullptr);
    EXPECT_FALSE(state.radio());
    EXPECT_EQ(second.use_count(), 1);
    // One signal each for the first controller, the second and null; the repeat added none.
    EXPECT_EQ(changed.count(), 3);
    // No flag moved with the controller.
    EXPECT_FALSE(state.connecting());
    EXPECT_FALSE(state.polling());
}

TEST(StationStateTest, EachNewGenerationCountsOnAndIsAnnounced)
{
    StationState state;
    QSignalSpy changed(&state, &StationState::changed);
    EXPECT_EQ(state.connection_generation(), 0);
    // The call returns the number it has just set, not the one before, so a caller can keep it and
    // later compare it with connection_generation().
    EXPECT_EQ(state.next_connection_generation(), 1);
    EXPECT_EQ(state.next_connection_generation(), 2);
    EXPECT_EQ(state.connection_generation(), 2);
    // One signal for each new number; reading the current one sends none.
    EXPECT_EQ(changed.count(), 2);
}

TEST(StationStateTest, ConnectedAndTransmittingFollowTheInstalledFunctions)
{
    StationState state;
    // With no function installed the answer is false. Calling an empty std::function would throw
    // instead, so the state has to allow for that case.
    EXPECT_FALSE(state.connected()) << "nothing installed";
    EXPECT_FALSE(state.transmitting()) << "nothing installed";
    bool connected = false, transmitting = false;
    // The functions capture the locals by reference and are asked at each call, so changing a
    // local is enough and nothing needs installing again.
    state.set_connected_source([&] { return connected; });
    state.set_transmitting_source([&] { return transmitting; });
    // All four combinations, including transmitting while not connected, show that neither answer
    // is derived from the other.
    const std::vector<std::pair<bool, bool>> cases = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const auto &[c, t] : cases) {
        connected = c;
        transmitting = t;
        EXPECT_EQ(state.connected(), c);
        EXPECT_EQ(state.transmitting(), t);
    }
}

}  // namespace
}  // namespace ravelk
