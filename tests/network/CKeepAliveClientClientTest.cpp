#include "network/CKeepAliveClientClient.h"

#include "core/ClientIdForServer.h"
#include "crypto/CEncryption.h"
#include "ipc/CIOService.h"
#include "ipc/CStrand.h"
#include "network/CProcessCommandHandlerKeepAliveClient.h"
#include "network/MachineSettings.h"
#include "network/MasterLoginClient.h"
#include "network/NetworkOnlineState.h"
#include "network/NetworkSingletons.h"
#include "network/RDRouterClock.h"
#include "platform/MonotonicClock.h"
#include "session/ClientSettingsKeys.h"
#include "support/DueTimers.h"
#include "support/Eventually.h"
#include "support/FakeRouter.h"
#include "support/KeepAliveSessionDoubles.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/MasterTestSetup.h"
#include "support/StrandWork.h"
#include "transport/RemoteSession.h"
#include "transport/TransportSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using rdasiolib::KeepAliveSessionState;
using rdhelper::ProxyOptions;
using rdnetwork::CKeepAliveClientClient;
using rdnetwork::EOnlineState;
using rdnetwork::MachineSettings;
using Connector = Rondelmark_ClientFunctions::CMasterConnectorAsio;
using Login = Connector::LoginUserResponse;
using Register = Connector::RegisterUserResponse;
using SessionHandler = rdasiolib::KeepAliveSessionOutgoing::SessionHandler;
using State = KeepAliveSessionState;
namespace Keys = rdclientbase::ClientSettingsKeys;

constexpr uint32_t kOwnID = 4242;

// A watchdog whose checks the test answers, or that answers each at once with success.
class FakeWatchdog : public rdnetwork::CNetWatchdog {
public:
    FakeWatchdog(std::shared_ptr<rdhelper::ISettings> settings, bool answerAtOnce)
        : CNetWatchdog(std::move(settings), {}), m_AnswerAtOnce(answerAtOnce)
    {
    }
    void CheckConnectivity(Callback callback) override
    {
        {
            std::lock_guard held(m_Lock);
            ++m_Checks;
            if (!m_AnswerAtOnce) {
                m_Pending.push_back(std::move(callback));
                return;
            }
        }
        callback(true, std::nullopt);
    }
    std::size_t Checks() const
    {
        std::lock_guard held(m_Lock);
        return m_Checks;
    }
    // The oldest check waiting; false when none did.
    bool Answer(bool success, const std::optional<ProxyOptions>& proxy)
    {
        Callback callback;
        {
            std::lock_guard held(m_Lock);
            if (m_Pending.empty())
                return false;
            callback = std::move(m_Pending.front());
            m_Pending.erase(m_Pending.begin());
        }
        callback(success, proxy);
        return true;
    }
    // Drops the waiting checks, which hold the client.
    void Forget()
    {
        std::lock_guard held(m_Lock);
        m_Pending.clear();
    }

private:
    const bool m_AnswerAtOnce;
    mutable std::mutex m_Lock;
    std::size_t m_Checks = 0;
    std::vector<Callback> m_Pending;
};

// The master-login runs a client started, each with its completion and proxy.
class RecordedLogins {
public:
    struct Run {
        rdnetwork::MasterLoginClient::Completion completion;
        CKeepAliveClientClient::Proxy proxy;
    };
    std::function<void(rdnetwork::MasterLoginClient::Completion, const CKeepAliveClientClient::Proxy&)> Function()
    {
        return [this](rdnetwork::MasterLoginClient::Completion completion, const CKeepAliveClientClient::Proxy& proxy) {
            std::lock_guard held(m_Lock);
            m_Runs.push_back({std::move(completion), proxy});
        };
    }
    std::vector<Run> Runs() const
    {
        std::lock_guard held(m_Lock);
        return m_Runs;
    }
    void Forget()
    {
        std::lock_guard held(m_Lock);
        m_Runs.clear();
    }

private:
    mutable std::mutex m_Lock;
    std::vector<Run> m_Runs;
};

// A client whose registrations the test answers and whose connections are held sessions whose
// Router carrier reports the kind the test chose; the test plays their handlers.
class ScriptedClient : public rdtest::HeldConnecting<CKeepAliveClientClient> {
public:
    struct Registration {
        uint32_t previousClientID = 0;
        Connector::RegisterCallback answer;
    };

    using HeldConnecting::HeldConnecting;

    std::vector<Registration> Registrations() const
    {
        std::lock_guard held(m_Lock);
        return m_Registrations;
    }
    void Forget()
    {
        ForgetAttempts();
        std::lock_guard held(m_Lock);
        m_Registrations.clear();
    }

protected:
    void RequestRegister(Connector::RegisterCallback answer, uint32_t previousClientID) override
    {
        std::lock_guard held(m_Lock);
        m_Registrations.push_back({previousClientID, std::move(answer)});
    }

private:
    mutable std::mutex m_Lock;
    std::vector<Registration> m_Registrations;
};

