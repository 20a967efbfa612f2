// Sessions of a GUI-side process that talk to the partner only through their pseudo sockets: the
// process links to A's program as its GUI, asks for two sessions to B's ID one after the other,
// and in each greets the partner and sends one partner command through the session's socket;
// both reach the recording stand-in of B's GUI through the fake router, and B's answers come back
// through the same socket. The first session is ended from A's side (B's GUI hears of it); the
// second from B's (B's program ends, and A's socket reports itself closed).
#include "app/RoutedPrograms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_IPC_PEER_PATH) &&                    \
    defined(RD_PSEUDO_SOCKET_GUI_PATH)

namespace pseudosocketsessiontest {
namespace {

using rdtest::RecordLines;
using rdtest::RecordShows;
using rdtest::RoutedOnline;
using rdtest::SessionProgram;

constexpr uint32_t kClosedHere = 515151;
constexpr uint32_t kClosedThere = 515152;
constexpr uint8_t kPartnerCommandType = 6;

void SessionsRunThroughPseudoSockets(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::RoutedPeers peers;
    SessionProgram a = peers.Machine("5940");
    SessionProgram b = peers.Machine("5941");
    ASSERT_TRUE(RoutedOnline(a)) << a.Program().Output() << a.Log();
    ASSERT_TRUE(RoutedOnline(b)) << b.Program().Output() << b.Log();
    const uint32_t idB = b.Program().ComputerId();

    ASSERT_TRUE(b.StartRecordingGui({"--echo", "1"})) << b.Gui().Output() << b.Log();
    const std::string sessions = std::to_string(kClosedHere) + ":local," + std::to_string(kClosedThere) + ":remote";
    ASSERT_TRUE(a.StartGuiProgram(RD_PSEUDO_SOCKET_GUI_PATH, {"--connect", std::to_string(idB), "--sessions",
                                                             sessions, "--command",
                                                             std::to_string(kPartnerCommandType)}))
        << a.Log();

    // B's GUI hears of the first session, and its partner command comes through the socket.
    ASSERT_TRUE(RecordShows(a.Record(), "answer Success session=" + std::to_string(kClosedHere)))
        << rdtest::FileText(a.Record()) << a.Log();
    ASSERT_TRUE(RecordShows(b.Record(), " CC=2 CT=1 ")) << b.Log();
    const std::string first = rdtest::SessionOfRecordLine(RecordLines(b.Record(), " CC=2 CT=1 ").at(0));
    const std::string partnerCommand = " CC=4 CT=" + std::to_string(kPartnerCommandType) + " 252=";
    EXPECT_TRUE(RecordShows(b.Record(), partnerCommand + first + " ")) << rdtest::FileText(b.Record()) << b.Log();

    // B's greeting and answer come back through the first session's socket.
    const std::string socketFirst = "socket session=" + std::to_string(kClosedHere);
    EXPECT_TRUE(RecordShows(a.Record(), socketFirst + " CT=53")) << rdtest::FileText(a.Record());
    EXPECT_TRUE(RecordShows(a.Record(), socketFirst + " CT=6 text=echo"))
        << rdtest::FileText(a.Record()) << a.Log();

    // Closed from A's side: B's GUI hears of the end of its session.
    ASSERT_TRUE(RecordShows(a.Record(), "closed session=" + std::to_string(kClosedHere) + " by=local"))
        << rdtest::FileText(a.Record());
    EXPECT_TRUE(RecordShows(b.Record(), " CC=2 CT=4 252=" + first + " ")) << rdtest::FileText(b.Record()) << b.Log();

    // The second session: commands both ways as before, then B's program ends.
    ASSERT_TRUE(RecordShows(a.Record(), "socket session=" + std::to_string(kClosedThere) + " CT=6 text=echo"))
        << rdtest::FileText(a.Record()) << a.Log() << "\n----\n" << b.Log();
    const std::vector<std::string> announced = RecordLines(b.Record(), " CC=2 CT=1 ");
    ASSERT_EQ(announced.size(), 2u) << rdtest::FileText(b.Record());
    const std::string second = rdtest::SessionOfRecordLine(announced[1]);
    EXPECT_NE(second, first);
    EXPECT_TRUE(RecordShows(b.Record(), partnerCommand + second + " ")) << rdtest::FileText(b.Record());
    b.StopAndExpectCleanExits();

    // A's socket of the second session reports itself closed (or still closing, when its close
    // has not finished on the link's thread), as the network side ended it.
    const std::string closed = "closed session=" + std::to_string(kClosedThere) + " by=remote result=";
    ASSERT_TRUE(RecordShows(a.Record(), closed)) << rdtest::FileText(a.Record()) << a.Log();
    const std::string result = RecordLines(a.Record(), closed).at(0).substr(closed.size(), 1);
    EXPECT_TRUE(result == "3" || result == "2") << rdtest::FileText(a.Record());
    EXPECT_TRUE(RecordLines(a.Record(), "timeout").empty()) << rdtest::FileText(a.Record());
    a.StopAndExpectCleanExits();
}

TEST(PseudoSocketSessionTest, SessionsTalkToThePartnerThroughPseudoSocketsAndReportEitherSidesClose)
{
    rdtest::RunInOwnNetworkNamespace(SessionsRunThroughPseudoSockets);
}

} // namespace
} // namespace pseudosocketsessiontest

#endif
