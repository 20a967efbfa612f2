// The fake router as a process of its own: a real keep-alive session runs on it over loopback,
// comes back when the router is ended and started again on the same port, and router commands
// are relayed between the IDs that identified.
#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/LittleEndian.h"
#include "core/RCmdErrorCategory.h"
#include "core/RouterCmd.h"
#include "core/TextConversion.h"
#include "ipc/CIOService.h"
#include "network/RDRouterClock.h"
#include "platform/MonotonicClock.h"
#include "support/DueTimers.h"
#include "support/Eventually.h"
#include "support/FakeRouter.h"
#include "support/FakeRouterPeer.h"
#include "support/FakeRouterProcess.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/LoopbackKeepAliveSession.h"
#include "support/ScriptedPartner.h"
#include "support/StrandWork.h"
#include "transport/AsioSettings.h"
#include "transport/TransportSettings.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifdef RD_FAKE_ROUTER_PATH
namespace {

using rdasiolib::KeepAliveSessionState;
using rdtest::FakeRouterProcess;

constexpr uint32_t kProgramOwnClientId = 123456789;

bool ExitedWithZero(int status)
{
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A line of the router's log, once it appears.
bool RouterLogs(const FakeRouterProcess& router, const std::string& text)
{
    return rdtest::Eventually(
        [&] { return rdtest::CountContaining(rdtest::LogFolder::ReadLines(router.Log()), text) > 0; });
}

class FakeRouterProgramTest : public ::testing::Test {
protected:
    FakeRouterProgramTest()
    {
        settings->SetProperty(L"ClientID", int32_t(kProgramOwnClientId), false, rdhelper::ChangedByLogic);
        rdasiolib::SetTransportSettings(settings);
    }
    ~FakeRouterProgramTest() override
    {
        if (keepAlive) {
            rdtest::StopAndClose(*keepAlive);
        }
        rdasiolib::SetTransportSettings(nullptr);
    }

    void Pass(uint64_t milliseconds) { rdtest::PassOnClock(clock, *keepAlive, milliseconds); }
    bool Reaches(KeepAliveSessionState state) { return rdtest::ReachesState(*keepAlive, state); }
    bool PongsReach(int count)
    {
        return rdtest::Eventually([&] { return rdtest::CountContaining(log.Lines(), "Router Pong Received") >= count; });
    }

    // First: the router processes write below its folders.
    rdtest::LogCapture log{0};
    rdplatform::ScopedManualClock clock;
    std::shared_ptr<rdasiolib::AsioSettings> settings =
        std::make_shared<rdasiolib::AsioSettings>([] { return std::vector<std::wstring>{}; });
    std::shared_ptr<rdtest::LoopbackKeepAliveSession> keepAlive;
};

TEST_F(FakeRouterProgramTest, AKeepAliveSessionRunsOnItAndComesBackWhenItIsStartedAgainOnItsPort)
{
    auto router = std::make_unique<FakeRouterProcess>(RD_FAKE_ROUTER_PATH, std::vector<std::string>{});
    keepAlive = std::make_shared<rdtest::LoopbackKeepAliveSession>(router->Port());
    keepAlive->PostStart();
    ASSERT_TRUE(Reaches(KeepAliveSessionState::Running));
    EXPECT_EQ(keepAlive->GetClientID(), rdtest::FakeRouter::kRouterClientId);
    EXPECT_TRUE(PongsReach(1));
    EXPECT_TRUE(RouterLogs(*router, "client 123456789 identified on link 0"));
    EXPECT_TRUE(RouterLogs(*router, "link 0 received CMD_BUDDY"));

    // Ended, it leaves cleanly; the session waits to try again.
    const uint16_t port = router->Port();
    EXPECT_TRUE(ExitedWithZero(router->Stop()));
    ASSERT_TRUE(Reaches(KeepAliveSessionState::WaitingForReconnect));

    router = std::make_unique<FakeRouterProcess>(RD_FAKE_ROUTER_PATH, std::vector<std::string>{"--port", std::to_string(port)});
    EXPECT_EQ(router->Port(), port);
    Pass(3000);
    ASSERT_TRUE(Reaches(KeepAliveSessionState::Running));
    EXPECT_EQ(keepAlive->AttemptCount(), 2u);
    EXPECT_TRUE(PongsReach(2));
    EXPECT_TRUE(RouterLogs(*router, "client 123456789 identified on link 0"));
    EXPECT_TRUE(ExitedWithZero(router->Stop()));
}

TEST(FakeRouterProgram, RelaysRouterCommandsBetweenIdentifiedClients)
{
    FakeRouterProcess router(RD_FAKE_ROUTER_PATH, {});
    rdtest::FakeRouterPeer first(router.Port(), 1001);
    rdtest::FakeRouterPeer second(router.Port(), 2002);
    ASSERT_TRUE(RouterLogs(router, "client 1001 identified"));
    ASSERT_TRUE(RouterLogs(router, "client 2002 identified"));

    const rdhelper::CCommand sent =
        rdhelper::RouterCmd::MakeCCommandsFromBCommand(rdhelper::BCommand(13, 7), 2002, 1001, {}, {}).at(0);
    first.Send(sent);
    const std::optional<rdhelper::CCommand> relayed = second.Next(rdhelper::CMD_ROUTERCMD);
    ASSERT_TRUE(relayed);
    EXPECT_EQ(std::vector<uint8_t>(relayed->GetData(), relayed->GetData() + relayed->GetLength()),
              std::vector<uint8_t>(sent.GetData(), sent.GetData() + sent.GetLength()));
    EXPECT_TRUE(ExitedWithZero(router.Stop()));
}

// A test's end waits for the router: SIGTERM ends it at once, not after its I/O worker's 5-second
// limit (the bound is generous; only a worker left waiting comes near it).
TEST(FakeRouterProgram, EndsPromptlyOnSigterm)
{
    FakeRouterProcess router(RD_FAKE_ROUTER_PATH, {});
    rdtest::FakeRouterPeer peer(router.Port(), 1001);
    ASSERT_TRUE(RouterLogs(router, "client 1001 identified"));
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(ExitedWithZero(router.Stop()));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3));
}