// The network side online with its machine settings (this machine's ID, TCP) installed.
class NetworkSide {
public:
    NetworkSide()
    {
        Set(L"ClientID", int32_t(kOwnID));
        Set(MachineSettings::kConnectionProtocol, int32_t(8));
        Set(MachineSettings::kAllowedConnectionProtocols, int32_t(15));
        rdasiolib::SetTransportSettings(settings);
        rdnetwork::MachineSettingsInstance.Set(settings);
        rdnetwork::SetOnlineState(EOnlineState::Online);
        rdhelper::SetClientIdForServer(nullptr, int32_t(kOwnID), L"");
    }
    ~NetworkSide()
    {
        rdnetwork::SetOnlineState(EOnlineState::NotStarted);
        rdnetwork::MachineSettingsInstance.Reset();
        rdasiolib::SetTransportSettings(nullptr);
        rdhelper::SetClientIdForServer(nullptr, 0, L"");
    }
    void Set(const wchar_t* key, const rdhelper::PropertyValue& value)
    {
        settings->SetProperty(key, value, false, rdhelper::ChangedByLogic);
    }

    std::shared_ptr<MachineSettings> settings = std::make_shared<MachineSettings>();
};

Login Given(std::string host, uint16_t port, std::vector<std::wstring> alternatives = {})
{
    Login answer;
    answer.code = Connector::Login_KeepAliveServerGiven;
    answer.keepAliveServerHost = std::move(host);
    answer.keepAliveServerPort = port;
    answer.alternativeKeepAliveServers = std::move(alternatives);
    return answer;
}

class KeepAliveClientClientTest : public ::testing::Test {
protected:
    ~KeepAliveClientClientTest() override { Drop(); }

    std::shared_ptr<ScriptedClient> Make(
        std::chrono::milliseconds stopWaitLimit = CKeepAliveClientClient::kStopWaitLimit)
    {
        CKeepAliveClientClient::Environment environment;
        environment.makeWatchdog = [this] {
            watchdog = std::make_shared<FakeWatchdog>(network.settings, false);
            return watchdog;
        };
        environment.startMasterLogin = logins.Function();
        environment.stopWaitLimit = stopWaitLimit;
        return std::make_shared<ScriptedClient>(environment);
    }
    // Stops the client and lets go of everything that holds it.
    void Drop()
    {
        client->PostStop();
        Settle();
        watchdog->Forget();
        logins.Forget();
        client->Forget();
    }
    void Settle()
    {
        for (int round = 0; round < 3; ++round) {
            rdtest::SettleStrand(client->GetStrand());
            for (const auto& attempt : client->Attempts())
                rdtest::SettleStrand(attempt.connection.session->GetStrand());
        }
    }
    void Pass(uint64_t milliseconds)
    {
        clock.Advance(milliseconds);
        rdtest::RunDueTimers(*rdhelper::CIOService::GetIOService());
        Settle();
    }
    void Start()
    {
        client->PostStart();
        Settle();
    }
    void Stop()
    {
        client->PostStop();
        Settle();
    }
    void Ping(bool success = true, const std::optional<ProxyOptions>& proxy = std::nullopt)
    {
        ASSERT_TRUE(watchdog->Answer(success, proxy)) << "no check was waiting";
        Settle();
    }
    void Answer(const Login& answer)
    {
        const auto runs = logins.Runs();
        ASSERT_FALSE(runs.empty());
        runs.back().completion(answer);
        Settle();
    }
    void Answer(const Register& answer)
    {
        const auto registrations = client->Registrations();
        ASSERT_FALSE(registrations.empty());
        registrations.back().answer(answer);
        Settle();
    }
    rdtest::HeldAttempt Last() const
    {
        const auto attempts = client->Attempts();
        return attempts.empty() ? rdtest::HeldAttempt{} : attempts.back();
    }
    void Play(SessionHandler rdtest::HeldAttempt::*handler)
    {
        const rdtest::HeldAttempt attempt = Last();
        ASSERT_TRUE(attempt.connection.session) << "no connection was made";
        (attempt.*handler)(attempt.connection.session);
        Settle();
    }
    // The last attempt connects and the router identifies itself: the channel runs.
    void RunChannel()
    {
        Play(&rdtest::HeldAttempt::connectSuccess);
        Play(&rdtest::HeldAttempt::channelInitialized);
        ASSERT_EQ(client->GetState(), State::Running);
    }
    // From the start to a running channel on router.test, with these alternatives.
    void Run(std::vector<std::wstring> alternatives = {})
    {
        Start();
        Ping();
        Answer(Given("router.test", 5938, std::move(alternatives)));
        RunChannel();
    }
    // The running channel is lost; the client waits to reconnect.
    void Lose()
    {
        Play(&rdtest::HeldAttempt::ended);
        ASSERT_EQ(client->GetState(), State::WaitingForReconnect);
    }
    bool LastSessionEnded()
    {
        const auto session = Last().connection.session;
        return session && rdtest::Eventually([&] { return session->IsEnded(); });
    }
    // WaitUntilStopped on a thread of its own.
    std::future<bool> WaitForStop()
    {
        return std::async(std::launch::async, [client = client] { return client->WaitUntilStopped(); });
    }
    static bool Returned(std::future<bool>& wait, std::chrono::seconds limit = std::chrono::seconds(0))
    {
        return wait.wait_for(limit) == std::future_status::ready;
    }
    int Logged(const std::string& text) { return rdtest::CountContaining(log.Lines(), text); }
    int32_t Protocol() const { return network.settings->GetInt(MachineSettings::kConnectionProtocol); }

