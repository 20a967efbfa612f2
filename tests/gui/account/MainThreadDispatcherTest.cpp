// The main thread's dispatcher: posted work runs on the main thread's loop in its order, never
// inside the call; once the loop is gone it is dropped with a line.
#include "ui/kit/MainThreadDispatcher.h"

#include "ui/kit/CMainThreadCall.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace mainthreaddispatchertest {
namespace {

TEST(MainThreadDispatcherTest, PostsRunOnTheMainThreadInOrderOrAreDroppedWithALineWhenItIsGone)
{
    rdtest::LogCapture log{0};
    const auto dispatcher = rdgui::MainThreadDispatcher::GetInstance();
    EXPECT_EQ(dispatcher, rdgui::MainThreadDispatcher::GetInstance());
    auto loop = std::make_shared<rdgui::MainThreadLoop>();
    rdgui::CMainThreadCall::SetLoop(loop);
    std::vector<int> ran;
    dispatcher->Post([&] { ran.push_back(1); });
    dispatcher->Post([&] { ran.push_back(2); });
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(loop->RunPending(), 2u);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));

    rdgui::CMainThreadCall::SetLoop(nullptr);
    dispatcher->Post([&] { ran.push_back(3); });
    EXPECT_EQ(loop->RunPending(), 0u);
    EXPECT_EQ(ran.size(), 2u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "MainThreadDispatcher::Post(): MainThreadCall is dead!"), 1);
}

} // namespace
} // namespace mainthreaddispatchertest
