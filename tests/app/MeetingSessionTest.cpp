// Two built programs in one meeting through the fake master and the fake router playing the
// meeting router: A's GUI stand-in asks for a new password-protected meeting, which the master
// makes (with the password it was given) and A hosts with the session mode; B's stand-in joins the
// meeting by the ID A's answer named, proving the password with a salted proof that the master
// checks. Both reach the router under the meeting's number, A's with the session mode, and the
// router splices the two; each GUI hears its meeting state. A joiner with a wrong password gets
// the master's refusal and reaches no router. All of it runs in a network namespace of its own, as
// the router listens on the keep-alive port.
#include "app/RoutedPrograms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_IPC_PEER_PATH)

namespace meetingsessiontest {
namespace {

using rdtest::RecordShows;
using rdtest::RoutedOnline;
using rdtest::RouterLogShows;
using rdtest::SessionProgram;

constexpr const char* kPassword = "s3cret";
// The first meeting the fake master makes.
constexpr const char* kMeeting = "m40-000-001";
constexpr const char* kMeetingNumber = "40000001";

std::vector<std::string> MeetingRequest(const char* password)
{
    return {"--mode", "9", "--meeting-flags", "1", "--password", password};
}

void HostedAndJoinedWithThePasswordProof(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::RoutedPeers peers({"--meeting-router", "1"}, {"--meeting-password", kPassword});
    const rdtest::FakeRouterProcess& router = peers.router;

    SessionProgram a = peers.Machine("5940");
    SessionProgram b = peers.Machine("5941");
    SessionProgram c = peers.Machine("5942");
    for (SessionProgram* side : {&a, &b, &c})
        ASSERT_TRUE(RoutedOnline(*side)) << side->Program().Output() << side->Log();
    const std::string idA = std::to_string(a.Program().ComputerId());
    const std::string idB = std::to_string(b.Program().ComputerId());

    ASSERT_TRUE(a.StartConnectingGui("SPECIAL_ID_NEW_MEETING", MeetingRequest(kPassword))) << a.Log();
    ASSERT_TRUE(a.WaitForAnswer()) << a.Gui().Output() << a.Log();
    ASSERT_EQ(a.Answer(), "Success") << a.Log();
    ASSERT_TRUE(RecordShows(a.Record(), std::string("meeting ") + kMeeting)) << rdtest::FileText(a.Record());
    ASSERT_TRUE(RouterLogShows(router, std::string("meeting ") + kMeetingNumber + ": link")) << rdtest::FileText(router.Log());

    ASSERT_TRUE(b.StartConnectingGui(kMeeting, MeetingRequest(kPassword))) << b.Log();
    ASSERT_TRUE(b.WaitForAnswer()) << b.Gui().Output() << b.Log();
    ASSERT_EQ(b.Answer(), "Success") << b.Log() << "\n----\n" << rdtest::FileText(router.Log());
    EXPECT_TRUE(RecordShows(b.Record(), std::string("meeting ") + kMeeting)) << rdtest::FileText(b.Record());

    // The host asked with the session mode the master gave it, the joiner without; the second is
    // spliced with the first.
    EXPECT_TRUE(RouterLogShows(router, " of " + idA + " waits, kind 3")) << rdtest::FileText(router.Log());
    EXPECT_TRUE(RouterLogShows(router, " of " + idB + " spliced with link ")) << rdtest::FileText(router.Log());
    EXPECT_TRUE(RouterLogShows(router, ", kind 2")) << rdtest::FileText(router.Log());
    // Each GUI hears its meeting state: class 2, type 18.
    EXPECT_TRUE(RecordShows(a.Record(), " CC=2 CT=18 ")) << rdtest::FileText(a.Record());
    EXPECT_TRUE(RecordShows(b.Record(), " CC=2 CT=18 ")) << rdtest::FileText(b.Record());
    for (SessionProgram* side : {&a, &b})
        EXPECT_TRUE(side->Program().FindInLog("CCreateMeetingSession::Start(): meeting request for")) << side->Log();

    // A wrong password is refused by the master, and its side reaches no router.
    ASSERT_TRUE(c.StartConnectingGui(kMeeting, MeetingRequest("wrong"))) << c.Log();
    ASSERT_TRUE(c.WaitForAnswer()) << c.Gui().Output() << c.Log();
    EXPECT_EQ(c.Answer(), "WrongPassword") << c.Log();
    const std::string idC = std::to_string(c.Program().ComputerId());
    EXPECT_EQ(rdtest::FileText(router.Log()).find(" of " + idC + " "), std::string::npos) << rdtest::FileText(router.Log());

    a.StopAndExpectCleanExits();
    b.StopAndExpectCleanExits();
    c.StopAndExpectCleanExits(1);
}

TEST(MeetingSessionTest, AMeetingIsHostedAndJoinedThroughTheMasterWithThePasswordProof)
{
    rdtest::RunInOwnNetworkNamespace(HostedAndJoinedWithThePasswordProof);
}

} // namespace
} // namespace meetingsessiontest

#endif