    rdplatform::ScopedManualClock clock;
    rdtest::LogCapture log{0};
    NetworkSide network;
    RecordedLogins logins;
    std::shared_ptr<FakeWatchdog> watchdog;
    std::shared_ptr<ScriptedClient> client = Make();
};

TEST_F(KeepAliveClientClientTest, AnAttemptChecksTheWayFirstAndLogsInThroughTheProxyThatWorked)
{
    Start();
    EXPECT_EQ(client->GetState(), State::Connecting);
    EXPECT_EQ(watchdog->Checks(), 1u);
    EXPECT_TRUE(logins.Runs().empty()) << "the login waits for the check";
    EXPECT_FALSE(client->GetRouterClock()->IsStopped());

    const ProxyOptions proxy(L"proxy.test", 3128, std::nullopt, std::nullopt);
    Ping(true, proxy);
    EXPECT_EQ(Logged(" CKeepAliveClientClient::HandlePing(): success"), 1);
    ASSERT_EQ(logins.Runs().size(), 1u);
    EXPECT_EQ(logins.Runs()[0].proxy, proxy);
    EXPECT_EQ(client->GetProxy(), proxy);
    Answer(Given("router.test", 5938, {L"alt.test"}));
    RunChannel();
    EXPECT_EQ(Last().address, "router.test");

    // A failed check keeps the proxy and the attempt goes on, here to the alternative.
    Lose();
    Pass(3000);
    EXPECT_EQ(watchdog->Checks(), 2u);
    Ping(false, std::nullopt);
    EXPECT_EQ(Logged(" CKeepAliveClientClient::HandlePing(): ping failed"), 1);
    EXPECT_EQ(client->GetProxy(), proxy);
    EXPECT_EQ(logins.Runs().size(), 1u);
    EXPECT_EQ(Last().address, "alt.test");
}

TEST_F(KeepAliveClientClientTest, AMachineWithoutIDRegistersAndLogsInOnceRegistered)
{
    network.Set(L"ClientID", int32_t(0));
    Start();
    Ping();
    ASSERT_EQ(client->Registrations().size(), 1u);
    EXPECT_EQ(client->Registrations()[0].previousClientID, 0u);
    EXPECT_TRUE(logins.Runs().empty());

    // Registered without a ClientIC: new private keys are made and stored.
    network.Set(MachineSettings::kPK, rdhelper::ByteArrayTuple());
    network.Set(MachineSettings::kSK, rdhelper::ByteArrayTuple());
    Register registered;
    registered.code = Connector::Register_Registered;
    registered.clientID = 300000001;
    Answer(registered);
    EXPECT_GT(network.settings->GetByteArray(MachineSettings::kPK).length, 0u);
    EXPECT_GT(network.settings->GetByteArray(MachineSettings::kSK).length, 0u);
    rdhelper::CEncryption::SetMasterKeysChanged(false);
    EXPECT_EQ(network.settings->GetInt(L"ClientID"), 300000001);
    // The login step runs again, with the check first.
    EXPECT_EQ(watchdog->Checks(), 2u);
    Ping();
    EXPECT_EQ(logins.Runs().size(), 1u);
    EXPECT_EQ(client->Registrations().size(), 1u);
}

TEST_F(KeepAliveClientClientTest, AnAlternativeServerIsReachedOnTheDefaultPortOfTheConnectionProtocol)
{
    struct Row {
        int32_t protocol;
        uint16_t port;
    };
    for (const Row row : {Row{8, 5938}, Row{1, 80}, Row{2, 80}, Row{4, 443}}) {
        Drop();
        client = Make();
        const std::string line = " CKeepAliveClientClient::HandlePing(): Connect to alternative KA-Server alt.test:" +
                                 std::to_string(row.port);
        const int before = Logged(line);
        Run({L"alt.test"});
        network.Set(MachineSettings::kConnectionProtocol, row.protocol);
        Lose();
        Pass(3000);
        Ping();
        EXPECT_EQ(Last().address, "alt.test") << row.protocol;
        EXPECT_EQ(Last().port, row.port) << row.protocol;
        EXPECT_EQ(Logged(line), before + 1) << row.protocol;
    }
}

