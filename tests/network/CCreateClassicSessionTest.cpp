#include "network/CCreateClassicSession.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/LittleEndian.h"
#include "core/MasterResponse.h"
#include "ipc/CIOService.h"
#include "network/CGUIStateBeaconNetwork.h"
#include "network/CTerminalServer.h"
#include "network/CommandHandlerRouting.h"
#include "network/DataCmdSender.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionControl.h"
#include "network/SessionMembers.h"
#include "session/ClientSettingsKeys.h"
#include "support/Eventually.h"
#include "support/FakeRouter.h"
#include "support/FakeRouterPeer.h"
#include "support/RecordingLocalProcess.h"
#include "support/RecordingInterProcessNetwork.h"
#include "support/RecordingProcessConnector.h"
#include "support/SessionCreationFixture.h"
#include "support/StrandWork.h"
#include "transport/RemoteSession.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using rdhelper::BCommand;
using rdnetwork::CCreateClassicSession;
using Creator = rdnetwork::CCreateOutgoingGatewaySession;

constexpr uint32_t kClassicOwnId = 707000111;
constexpr uint32_t kClassicPartnerId = 707000222;
constexpr uint32_t kClassicPartnerIc = 1;
constexpr int32_t kClassicOSSession = 1000;
constexpr uint32_t kClassicSessionId = 717171;
constexpr uint16_t kClassicRouterPort = 5938;

TEST(ClassicPartnerText, IsNormalisedAndReadAsAnIdOnlyWhenItIsDigits)
{
    const auto normalised = [](const std::wstring& text) { return CCreateClassicSession::NormalisePartnerText(text); };
    EXPECT_EQ(normalised(L"#123@x"), L"123");
    EXPECT_EQ(normalised(L"123@Host@more"), L"123");
    EXPECT_EQ(normalised(L"#123"), L"123");
    EXPECT_EQ(normalised(L"##1"), L"#1");
    EXPECT_EQ(normalised(L"MyPC.Example.COM"), L"mypc.example.com");
    EXPECT_EQ(normalised(L"#"), L"");
    EXPECT_EQ(normalised(L"@123"), L"");

    const auto number = [](const std::wstring& text) { return CCreateClassicSession::PartnerNumber(text); };
    EXPECT_EQ(number(L"123"), 123u);
    EXPECT_EQ(number(L"4294967295"), 4294967295u);
    EXPECT_EQ(number(L"4294967296"), 0u);
    EXPECT_EQ(number(L"192.168.1.20"), 0u);
    EXPECT_EQ(number(L"123 456"), 0u);
    EXPECT_EQ(number(L"12ab"), 0u);
    EXPECT_EQ(number(L""), 0u);
}

TEST(ClassicRouteAnswer, EachTokenReachesItsPlaceInTheSession)
{
    rdhelper::MasterResponse response;
    response.text = L"CONNECT@r.example:5938_2_3_4_5_120345_a@-@b_1_300_10_11_x:1;y:2_13_14";
    const std::string binary = "BIN";
    response.SetData(reinterpret_cast<const uint8_t*>(binary.data()), uint32_t(binary.size()));
    const auto values =
        rdnetwork::RouteAnswerValues::From(rdnetwork::CMasterConnectorAsio::HandleMasterResponseRequestRoute(response));
    rdnetwork::tSessionMode mode;
    mode.Word0 = 2;
    mode.BandwidthLimit = 3;
    mode.ActionID = 4;
    mode.Byte17 = 12;
    mode.Byte16 = 300 & 0xff;
    mode.Word8 = 10;
    mode.Word20 = 11;
    EXPECT_EQ(values.SessionMode, mode);
    EXPECT_EQ(values.PartnerID, 5u);
    EXPECT_EQ(values.RouterText, L"a_b");
    EXPECT_EQ(values.RouteAnswerFlag, 1);
    EXPECT_EQ(values.StreamLimits, L"x:1;y:2");
    EXPECT_EQ(values.RouteWord1, 13u);
    EXPECT_EQ(values.RouteWord2, 14u);
    EXPECT_EQ(std::string(values.Data.begin(), values.Data.end()), "BIN");
}

// One computer's network side in a network namespace of the test's own: the fake master on a port
// of its own, the fake router (serving sessions) at the router port of 127.0.0.1, the partner's
// keep-alive link on it, a recording IPC server and the connector of the requesting GUI.
class ClassicCreationTest : public rdtest::SessionCreationFixture {
protected:
    struct World : rdtest::RoutedNetworkSide {
        World() : RoutedNetworkSide(kClassicOwnId, kClassicRouterPort)
        {
            master.master.AddMachine(kClassicPartnerId, kClassicPartnerIc, "127.0.0.1:5938");
        }
    };

