// A second instance's URL reaches the running instance's callback through the user's socket.
#include "ui/kit/URLStarterBridge.h"

#include "gui/shell/DistributedNotifications.h"
#include "support/Eventually.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace urlstarterbridgetest {
namespace {

using rdgui::DistributedNotifications;
using rdgui::URLStarterBridge;

TEST(URLStarterBridge, HandsTheURLToTheRunningInstance)
{
    rdtest::ScratchFolder runtime;
    setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    std::thread worker([&] { io.run(); });

    EXPECT_FALSE(URLStarterBridge::sendURL("rondelmark://x")) << "no instance runs";
    const std::shared_ptr<DistributedNotifications> center = DistributedNotifications::Listen(io);
    ASSERT_TRUE(center);
    DistributedNotifications::SetShared(center);
    std::mutex lock;
    std::vector<std::string> received;
    {
        const std::unique_ptr<URLStarterBridge> bridge = URLStarterBridge::urlStarterBridgeWithCallback([&](const std::string& url) {
            std::lock_guard guard(lock);
            received.push_back(url);
        });
        // Without a main thread loop the observers run on the I/O thread.
        ASSERT_TRUE(URLStarterBridge::sendURL("rondelmark://join?id=1"));
        ASSERT_TRUE(DistributedNotifications::Post(URLStarterBridge::kNotificationName, {{URLStarterBridge::kURLKey, ""}}));
        ASSERT_TRUE(DistributedNotifications::Post(URLStarterBridge::kNotificationName, {{"other", "rondelmark://y"}}));
        ASSERT_TRUE(URLStarterBridge::sendURL("rondelmark://join?id=2"));
        EXPECT_TRUE(rdtest::Eventually([&] {
            std::lock_guard guard(lock);
            return received.size() == 2;
        }));
        bridge->receivedURLNotification({});
        std::lock_guard guard(lock);
        // Two connections: either may be read first.
        std::sort(received.begin(), received.end());
        EXPECT_EQ(received, (std::vector<std::string>{"rondelmark://join?id=1", "rondelmark://join?id=2"}))
            << "an empty or missing URL calls nothing";
    }
    DistributedNotifications::SetShared(nullptr);
    center->Stop();
    work.reset();
    worker.join();
    unsetenv("XDG_RUNTIME_DIR");
}

} // namespace
} // namespace urlstarterbridgetest