TEST_F(KeepAliveClientClientTest, ReconnectClosesARunningChannelAndForcesTheMasterLoginWhenAsked)
{
    for (const bool force : {true, false}) {
        Drop();
        client = Make();
        Run({L"alt.test"});
        client->Reconnect(force);
        Settle();
        ASSERT_TRUE(LastSessionEnded()) << force;
        Lose();
        Pass(3000);
        Ping();
        EXPECT_EQ(logins.Runs().size(), force ? 2u : 1u) << force;
        EXPECT_EQ(Last().address, force ? "router.test" : "alt.test") << force;
    }

    // Outside a running channel only the flag is kept, for the next attempt.
    Drop();
    client = Make();
    Run({L"alt.test"});
    Lose();
    const std::size_t attempts = client->Attempts().size();
    client->Reconnect(true);
    Settle();
    EXPECT_EQ(client->GetState(), State::WaitingForReconnect);
    Pass(3000);
    Ping();
    EXPECT_EQ(logins.Runs().size(), 2u);
    EXPECT_EQ(client->Attempts().size(), attempts);
}

TEST_F(KeepAliveClientClientTest, WaitAndReconnectRunsOnTheTestClockAndALaterOneReplacesTheFirst)
{
    // No wait: the channel closes at once.
    Run({L"alt.test"});
    client->WaitAndReconnect(0, false);
    Settle();
    Pass(0);
    EXPECT_EQ(
        Logged(" CKeepAliveClientClient::WaitAndReconnectInternal(): Reconnect in 0 ms. ForceNewMasterLogin 0"), 1);
    EXPECT_TRUE(LastSessionEnded());
    Lose();
    Pass(3000);
    Ping();
    EXPECT_EQ(Last().address, "alt.test");

    // The second wait replaces the first, and its flag counts.
    Drop();
    client = Make();
    Run({L"alt.test"});
    // Each wait is set on the strand: settled before the clock moves.
    client->WaitAndReconnect(5000, false);
    Settle();
    Pass(4000);
    client->WaitAndReconnect(2000, true);
    Settle();
    Pass(1999);
    const auto session = Last().connection.session;
    EXPECT_FALSE(session->IsEnded());
    Pass(1);
    EXPECT_TRUE(LastSessionEnded());
    Lose();
    Pass(3000);
    Ping();
    EXPECT_EQ(logins.Runs().size(), 2u) << "the forced login";
}

TEST_F(KeepAliveClientClientTest, WaitAndReconnectOutsideARunningChannelKeepsTheFlagAndANewAttemptCancelsIt)
{
    Run({L"alt.test", L"alt2.test"});
    Lose();
    client->WaitAndReconnect(0, true);
    Settle();
    Pass(0);
    EXPECT_EQ(client->GetState(), State::WaitingForReconnect);
    Pass(3000);
    Ping();
    EXPECT_EQ(logins.Runs().size(), 2u);
    Answer(Given("router.test", 5938, {L"alt.test"}));
    RunChannel();

    // A wait that outlasts the reconnect is dropped by the attempt.
    Lose();
    client->WaitAndReconnect(5000, false);
    Settle();
    Pass(3000);
    Ping();
    EXPECT_EQ(Last().address, "alt.test");
    RunChannel();
    Pass(2000);
    EXPECT_FALSE(Last().connection.session->IsEnded());
    EXPECT_EQ(client->GetState(), State::Running);
}

TEST_F(KeepAliveClientClientTest, AStopWhileIdleOrWaitingToReconnectCompletesAtOnce)
{
    Stop();
    EXPECT_TRUE(client->WaitUntilStopped());
    EXPECT_EQ(client->GetState(), State::Idle);
    EXPECT_TRUE(client->GetRouterClock()->IsStopped());

    Run();
    Lose();
    Stop();
    EXPECT_TRUE(client->WaitUntilStopped());
    EXPECT_EQ(client->GetState(), State::Idle);
    Pass(3000);
    EXPECT_EQ(watchdog->Checks(), 1u) << "the reconnect was cancelled";

    // A start after the stop logs in to the master again, though alternatives are known.
    Run({L"alt.test"});
    Lose();
    Stop();
    EXPECT_TRUE(client->WaitUntilStopped());
    Start();
    Ping();
    EXPECT_EQ(logins.Runs().size(), 3u);
}

TEST_F(KeepAliveClientClientTest, AStopOfARunningChannelCompletesWhenTheChannelHasEnded)
{
    Run();
    Stop();
    EXPECT_EQ(client->GetState(), State::Stopped);
    std::future<bool> wait = WaitForStop();
    ASSERT_TRUE(LastSessionEnded()) << "the stop ends the channel";
    EXPECT_FALSE(Returned(wait));
    network.Set(Keys::kIs_Logged_In, true);
    ASSERT_TRUE(network.settings->GetBool(Keys::kIs_Logged_In));
    Play(&rdtest::HeldAttempt::ended);
    ASSERT_TRUE(Returned(wait, std::chrono::seconds(20)));
    EXPECT_TRUE(wait.get());
    EXPECT_EQ(client->GetState(), State::Idle);
    EXPECT_FALSE(network.settings->GetBool(Keys::kIs_Logged_In));
    Pass(3000);
    EXPECT_EQ(watchdog->Checks(), 1u);
}

