// Two built programs as partners through the fake master and the fake router, which relays the
// session: once the session is encrypted, each side's GUI stand-in hands the session over as a GUI
// does after its login, which moves its session onto streams (the own participant joins the
// meeting that the serving side's pseudo router routes). A's stand-in sends one partner command
// before its change, as data commands, and, once answered, one on a known stream; B's changes
// direction before its first answer. Each command on a stream registers the stream, travels as
// stream packets through the router and reaches the other stand-in: A's second one reaches B's,
// and B's answers to both reach A's. Nothing of the meeting or the streams goes before
// the encryption was agreed. The router's congestion signal reaches both sides when it is told to.
// All of it runs in a network namespace of its own, as the router listens on the keep-alive port.
#include "app/RoutedPrograms.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_IPC_PEER_PATH)

namespace streamsessiontest {
namespace {

using rdtest::RecordLines;
using rdtest::RecordShows;
using rdtest::RoutedOnline;
using rdtest::RouterLogShows;
using rdtest::SessionProgram;

constexpr uint32_t kSessionA = 515151;
// Partner commands that only a GUI takes: one as data commands before the change of direction,
// one on the known stream of index 2 (Misc) after it.
constexpr uint8_t kLegacyCommandType = 11;
constexpr uint8_t kStreamCommandType = 6;
constexpr const char* kMiscSelector = "2";

std::string PartnerCommand(uint8_t type, const std::string& session)
{
    return " CC=4 CT=" + std::to_string(type) + " 252=" + session + " ";
}

void PartnerCommandsTravelOnStreams(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::RoutedPeers peers;
    rdtest::FakeRouterProcess& router = peers.router;

    SessionProgram a = peers.Machine("5940");
    SessionProgram b = peers.Machine("5941");
    ASSERT_TRUE(RoutedOnline(a)) << a.Program().Output() << a.Log();
    ASSERT_TRUE(RoutedOnline(b)) << b.Program().Output() << b.Log();
    const uint32_t idA = a.Program().ComputerId();
    const uint32_t idB = b.Program().ComputerId();

    const std::vector<std::string> streams = {"--direction-change", "1", "--stream-selector", kMiscSelector};
    std::vector<std::string> echo = {"--echo", "1"};
    echo.insert(echo.end(), streams.begin(), streams.end());
    std::vector<std::string> connect = {"--session", std::to_string(kSessionA), "--partner-command",
                                        std::to_string(kLegacyCommandType), "--stream-command",
                                        std::to_string(kStreamCommandType)};
    connect.insert(connect.end(), streams.begin(), streams.end());
    ASSERT_TRUE(b.StartRecordingGui(echo)) << b.Gui().Output() << b.Log();
    ASSERT_TRUE(a.StartConnectingGui(std::to_string(idB), connect)) << a.Log();
    ASSERT_TRUE(a.WaitForAnswer()) << a.Gui().Output() << a.Log();
    ASSERT_EQ(a.Answer(), "Success") << a.Log();
    ASSERT_TRUE(RecordShows(b.Record(), " CC=2 CT=1 ")) << b.Log();
    const std::string session = rdtest::SessionOfRecordLine(RecordLines(b.Record(), " CC=2 CT=1 ").at(0));

    // Each side's hand-over moves it to streams once its key is there, and it joins as its own
    // participant: its client ID and its session.
    ASSERT_TRUE(a.Program().WaitForLog("AddParticipant: " + std::to_string(kSessionA) + ":" + std::to_string(idA)))
        << a.Log();
    ASSERT_TRUE(b.Program().WaitForLog("AddParticipant: " + session + ":" + std::to_string(idB))) << b.Log();
    for (SessionProgram* side : {&a, &b})
        EXPECT_FALSE(side->Program().FindInLog("JoinMeeting(): no session key"))
            << side->Log();

    // A's command asks for the Misc stream (type 1); the announcement registers it on both sides
    // and subscribes B to it. B's answer does the same the other way.
    const std::string routerLog = rdtest::FileText(router.Log());
    const std::string linkA = rdtest::SessionLinkOf(routerLog, idA);
    const std::string linkB = rdtest::SessionLinkOf(routerLog, idB);
    ASSERT_FALSE(linkA.empty() || linkB.empty()) << routerLog;
    EXPECT_TRUE(a.Program().WaitForLog("StreamRegistered(): streamID=")) << a.Log();
    EXPECT_TRUE(b.Program().WaitForLog("StreamRegistered(): streamID=")) << b.Log();

    // A's commands reach B's GUI for B's session, the first as data commands, the second, sent only
    // once A's session had moved, on A's stream; B's answers to both come back to A's GUI for A's
    // session on B's stream, as B's session had moved before its first.
    const std::string sessionA = std::to_string(kSessionA);
    for (const uint8_t type : {kLegacyCommandType, kStreamCommandType})
        EXPECT_TRUE(RecordShows(b.Record(), PartnerCommand(type, session)))
            << int(type) << "\n" << rdtest::FileText(b.Record()) << b.Log() << "\n----\n" << a.Log() << "\n----\n"
            << rdtest::FileText(router.Log());
    for (const uint8_t type : {kLegacyCommandType, kStreamCommandType})
        EXPECT_TRUE(RecordShows(a.Record(), PartnerCommand(type, sessionA)))
            << int(type) << "\n" << rdtest::FileText(a.Record()) << a.Log() << "\n----\n" << b.Log();

    // Both went as stream packets, relayed by the router, and the data commands, the meeting and
    // its streams began only after the last step of the encryption's handshake.
    const std::string relayed = rdtest::FileText(router.Log());
    for (const std::string& link : {linkA, linkB})
        EXPECT_NE(relayed.find("link " + link + " received CMD_DATA_STREAM (107)"), std::string::npos)
            << link << "\n" << relayed;
    const auto handshake = relayed.rfind(" (114)");
    ASSERT_NE(handshake, std::string::npos) << relayed;
    for (const char* type : {" (106)", " (57)", " (107)"}) {
        const auto first = relayed.find(type);
        ASSERT_NE(first, std::string::npos) << type << "\n" << relayed;
        EXPECT_GT(first, handshake) << type << "\n" << relayed;
    }

    // Told to, the router signals congestion to both session links, and its end.
    ASSERT_TRUE(router.Signal(SIGUSR1));
    for (const std::string& link : {linkA, linkB})
        EXPECT_TRUE(RouterLogShows(router, "congestion on sent to link " + link)) << rdtest::FileText(router.Log());
    ASSERT_TRUE(router.Signal(SIGUSR2));
    for (const std::string& link : {linkA, linkB})
        EXPECT_TRUE(RouterLogShows(router, "congestion off sent to link " + link)) << rdtest::FileText(router.Log());
    for (SessionProgram* side : {&a, &b}) {
        EXPECT_FALSE(side->Program().FindInLog("OutgoingRDCommand(): error")) << side->Log();
        EXPECT_FALSE(side->Program().FindInLog("ReceiveCCommand(): meeting command of")) << side->Log();
        EXPECT_FALSE(side->Program().FindInLog("ReceivedCmdCongestionControl(): unexpected")) << side->Log();
    }

    a.StopAndExpectCleanExits();
    ASSERT_TRUE(RecordShows(b.Record(), " CC=2 CT=4 ")) << b.Log();
    b.StopAndExpectCleanExits();
}

TEST(StreamSessionTest, PartnerCommandsTravelOnStreamsOnceBothSidesChangedDirection)
{
    rdtest::RunInOwnNetworkNamespace(PartnerCommandsTravelOnStreams);
}

} // namespace
} // namespace streamsessiontest

#endif
