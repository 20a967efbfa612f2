// Work handed to the main thread: run at once there, queued in order from other threads, run by
// the caller while no loop is registered.
#include "ui/CMainThreadCall.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace cmainthreadcalltest {
namespace {

using rdgui::CMainThreadCall;

TEST(CMainThreadCallTest, RunsOnTheMainThreadInTheOrderPosted)
{
    std::vector<int> ran;
    CMainThreadCall::RunOrPost([&] { ran.push_back(0); });
    EXPECT_EQ(ran, (std::vector<int>{0})) << "no loop: the caller runs it";
    EXPECT_FALSE(CMainThreadCall::IsMainThread());

    auto loop = std::make_shared<rdgui::MainThreadLoop>();
    CMainThreadCall::SetLoop(loop);
    EXPECT_TRUE(CMainThreadCall::IsMainThread());
    CMainThreadCall::RunOrPost([&] { ran.push_back(1); });
    EXPECT_EQ(ran.size(), 2u) << "on the main thread it runs at once";

    std::thread([&] {
        EXPECT_FALSE(CMainThreadCall::IsMainThread());
        CMainThreadCall::RunOrPost([&] {
            ran.push_back(2);
            CMainThreadCall::RunOrPost([&] { ran.push_back(3); });
        });
        CMainThreadCall::RunOrPost([&] { ran.push_back(4); });
    }).join();
    EXPECT_EQ(ran.size(), 2u) << "posted, not run";
    EXPECT_EQ(loop->RunPending(), 2u);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));

    std::thread poster([&] {
        CMainThreadCall::RunOrPost([&] { ran.push_back(5); });
        CMainThreadCall::RunOrPost([&] { loop->Quit(); });
    });
    loop->Run();
    poster.join();
    EXPECT_EQ(ran.back(), 5);
    CMainThreadCall::SetLoop(nullptr);
}

} // namespace
} // namespace cmainthreadcalltest
