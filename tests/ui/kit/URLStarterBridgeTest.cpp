// A second instance's URL reaches the running instance's callback through the user's socket.
#include "ui/kit/URLStarterBridge.h"

#include "gui/shell/DistributedNotifications.h"
#include "ui/kit/ProtocolParser.h"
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
        const auto record = [&](const std::string& url) {
            std::lock_guard guard(lock);
            received.push_back(url);
        };
        const std::unique_ptr<URLStarterBridge> bridge = URLStarterBridge::urlStarterBridgeWithCallback(record);
        // Without a main thread loop the observers run on the I/O thread.
        ASSERT_TRUE(URLStarterBridge::sendURL("rondelmark://join?id=1"));
        const std::string name = URLStarterBridge::kNotificationName;
        ASSERT_TRUE(DistributedNotifications::Post(name, {{URLStarterBridge::kURLKey, ""}}));
        ASSERT_TRUE(DistributedNotifications::Post(name, {{"other", "rondelmark://y"}}));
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

// Any process of the user (or root) can post to the socket: what it hands over must be a URL of
// ours within the bound, as the command line's word must, before the parser sees it.
TEST(URLStarterBridge, OnlyALaunchURLReachesTheCallback)
{
    std::vector<std::string> received;
    URLStarterBridge bridge([&](const std::string& url) { received.push_back(url); }, nullptr);
    const std::string tooLong = "rondelmark://join?x=" + std::string(rdgui::kMaxLaunchURLLength, 'a');
    for (const std::string& url : {std::string("file:///etc/passwd"), std::string("https://example.org/"),
                                   std::string("rondelmark://join\nid=1"), std::string("rondelmark:"), tooLong})
        bridge.receivedURLNotification({{URLStarterBridge::kURLKey, url}});
    EXPECT_TRUE(received.empty()) << received.front();
    bridge.receivedURLNotification({{URLStarterBridge::kURLKey, "RondelMark://join?id=3"}});
    EXPECT_EQ(received, std::vector<std::string>{"RondelMark://join?id=3"});
}

} // namespace
} // namespace urlstarterbridgetest
