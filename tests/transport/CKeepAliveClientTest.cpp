#include "transport/CKeepAliveClient.h"

#include "core/ClientIdForServer.h"
#include "core/Guid.h"
#include "core/MID.h"
#include "ipc/CIOService.h"
#include "ipc/CStrand.h"
#include "platform/MonotonicClock.h"
#include "support/DueTimers.h"
#include "support/Eventually.h"
#include "support/FakeRouter.h"
#include "support/KeepAliveSessionDoubles.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/LoopbackKeepAliveSession.h"
#include "support/MasterTestSetup.h"
#include "support/StrandWork.h"
#include "support/TcpConnectionFixture.h"
#include "transport/AsioSettings.h"
#include "transport/CProcessCommandHandlerKeepAlive.h"
#include "transport/CTcpConnection.h"
#include "transport/RemoteSession.h"
#include "transport/TcpCarrier.h"
#include "transport/TransportSettings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using Rondelmark_ClientFunctions::CKeepAliveClient;
using Rondelmark_ClientFunctions::CMasterConnectorAsio;
using rdasiolib::KeepAliveSessionState;
using Login = CMasterConnectorAsio::LoginUserResponse;
using Register = CMasterConnectorAsio::RegisterUserResponse;
using State = KeepAliveSessionState;

constexpr const wchar_t* kGuidText = L"{5f0c1d2e-3a4b-4c5d-8e6f-708192a3b4c5}";

uint32_t CurrentID() { return static_cast<uint32_t>(rdhelper::GetClientIdForServer(nullptr, L"")); }

// A keep-alive client whose master the test plays: each request is recorded with its answer
// callback. Its connections are held sessions that the test plays through their handlers.
class ScriptedKeepAliveClient : public rdtest::HeldConnecting<CKeepAliveClient> {
public:
    struct Request {
        bool login = false;
        uint32_t previousClientID = 0;
        CMasterConnectorAsio::LoginCallback loginAnswer;
        CMasterConnectorAsio::RegisterCallback registerAnswer;
    };

    std::vector<Request> Requests() const
    {
        std::lock_guard held(m_Lock);
        return m_Requests;
    }
    // The current ID as each change announced it.
    std::vector<uint32_t> IDChanges() const
    {
        std::lock_guard held(m_Lock);
        return m_IDChanges;
    }
    int NoClientICCount() const
    {
        std::lock_guard held(m_Lock);
        return m_NoClientIC;
    }
    // Drops what holds this client.
    void Forget()
    {
        ForgetAttempts();
        std::lock_guard held(m_Lock);
        m_Requests.clear();
    }

protected:
    void OnClientIDChanged() override
    {
        std::lock_guard held(m_Lock);
        m_IDChanges.push_back(CurrentID());
    }
    void OnNoClientIC() override
    {
        std::lock_guard held(m_Lock);
        ++m_NoClientIC;
    }
    ConnectionProtocol GetConnectionProtocol() override { return rdasiolib::ConnectionTables::Tcp; }
    void RequestLogin(CMasterConnectorAsio::LoginCallback answer) override
    {
        std::lock_guard held(m_Lock);
        m_Requests.push_back({true, 0, std::move(answer), {}});
    }
    void RequestRegister(CMasterConnectorAsio::RegisterCallback answer, uint32_t previousClientID) override
    {
        std::lock_guard held(m_Lock);
        m_Requests.push_back({false, previousClientID, {}, std::move(answer)});
    }

private:
    mutable std::mutex m_Lock;
    std::vector<Request> m_Requests;
    std::vector<uint32_t> m_IDChanges;
    int m_NoClientIC = 0;
};

class KeepAliveClientTest : public ::testing::Test {
protected:
    KeepAliveClientTest()
    {
        rdasiolib::SetTransportSettings(settings);
        rdhelper::MID::SetInstance(mid);
        rdhelper::SetClientIdForServer(nullptr, 0, L"");
    }
    ~KeepAliveClientTest() override
    {
        Drop();
        rdhelper::SetClientIdForServer(nullptr, 0, L"");
        rdhelper::MID::SetInstance(nullptr);
        rdasiolib::SetTransportSettings(nullptr);
    }