TEST_F(KeepAliveClientClientTest, AStopWhileConnectingCompletesWithTheNextCompletion)
{
    struct Row {
        const char* pending;
        std::function<void()> before;
        std::function<void()> completion;
    };
    const std::vector<Row> rows = {
        {"watchdog check", [] {}, [this] { Ping(); }},
        {"master login", [this] { Ping(); }, [this] { Answer(Given("router.test", 5938)); }},
        {"registration",
         [this] {
             network.Set(L"ClientID", int32_t(0));
             Ping();
         },
         [this] {
             Register registered;
             registered.code = Connector::Register_Registered;
             registered.clientID = 77;
             registered.clientIC = 78;
             Answer(registered);
         }},
        {"connect",
         [this] {
             Ping();
             Answer(Given("router.test", 5938));
         },
         [this] { Play(&rdtest::HeldAttempt::failure); }},
    };
    for (const Row& row : rows) {
        Drop();
        client = Make();
        network.Set(L"ClientID", int32_t(kOwnID));
        Start();
        row.before();
        const std::size_t attempts = client->Attempts().size();
        Stop();
        std::future<bool> wait = WaitForStop();
        Settle();
        EXPECT_FALSE(Returned(wait)) << row.pending;
        row.completion();
        ASSERT_TRUE(Returned(wait, std::chrono::seconds(20))) << row.pending;
        EXPECT_TRUE(wait.get()) << row.pending;
        EXPECT_EQ(client->GetState(), State::Idle) << row.pending;
        EXPECT_EQ(client->Attempts().size(), attempts) << row.pending << ": nothing more is connected";
        EXPECT_EQ(network.settings->GetInt(L"ClientID"), row.pending == std::string("registration") ? 0 : 4242)
            << row.pending;
    }
    EXPECT_EQ(Logged("CKeepAliveClientClient::HandlePing: KeepAliveClient already stopping"), 1);
}

TEST_F(KeepAliveClientClientTest, WaitUntilStoppedGivesUpAfterItsLimitWhenNoCompletionComes)
{
    Drop();
    client = Make(std::chrono::milliseconds(200));
    Start();
    Stop();
    // The check never answers.
    EXPECT_FALSE(client->WaitUntilStopped());
    EXPECT_EQ(Logged("!!!CKeepAliveClientClient::WaitUntilStopped(): not stopped after 200 ms, State=6"), 1);
    EXPECT_EQ(client->GetState(), State::Stopped);
}

TEST_F(KeepAliveClientClientTest, AnUnusableHttpFastTunnelFallsBackToHttpWhenHttpIsAllowed)
{
    enum class When { Initialized, EndedBeforeRunning, EndedWhileRunning };
    struct Row {
        const char* name;
        int32_t protocol;
        int32_t allowed;
        uint32_t kind;
        When when;
        int32_t protocolAfter;
    };
    const std::vector<Row> rows = {
        {"HTTP carrier", 2, 15, 1, When::Initialized, 1},
        {"HTTP carrier, HTTP not allowed", 2, 14, 1, When::Initialized, 2},
        {"HTTP carrier, TCP in use", 8, 15, 1, When::Initialized, 8},
        {"HTTPFast carrier", 2, 15, 2, When::Initialized, 2},
        {"HTTPFast carrier that never ran", 2, 15, 2, When::EndedBeforeRunning, 1},
        {"HTTPFast carrier that never ran, HTTP not allowed", 2, 14, 2, When::EndedBeforeRunning, 2},
        {"HTTP carrier that never ran", 2, 15, 1, When::EndedBeforeRunning, 2},
        {"HTTPFast carrier that ran", 2, 15, 2, When::EndedWhileRunning, 2},
    };
    for (const Row& row : rows) {
        Drop();
        client = Make();
        client->carrierKind = row.kind;
        network.Set(MachineSettings::kConnectionProtocol, row.protocol);
        network.Set(MachineSettings::kAllowedConnectionProtocols, row.allowed);
        const int initializedLines = Logged("CKeepAliveClientClient::HandleKeepAliveInitialized: HTTPFast connection "
                                            "failed, fallback to HTTP");
        const int endedLines = Logged("CKeepAliveClientClient::HandleKeepAliveEnded: HTTPFast connect succeeded but "
                                      "connection not working, fallback to HTTP");
        Start();
        Ping();
        Answer(Given("router.test", 80));
        Play(&rdtest::HeldAttempt::connectSuccess);
        if (row.when != When::EndedBeforeRunning)
            Play(&rdtest::HeldAttempt::channelInitialized);
        if (row.when != When::Initialized)
            Play(&rdtest::HeldAttempt::ended);
        EXPECT_EQ(Protocol(), row.protocolAfter) << row.name;
        const bool fellBack = row.protocolAfter != row.protocol;
        EXPECT_EQ(Logged("CKeepAliveClientClient::HandleKeepAliveInitialized: HTTPFast connection failed, fallback to "
                         "HTTP"),
                  initializedLines + (fellBack && row.when == When::Initialized))
            << row.name;
        EXPECT_EQ(Logged("CKeepAliveClientClient::HandleKeepAliveEnded: HTTPFast connect succeeded but connection not "
                         "working, fallback to HTTP"),
                  endedLines + (fellBack && row.when != When::Initialized))
            << row.name;
    }
}