// The time server and the certificate provider answer in their acknowledgements.
TEST(FakeRouterProgram, StandsInForTheTimeServerAndTheCertificateProvider)
{
    FakeRouterProcess router(RD_FAKE_ROUTER_PATH, {});
    rdtest::FakeRouterPeer peer(router.Port(), 1001);
    ASSERT_TRUE(RouterLogs(router, "client 1001 identified"));
    const auto ask = [&](uint32_t id, const rdhelper::BCommand& record) -> std::optional<rdhelper::BCommand> {
        rdhelper::CCommand sent = rdhelper::RouterCmd::MakeCCommandsFromBCommand(record, id, 1001, {}, {}).at(0);
        // One whole piece, answer and no-route report requested.
        rdhelper::WriteLittleEndian(sent.GetData() + 20, uint16_t{15});
        peer.Send(sent);
        const std::optional<rdhelper::CCommand> ack = peer.Next(rdhelper::CMD_ROUTERCMD);
        rdhelper::RouterCmd pieces;
        rdhelper::BCommand answer;
        if (!ack || rdhelper::RouterCmdHeader::Read(ack->GetData()).senderId != id || !pieces.AddCCommand(*ack) ||
            !pieces.DeserializeBCmd(answer))
            return std::nullopt;
        return answer;
    };
    const std::optional<rdhelper::BCommand> time = ask(15, rdhelper::BCommand(3, 11));
    ASSERT_TRUE(time);
    EXPECT_EQ(time->GetParamU32(3).value, uint32_t(rdrcmd::AckResult_Success));
    const rdhelper::BCommand stamp = rdhelper::BCommand::FromBuffer(time->GetParam(4));
    EXPECT_FALSE(rdnetwork::RDRouterClock::ParseAnswerTime(rdhelper::WStringToUtf8(stamp.GetParamString(1).value))
                     .is_not_a_date_time());
    const std::optional<rdhelper::BCommand> unknown = ask(14, rdhelper::BCommand(13, 7));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->GetParamU32(3).value, uint32_t(rdrcmd::AckResult_NotHandled));
    EXPECT_TRUE(ExitedWithZero(router.Stop()));
}