    ClassicCreationTest() : SessionCreationFixture(kClassicOSSession) {}

    void InNamespace(const std::function<void(World&)>& body) { RunInWorld(body); }

    static std::shared_ptr<BCommand> Request(const std::wstring& partner, uint32_t actionId = 0)
    {
        auto request = std::make_shared<BCommand>(Creator::kCommandType, BCommand::ClassSessionControl);
        request->SetParamU32(BCommand::ParamRequestId, 77);
        request->SetParamU32(Creator::kParamRequestedSessionId, kClassicSessionId);
        request->SetParamU32(Creator::kParamConnectionMode, 1);
        request->SetParamString(CCreateClassicSession::kParamPartner, partner);
        if (actionId)
            request->SetParamU32(CCreateClassicSession::kParamActionId, actionId);
        return request;
    }

    std::shared_ptr<rdtest::EndRecordingControl> StartRecordingEnds(const std::shared_ptr<BCommand>& request)
    {
        return StartRecordingEndsOf(request, kClassicSessionId);
    }

    std::vector<std::wstring> StatusKeys() const
    {
        std::vector<std::wstring> keys;
        for (const auto& sent : ipc->SentCommands())
            if (sent.command.GetType() == 7 &&
                sent.command.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassIpcControl)
                keys.push_back(sent.command.GetParamString(1).value);
        return keys;
    }
};

// The commands the creator's transport session sent to the router, in order.
std::vector<rdtest::FakeRouter::Received> CreatorLinkCommands(const rdtest::FakeRouter& router)
{
    return rdtest::LinkCommandsOf(router, kClassicOwnId);
}

