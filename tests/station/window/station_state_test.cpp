// The shared station state: each flag reads back what was set, a change is
// announced once and a repeat is not, and the connected and transmitting
// answers follow the functions the window installs.
#include "station/window/station_state.h"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <functional>
#include <vector>

namespace ravelk {
namespace {

TEST(StationStateTest, FlagsReadBackAndAnnounceEachChangeOnce)
{
    struct Case {
        const char *name;
        std::function<void(StationState &, bool)> set;
        std::function<bool(const StationState &)> get;
    };
    const std::vector<Case> cases = {
        {"closing", &StationState::set_closing, &StationState::closing},
        {"connecting", &StationState::set_connecting, &StationState::connecting},
        {"antenna tuning", &StationState::set_antenna_tuning, &StationState::antenna_tuning},
        {"Auto CQ", &StationState::set_auto_cq_active, &StationState::auto_cq_active},
    };
    for (const auto &c : cases) {
        StationState state;
        QSignalSpy changed(&state, &StationState::changed);
        EXPECT_FALSE(c.get(state)) << c.name;
        c.set(state, true);
        EXPECT_TRUE(c.get(state)) << c.name;
        EXPECT_EQ(changed.count(), 1) << c.name;
        c.set(state, true);
        EXPECT_EQ(changed.count(), 1) << c.name << ": a repeat is no change";
        c.set(state, false);
        EXPECT_FALSE(c.get(state)) << c.name;
        EXPECT_EQ(changed.count(), 2) << c.name;
        // The other flags stay as they were.
        for (const auto &other : cases)
            EXPECT_FALSE(other.get(state)) << c.name << " then " << other.name;
    }
}

TEST(StationStateTest, EachNewGenerationCountsOnAndIsAnnounced)
{
    StationState state;
    QSignalSpy changed(&state, &StationState::changed);
    EXPECT_EQ(state.connection_generation(), 0);
    EXPECT_EQ(state.next_connection_generation(), 1);
    EXPECT_EQ(state.next_connection_generation(), 2);
    EXPECT_EQ(state.connection_generation(), 2);
    EXPECT_EQ(changed.count(), 2);
}

TEST(StationStateTest, ConnectedAndTransmittingFollowTheInstalledFunctions)
{
    StationState state;
    EXPECT_FALSE(state.connected()) << "nothing installed";
    EXPECT_FALSE(state.transmitting()) << "nothing installed";
    bool connected = false, transmitting = false;
    state.set_connected_source([&] { return connected; });
    state.set_transmitting_source([&] { return transmitting; });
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