TEST(FakeRouterProgram, SplicesAnActiveSessionWithThePassiveOneThatAnswersItsRequest)
{
    FakeRouterProcess router(RD_FAKE_ROUTER_PATH, {});
    rdtest::FakeRouterPeer keepAlive(router.Port(), 2002);
    ASSERT_TRUE(RouterLogs(router, "client 2002 identified"));
    rdtest::ScriptedPartner active(router.Port(), 1001);
    active.RequestConnect(2002, 9, "router.invalid:5938");
    // Sent before the partner is there: it waits for it.
    const std::vector<uint8_t> mode(28, 0x5C);
    active.Send(rdhelper::CCommand(rdhelper::CMD_SESSIONMODE, mode.data(), uint32_t(mode.size())));

    const std::optional<rdhelper::CCommand> request = keepAlive.Next(rdhelper::CMD_REQUESTCONNECT);
    ASSERT_TRUE(request);
    ASSERT_EQ(request->GetLength(), 48u);
    EXPECT_EQ(rdhelper::ReadLittleEndian<uint32_t>(request->GetData()), 2002u);
    EXPECT_EQ(rdhelper::ReadLittleEndian<uint32_t>(request->GetData() + 4), 1001u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(request->GetData() + 8)), "127.0.0.1");
    EXPECT_EQ(rdhelper::ReadLittleEndian<uint32_t>(request->GetData() + 44), 9u);

    rdtest::ScriptedPartner passive(router.Port(), 2002);
    passive.Send(rdhelper::CCommand(rdhelper::CMD_CONNECTTOWAITINGTHREAD, request->GetData(), request->GetLength()));
    const auto identifiedAs = [](const std::optional<rdhelper::CCommand>& identify) {
        rdasiolib::IdentifyRecord record;
        return identify && rdasiolib::IdentifyRecord::Parse(identify->GetData(), identify->GetLength(), record)
                   ? record.clientId
                   : 0;
    };
    EXPECT_EQ(identifiedAs(active.Next(rdhelper::CMD_IDENTIFY)), 2002u);
    EXPECT_EQ(identifiedAs(passive.Next(rdhelper::CMD_IDENTIFY)), 1001u);
    const std::optional<rdhelper::CCommand> waited = passive.Next(rdhelper::CMD_SESSIONMODE);
    ASSERT_TRUE(waited);
    EXPECT_EQ(std::vector<uint8_t>(waited->GetData(), waited->GetData() + waited->GetLength()), mode);

    const std::vector<uint8_t> data{1, 2, 3, 4, 5};
    passive.Send(rdhelper::CCommand(rdhelper::CMD_DATA4, data.data(), uint32_t(data.size())));
    const std::optional<rdhelper::CCommand> relayed = active.Next(rdhelper::CMD_DATA4);
    ASSERT_TRUE(relayed);
    EXPECT_EQ(std::vector<uint8_t>(relayed->GetData(), relayed->GetData() + relayed->GetLength()), data);

    // The partner goes away: the router ends the other side.
    active.Close();
    EXPECT_TRUE(passive.WaitForEnd());
    EXPECT_TRUE(ExitedWithZero(router.Stop()));
}

// A meeting session link of a raw peer: its request for the meeting (kind 3 organizer, 2 joiner)
// and the class-8 records the router sends it.
class AdmittedLink {
public:
    static constexpr uint32_t kMeeting = 40000011;