TEST_F(ClassicCreationTest, ARoutedSessionIdentifiesRequestsAndSendsItsModeThenAnswersSuccess)
{
    struct Case {
        uint32_t requestActionId;
        uint8_t kind;
        bool udpReporting;
    };
    for (const Case& c : {Case{0, 0, false}, Case{5, 4, true}}) {
        SCOPED_TRACE(c.requestActionId);
        connector = std::make_shared<rdtest::RecordingProcessConnector>(kClassicOSSession);
        ipc = std::make_shared<rdtest::RecordingInterProcessNetwork>();
        rdnetwork::InterProcessNetworkInstance.Set(ipc);
        InNamespace([&](World& world) {
            world.settings->SetProperty(rdclientbase::ClientSettingsKeys::kUseUDPForLegacyClientsWithSessionReporting,
                                        c.udpReporting, false, rdhelper::ChangedByLogic);
            rdtest::FakeRouterPeer partner(kClassicRouterPort, kClassicPartnerId);
            ASSERT_TRUE(world.router.WaitForClient(kClassicPartnerId));
            auto request = Request(L"#" + std::to_wstring(kClassicPartnerId) + L"@Office", c.requestActionId);
            request->SetParamBool(CCreateClassicSession::kParamLogSessionInConsole, true);
            Creator::CreateAndStart(request, connector);

            const BCommand answer = Answer();
            EXPECT_EQ(answer.GetParamString(Creator::kAnswerResult).value, L"Success");
            EXPECT_EQ(answer.GetParamU32(BCommand::ParamAnsweredRequest).value, 77u);
            EXPECT_EQ(answer.GetParamU32(Creator::kAnswerActionId).value, rdtest::FakeMaster::kFirstActionID);
            EXPECT_EQ(answer.GetParamU32(Creator::kAnswerDialledPartnerId).value, kClassicPartnerId);
            EXPECT_EQ(answer.GetParamString(Creator::kAnswerRouterAddress).value, L"127.0.0.1:5938");

            const auto requests = world.master.master.Requests();
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0].Param("id2"), std::to_string(kClassicPartnerId));
            EXPECT_EQ(requests[0].Param("actionid"), c.requestActionId ? std::to_string(c.requestActionId) : "");

            ASSERT_TRUE(world.router.WaitForCommands(1, rdhelper::CMD_SESSIONMODE));
            const auto sent = CreatorLinkCommands(world.router);
            ASSERT_EQ(sent.size(), 3u);
            EXPECT_EQ(sent[0].type, rdhelper::CMD_IDENTIFY);
            EXPECT_EQ(sent[1].type, rdhelper::CMD_REQUESTCONNECT);
            EXPECT_EQ(sent[2].type, rdhelper::CMD_SESSIONMODE);
            const std::string& connect = sent[1].payload;
            ASSERT_EQ(connect.size(), 48u);
            const auto word = [&](std::size_t at) {
                return rdhelper::ReadLittleEndian<uint32_t>(reinterpret_cast<const uint8_t*>(connect.data()) + at);
            };
            EXPECT_EQ(word(0), kClassicOwnId);
            EXPECT_EQ(word(4), kClassicPartnerId);
            EXPECT_EQ(connect.substr(8, 35), std::string(35, '\0'));
            EXPECT_EQ(uint8_t(connect[43]), c.kind);
            EXPECT_EQ(word(44), rdtest::FakeMaster::kFirstActionID);
            EXPECT_EQ(sent[2].payload.size(), rdnetwork::tSessionMode::kSize);

            // The router handed the request on to the partner with the master's action ID.
            const auto delivered = partner.Next(rdhelper::CMD_REQUESTCONNECT);
            ASSERT_TRUE(delivered);
            EXPECT_EQ(rdhelper::ReadLittleEndian<uint32_t>(delivered->GetData() + 44), rdtest::FakeMaster::kFirstActionID);

            record = rdnetwork::RDSessionInformationManager::GetInstance()->FindSessionByRDSessionID(kClassicSessionId).first;
            ASSERT_TRUE(record);
            EXPECT_EQ(record->PartnerID, kClassicPartnerId);
            EXPECT_EQ(record->SessionMode.ActionID, rdtest::FakeMaster::kFirstActionID);
            EXPECT_EQ(record->MeetingBlock.DirectedSessionID, c.requestActionId ? ~uint64_t(0) : 0u);
            EXPECT_EQ(record->ConsoleHandlerMember->IsLogSessionInConsole(), !c.udpReporting);
            EXPECT_TRUE(record->StreamManagerMember->HasStreamLimits());
            // The first statistics snapshot went to the GUI at once.
            const auto toProcesses = ipc->SentCommands();
            EXPECT_TRUE(std::any_of(toProcesses.begin(), toProcesses.end(), [](const auto& one) {
                return one.command.GetType() == rdnetwork::SessionStatistics::kTypeSnapshot &&
                       one.command.GetParamU8(rdhelper::BCommand::ParamCommandClass).value == 2;
            }));
            EXPECT_EQ(StatusKeys(), (std::vector<std::wstring>{CCreateClassicSession::kStatusConnected}));
            // The GUI saw "connecting" while the start and the master's answer were handled.
            std::vector<uint32_t> beacon;
            for (const auto& one : ipc->SentCommands())
                if (one.command.GetType() == rdnetwork::CGUIStateBeaconNetwork::kControlType &&
                    one.command.GetParamU32(rdnetwork::CGUIStateBeaconNetwork::kParamKind).value == 4)
                    beacon.push_back(one.command.GetParamU8(rdnetwork::CGUIStateBeaconNetwork::kParamState).value);
            // Two raises and two lowers; the master may answer before the start's own beacon is down.
            ASSERT_EQ(beacon.size(), 4u);
            EXPECT_EQ(beacon.front(), 1u);
            EXPECT_EQ(beacon.back(), 0u);
            EXPECT_EQ(std::count(beacon.begin(), beacon.end(), 1u), 2);
        });
    }
}

// The master's route answer limits the session to 2 s (token 2) and its legacy data to 50 packets
// a second (token 3): 2 s after the connection the session ends with the time limit's reason, and
// the sender holds the rate as a bandwidth of that many of its largest packets.
TEST_F(ClassicCreationTest, TheRoutesTimeLimitEndsTheSessionAndItsPacketRateBoundsTheSender)
{
    InNamespace([&](World& world) {
        rdtest::FakeRouterPeer partner(kClassicRouterPort, kClassicPartnerId);
        ASSERT_TRUE(world.router.WaitForClient(kClassicPartnerId));
        world.master.master.SetFunctionAnswer("RequestRoute2",
                                              "0@CONNECT@127.0.0.1:5938_2_50_9_" + std::to_string(kClassicPartnerId));
        const auto ends = StartRecordingEnds(Request(std::to_wstring(kClassicPartnerId)));
        ASSERT_TRUE(ends);
        EXPECT_EQ(Answer().GetParamString(Creator::kAnswerResult).value, L"Success");
        EXPECT_EQ(record->SessionTimeLimit, 2u);
        EXPECT_EQ(record->LegacyDataCmdSenderMember->GetBandwidthLimit(),
                  rdnetwork::LegacyDataCmdSender::BandwidthOfPacketRate(50));
        world.master.Pass(1999);
        EXPECT_TRUE(ends->Reasons().empty());
        world.master.Pass(1);
        EXPECT_TRUE(rdtest::Eventually([&] {
            return ends->Reasons() == std::vector<uint32_t>{rdnetwork::SessionControl::kReasonTimeLimit};
        }));
    });
}

