// Notifications between one user's instances: the message form, delivery to the observers of the
// name on the main thread, and a listener that idle or malformed connections do not stop.
#include "gui/shell/DistributedNotifications.h"

#include "platform/UserSocket.h"
#include "support/Eventually.h"
#include "support/ScratchFolder.h"
#include "ui/kit/CMainThreadCall.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace distributednotificationstest {
namespace {

namespace fs = std::filesystem;
using rdgui::CMainThreadCall;
using rdgui::DistributedNotifications;
using UserInfo = DistributedNotifications::UserInfo;

TEST(DistributedNotificationsMessage, EncodesAndDecodesOnlyWhatFitsOneMessage)
{
    const UserInfo info = {{"URLStarterBridgeDistributedNotificationURL", "rondelmark://join?id=1"}, {"empty", ""}};
    const std::optional<std::string> message = DistributedNotifications::Encode("name", info);
    ASSERT_TRUE(message);
    std::string name;
    UserInfo decoded;
    ASSERT_TRUE(DistributedNotifications::Decode(*message, name, decoded));
    EXPECT_EQ(name, "name");
    EXPECT_EQ(decoded, info);
    ASSERT_TRUE(DistributedNotifications::Decode(*DistributedNotifications::Encode("bare", {}), name, decoded));
    EXPECT_EQ(name, "bare");
    EXPECT_TRUE(decoded.empty());

    const std::string nul("a\0b", 3);
    const std::string big(rdplatform::UserSocket::kMaxMessageSize, 'v');
    for (const auto& [encodeName, encodeInfo] : std::vector<std::pair<std::string, UserInfo>>{
             {"", {}}, {nul, {}}, {"n", {{nul, "v"}}}, {"n", {{"k", nul}}}, {"n", {{"k", big}}}})
        EXPECT_FALSE(DistributedNotifications::Encode(encodeName, encodeInfo)) << encodeName.size();

    for (const std::string& bad : {std::string(), std::string("name"), std::string("\0", 1), std::string("n\0k\0", 4),
                                   std::string("n\0k\0v\0k\0w\0", 10), std::string(big + '\0')}) {
        name = "kept";
        EXPECT_FALSE(DistributedNotifications::Decode(bad, name, decoded)) << bad.size();
        EXPECT_EQ(name, "kept");
    }
}

// A listener on its own I/O thread, the test's thread as the main thread.
class DistributedNotificationsTest : public testing::Test {
protected:
    DistributedNotificationsTest()
    {
        CMainThreadCall::SetLoop(m_loop);
        m_worker = std::thread([this] { m_io.run(); });
    }
    ~DistributedNotificationsTest() override
    {
        m_work.reset();
        m_worker.join();
        CMainThreadCall::SetLoop(nullptr);
    }

    // Runs the main thread's queue until the condition holds.
    template <class Condition>
    bool MainThreadSees(Condition condition)
    {
        return rdtest::Eventually([&] {
            m_loop->RunPending();
            return condition();
        });
    }

    // A connection that stays open without a word until closed.
    int Connect() const
    {
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, m_path.c_str(), m_path.native().size());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    }

    boost::asio::io_context m_io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work{m_io.get_executor()};
    std::thread m_worker;
    std::shared_ptr<rdgui::MainThreadLoop> m_loop = std::make_shared<rdgui::MainThreadLoop>();
    rdtest::ScratchFolder m_folder;
    const fs::path m_path = m_folder.Path() / "instance.socket";
};

TEST_F(DistributedNotificationsTest, ObserversOfTheNameGetItOnTheMainThread)
{
    const std::shared_ptr<DistributedNotifications> center = DistributedNotifications::Listen(m_io, m_path);
    ASSERT_TRUE(center);
    struct Seen {
        std::string name;
        UserInfo info;
        bool onMain;
    };
    std::vector<Seen> foreground, url, other;
    const auto record = [](std::vector<Seen>& into) {
        return [&into](const std::string& name, const UserInfo& info) {
            into.push_back({name, info, CMainThreadCall::IsMainThread()});
        };
    };
    center->AddObserver(DistributedNotifications::kComeToForeground, record(foreground));
    const uint64_t urlObserver = center->AddObserver("url", record(url));
    center->AddObserver("other", record(other));

    ASSERT_TRUE(DistributedNotifications::PostTo(m_path, DistributedNotifications::kComeToForeground));
    ASSERT_TRUE(DistributedNotifications::PostTo(m_path, "url", {{"key", "value"}}));
    ASSERT_TRUE(MainThreadSees([&] { return foreground.size() == 1 && url.size() == 1; }));
    EXPECT_TRUE(foreground[0].info.empty());
    EXPECT_TRUE(foreground[0].onMain);
    EXPECT_EQ(url[0].info, (UserInfo{{"key", "value"}}));
    EXPECT_TRUE(url[0].onMain);

    center->RemoveObserver(urlObserver);
    ASSERT_TRUE(DistributedNotifications::PostTo(m_path, "url", {{"key", "again"}}));
    ASSERT_TRUE(DistributedNotifications::PostTo(m_path, DistributedNotifications::kComeToForeground));
    ASSERT_TRUE(MainThreadSees([&] { return foreground.size() == 2; }));
    EXPECT_EQ(url.size(), 1u) << "removed";
    EXPECT_TRUE(other.empty());

    center->Stop();
    EXPECT_TRUE(rdtest::Eventually([&] { return !fs::exists(fs::symlink_status(m_path)); })) << "the socket goes";
    EXPECT_FALSE(DistributedNotifications::PostTo(m_path, DistributedNotifications::kComeToForeground));
}