    AdmittedLink(uint16_t port, uint32_t id, uint8_t kind) : m_Peer(port, id), m_Id(id)
    {
        const rdhelper::CCommand request = rdtest::FakeRouter::RequestConnectCommand(id, kMeeting, "", 1);
        std::vector<uint8_t> bytes(request.GetData(), request.GetData() + request.GetLength());
        bytes.at(43) = kind;
        m_Peer.Send(rdhelper::CCommand(rdhelper::CMD_REQUESTCONNECT, bytes.data(), uint32_t(bytes.size())));
    }
    void Send(const rdhelper::BCommand& record)
    {
        const rdhelper::ByteArrayTuple bytes = record.Serialize();
        m_Peer.Send(rdhelper::CCommand(rdhelper::CMD_MEETING_AUTHENTICATION, bytes.data.get(), bytes.length));
    }
    std::optional<rdhelper::BCommand> Next()
    {
        const std::optional<rdhelper::CCommand> command = m_Peer.Next(rdhelper::CMD_MEETING_AUTHENTICATION);
        rdhelper::BCommand record;
        if (!command ||
            record.TryDeserialize(command->GetData(), int32_t(command->GetLength())) != int32_t(command->GetLength()))
            return std::nullopt;
        return record;
    }
    // Answers the next challenge for that password and salt; false when none came.
    bool Prove(const std::wstring& password, uint32_t salt)
    {
        const std::optional<rdhelper::BCommand> challenge = Next();
        if (!challenge || challenge->GetType() != 4)
            return false;
        const auto proof = rdtest::FakeRouter::AdmissionProof(password, salt, m_Id, challenge->GetParamU32(100).value);
        rdhelper::BCommand answer(5, 8);
        answer.SetParam(100, proof.data(), int32_t(proof.size()));
        Send(answer);
        return true;
    }
    rdtest::FakeRouterPeer& Peer() { return m_Peer; }

private:
    rdtest::FakeRouterPeer m_Peer;
    uint32_t m_Id;
};

TEST(FakeRouterProgram, AdmitsMeetingsWithThePasswordSaltAttemptsAndUdpClientItIsGiven)
{
    constexpr uint32_t kOrganizer = 1001;
    constexpr uint32_t kJoiner = 2002;
    constexpr uint32_t kWrong = 3003;
    FakeRouterProcess router(RD_FAKE_ROUTER_PATH,
                             {"--meeting-admission", "1", "--meeting-password", "gr\xc3\xbcn", "--meeting-salt",
                              "4242", "--router-attempts", "1", "--udp", "1", "--udp-client", std::to_string(kJoiner)});
    AdmittedLink organizer(router.Port(), kOrganizer, 3);
    const std::optional<rdhelper::BCommand> own = organizer.Next();
    ASSERT_TRUE(own);
    EXPECT_EQ(own->GetParamU32(100).value, 3u);

    AdmittedLink joiner(router.Port(), kJoiner, 2);
    ASSERT_TRUE(joiner.Prove(L"gr\u00fcn", 4242));
    const std::optional<rdhelper::BCommand> request = organizer.Next();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->GetType(), 1);
    EXPECT_EQ(request->GetParamU32(102).value, kJoiner);
    rdhelper::BCommand result(2, 8);
    result.SetParamU32(100, 3);
    result.SetParamBuffer(101, request->GetParam(101));
    organizer.Send(result);
    ASSERT_TRUE(joiner.Next());
    EXPECT_TRUE(joiner.Peer().Next(rdhelper::CMD_REQUEST_UDP_TO_ROUTER)) << "the UDP client is asked to start its link";

    AdmittedLink wrong(router.Port(), kWrong, 2);
    ASSERT_TRUE(wrong.Prove(L"gruen", 4242));
    const std::optional<rdhelper::CCommand> end = wrong.Peer().Next(rdhelper::CMD_ENDSESSION);
    ASSERT_TRUE(end && end->GetLength() == 4);
    EXPECT_EQ(rdhelper::ReadLittleEndian<uint16_t>(end->GetData() + 2), 17) << "one attempt only";
    EXPECT_TRUE(RouterLogs(router, "client 3003 blocked"));
    EXPECT_TRUE(ExitedWithZero(router.Stop()));
}

} // namespace
#endif