TEST_F(KeepAliveClientClientTest, StartDoesNothingLanOnlyOfflineOrWhileAnAttemptRuns)
{
    struct Row {
        const char* name;
        bool lanOnly;
        EOnlineState online;
    };
    for (const Row& row : {Row{"LAN only", true, EOnlineState::Online}, Row{"offline", false, EOnlineState::Offline},
                           Row{"not started", false, EOnlineState::NotStarted},
                           Row{"shut down", false, EOnlineState::ShutDown}}) {
        network.Set(Keys::kLanOnly, row.lanOnly);
        rdnetwork::SetOnlineState(row.online);
        Start();
        EXPECT_EQ(client->GetState(), State::Idle) << row.name;
        EXPECT_EQ(watchdog->Checks(), 0u) << row.name;
    }
    network.Set(Keys::kLanOnly, false);
    rdnetwork::SetOnlineState(EOnlineState::Online);
    Start();
    Start();
    EXPECT_EQ(watchdog->Checks(), 1u);
}

} // namespace

namespace {

// The program's own client, over a watchdog and logins the test answers.
class ProgramClientTest : public ::testing::Test {
protected:
    ProgramClientTest()
    {
        environment.makeWatchdog = [this] {
            watchdog = std::make_shared<FakeWatchdog>(network.settings, true);
            return watchdog;
        };
        environment.startMasterLogin = logins.Function();
    }
    ~ProgramClientTest() override
    {
        Rondelmark_ClientFunctions::CKeepAliveClient::ResetInstance();
        rdnetwork::KeepAliveClientInstance.Reset();
        rdnetwork::KeepAliveProxyClientInstance.Reset();
    }

    rdplatform::ScopedManualClock clock;
    rdtest::LogCapture log{0};
    NetworkSide network;
    RecordedLogins logins;
    std::shared_ptr<FakeWatchdog> watchdog;
    CKeepAliveClientClient::Environment environment;
};

TEST_F(ProgramClientTest, CreateInstanceInstallsTheClientInEveryProcessWidePointer)
{
    const auto first = CKeepAliveClientClient::CreateInstance(environment);
    std::weak_ptr<CKeepAliveClientClient> firstWatch = first;
    const auto second = CKeepAliveClientClient::CreateInstance(environment);
    EXPECT_EQ(Rondelmark_ClientFunctions::CKeepAliveClient::GetInstance(), second);
    EXPECT_EQ(rdnetwork::KeepAliveClientInstance.Get(), second);
    EXPECT_EQ(rdnetwork::KeepAliveProxyClientInstance.Get().get(),
              static_cast<rdnetwork::IKeepAliveProxyClient*>(second.get()));
    EXPECT_NE(second->GetRouterClock(), nullptr);
    EXPECT_NE(second->GetRouterClock(), first->GetRouterClock());
}

TEST_F(ProgramClientTest, TheChannelIsMadeByTheKeepAliveChannelHandlerAndNotWhileOffline)
{
    auto client = std::make_shared<CKeepAliveClientClient>(environment);
    client->PostStart();
    rdtest::SettleStrand(client->GetStrand());
    ASSERT_EQ(logins.Runs().size(), 1u);
    logins.Runs()[0].completion(Given("127.0.0.1", 5938));
    rdtest::SettleStrand(client->GetStrand());
    // Without a proxy configuration the network side is offline: no channel, and a retry later.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CProcessCommandHandlerKeepAliveClient::CreateKeepaliveChannel: "
                                                   "Rondelmark is offline"),
              1);
    EXPECT_EQ(client->GetState(), State::WaitingForReconnect);
    client->PostStop();
    rdtest::SettleStrand(client->GetStrand());
    EXPECT_TRUE(client->WaitUntilStopped());
    logins.Forget();
}

} // namespace