TEST_F(DistributedNotificationsTest, IdleAndMalformedConnectionsDoNotStopTheListener)
{
    const std::shared_ptr<DistributedNotifications> center = DistributedNotifications::Listen(m_io, m_path);
    ASSERT_TRUE(center);
    std::vector<std::string> seen;
    center->AddObserver("n", [&](const std::string&, const UserInfo& info) { seen.push_back(info.at("k")); });

    // More idle connections than are kept: the oldest go, the listener keeps taking new ones.
    std::vector<int> idle;
    for (std::size_t i = 0; i < DistributedNotifications::kMaxWaitingConnections + 4; ++i)
        idle.push_back(Connect());
    const int malformed = Connect();
    ASSERT_EQ(::send(malformed, "no terminator", 13, 0), 13);
    // A sender does not wait on a full queue: under load the listener may not have taken the idle
    // ones yet.
    ASSERT_TRUE(rdtest::Eventually([&] { return DistributedNotifications::PostTo(m_path, "n", {{"k", "delivered"}}); }));
    ASSERT_TRUE(MainThreadSees([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, (std::vector<std::string>{"delivered"}));

    // The oldest idle connection was dropped by the listener.
    char byte;
    EXPECT_EQ(::recv(idle.front(), &byte, 1, 0), 0);
    for (const int fd : idle)
        ::close(fd);
    ::close(malformed);
    center->Stop();
}

TEST_F(DistributedNotificationsTest, ASecondListenerIsRefusedWhileTheFirstServes)
{
    const std::shared_ptr<DistributedNotifications> first = DistributedNotifications::Listen(m_io, m_path);
    ASSERT_TRUE(first);
    EXPECT_FALSE(DistributedNotifications::Listen(m_io, m_path));
    first->Stop();
    EXPECT_TRUE(rdtest::Eventually([&] { return !fs::exists(fs::symlink_status(m_path)); }));
    const std::shared_ptr<DistributedNotifications> second = DistributedNotifications::Listen(m_io, m_path);
    EXPECT_TRUE(second);
    second->Stop();
}

// Any process of the user may send message after message while the main thread is busy (a modal
// loop, the shut-down's wait): unobserved names go on the I/O thread, and the main thread's queue
// does not grow with the flood.
TEST_F(DistributedNotificationsTest, AFloodOfMessagesQueuesABoundedNumberOfMainThreadCalls)
{
    const std::shared_ptr<DistributedNotifications> center = DistributedNotifications::Listen(m_io, m_path);
    ASSERT_TRUE(center);
    bool last = false;
    center->AddObserver("last", [&](const std::string&, const UserInfo&) { last = true; });
    // A busy listener refuses connections beyond its backlog: the flood goes on until it is in.
    std::size_t sent = 0;
    ASSERT_TRUE(rdtest::Eventually([&] {
        for (int i = 0; i < 20 && sent < 300; ++i)
            sent += DistributedNotifications::PostTo(m_path, "unobserved", {{"k", std::string(3900, 'x')}});
        return sent >= 300;
    }));
    ASSERT_TRUE(rdtest::Eventually([&] { return DistributedNotifications::PostTo(m_path, "last"); }));
    std::size_t calls = 0;
    ASSERT_TRUE(rdtest::Eventually([&] {
        calls += m_loop->RunPending();
        return last;
    }));
    EXPECT_LE(calls, 8u) << "main-thread calls for " << sent << " messages";
    center->Stop();
}

} // namespace
} // namespace distributednotificationstest