    void Drop()
    {
        client->PostStop();
        Settle();
        client->Forget();
    }
    void Renew()
    {
        Drop();
        client = std::make_shared<ScriptedKeepAliveClient>();
    }
    void Settle()
    {
        for (int round = 0; round < 3; ++round) {
            rdtest::SettleStrand(client->GetStrand());
            for (const auto& attempt : client->Attempts())
                rdtest::SettleStrand(attempt.connection.session->GetStrand());
        }
    }
    void Start()
    {
        client->PostStart();
        Settle();
    }
    void Pass(uint64_t milliseconds)
    {
        clock.Advance(milliseconds);
        rdtest::RunDueTimers(*rdhelper::CIOService::GetIOService());
        Settle();
    }
    // The master answers the last request.
    void Answer(const Login& answer)
    {
        const auto requests = client->Requests();
        ASSERT_FALSE(requests.empty());
        ASSERT_TRUE(requests.back().login);
        requests.back().loginAnswer(answer);
        Settle();
    }
    void Answer(const Register& answer)
    {
        const auto requests = client->Requests();
        ASSERT_FALSE(requests.empty());
        ASSERT_FALSE(requests.back().login);
        requests.back().registerAnswer(answer);
        Settle();
    }
    static Login LoginCode(int32_t code, std::string host = {}, uint16_t port = 0)
    {
        Login answer;
        answer.code = code;
        answer.keepAliveServerHost = std::move(host);
        answer.keepAliveServerPort = port;
        return answer;
    }
    static Register Registered(uint32_t id, uint32_t ic, int32_t midVersion, std::wstring guid)
    {
        Register answer;
        answer.code = CMasterConnectorAsio::Register_Registered;
        answer.clientID = id;
        answer.clientIC = ic;
        answer.midVersion = midVersion;
        answer.attractionGUID = std::move(guid);
        return answer;
    }
    void Set(const wchar_t* key, const rdhelper::PropertyValue& value)
    {
        settings->SetProperty(key, value, false, rdhelper::ChangedByLogic);
    }
    std::wstring Text(const wchar_t* key) const { return settings->GetString(key); }
    int32_t Int(const wchar_t* key) const { return settings->GetInt(key); }
    State StateNow() const { return client->GetState(); }
    int Logged(const std::string& text) { return rdtest::CountContaining(log.Lines(), text); }

    rdplatform::ScopedManualClock clock;
    rdtest::LogCapture log{0};
    std::shared_ptr<rdasiolib::AsioSettings> settings =
        std::make_shared<rdasiolib::AsioSettings>([] { return std::vector<std::wstring>{}; });
    std::shared_ptr<rdtest::TestMID> mid = std::make_shared<rdtest::TestMID>();
    std::shared_ptr<ScriptedKeepAliveClient> client = std::make_shared<ScriptedKeepAliveClient>();
};

TEST_F(KeepAliveClientTest, AFirstStartRegistersStoresTheAnswerThenLogsInAndConnectsToTheNamedRouter)
{
    Set(L"ClientIC", int32_t(11));
    Start();
    auto requests = client->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].login);
    EXPECT_EQ(requests[0].previousClientID, 0u);
    EXPECT_EQ(StateNow(), State::Connecting);
    EXPECT_TRUE(client->Attempts().empty());

    Answer(Registered(300000001, 4242, 0, L"5F0C1D2E3A4B4C5D8E6F708192A3B4C5"));
    EXPECT_EQ(Logged(" CKeepAliveClient::HandleRegisterUserAnswer(): Register successful: ClientID 300000001, "
                     "ClientIC 4242"),
              1);
    EXPECT_EQ(Int(L"ClientID"), 300000001);
    EXPECT_EQ(Int(L"ClientIC"), 4242);
    EXPECT_EQ(Text(L"MIDAttractionGUID"), kGuidText);
    EXPECT_EQ(Int(L"MIDForceUpdate"), 0) << "the same MID version is no update";
    EXPECT_EQ(CurrentID(), 300000001u);
    EXPECT_EQ(client->IDChanges(), (std::vector<uint32_t>{300000001}));
    EXPECT_EQ(client->NoClientICCount(), 0);

    requests = client->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[1].login);
    EXPECT_EQ(StateNow(), State::Connecting);
    Answer(LoginCode(CMasterConnectorAsio::Login_KeepAliveServerGiven, "router.test", 5938));
    EXPECT_EQ(Logged("CKeepAliveClient::HandleLoginUserAnswer(): KeepAliveServer router.test:5938"), 1);
    const auto attempts = client->Attempts();
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_EQ(attempts[0].address, "router.test");
    EXPECT_EQ(attempts[0].port, 5938);
    EXPECT_EQ(client->GetServerAddress(), L"router.test");
    attempts[0].connectSuccess(attempts[0].connection.session);
    Settle();
    EXPECT_EQ(StateNow(), State::Connected);

    // A later start with the stored ID skips the registration.
    Renew();
    Start();
    requests = client->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].login);
}

