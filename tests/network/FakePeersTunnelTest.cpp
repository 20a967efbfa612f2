// The fake router's program serving the HTTP tunnel at a port of its own beside its TCP port, in a
// network namespace of the test's own so that the port can be 80: a raw client that opens a tunnel
// session and POSTs its identification is a link of the router like a TCP one, the log names it
// as a tunnel session, and its GET fetches the router's identification.
#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "support/Eventually.h"
#include "support/FakeRouter.h"
#include "support/FakeRouterPeer.h"
#include "support/FakeRouterProcess.h"
#include "support/HttpTunnelServerFixture.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/NetworkNamespace.h"
#include "transport/CommandStreamParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef RD_FAKE_ROUTER_PATH
namespace fakepeerstunneltest {
namespace {

using rdtest::FakeRouterProcess;
using namespace rdtest::tunnel;

bool RouterLogs(const FakeRouterProcess& router, const std::string& text)
{
    return rdtest::Eventually(
        [&] { return rdtest::CountContaining(rdtest::LogFolder::ReadLines(router.Log()), text) > 0; });
}

void ServesTheTunnelBesideItsTcpPort(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    FakeRouterProcess router(RD_FAKE_ROUTER_PATH, {"--tunnel-port", "80"});
    rdtest::FakeRouterPeer overTcp(router.Port(), 1001);
    ASSERT_TRUE(RouterLogs(router, "client 1001 identified on link 0"));

    const rdtest::RawSocket peer = rdtest::RawSocket::Connect(80);
    peer.Send(Get(In(0, 10000001, "&id=2002")));
    const Answer opened = ReadAnswer(peer);
    // Two marker bytes, then the session's eight digits.
    ASSERT_EQ(opened.body.size(), 10u) << opened.Text();
    const uint32_t session = uint32_t(std::stoul(opened.body.substr(2)));

    // The router answers an identification once the link's next command shows it is no session
    // link: a keep-alive beep here.
    std::vector<uint8_t> frame;
    rdtest::FakeRouterPeer::Identify(2002).WriteV1ToBuffer(frame);
    rdhelper::CCommand(rdhelper::CMD_KEEPALIVEBEEP).WriteV1ToBuffer(frame);
    peer.Send(Post(Out(session, 10000001), std::string(frame.begin(), frame.end())));
    EXPECT_EQ(ReadAnswer(peer).head.substr(0, 15), "HTTP/1.1 200 OK");
    ASSERT_TRUE(RouterLogs(router, "client 2002 identified on link 1"));
    EXPECT_TRUE(RouterLogs(router, "link 1 is a session of the HTTP tunnel"));
    EXPECT_EQ(rdtest::CountContaining(rdtest::LogFolder::ReadLines(router.Log()), "link 0 is a session"), 0u);

    // The router's identification waits for the client's GET.
    peer.Send(Get(In(session, 10000002)));
    const Answer fetched = ReadAnswer(peer);
    rdasiolib::CommandStreamParser parser;
    parser.Append(reinterpret_cast<const uint8_t*>(fetched.body.data()), fetched.body.size());
    rdhelper::CCommand identify;
    rdhelper::CCommandHeader header;
    ASSERT_FALSE(parser.Parse(identify, header)) << fetched.Text();
    EXPECT_EQ(identify.GetType(), rdhelper::CMD_IDENTIFY);
    // With the tunnel session still open, the router ends cleanly.
    EXPECT_EQ(router.Stop(), 0);
}

TEST(FakePeersTunnelTest, TheRouterServesTheTunnelBesideItsTcpPortAndLogsItsTunnelSessions)
{
    rdtest::RunInOwnNetworkNamespace(ServesTheTunnelBesideItsTcpPort);
}

} // namespace
} // namespace fakepeerstunneltest
#endif