namespace {

using rdtest::FakeRouter;

// The program's client against the fake master over loopback: the master's login names the fake
// router, whose channel the keep-alive channel handler makes over TCP. Alternative servers are
// fake routers of their own, each reached under its name; the watchdog answers at once.
class LoopbackClient : public CKeepAliveClientClient {
public:
    LoopbackClient(Environment environment, std::map<std::string, uint16_t> alternatives)
        : CKeepAliveClientClient(std::move(environment)), m_Alternatives(std::move(alternatives))
    {
    }
    std::vector<std::string> Addresses() const
    {
        std::lock_guard held(m_Lock);
        return m_Addresses;
    }

protected:
    std::shared_ptr<rdasiolib::RemoteSession> CreateKeepAliveConnection(const std::string& address, uint16_t port,
                                                                       SessionHandler connectSuccess,
                                                                       SessionHandler ended, SessionHandler failure,
                                                                       SessionHandler reconnect,
                                                                       SessionHandler channelInitialized) override
    {
        {
            std::lock_guard held(m_Lock);
            m_Addresses.push_back(address + ":" + std::to_string(port));
        }
        const auto alternative = m_Alternatives.find(address);
        return rdnetwork::CProcessCommandHandlerKeepAliveClient::OpenKeepaliveChannel(
            "127.0.0.1", alternative == m_Alternatives.end() ? port : alternative->second,
            rdasiolib::ConnectionTables::Tcp, std::nullopt, connectSuccess, ended, failure, reconnect,
            channelInitialized);
    }

private:
    const std::map<std::string, uint16_t> m_Alternatives;
    mutable std::mutex m_Lock;
    std::vector<std::string> m_Addresses;
};

class KeepAliveClientClientLoopbackTest : public ::testing::Test {
protected:
    KeepAliveClientClientLoopbackTest()
    {
        // Naming the fake master as the custom server made HTTPFast the protocol.
        network.Set(MachineSettings::kConnectionProtocol, int32_t(8));
        world.master.SetRouter(Main());
        world.master.SetLoginKeyChecksum(rdnetwork::MasterLoginClient::KeyChecksum());
        world.master.AddMachine(kOwnID, rdtest::MasterTestSetup::kClientIC);
        rdhelper::CEncryption::SetMasterKeysChanged(false);
    }
    ~KeepAliveClientClientLoopbackTest() override
    {
        if (client) {
            client->PostStop();
            EXPECT_TRUE(client->WaitUntilStopped());
            rdtest::SettleStrand(client->GetStrand());
        }
        Connector::SetLoginUserCommandBuilder(nullptr);
    }
    std::string Main() const { return "127.0.0.1:" + std::to_string(router.Port()); }
    void Make(std::map<std::string, uint16_t> alternatives = {})
    {
        CKeepAliveClientClient::Environment environment;
        environment.makeWatchdog = [this] { return std::make_shared<FakeWatchdog>(network.settings, true); };
        client = std::make_shared<LoopbackClient>(environment, std::move(alternatives));
    }
    bool Reaches(State state)
    {
        return rdtest::Eventually([&] { return client->GetState() == state; });
    }
    std::vector<std::string> Functions() const
    {
        std::vector<std::string> functions;
        for (const auto& request : world.master.Requests())
            functions.push_back(request.Param("f"));
        return functions;
    }
    std::size_t Count(const std::string& function) const
    {
        const auto functions = Functions();
        return static_cast<std::size_t>(std::count(functions.begin(), functions.end(), function));
    }
    std::size_t Logins() const { return Count("Login"); }
    // In WaitingForReconnect with its wait armed.
    bool Waits()
    {
        return rdtest::SettledOnceTrue(client->GetStrand(),
                                       [&] { return client->GetState() == State::WaitingForReconnect; });
    }
    // Waits for that many logins and registrations, each login answered "UNKNOWN" and followed by
    // a registration, and then for the wait that follows the last.
    bool RepeatedUnknownLogins(std::size_t count)
    {
        return world.master.WaitForRequests(2 * count) && Waits() && Logins() == count && Count("Reg") == count;
    }
    // The router's end of its link breaks; the client waits, then reconnects.
    void Break(FakeRouter& at, std::size_t link)
    {
        FakeRouter::Link* held = at.WaitForLink(link);
        ASSERT_NE(held, nullptr);
        held->Break();
        ASSERT_TRUE(Waits());
        world.Pass(3000);
        ASSERT_TRUE(Reaches(State::Running));
    }