TEST_F(ClassicCreationTest, NoRouteAnswersTheMastersReasonAndEndsWithReason7)
{
    InNamespace([&](World& world) {
        const auto ends = StartRecordingEnds(Request(L"999"));
        ASSERT_TRUE(ends);
        const BCommand answer = Answer();
        EXPECT_EQ(answer.GetParamString(Creator::kAnswerResult).value, L"IdNotFound");
        EXPECT_TRUE(rdtest::Eventually([&] { return ends->Reasons() == std::vector<uint32_t>{7}; }));
        EXPECT_TRUE(record->RemoteSession.expired());
        EXPECT_TRUE(world.router.Commands().empty());
        EXPECT_EQ(StatusKeys(), (std::vector<std::wstring>{CCreateClassicSession::kStatusNoRoute}));
    });
}

// The master's no-route reason goes to the GUI as the result: a reason that reads as success, or
// none, must not pass for one, nor leave the session without an end.
TEST_F(ClassicCreationTest, ANoRouteReasonOfSuccessOrNoneIsAFailure)
{
    for (const char* text : {"0@NOROUTE_Success", "0@NOROUTE_"}) {
        SCOPED_TRACE(text);
        // Each case's answer is the only one its connector gets.
        connector = std::make_shared<rdtest::RecordingProcessConnector>(kClassicOSSession);
        InNamespace([&](World& world) {
            world.master.master.SetFunctionAnswer("RequestRoute2", text);
            const auto ends = StartRecordingEnds(Request(std::to_wstring(kClassicPartnerId)));
            ASSERT_TRUE(ends);
            EXPECT_EQ(Answer().GetParamString(Creator::kAnswerResult).value, L"ConnectFailed");
            EXPECT_TRUE(rdtest::Eventually([&] { return ends->Reasons() == std::vector<uint32_t>{7}; }));
            EXPECT_TRUE(world.router.Commands().empty());
        });
    }
}

// A failed master request names no router: nothing is connected to, and the session ends.
TEST_F(ClassicCreationTest, AFailedMasterRequestIsAFailureWithoutAConnection)
{
    InNamespace([&](World& world) {
        world.master.master.SetFunctionAnswer("RequestRoute2", "0@MAINTENANCE");
        const auto ends = StartRecordingEnds(Request(std::to_wstring(kClassicPartnerId)));
        ASSERT_TRUE(ends);
        EXPECT_EQ(Answer().GetParamString(Creator::kAnswerResult).value, L"ConnectFailed");
        EXPECT_TRUE(rdtest::Eventually([&] { return ends->Reasons() == std::vector<uint32_t>{7}; }));
        EXPECT_TRUE(record->RemoteSession.expired());
        EXPECT_TRUE(world.router.Commands().empty());
    });
}

TEST_F(ClassicCreationTest, AFailedRouterConnectionEndsOnceReportsTheRouterAndAnswersWithoutTheRecord)
{
    InNamespace([&](World& world) {
        // Nothing listens at the router port of that address.
        world.master.master.AddMachine(kClassicPartnerId, kClassicPartnerIc, "127.0.0.3:5938");
        const auto ends = StartRecordingEnds(Request(std::to_wstring(kClassicPartnerId)));
        ASSERT_TRUE(ends);
        const BCommand answer = Answer();
        EXPECT_EQ(answer.GetParamString(Creator::kAnswerResult).value, L"ConnectFailed");
        EXPECT_EQ(rdtest::RecordingLocalProcess::ParameterIds(answer), (std::vector<uint8_t>{8, 10, 250, 254}));
        EXPECT_EQ(ends->Reasons(), std::vector<uint32_t>{7});
        ASSERT_TRUE(world.master.master.WaitForRequests(2));
        const auto report = world.master.master.Requests()[1];
        EXPECT_EQ(report.Param("f"), "ServerUnavailable");
        EXPECT_EQ(report.Param("serverip"), "127.0.0.3:5938");
        EXPECT_EQ(report.Param("actionid"), std::to_string(rdtest::FakeMaster::kFirstActionID));
        EXPECT_EQ(StatusKeys(), (std::vector<std::wstring>{CCreateClassicSession::kStatusNoRoute}));
    });
}

