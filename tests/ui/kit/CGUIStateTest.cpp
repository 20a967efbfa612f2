// A GUI state object's states and its queued update, also for an object no owner holds.
#include "ui/kit/CGUIState.h"

#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>

namespace rdgui {
namespace {

class CountingState : public CGUIState {
public:
    void Init(const std::shared_ptr<CGUIStateManager>&) override {}
    void Update() override { ++updates; }
    std::atomic<int> updates{0};
};

TEST(CGUIStateTest, StatesAreKeptAndEachChangeQueuesAnUpdate)
{
    const auto state = std::make_shared<CountingState>();
    int32_t value = 7;
    EXPECT_FALSE(state->GetStateValue(3, value));
    EXPECT_EQ(value, 0);
    state->SetState(3, 42, true);
    EXPECT_TRUE(state->GetStateValue(3, value));
    EXPECT_EQ(value, 42);
    state->SetState(3, 5, false);
    EXPECT_FALSE(state->GetStateValue(3, value));
    EXPECT_EQ(value, 5);
    EXPECT_TRUE(rdtest::Eventually([&] { return state->updates.load() == 2; }));
}

TEST(CGUIStateTest, AnObjectWithoutAnOwnerSkipsItsUpdate)
{
    // As when a change callback reaches an object whose last owner is letting it go.
    CountingState unowned;
    EXPECT_NO_THROW(unowned.SetState(1, 1, true));
    EXPECT_NO_THROW(unowned.PostUpdate());
    EXPECT_EQ(unowned.updates.load(), 0);
}

} // namespace
} // namespace rdgui