TEST_F(KeepAliveClientTest, WhatASuccessfulRegistrationStoresDependsOnTheAnswer)
{
    struct Row {
        const char* name;
        Register answer;
        int32_t currentVersion;
        std::wstring guidAfter;
        int32_t icAfter;
        int noClientIC;
        int32_t forceUpdate;
        int32_t versionAfter;
    };
    const std::wstring old = L"{00000000-0000-0000-0000-000000000001}";
    const std::vector<Row> rows = {
        {"no IC", Registered(7, 0, 0, kGuidText), 0, kGuidText, 11, 1, 0, 0},
        {"no GUID", Registered(7, 5, 0, L""), 0, old, 5, 0, 0, 0},
        {"nil GUID", Registered(7, 5, 0, L"{00000000-0000-0000-0000-000000000000}"), 0, old, 5, 0, 0, 0},
        {"GUID that does not parse", Registered(7, 5, 0, L"not a guid"), 0, old, 5, 0, 0, 0},
        // A positive version is not kept, so every such answer asks for the update again.
        {"newer MID version", Registered(7, 5, 2, kGuidText), 0, kGuidText, 5, 0, 1, 0},
        {"older MID version", Registered(7, 5, -1, kGuidText), 0, kGuidText, 5, 0, 0, -1},
        {"version back to 0", Registered(7, 5, 0, kGuidText), -1, kGuidText, 5, 0, 1, 0},
    };
    for (const Row& row : rows) {
        Renew();
        Set(L"ClientID", int32_t(0));
        Set(L"ClientIC", int32_t(11));
        Set(L"MIDForceUpdate", int32_t(0));
        Set(L"MIDAttractionGUID", old);
        mid->SetMIDVersion(row.currentVersion);
        Start();
        Answer(row.answer);
        EXPECT_EQ(Text(L"MIDAttractionGUID"), row.guidAfter) << row.name;
        EXPECT_EQ(Int(L"ClientIC"), row.icAfter) << row.name;
        EXPECT_EQ(client->NoClientICCount(), row.noClientIC) << row.name;
        EXPECT_EQ(Int(L"MIDForceUpdate"), row.forceUpdate) << row.name;
        EXPECT_EQ(mid->GetMIDVersion(), row.versionAfter) << row.name;
        EXPECT_EQ(Int(L"ClientID"), 7) << row.name;
        ASSERT_EQ(client->Requests().size(), 2u) << row.name;
        EXPECT_TRUE(client->Requests()[1].login) << row.name << ": the login follows";
    }
}

TEST_F(KeepAliveClientTest, AnIDTheMasterDoesNotKnowIsRegisteredAgainAndRenewIGuidRestoresIt)
{
    Set(L"ClientID", int32_t(1234));
    rdhelper::SetClientIdForServer(nullptr, 1234, L"");
    Set(L"MIDInitiativeGUID", std::wstring(L"{00000000-0000-0000-0000-0000000000aa}"));
    Start();
    Answer(LoginCode(CMasterConnectorAsio::Login_Unknown));
    auto requests = client->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[1].login);
    EXPECT_EQ(requests[1].previousClientID, 1234u);
    EXPECT_EQ(CurrentID(), 0u) << "no ID while the registration runs";
    EXPECT_EQ(StateNow(), State::Connecting);

    Register renew;
    renew.code = CMasterConnectorAsio::Register_RenewIGuid;
    renew.previousClientID = 1234;
    Answer(renew);
    EXPECT_EQ(CurrentID(), 1234u);
    EXPECT_EQ(client->IDChanges(), (std::vector<uint32_t>{0, 1234}));
    const std::wstring initiative = Text(L"MIDInitiativeGUID");
    EXPECT_NE(initiative, L"{00000000-0000-0000-0000-0000000000aa}");
    EXPECT_EQ(rdhelper::GuidToString(rdhelper::StringToGuid(initiative), rdhelper::GuidBraced), initiative);
    EXPECT_EQ(Int(L"ClientID"), 1234);
    // The login step comes back after the short wait.
    EXPECT_EQ(StateNow(), State::WaitingForReconnect);
    Pass(2999);
    EXPECT_EQ(client->Requests().size(), 2u);
    Pass(1);
    requests = client->Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_TRUE(requests[2].login);
    EXPECT_EQ(StateNow(), State::Connecting);
}

