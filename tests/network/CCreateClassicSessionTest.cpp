#include "network/CCreateClassicSession.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/ClientIdForServer.h"
#include "core/LittleEndian.h"
#include "core/MasterResponse.h"
#include "ipc/CIOService.h"
#include "network/CGUIStateBeaconNetwork.h"
#include "network/CProxyConfiguration.h"
#include "network/CTerminalServer.h"
#include "network/CommandHandlerRouting.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionControl.h"
#include "network/SessionMembers.h"
#include "session/ClientSettingsKeys.h"
#include "session/ProxyInfo.h"
#include "settings/Settings.h"
#include "support/FakeRouter.h"
#include "support/FakeRouterPeer.h"
#include "support/MasterTestSetup.h"
#include "support/NetworkNamespace.h"
#include "support/RecordingInterProcessNetwork.h"
#include "support/RecordingLocalProcess.h"
#include "support/RecordingProcessConnector.h"
#include "support/StrandWork.h"
#include "transport/RemoteSession.h"

#include <boost/asio/post.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using rdhelper::BCommand;
using rdnetwork::CCreateClassicSession;
using rdnetwork::RDSessionInformation;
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

// Records the ends a creator asks for, in place of the real end.
class ClassicEndRecorder : public rdnetwork::SessionControl {
public:
    using SessionControl::SessionControl;
    void EndSession(uint32_t reason) override
    {
        std::lock_guard held(lock);
        reasons.push_back(reason);
    }
    std::vector<uint32_t> Reasons()
    {
        std::lock_guard held(lock);
        return reasons;
    }
    std::mutex lock;
    std::vector<uint32_t> reasons;
};

// Keeps the I/O worker busy while it lives, so that no completion runs before the test is ready.
class ClassicHeldWorker {
public:
    ClassicHeldWorker()
    {
        std::promise<void> holding;
        boost::asio::post(*rdhelper::CIOService::GetIOService(), [&holding, release = m_Release.get_future().share()] {
            holding.set_value();
            release.wait();
        });
        holding.get_future().wait();
    }
    ~ClassicHeldWorker() { m_Release.set_value(); }

private:
    std::promise<void> m_Release;
};

// Runs the I/O worker in the calling thread's network namespace for the object's life.
class ClassicWorkerInNamespace {
public:
    ClassicWorkerInNamespace()
    {
        m_Home = OnWorker([] { return ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC); });
        const int here = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        m_Moved = m_Home >= 0 && here >= 0 && OnWorker([here] { return ::setns(here, CLONE_NEWNET) == 0 ? 1 : 0; }) == 1;
        if (here >= 0)
            ::close(here);
    }
    ~ClassicWorkerInNamespace()
    {
        if (m_Moved)
            OnWorker([home = m_Home] { return ::setns(home, CLONE_NEWNET); });
        if (m_Home >= 0)
            ::close(m_Home);
    }
    bool Moved() const { return m_Moved; }

private:
    static int OnWorker(std::function<int()> work)
    {
        std::promise<int> done;
        boost::asio::post(*rdhelper::CIOService::GetIOService(), [&] { done.set_value(work()); });
        return done.get_future().get();
    }

    int m_Home = -1;
    bool m_Moved = false;
};

// One computer's network side in a network namespace of the test's own: the fake master on a port
// of its own, the fake router (serving sessions) at the router port of 127.0.0.1, the partner's
// keep-alive link on it, a recording IPC server and the connector of the requesting GUI.
class ClassicCreationTest : public ::testing::Test {
protected:
    struct World {
        World()
        {
            settings->SetProperty(rdnetwork::MachineSettings::kConnectionProtocol, int32_t(8), false,
                                  rdhelper::ChangedByLogic);
            settings->SetProperty(rdhelper::Settings::kProxyType, int32_t(rdclientbase::ProxyType::NoProxy), false,
                                  rdhelper::ChangedByLogic);
            settings->SetProperty(rdhelper::Settings::kProxyIP, std::wstring(), false, rdhelper::ChangedByLogic);
            master.SetClientID(int32_t(kClassicOwnId));
            rdhelper::SetClientIdForServer(nullptr, int32_t(kClassicOwnId), L"");
            rdnetwork::MachineSettingsInstance.Set(settings);
            rdnetwork::ProxyConfigurationInstance.Set(std::make_shared<rdnetwork::CProxyConfiguration>(settings));
            router.ServeSessions();
            master.master.AddMachine(kClassicPartnerId, kClassicPartnerIc, "127.0.0.1:5938");
        }
        ~World()
        {
            rdnetwork::ProxyConfigurationInstance.Reset();
            rdnetwork::MachineSettingsInstance.Reset();
            rdhelper::SetClientIdForServer(nullptr, 0, L"");
        }