    rdtest::LogCapture log{0};
    NetworkSide network;
    rdtest::MasterTestSetup world{network.settings};
    FakeRouter router;
    std::shared_ptr<LoopbackClient> client;
};

TEST_F(KeepAliveClientClientLoopbackTest, AMachineWithoutIDRegistersLogsInAndRunsOnTheRouterTheMasterNamed)
{
    world.SetClientID(0);
    Make();
    client->PostStart();
    ASSERT_TRUE(Reaches(State::Running));
    const auto functions = Functions();
    ASSERT_GE(functions.size(), 2u);
    EXPECT_EQ(functions.front(), "Reg");
    EXPECT_EQ(functions.back(), "Login");
    EXPECT_EQ(network.settings->GetInt(L"ClientID"), int32_t(rdtest::FakeMaster::kFirstNewID));
    EXPECT_EQ(client->Addresses(), std::vector<std::string>{Main()});
    EXPECT_TRUE(router.WaitForClient(rdtest::FakeMaster::kFirstNewID));
}

TEST_F(KeepAliveClientClientLoopbackTest, ALoginStillUnknownAfterTheRegistrationComesBackAfterGrowingWaits)
{
    world.master.SetFunctionAnswer("Login", "0@UNKNOWN");
    Make();
    client->PostStart();
    ASSERT_TRUE(RepeatedUnknownLogins(1));
    std::size_t count = 1;
    for (const uint64_t wait : {3000, 6000}) {
        world.Pass(wait - 1);
        rdtest::SettleStrand(client->GetStrand());
        EXPECT_EQ(client->GetState(), State::WaitingForReconnect) << wait;
        EXPECT_EQ(world.master.Requests().size(), 2 * count) << wait;
        world.Pass(1);
        ASSERT_TRUE(RepeatedUnknownLogins(++count)) << wait;
    }

    // The master knows the last ID now: the login after the next wait runs the channel.
    world.master.SetFunctionAnswer("Login", std::nullopt);
    world.Pass(12000);
    ASSERT_TRUE(Reaches(State::Running));
    EXPECT_EQ(Logins(), 4u);

    // That login started the waits afresh: the next repeat comes after the short one again.
    world.master.SetFunctionAnswer("Login", "0@UNKNOWN");
    FakeRouter::Link* link = router.WaitForLink(0);
    ASSERT_NE(link, nullptr);
    link->Break();
    ASSERT_TRUE(Waits());
    const std::size_t before = world.master.Requests().size();
    world.Pass(3000);
    ASSERT_TRUE(world.master.WaitForRequests(before + 2));
    ASSERT_TRUE(Waits());
    const std::size_t requests = world.master.Requests().size();
    EXPECT_EQ(Functions().back(), "Reg");
    world.Pass(2999);
    rdtest::SettleStrand(client->GetStrand());
    EXPECT_EQ(world.master.Requests().size(), requests);
    world.Pass(1);
    EXPECT_TRUE(world.master.WaitForRequests(requests + 1));
}

TEST_F(KeepAliveClientClientLoopbackTest, ThreeAlternativeServersAreUsedOnceEachAtRandomThenTheMasterIsAskedAgain)
{
    FakeRouter a, b, c;
    std::map<std::string, FakeRouter*> alternatives = {{"alt-a.test", &a}, {"alt-b.test", &b}, {"alt-c.test", &c}};
    world.master.SetAlternativeServers({"alt-a.test", "alt-b.test", "alt-c.test"});
    Make({{"alt-a.test", a.Port()}, {"alt-b.test", b.Port()}, {"alt-c.test", c.Port()}});
    client->PostStart();
    ASSERT_TRUE(Reaches(State::Running));
    EXPECT_EQ(Logins(), 1u) << "the first connection logs in";

    FakeRouter* current = &router;
    for (int lost = 0; lost < 3; ++lost) {
        Break(*current, 0);
        const std::string address = client->Addresses().back();
        const std::string name = address.substr(0, address.find(':'));
        ASSERT_EQ(alternatives.count(name), 1u) << address << " twice, or not an alternative";
        EXPECT_EQ(address, name + ":5938");
        current = alternatives[name];
        alternatives.erase(name);
        EXPECT_TRUE(current->WaitForClient(kOwnID));
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CKeepAliveClientClient::HandlePing(): Connect to alternative "
                                                       "KA-Server " +
                                                           address),
                  1);
    }
    EXPECT_EQ(Logins(), 1u) << "no master login for the alternatives";

    Break(*current, 0);
    EXPECT_EQ(Logins(), 2u);
    EXPECT_EQ(client->Addresses().back(), Main());
    EXPECT_NE(router.WaitForLink(1), nullptr);
}

TEST_F(KeepAliveClientClientLoopbackTest, AStopOfTheRunningChannelEndsItAndTheNextStartLogsInAgain)
{
    FakeRouter a;
    world.master.SetAlternativeServers({"alt-a.test"});
    Make({{"alt-a.test", a.Port()}});
    client->PostStart();
    ASSERT_TRUE(Reaches(State::Running));
    client->PostStop();
    EXPECT_TRUE(client->WaitUntilStopped());
    EXPECT_EQ(client->GetState(), State::Idle);
    EXPECT_TRUE(router.WaitForLinkEnd(0));

    client->PostStart();
    ASSERT_TRUE(Reaches(State::Running));
    EXPECT_EQ(Logins(), 2u);
    EXPECT_EQ(client->Addresses(), (std::vector<std::string>{Main(), Main()}));
}

} // namespace
