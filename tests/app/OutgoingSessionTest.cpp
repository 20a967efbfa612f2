// Two built programs as partners through the fake master and the fake router: the GUI stand-in of
// A asks for a session to B's ID; the master routes it, the router joins the two, A's stand-in is
// answered "Success", B's stand-in hears of the incoming session, and the two agree on the session
// key with the certificate handshake, the router standing in for the certificate provider; then a
// partner command of A's stand-in reaches B's and B's answer comes back, as legacy data. A
// request for an ID the master does not know gets the master's reason and ends the session. Behind
// a router that hides the second negotiation's capability bit, the two agree on the key with the
// first negotiation instead, each fetching the other's keys from the master. The router must
// listen on the keep-alive port, so all of it runs in a network namespace of its own.
#include "app/RoutedPrograms.h"
#include "network/CommandHandlerRouting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_IPC_PEER_PATH)

namespace outgoingsessiontest {
namespace {

using rdtest::RecordLines;
using rdtest::RecordShows;
using rdtest::RoutedOnline;
using rdtest::SessionProgram;

// The session ID A's GUI asks for, and a partner command that only a GUI takes.
constexpr uint32_t kSessionA = 424242;
constexpr uint8_t kPartnerCommandType = 6;
// An ID the fake master never hands out.
constexpr const char* kUnknownId = "123456789";

// B's GUI records what comes, echoing partner commands; A's asks for a session to B with the
// partner command, and is answered.
void ConnectAToB(SessionProgram& a, SessionProgram& b, uint32_t idB)
{
    ASSERT_TRUE(b.StartRecordingGui({"--echo", "1"})) << b.Gui().Output() << b.Log();
    ASSERT_TRUE(a.StartConnectingGui(std::to_string(idB), {"--session", std::to_string(kSessionA), "--partner-command",
                                                           std::to_string(kPartnerCommandType)}))
        << a.Log();
    ASSERT_TRUE(a.WaitForAnswer()) << a.Gui().Output() << a.Log();
    EXPECT_EQ(a.Answer(), "Success") << a.Log();
}

// A's partner command reaches B's GUI for B's session, and B's answer A's for A's, without a
// fault of the compression on either side.
void ExpectPartnerCommandsBothWays(SessionProgram& a, SessionProgram& b, const std::string& session)
{
    const std::string partnerCommand = " CC=4 CT=" + std::to_string(kPartnerCommandType) + " ";
    EXPECT_TRUE(RecordShows(b.Record(), partnerCommand + "252=" + session + " "))
        << rdtest::FileText(b.Record()) << b.Log();
    EXPECT_TRUE(RecordShows(a.Record(), partnerCommand + "252=" + std::to_string(kSessionA) + " "))
        << rdtest::FileText(a.Record()) << a.Log();
    for (SessionProgram* side : {&a, &b})
        EXPECT_FALSE(side->Program().FindInLog("ZLib:")) << side->Log();
}

void ConnectsTwoProgramsThroughTheRouter(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::RoutedPeers peers;
    const rdtest::FakeRouterProcess& router = peers.router;

    SessionProgram a = peers.Machine("5940");
    SessionProgram b = peers.Machine("5941");
    ASSERT_TRUE(RoutedOnline(a)) << a.Program().Output() << a.Log();
    ASSERT_TRUE(RoutedOnline(b)) << b.Program().Output() << b.Log();
    const uint32_t idA = a.Program().ComputerId();
    const uint32_t idB = b.Program().ComputerId();
    ASSERT_NE(idA, idB);

    ASSERT_NO_FATAL_FAILURE(ConnectAToB(a, b, idB));
    EXPECT_NE(a.Gui().Output().find("answer=Success"), std::string::npos) << a.Gui().Output();

    // B's GUI hears of the session from A, under the session's own ID.
    ASSERT_TRUE(RecordShows(b.Record(), " CC=2 CT=1 ")) << b.Log();
    const std::vector<std::string> announced = RecordLines(b.Record(), " CC=2 CT=1 ");
    ASSERT_EQ(announced.size(), 1u) << rdtest::FileText(b.Record());
    EXPECT_NE(announced[0].find("recv mask=2 session=" + std::to_string(SessionProgram::User()) + " "),
              std::string::npos)
        << announced[0];
    const std::string session = rdtest::SessionOfRecordLine(announced[0]);
    EXPECT_FALSE(session.empty() || session == "-" || session == "0") << announced[0];

    // The certificate handshake runs between the two IDs, each with a certificate of the test
    // root: A sends the client hello to B's ID and takes B's server handshake, B takes A's hello.
    ASSERT_TRUE(a.Program().WaitForLog("Negotiating session encryption: server handshake received, encryption "
                                       "established"))
        << a.Log() << "\n----\n" << b.Log();
    ASSERT_TRUE(b.Program().WaitForLog("Negotiating session encryption: server handshake sent, encryption "
                                       "established"))
        << b.Log();
    EXPECT_TRUE(a.Program().FindInLog("Negotiating session encryption: client hello sent to " + std::to_string(idB)))
        << a.Log();
    EXPECT_TRUE(
        b.Program().FindInLog("Negotiating session encryption: client hello received from " + std::to_string(idA)))
        << b.Log();
    for (SessionProgram* side : {&a, &b}) {
        EXPECT_FALSE(side->Program().FindInLog("NegotiateEncryptionV1")) << side->Log();
        EXPECT_FALSE(side->Program().FindInLog("STATE_NOTCONNECTED")) << side->Log();
        EXPECT_FALSE(side->Program().FindInLog("negotiation failed")) << side->Log();
    }

    // Both greetings were queued while the key was not there, and went once it was: the legacy
    // data flows only after the negotiation's success.
    for (SessionProgram* side : {&a, &b}) {
        const auto held = side->Program().FindInLog("::SendAllData(): encryption not ready!");
        const auto established = side->Program().FindInLog("Negotiating session encryption: server handshake");
        ASSERT_TRUE(held && established) << side->Log();
        EXPECT_LT(*held, *established) << side->Log();
    }
    // A's partner command reaches B's GUI for B's session, compressed and encrypted under the
    // negotiated key, and B's answer comes back to A's GUI for A's.
    ExpectPartnerCommandsBothWays(a, b, session);
    // What the router relayed of it went as numbered, encrypted data commands, all of them after the
    // last step of the handshake.
    const std::string relayed = rdtest::FileText(router.Log());
    const auto firstData = relayed.find(" (106)");
    ASSERT_NE(firstData, std::string::npos) << relayed;
    EXPECT_GT(firstData, relayed.rfind(" (114)")) << relayed;

    // No route: the master's reason is the answer, and the session it made is reported ended.
    SessionProgram c = peers.Machine("5942");
    ASSERT_TRUE(RoutedOnline(c)) << c.Log();
    ASSERT_TRUE(c.StartConnectingGui(kUnknownId)) << c.Log();
    ASSERT_TRUE(c.WaitForAnswer()) << c.Gui().Output() << c.Log();
    EXPECT_EQ(c.Answer(), "IdNotFound") << c.Log();
    EXPECT_TRUE(RecordShows(c.Record(), " CC=2 CT=4 ")) << rdtest::FileText(c.Record()) << c.Log();

    // A ends; B's GUI hears of the end once.
    a.StopAndExpectCleanExits();
    ASSERT_TRUE(RecordShows(b.Record(), " CC=2 CT=4 ")) << b.Log();
    const std::vector<std::string> ended = RecordLines(b.Record(), " CC=2 CT=4 ");
    ASSERT_EQ(ended.size(), 1u) << rdtest::FileText(b.Record());
    EXPECT_EQ(rdtest::SessionOfRecordLine(ended[0]), session) << ended[0];
    b.StopAndExpectCleanExits();
    c.StopAndExpectCleanExits(1);
}

TEST(OutgoingSessionTest, AProgramConnectsToAnotherThroughTheRouterWithTheCertificateHandshake)
{
    rdtest::RunInOwnNetworkNamespace(ConnectsTwoProgramsThroughTheRouter);
}

void NegotiatesTheFirstVersionWithoutTheCapabilityBit(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::RoutedPeers peers(
        {"--clear-capabilities", std::to_string(rdnetwork::CommandHandlerRouting::kCapabilityNegotiationV2)});
    const rdtest::FakeRouterProcess& router = peers.router;

    SessionProgram a = peers.Machine("5940");
    SessionProgram b = peers.Machine("5941");
    ASSERT_TRUE(RoutedOnline(a)) << a.Program().Output() << a.Log();
    ASSERT_TRUE(RoutedOnline(b)) << b.Program().Output() << b.Log();
    const uint32_t idB = b.Program().ComputerId();

    ASSERT_NO_FATAL_FAILURE(ConnectAToB(a, b, idB));
    ASSERT_TRUE(RecordShows(b.Record(), " CC=2 CT=1 ")) << b.Log();
    const std::string session = rdtest::SessionOfRecordLine(RecordLines(b.Record(), " CC=2 CT=1 ").at(0));

    // A made the key, sealed it to B's key from the master and had it confirmed; B opened it with
    // A's signature key from the master. No certificate handshake ran.
    ASSERT_TRUE(b.Program().WaitForLog("Session key successfully decrypted, signature check ok")) << b.Log();
    ASSERT_TRUE(a.Program().WaitForLog("Encryption confirmed by partner")) << a.Log() << "\n----\n" << b.Log();
    EXPECT_TRUE(a.Program().FindInLog("Sending encrypted session key")) << a.Log();
    EXPECT_TRUE(b.Program().FindInLog("Received encrypted and signed AES 256Bit session key")) << b.Log();
    for (SessionProgram* side : {&a, &b})
        EXPECT_FALSE(side->Program().FindInLog("Negotiating session encryption")) << side->Log();

    // What a side had to send before its key waited for it (whether B's greeting comes before
    // B's key is up to timing), and the partner commands cross both ways under the key.
    for (auto [side, established] : {std::pair{&a, "Encryption confirmed by partner"},
                                     std::pair{&b, "Session key successfully decrypted"}}) {
        const auto keyed = side->Program().FindInLog(established);
        ASSERT_TRUE(keyed) << side->Log();
        if (const auto held = side->Program().FindInLog("::SendAllData(): encryption not ready!")) {
            EXPECT_LT(*held, *keyed) << side->Log();
        }
    }
    ExpectPartnerCommandsBothWays(a, b, session);
    // On the router: one request and its confirmation, no second-version step, and data only after
    // the confirmation.
    const std::string relayed = rdtest::FileText(router.Log());
    const auto request = relayed.find(" (93)");
    const auto confirmation = relayed.find(" (94)");
    const auto firstData = relayed.find(" (106)");
    ASSERT_NE(request, std::string::npos) << relayed;
    ASSERT_NE(confirmation, std::string::npos) << relayed;
    ASSERT_NE(firstData, std::string::npos) << relayed;
    EXPECT_EQ(relayed.find(" (114)"), std::string::npos) << relayed;
    EXPECT_LT(request, confirmation) << relayed;
    EXPECT_GT(firstData, confirmation) << relayed;

    a.StopAndExpectCleanExits();
    b.StopAndExpectCleanExits();
}

TEST(OutgoingSessionTest, WithoutTheCapabilityBitTwoProgramsAgreeOnTheKeyWithTheFirstNegotiation)
{
    rdtest::RunInOwnNetworkNamespace(NegotiatesTheFirstVersionWithoutTheCapabilityBit);
}

} // namespace
} // namespace outgoingsessiontest

#endif
