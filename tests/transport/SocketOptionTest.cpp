#include "transport/SocketOption.h"

#include "transport/NativeUdpSocket.h"
#include "transport/UdpSocketHolder.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

using rdasiolib::CreateSocketOption;
using rdasiolib::UdpSocketHolder;

namespace {

struct OptionFixture {
    boost::asio::io_context service;
    rdasiolib::NativeUdpSocket socket{service};
    UdpSocketHolder& holder = socket.GetSocket();
};

} // namespace

TEST(SocketOptionTest, OnlyTheSendStepKindOnARealSocketGivesAGuard)
{
    OptionFixture f;
    for (int kind : {0, 2, -1, 100})
        EXPECT_FALSE(CreateSocketOption(f.socket, kind)) << kind;
    const auto guard = CreateSocketOption(f.socket, rdasiolib::kSocketOptionSendStep);
    ASSERT_TRUE(guard);
    EXPECT_EQ(&guard->GetSocket(), &f.holder);

    f.socket.Shutdown(1);
    for (int kind : {0, 1, 2})
        EXPECT_FALSE(CreateSocketOption(f.socket, kind)) << kind;
}

TEST(SocketOptionTest, GoingLeavesTheSocketAsItWasOrRunsTheRestoreActionOnce)
{
    OptionFixture f;
    const auto endpoint = f.holder.socket.local_endpoint();
    CreateSocketOption(f.socket, rdasiolib::kSocketOptionSendStep).reset();
    EXPECT_TRUE(f.holder.socket.is_open());
    EXPECT_EQ(f.holder.socket.local_endpoint(), endpoint);

    int restored = 0;
    UdpSocketHolder* restoredOn = nullptr;
    {
        auto guard = CreateSocketOption(f.socket, rdasiolib::kSocketOptionSendStep);
        guard->SetRestoreAction([&](UdpSocketHolder& socket) {
            ++restored;
            restoredOn = &socket;
        });
        auto heldByTheStep = guard;
        guard.reset();
        EXPECT_EQ(restored, 0);  // the step still holds it
    }
    EXPECT_EQ(restored, 1);
    EXPECT_EQ(restoredOn, &f.holder);
}