// A session that ends while its creator waits for the master (going offline ends every session)
// is not brought back by the answer: nothing is connected to, and the answer is a failure.
TEST_F(ClassicCreationTest, ASessionEndedWhileTheMasterIsAskedIsNotConnectedAfterwards)
{
    InNamespace([&](World& world) {
        rdtest::FakeRouterPeer partner(kClassicRouterPort, kClassicPartnerId);
        ASSERT_TRUE(world.router.WaitForClient(kClassicPartnerId));
        {
            rdtest::HeldIOWorker held;
            Creator::CreateAndStart(Request(std::to_wstring(kClassicPartnerId)), connector);
            record =
                rdnetwork::RDSessionInformationManager::GetInstance()->FindSessionByRDSessionID(kClassicSessionId).first;
            ASSERT_TRUE(record);
            rdnetwork::RDSessionInformationManager::GetInstance()->EndAllSessions(0);
            ASSERT_TRUE(record->SessionControlMember->IsEndReported());
        }
        EXPECT_EQ(Answer().GetParamString(Creator::kAnswerResult).value, L"ConnectFailed");
        EXPECT_TRUE(record->RemoteSession.expired());
        EXPECT_TRUE(CreatorLinkCommands(world.router).empty());
    });
}

// Not a number: a direct connection to that address, without the master; one that cannot be made
// fails like a router's, and the session that ends is a LAN session.
TEST_F(ClassicCreationTest, AnAddressTakesTheLanPathWithoutTheMaster)
{
    InNamespace([&](World& world) {
        Creator::CreateAndStart(Request(L"127.0.0.3"), connector);
        EXPECT_EQ(Answer().GetParamString(Creator::kAnswerResult).value, L"ConnectFailed");
        const auto endReport = [&]() -> std::optional<BCommand> {
            for (const auto& sent : ipc->SentCommands())
                if (sent.command.GetType() == rdnetwork::SessionControl::kTypeEndReport &&
                    sent.command.GetParamU32(252).value == kClassicSessionId)
                    return sent.command;
            return std::nullopt;
        };
        ASSERT_TRUE(rdtest::Eventually([&] { return endReport().has_value(); }));
        EXPECT_EQ(endReport()->GetParamU8(5).value, 1u);
        EXPECT_TRUE(world.master.master.Requests().empty());
    });
}

// A local process that sends request after request while the master keeps silent has only a few
// of them waiting, each with its record and its connection to the master; the others are answered
// at once. Once the waiting ones are answered, a new request is served again.
TEST_F(ClassicCreationTest, OnlyAFewRequestsOfAnOSSessionWaitForTheirAnswerAtATime)
{
    constexpr std::size_t kBound = Creator::kMaxWaitingPerOSSession;
    InNamespace([&](World& world) {
        world.master.master.SetFault(rdtest::FakeMaster::Fault::Silent);
        const std::size_t requests = 3 * kBound;
        for (std::size_t i = 0; i < requests; ++i) {
            auto request = Request(std::to_wstring(kClassicPartnerId));
            request->SetParamU32(BCommand::ParamRequestId, uint32_t(1000 + i));
            Creator::CreateAndStart(request, connector);
        }
        ASSERT_TRUE(world.master.master.WaitForRequests(kBound));
        rdtest::DrainService(*rdhelper::CIOService::GetIOService());
        EXPECT_EQ(connector->Sent().size(), requests - kBound) << "the others are refused at once";
        world.master.Pass(5000);
        ASSERT_TRUE(connector->WaitForSent(requests));
        for (const BCommand& answer : connector->Sent())
            EXPECT_EQ(answer.GetParamString(Creator::kAnswerResult).value, L"ConnectFailed");
        EXPECT_EQ(world.master.master.Requests().size(), kBound);

        world.master.master.SetFault(rdtest::FakeMaster::Fault::None);
        Creator::CreateAndStart(Request(L"999"), connector);
        ASSERT_TRUE(connector->WaitForSent(requests + 1));
        EXPECT_EQ(connector->Sent().back().GetParamString(Creator::kAnswerResult).value, L"IdNotFound");
    });
}

TEST_F(ClassicCreationTest, APartnerTextThatNamesNobodyIsAnInvalidParameter)
{
    for (const std::wstring text : {L"", L"#", L"@office"}) {
        connector = std::make_shared<rdtest::RecordingProcessConnector>(kClassicOSSession);
        Creator::CreateAndStart(Request(text), connector);
        ASSERT_EQ(connector->Sent().size(), 1u);
        EXPECT_EQ(connector->Sent()[0].GetParamString(Creator::kAnswerResult).value, L"InvalidParameter");
        // Its record was made and is ended already.
        const auto found =
            rdnetwork::RDSessionInformationManager::GetInstance()->FindSessionByRDSessionID(kClassicSessionId);
        EXPECT_FALSE(found.first);
        EXPECT_TRUE(found.second);
        rdnetwork::RDSessionInformationManager::GetInstance()->Shutdown();
    }
}

} // namespace