        std::shared_ptr<rdnetwork::MachineSettings> settings = std::make_shared<rdnetwork::MachineSettings>();
        rdtest::MasterTestSetup master{settings};
        rdtest::FakeRouter router{"127.0.0.1", kClassicRouterPort};
    };

    ClassicCreationTest()
    {
        rdnetwork::InterProcessNetworkInstance.Set(ipc);
        rdnetwork::CTerminalServer::SetInstance(terminal);
        rdnetwork::RDSessionInformationManager::CreateInstance();
    }
    ~ClassicCreationTest() override
    {
        rdnetwork::RDSessionInformationManager::GetInstance()->Shutdown();
        rdnetwork::CTerminalServer::SetInstance(nullptr);
        rdnetwork::InterProcessNetworkInstance.Reset();
    }

    void InNamespace(const std::function<void(World&)>& body)
    {
        // The worker must be made here: one started from the namespace's thread would stay there.
        rdhelper::CIOService::GetIOService();
        const std::string skipped = rdtest::NetworkNamespace::Run([&](rdtest::NetworkNamespace& space) {
            if (!space.Ip("link set lo up"))
                return space.Skip("no loopback in the namespace");
            ClassicWorkerInNamespace worker;
            if (!worker.Moved())
                return space.Skip("the I/O worker cannot join the namespace");
            World world;
            body(world);
            EndTransport();
            // The next run may ask for the same session ID.
            rdnetwork::RDSessionInformationManager::GetInstance()->Shutdown();
        });
        if (!skipped.empty())
            GTEST_SKIP() << skipped;
    }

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

    // Starts the creation with the worker held, and puts the end recorder into its record before
    // any completion runs.
    std::shared_ptr<ClassicEndRecorder> StartRecordingEnds(const std::shared_ptr<BCommand>& request)
    {
        ClassicHeldWorker held;
        Creator::CreateAndStart(request, connector);
        record = rdnetwork::RDSessionInformationManager::GetInstance()->FindSessionByRDSessionID(kClassicSessionId).first;
        if (!record)
            return nullptr;
        auto recorder = std::make_unique<ClassicEndRecorder>(*record);
        ClassicEndRecorder* kept = recorder.get();
        record->SessionControlMember = std::move(recorder);
        return std::shared_ptr<ClassicEndRecorder>(record, kept);
    }

    BCommand Answer()
    {
        EXPECT_TRUE(connector->WaitForSent());
        const auto sent = connector->Sent();
        EXPECT_EQ(sent.size(), 1u);
        return sent.empty() ? BCommand() : sent[0];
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

    void EndTransport()
    {
        if (!record)
            return;
        if (const auto transport = record->RemoteSession.lock()) {
            transport->EndAllCarriers(true);
            rdtest::SettleStrand(transport->GetStrand());
        }
        record.reset();
    }

    std::shared_ptr<rdtest::RecordingInterProcessNetwork> ipc = std::make_shared<rdtest::RecordingInterProcessNetwork>();
    std::shared_ptr<rdnetwork::CTerminalServer> terminal =
        std::make_shared<rdnetwork::CTerminalServer>([] { return int64_t(kClassicOSSession); });
    std::shared_ptr<rdtest::RecordingProcessConnector> connector =
        std::make_shared<rdtest::RecordingProcessConnector>(kClassicOSSession);
    std::shared_ptr<RDSessionInformation> record;
};

// The commands the creator's transport session sent to the router, in order.
std::vector<rdtest::FakeRouter::Received> CreatorLinkCommands(const rdtest::FakeRouter& router)
{
    const auto all = router.Commands();
    std::vector<rdtest::FakeRouter::Received> mine;
    for (const auto& command : all)
        if (router.LinkClientId(command.link) == kClassicOwnId)
            mine.push_back(command);
    return mine;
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
            ClassicHeldWorker held;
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