TEST_F(KeepAliveClientTest, EachAnswerConnectsOrWaitsThreeOrTwentyFourSecondsBeforeTheNextRequest)
{
    struct Row {
        bool login;
        int32_t code;
        uint64_t wait;
        std::string line;
    };
    const std::vector<Row> rows = {
        {true, 3, 3000, "!!!CKeepAliveClient::HandleLoginUserAnswer(): ID is blocked"},
        {true, 4, 3000, ""},
        {true, 5, 3000, ""},
        {true, 6, 3000, ""},
        {true, 7, 3000, ""},
        {true, 10, 24000, "!!!CKeepAliveClient::HandleLoginUserAnswer: no keep-alive servers available"},
        {true, -1, 3000, "!!!CKeepAliveClient::HandleLoginUserAnswer Unknown LoginUserAnswer: -1"},
        {true, 8, 3000, "Unknown LoginUserAnswer: 8"},
        {true, 9, 3000, "Unknown LoginUserAnswer: 9"},
        {false, 3, 3000, ""},
        {false, 4, 3000, ""},
        {false, 5, 3000, ""},
        {false, 6, 3000, ""},
        {false, 0, 3000, "!!!CKeepAliveClient::HandleRegisterUserAnswer(): Unknown RegisterUserAnswer: 0"},
        {false, 7, 3000, "Unknown RegisterUserAnswer: 7"},
    };
    for (const Row& row : rows) {
        const std::string name = (row.login ? "login " : "register ") + std::to_string(row.code);
        Renew();
        Set(L"ClientID", int32_t(row.login ? 1234 : 0));
        const int before = row.line.empty() ? 0 : Logged(row.line);
        Start();
        if (row.login)
            Answer(LoginCode(row.code));
        else {
            Register answer;
            answer.code = row.code;
            Answer(answer);
        }
        EXPECT_EQ(StateNow(), State::WaitingForReconnect) << name;
        if (!row.line.empty()) {
            EXPECT_EQ(Logged(row.line), before + 1) << name;
        }
        Pass(row.wait - 1);
        EXPECT_EQ(client->Requests().size(), 1u) << name;
        Pass(1);
        const auto requests = client->Requests();
        ASSERT_EQ(requests.size(), 2u) << name;
        EXPECT_EQ(requests[1].login, row.login) << name;
        EXPECT_EQ(StateNow(), State::Connecting) << name;
        EXPECT_TRUE(client->Attempts().empty()) << name;
    }
}

TEST_F(KeepAliveClientTest, WaitForConnectGoesToTheMasterHostOnTheRouterMasterPort)
{
    Set(L"ClientID", int32_t(1234));
    Set(L"Gatewayname", std::wstring(L"gw.test"));
    Start();
    Answer(LoginCode(CMasterConnectorAsio::Login_WaitForConnection));
    EXPECT_EQ(Logged("CKeepAliveClient::HandleLoginUserAnswer(): WaitForConnect. Create KeepAliveChannel to Master."), 1);
    const auto attempts = client->Attempts();
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_EQ(attempts[0].address, "gw.test");
    EXPECT_EQ(attempts[0].port, 5937);
    EXPECT_EQ(StateNow(), State::Connecting);
}

TEST_F(KeepAliveClientTest, TheAttractionGUIDAnswersClearTheGUIDWithOrWithoutBackupAndTheCurrentID)
{
    struct Row {
        bool login;
        int32_t code;
        std::wstring stored;
        std::wstring backupAfter;
        bool cleared;
    };
    const std::wstring guid = kGuidText;
    const std::wstring upper = L"{5F0C1D2E-3A4B-4C5D-8E6F-708192A3B4C5}";
    const std::vector<Row> rows = {
        {true, 4, upper, guid, true},
        {true, 5, guid, guid, true},
        {true, 6, guid, L"", true},
        {false, 3, guid, guid, true},
        {false, 4, guid, guid, true},
        {false, 5, guid, L"", true},
        // Nothing stored, or nothing readable: nothing changes.
        {true, 4, L"", L"", false},
        {true, 6, L"garbage", L"", false},
    };
    for (const Row& row : rows) {
        const std::string name = (row.login ? "login " : "register ") + std::to_string(row.code);
        Renew();
        Set(L"ClientID", int32_t(row.login ? 1234 : 0));
        Set(L"MIDAttractionGUID", row.stored);
        Set(L"MIDAttractionGUIDBackup", std::wstring());
        rdhelper::SetClientIdForServer(nullptr, 1234, L"");
        Start();
        if (row.login)
            Answer(LoginCode(row.code));
        else {
            Register answer;
            answer.code = row.code;
            Answer(answer);
        }
        EXPECT_EQ(Text(L"MIDAttractionGUIDBackup"), row.backupAfter) << name;
        EXPECT_EQ(Text(L"MIDAttractionGUID"), row.cleared ? L"" : row.stored) << name;
        EXPECT_EQ(CurrentID(), row.cleared ? 0u : 1234u) << name;
        EXPECT_EQ(client->IDChanges(), row.cleared ? std::vector<uint32_t>{0} : std::vector<uint32_t>{}) << name;
        EXPECT_EQ(StateNow(), State::WaitingForReconnect) << name;
    }
}

TEST_F(KeepAliveClientTest, AnAnswerOutsideConnectingIsOnlyLogged)
{
    // Stopped while the login runs.
    Set(L"ClientID", int32_t(1234));
    Start();
    client->PostStop();
    Settle();
    Answer(LoginCode(CMasterConnectorAsio::Login_KeepAliveServerGiven, "router.test", 5938));
    EXPECT_EQ(Logged("CKeepAliveClient::HandleLoginUserAnswer(): State is 6"), 1);
    EXPECT_TRUE(client->Attempts().empty());
    EXPECT_EQ(StateNow(), State::Stopped);

    // Waiting after a failed registration, when a stray answer arrives.
    Renew();
    Set(L"ClientID", int32_t(0));
    Start();
    Register failed;
    failed.code = CMasterConnectorAsio::Register_MasterRequestFailed;
    Answer(failed);
    ASSERT_EQ(StateNow(), State::WaitingForReconnect);
    Answer(Registered(99, 98, 0, kGuidText));
    EXPECT_EQ(Logged("CKeepAliveClient::HandleRegisterUserAnswer(): State is 5"), 1);
    EXPECT_EQ(Int(L"ClientID"), 0);
    EXPECT_EQ(CurrentID(), 0u);
    EXPECT_TRUE(client->IDChanges().empty());
    EXPECT_EQ(client->Requests().size(), 1u);
    // The wait still runs out as before.
    Pass(3000);
    EXPECT_EQ(client->Requests().size(), 2u);
}

TEST_F(KeepAliveClientTest, TheProcessWideClientIsEmptyUntilSetAndAfterReset)
{
    EXPECT_EQ(CKeepAliveClient::GetInstance(), nullptr);
    CKeepAliveClient::SetInstance(client);
    EXPECT_EQ(CKeepAliveClient::GetInstance(), client);
    CKeepAliveClient::ResetInstance();
    EXPECT_EQ(CKeepAliveClient::GetInstance(), nullptr);
}

} // namespace

namespace {

using rdtest::FakeRouter;

using rdtest::LoopbackKeepAliveClient;

class KeepAliveClientAgainstMasterTest : public ::testing::Test {
protected:
    KeepAliveClientAgainstMasterTest() { rdhelper::SetClientIdForServer(nullptr, 0, L""); }
    ~KeepAliveClientAgainstMasterTest() override
    {
        client->PostStop();
        rdtest::SettleStrand(client->GetStrand());
        client->Close();
        rdtest::SettleStrand(client->GetStrand());
        rdhelper::SetClientIdForServer(nullptr, 0, L"");
    }
    // The state is set before the wait that follows it is armed.
    bool Reaches(State state)
    {
        return rdtest::SettledOnceTrue(client->GetStrand(), [&] { return client->GetState() == state; });
    }

    rdtest::LogCapture log{0};
    rdtest::MasterTestSetup world;
    FakeRouter router;
    std::shared_ptr<LoopbackKeepAliveClient> client = std::make_shared<LoopbackKeepAliveClient>();
};

TEST_F(KeepAliveClientAgainstMasterTest, AFirstStartRegistersLogsInAndRunsOnTheRouterTheMasterNamed)
{
    world.master.SetRouter("127.0.0.1:" + std::to_string(router.Port()));
    world.SetClientID(0);
    client->PostStart();
    ASSERT_TRUE(Reaches(State::Running));

    const auto requests = world.master.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Param("f"), "Reg");
    EXPECT_EQ(requests[1].Param("f"), "Login");
    EXPECT_EQ(requests[1].Param("id"), std::to_string(rdtest::FakeMaster::kFirstNewID));
    EXPECT_EQ(world.settings->GetInt(L"ClientID"), int32_t(rdtest::FakeMaster::kFirstNewID));
    EXPECT_EQ(world.settings->GetInt(L"ClientIC"), rdtest::MasterTestSetup::kClientIC);
    EXPECT_EQ(world.settings->GetString(L"MIDAttractionGUID"), kGuidText);
    EXPECT_EQ(CurrentID(), rdtest::FakeMaster::kFirstNewID);
    EXPECT_EQ(client->GetServerPort(), router.Port());
    EXPECT_NE(router.WaitForLink(0), nullptr);
    EXPECT_EQ(client->GetClientID(), FakeRouter::kRouterClientId);
}

TEST_F(KeepAliveClientAgainstMasterTest, WithoutAKeepAliveServerTheNextLoginComesTwentyFourSecondsLater)
{
    world.SetClientID(4242);
    world.master.AddMachine(4242, rdtest::MasterTestSetup::kClientIC);
    client->PostStart();
    ASSERT_TRUE(world.master.WaitForRequests(1));
    ASSERT_TRUE(Reaches(State::WaitingForReconnect));
    EXPECT_EQ(world.master.Requests()[0].Param("f"), "Login");
    world.Pass(23999);
    rdtest::SettleStrand(client->GetStrand());
    EXPECT_EQ(client->GetState(), State::WaitingForReconnect);
    EXPECT_EQ(world.master.Requests().size(), 1u);
    world.master.SetRouter("127.0.0.1:" + std::to_string(router.Port()));
    world.Pass(1);
    ASSERT_TRUE(world.master.WaitForRequests(2));
    EXPECT_TRUE(Reaches(State::Running));
    EXPECT_EQ(client->AttemptCount(), 1u);
}

TEST_F(KeepAliveClientAgainstMasterTest, AMasterAnsweringEveryRegistrationWithRenewIGuidIsAskedAgainAfterGrowingWaits)
{
    world.SetClientID(0);
    world.master.SetFunctionAnswer("Reg", "0@RENEWIGUID");
    client->PostStart();
    ASSERT_TRUE(world.master.WaitForRequests(1));
    ASSERT_TRUE(Reaches(State::WaitingForReconnect));

    const uint64_t ceiling = std::chrono::milliseconds(CKeepAliveClient::kRepeatWaitCeiling).count();
    const std::vector<uint64_t> waits = {3000, 6000, 12000, 24000, 48000, 96000, 192000, ceiling, ceiling};
    for (std::size_t i = 0; i < waits.size(); ++i) {
        world.Pass(waits[i] - 1);
        rdtest::SettleStrand(client->GetStrand());
        EXPECT_EQ(client->GetState(), State::WaitingForReconnect) << waits[i];
        EXPECT_EQ(world.master.Requests().size(), i + 1) << waits[i];
        world.Pass(1);
        ASSERT_TRUE(world.master.WaitForRequests(i + 2)) << waits[i];
        ASSERT_TRUE(Reaches(State::WaitingForReconnect)) << waits[i];
    }
    for (const auto& request : world.master.Requests())
        EXPECT_EQ(request.Param("f"), "Reg");
    EXPECT_EQ(CurrentID(), 0u);
}

} // namespace

namespace {

TEST_F(KeepAliveClientAgainstMasterTest, AStopWhileTheMasterIsSilentEndsWithTheRequestsTimeOut)
{
    world.SetClientID(4242);
    world.master.SetFault(rdtest::FakeMaster::Fault::Silent);
    client->PostStart();
    ASSERT_TRUE(world.master.WaitForRequests(1));
    client->PostStop();
    rdtest::SettleStrand(client->GetStrand());
    std::weak_ptr<LoopbackKeepAliveClient> watched = client;
    client.reset();
    // The request's own limit answers it; the answer finds the client stopped, and nothing holds it then.
    world.Pass(5000);
    EXPECT_TRUE(rdtest::Eventually([&] {
        return rdtest::CountContaining(log.Lines(), "CKeepAliveClient::HandleLoginUserAnswer(): State is 6") == 1;
    }));
    EXPECT_TRUE(rdtest::Eventually([&] { return watched.expired(); }));
    client = std::make_shared<LoopbackKeepAliveClient>();
}

} // namespace
