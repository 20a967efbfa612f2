// The service's questions for proxy credentials over a stand-in of the IPC server: one question to
// the console user's GUI for every connection that waits, the answer taken only from that GUI with
// the question's number and applied to the proxy configuration (stored in the settings only when
// asked to), the refusals at once and at the time limit, and Control_ProxyInfo without a password.
#include "network/ProxyCredentialsRequests.h"

#include "core/BCommand.h"
#include "core/TextConversion.h"
#include "ipc/CProcessConnector.h"
#include "ipc/IpcServiceHandshake.h"
#include "network/CProxyConfiguration.h"
#include "network/CTerminalServer.h"
#include "network/IKeepAliveProxyClient.h"
#include "network/IpcCommandRouter.h"
#include "network/IpcConnectionRecord.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/RDRouterClockSubscriptions.h"
#include "network/RDSessionInformationManager.h"
#include "platform/MonotonicClock.h"
#include "session/ClientSettingsKeys.h"
#include "settings/Settings.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RecordingProcessConnector.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using rdhelper::BCommand;
using rdhelper::ProxyOptions;
using rdnetwork::IpcConnectionRecord;
using Requests = rdnetwork::ProxyCredentialsRequests;

constexpr uint32_t kGuiProcess = rdhelper::CProcessConnector::ProcessType_GUI;
constexpr uint32_t kDesktopProcess = rdhelper::CProcessConnector::ProcessType_Desktop;
constexpr int32_t kConsole = 1000;
constexpr int32_t kOtherUser = 1001;
// 2026-12-29 23:31:55 UTC.
constexpr int64_t kWallNow = 1798587115LL * 1000000 + 250000;

// The connections the questions may go to; what is sent to them is kept.
class ProxyQuestionServer : public rdnetwork::IIpcConnectionServer {
public:
    struct Sent {
        BCommand command;
        uint32_t mask = 0;
        int32_t session = 0;
    };
    bool ReceiveInitIpc(const std::shared_ptr<IpcConnectionRecord>&, const BCommand&) override { return true; }
    void Close(const std::shared_ptr<rdhelper::CProcessConnector>&, uint32_t) override {}
    void FlushPendingCommands(const std::shared_ptr<IpcConnectionRecord>&) override {}
    void ContinueInitIpc(const std::shared_ptr<IpcConnectionRecord>&) override {}
    bool Send(BCommand& command, uint32_t mask, int32_t session, bool) override
    {
        sent.push_back({command, mask, session});
        return true;
    }
    std::vector<std::shared_ptr<IpcConnectionRecord>> Connections() const override { return connections; }

    std::vector<Sent> sent;
    std::vector<std::shared_ptr<IpcConnectionRecord>> connections;
};

// The keep-alive client's copy of the proxy.
class ProxyAnswerKeepAliveClient : public rdnetwork::IKeepAliveProxyClient {
public:
    void SetProxy(const std::optional<ProxyOptions>& proxy) override { proxies.push_back(proxy); }
    void Reconnect(bool) override {}
    std::vector<std::optional<ProxyOptions>> proxies;
};

// What a waiting connection was answered, once.
struct Waiter {
    Requests::Answer Callback()
    {
        return [this](bool accepted, const ProxyOptions& proxy) {
            std::lock_guard held(lock);
            ++calls;
            this->accepted = accepted;
            this->proxy = proxy;
        };
    }
    int Calls() const
    {
        std::lock_guard held(lock);
        return calls;
    }
    mutable std::mutex lock;
    int calls = 0;
    bool accepted = false;
    std::optional<ProxyOptions> proxy;
};

class ProxyCredentialsRequestsTest : public ::testing::Test {
protected:
    ProxyCredentialsRequestsTest()
    {
        rdnetwork::MachineSettingsInstance.Set(settings);
        rdnetwork::CTerminalServer::SetInstance(terminal);
        SetExplicitProxy(2, L"127.0.0.1:3128", L"known", L"secret");
        server.connections = {consoleGui, otherGui, consoleDesktop};
    }
    ~ProxyCredentialsRequestsTest() override
    {
        rdnetwork::KeepAliveProxyClientInstance.Reset();
        rdnetwork::ProxyConfigurationInstance.Reset();
        rdnetwork::CTerminalServer::SetInstance(nullptr);
        rdnetwork::MachineSettingsInstance.Reset();
    }

    void SetExplicitProxy(int32_t type, const std::wstring& address, const std::wstring& user,
                          const std::wstring& password)
    {
        settings->SetProperty(rdhelper::Settings::kProxyType, type, false, rdhelper::ChangedByUser);
        settings->SetProperty(rdhelper::Settings::kProxyIP, address, false, rdhelper::ChangedByUser);
        settings->SetProperty(rdhelper::Settings::kProxyUsername, user, false, rdhelper::ChangedByUser);
        settings->SetProperty(rdclientbase::ClientSettingsKeys::kProxyPasswordAES, password, false,
                              rdhelper::ChangedByUser);
        rdnetwork::ProxyConfigurationInstance.Set(std::make_shared<rdnetwork::CProxyConfiguration>(settings));
    }
    static std::shared_ptr<IpcConnectionRecord> Record(int32_t uid, uint32_t type)
    {
        auto record = std::make_shared<IpcConnectionRecord>(
            std::make_shared<rdtest::RecordingProcessConnector>(uid),
            std::make_unique<rdinterprocessbase::IpcServiceHandshake>(uint32_t(uid), 4000), uint32_t(uid));
        record->type = type;
        record->session = uid;
        record->established = true;
        return record;
    }
    static BCommand AnswerTo(uint32_t number, uint32_t accepted, const std::wstring& user,
                             const std::wstring& password, bool save)
    {
        BCommand answer(Requests::kControlProxyPassword, BCommand::ClassIpcControl);
        answer.SetParamU32(BCommand::ParamAnsweredRequest, number);
        answer.SetParamU32(Requests::kParamAccepted, accepted);
        answer.SetParamString(Requests::kParamUser, user);
        answer.SetParamString(Requests::kParamPassword, password);
        answer.SetParamU8(Requests::kParamSave, save ? 1 : 0);
        return answer;
    }
    uint32_t QuestionNumber(std::size_t index = 0) const
    {
        return server.sent.at(index).command.GetParamU32(BCommand::ParamRequestId).value;
    }
    std::wstring Stored(const wchar_t* key) const { return settings->GetString(key); }
    // Outlives the requests object, which refuses what still waits when it goes.
    Waiter& NewWaiter() { return waiters.emplace_back(); }

    rdtest::LogCapture log;
    std::shared_ptr<rdnetwork::MachineSettings> settings = std::make_shared<rdnetwork::MachineSettings>();
    std::shared_ptr<rdnetwork::CTerminalServer> terminal =
        std::make_shared<rdnetwork::CTerminalServer>([this] { return console; });
    int64_t console = kConsole;
    std::shared_ptr<IpcConnectionRecord> consoleGui = Record(kConsole, kGuiProcess);
    std::shared_ptr<IpcConnectionRecord> otherGui = Record(kOtherUser, kGuiProcess);
    std::shared_ptr<IpcConnectionRecord> consoleDesktop = Record(kConsole, kDesktopProcess);
    ProxyQuestionServer server;
    std::deque<Waiter> waiters;
    Requests requests{server, [] { return kWallNow; }};
};

TEST_F(ProxyCredentialsRequestsTest, OneQuestionForTwoConnectionsAndOneAnswerResumesBoth)
{
    Waiter& first = NewWaiter();
    Waiter& second = NewWaiter();
    requests.Ask(L"Basic realm=\"office\"", first.Callback());
    requests.Ask(L"Basic realm=\"office\"", second.Callback());

    ASSERT_EQ(server.sent.size(), 1u) << "the console GUI is asked once";
    const BCommand& question = server.sent[0].command;
    EXPECT_EQ(server.sent[0].mask, kGuiProcess);
    EXPECT_EQ(server.sent[0].session, kConsole);
    EXPECT_EQ(question.GetType(), Requests::kControlProxyPassword);
    EXPECT_EQ(question.GetParamString(Requests::kParamProxy).value, L"127.0.0.1:3128");
    EXPECT_EQ(question.GetParamString(Requests::kParamText).value, L"Basic realm=\"office\"");
    EXPECT_EQ(question.GetParamString(Requests::kParamUser).value, L"known");
    EXPECT_FALSE(question.HasParam(Requests::kParamPassword)) << "the known password stays in the service";
    EXPECT_TRUE(question.GetParamBool(Requests::kParamHasPassword).value);
    EXPECT_EQ(question.GetParamString(Requests::kParamExpiry).value, L"20261229T233200");
    EXPECT_NE(QuestionNumber(), 0u);
    EXPECT_EQ(first.Calls() + second.Calls(), 0);

    const auto keepAlive = std::make_shared<ProxyAnswerKeepAliveClient>();
    rdnetwork::KeepAliveProxyClientInstance.Set(keepAlive);
    requests.ReceiveAnswer(AnswerTo(QuestionNumber(), 1, L"alice", L"wonder", false), *consoleGui);
    ASSERT_EQ(keepAlive->proxies.size(), 1u) << "the keep-alive client's next login uses them too";
    EXPECT_EQ(keepAlive->proxies[0], ProxyOptions(L"127.0.0.1", 3128, L"alice", L"wonder"));
    for (const Waiter* waiter : {&first, &second}) {
        EXPECT_EQ(waiter->Calls(), 1);
        EXPECT_TRUE(waiter->accepted);
        EXPECT_EQ(waiter->proxy, ProxyOptions(L"127.0.0.1", 3128, L"alice", L"wonder"));
    }
    // Used from now on, but not stored: the settings keep what they had.
    EXPECT_EQ(rdnetwork::ProxyConfigurationInstance.Get()->GetCurrentProxyOptions(),
              ProxyOptions(L"127.0.0.1", 3128, L"alice", L"wonder"));
    EXPECT_EQ(Stored(rdhelper::Settings::kProxyUsername), L"known");
    EXPECT_EQ(Stored(rdclientbase::ClientSettingsKeys::kProxyPasswordAES), L"secret");

    // The question is closed: the next connection asks again, under a new number.
    Waiter& third = NewWaiter();
    requests.Ask(L"", third.Callback());
    ASSERT_EQ(server.sent.size(), 2u);
    EXPECT_NE(QuestionNumber(1), QuestionNumber(0));
    requests.ReceiveAnswer(AnswerTo(QuestionNumber(0), 1, L"late", L"late", false), *consoleGui);
    EXPECT_EQ(third.Calls(), 0) << "an answer to the closed question answers nothing";
}

TEST_F(ProxyCredentialsRequestsTest, SavedCredentialsOfTheManualProxyGoIntoTheSettingsARefusalChangesNothing)
{
    Waiter& refused = NewWaiter();
    requests.Ask(L"", refused.Callback());
    requests.ReceiveAnswer(AnswerTo(QuestionNumber(0), 0, L"typed", L"typed", true), *consoleGui);
    EXPECT_EQ(refused.Calls(), 1);
    EXPECT_FALSE(refused.accepted);
    EXPECT_EQ(Stored(rdhelper::Settings::kProxyUsername), L"known");
    EXPECT_EQ(rdnetwork::ProxyConfigurationInstance.Get()->GetCurrentProxyOptions(),
              ProxyOptions(L"127.0.0.1", 3128, L"known", L"secret"));

    Waiter& saved = NewWaiter();
    requests.Ask(L"", saved.Callback());
    requests.ReceiveAnswer(AnswerTo(QuestionNumber(1), 1, L"bob", L"builder", true), *consoleGui);
    EXPECT_TRUE(saved.accepted);
    EXPECT_EQ(Stored(rdhelper::Settings::kProxyUsername), L"bob");
    EXPECT_EQ(Stored(rdclientbase::ClientSettingsKeys::kProxyPasswordAES), L"builder");
}

TEST_F(ProxyCredentialsRequestsTest, OnlyTheAskedGuiWithTheQuestionsNumberAnswersAndTheTimeLimitEndsTheWait)
{
    rdplatform::ScopedManualClock clock;
    Waiter& waiter = NewWaiter();
    requests.Ask(L"", waiter.Callback());
    const uint32_t number = QuestionNumber();
    struct Case {
        const char* what;
        uint32_t number;
        std::shared_ptr<IpcConnectionRecord> sender;
    };
    const Case ignored[] = {
        {"another number", number + 1, consoleGui},
        {"no number", 0, consoleGui},
        {"the GUI of another user", number, otherGui},
        {"a desktop process of the console user", number, consoleDesktop},
    };
    for (const Case& c : ignored) {
        requests.ReceiveAnswer(AnswerTo(c.number, 1, L"mallory", L"x", true), *c.sender);
        EXPECT_EQ(waiter.Calls(), 0) << c.what;
    }
    EXPECT_GE(rdtest::CountContaining(log.Lines(), "answer no open question"), 1);
    EXPECT_EQ(Stored(rdhelper::Settings::kProxyUsername), L"known");

    clock.Advance(std::chrono::milliseconds(Requests::kAnswerTimeLimit).count() - 1);
    EXPECT_EQ(waiter.Calls(), 0);
    clock.Advance(1);
    ASSERT_TRUE(rdtest::Eventually([&] { return waiter.Calls() == 1; }));
    EXPECT_FALSE(waiter.accepted);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "no answer within 120 s; 1 waiting connection(s) refused"), 1);
    // The answer that comes after the limit is too late.
    requests.ReceiveAnswer(AnswerTo(number, 1, L"alice", L"wonder", false), *consoleGui);
    EXPECT_EQ(waiter.Calls(), 1);
}

TEST_F(ProxyCredentialsRequestsTest, WhereNobodyCanBeAskedTheConnectionIsRefusedAtOnce)
{
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* line;
    };
    const Case cases[] = {
        {"offline", [] { rdnetwork::ProxyConfigurationInstance.Reset(); },
         "CInterProcessNetwork::ShowProxyDialog: Rondelmark is offline"},
        {"no console user", [this] { console = -1; }, "no GUI of the console user to ask"},
        {"no GUI at the console", [this] { server.connections = {otherGui, consoleDesktop}; },
         "no GUI of the console user to ask"},
        {"no proxy in use", [this] { SetExplicitProxy(0, L"", L"", L""); }, "no proxy in use"},
    };
    for (const Case& c : cases) {
        SetExplicitProxy(2, L"127.0.0.1:3128", L"known", L"secret");
        console = kConsole;
        server.connections = {consoleGui};
        server.sent.clear();
        c.arrange();
        const int before = rdtest::CountContaining(log.Lines(), c.line);
        Waiter& waiter = NewWaiter();
        requests.Ask(L"", waiter.Callback());
        EXPECT_EQ(waiter.Calls(), 1) << c.what;
        EXPECT_FALSE(waiter.accepted) << c.what;
        EXPECT_TRUE(server.sent.empty()) << c.what;
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), c.line), before + 1) << c.what;
    }
}

TEST_F(ProxyCredentialsRequestsTest, ProxyInfoAnswersTheAskerWithoutAPassword)
{
    const auto asker = std::make_shared<rdtest::RecordingProcessConnector>(kConsole);
    const auto ask = [&](bool withParameter) {
        BCommand query(Requests::kControlProxyInfo, BCommand::ClassIpcControl);
        query.SetParamU32(BCommand::ParamRequestId, 31);
        if (withParameter)
            query.SetParamBool(Requests::kInfoParamStatus, true);
        requests.ReceiveProxyInfo(query, *asker);
        const auto sent = asker->Sent();
        return sent.empty() ? std::optional<BCommand>() : std::optional<BCommand>(sent.back());
    };
    EXPECT_FALSE(ask(false)) << "no parameter 1, no answer";

    std::optional<BCommand> info = ask(true);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->GetParamU32(BCommand::ParamAnsweredRequest).value, 31u);
    EXPECT_EQ(info->GetParamU8(Requests::kInfoParamStatus).value, 0);
    EXPECT_EQ(info->GetParamU32(Requests::kInfoParamType).value, 2u);
    EXPECT_EQ(info->GetParamString(Requests::kInfoParamAddress).value, L"127.0.0.1:3128");
    EXPECT_EQ(info->GetParamString(Requests::kInfoParamUser).value, L"known");
    EXPECT_FALSE(info->HasParam(Requests::kParamPassword));
    EXPECT_TRUE(info->GetParamBool(Requests::kParamHasPassword).value);
    EXPECT_EQ(info->GetParamU8(Requests::kInfoParamNotHttpOnly).value, 1);

    // No proxy configured (type -1): the settings answer, not the entry.
    rdnetwork::ProxyConfigurationInstance.Reset();
    settings->SetProperty(rdhelper::Settings::kProxyType, int32_t(1), false, rdhelper::ChangedByUser);
    settings->SetProperty(rdhelper::Settings::kProxyIP, std::wstring(L"proxy.example:8080"), false,
                          rdhelper::ChangedByUser);
    settings->SetProperty(rdclientbase::ClientSettingsKeys::kProxyPasswordAES, std::wstring(), false,
                          rdhelper::ChangedByUser);
    settings->SetProperty(rdnetwork::MachineSettings::kConnectionProtocol, int32_t(8), false, rdhelper::ChangedByUser);
    info = ask(true);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->GetParamU32(Requests::kInfoParamType).value, 1u);
    EXPECT_EQ(info->GetParamString(Requests::kInfoParamAddress).value, L"proxy.example:8080");
    EXPECT_EQ(info->GetParamString(Requests::kInfoParamUser).value, L"known");
    EXPECT_FALSE(info->GetParamBool(Requests::kParamHasPassword).value);
    EXPECT_EQ(info->GetParamU8(Requests::kInfoParamNotHttpOnly).value, 0);
}

// What a process sends for the service reaches the questions through the command router: the
// console GUI's answer to a question the transport's hook asked there, and its information query.
// Another user's query is not answered: it would name the machine proxy's user.
TEST_F(ProxyCredentialsRequestsTest, TheRouterHandsBothCommandsToTheQuestions)
{
    rdnetwork::RDSessionInformationManager::CreateInstance();
    rdnetwork::RDRouterClockSubscriptions routerTime;
    rdnetwork::IpcCommandRouter router{server, routerTime};
    Waiter& waiter = NewWaiter();
    router.ProxyCredentials().Ask(L"", waiter.Callback());
    ASSERT_EQ(server.sent.size(), 1u);
    BCommand answer = AnswerTo(QuestionNumber(), 1, L"alice", L"wonder", false);
    answer.SetParamU32(BCommand::ParamDestinationMask, 1);
    EXPECT_TRUE(router.Route(consoleGui, answer));
    EXPECT_EQ(waiter.Calls(), 1);
    EXPECT_TRUE(waiter.accepted);

    BCommand query(Requests::kControlProxyInfo, BCommand::ClassIpcControl);
    query.SetParamBool(Requests::kInfoParamStatus, true);
    query.SetParamU32(BCommand::ParamDestinationMask, 1);
    EXPECT_TRUE(router.Route(otherGui, query));
    EXPECT_TRUE(static_cast<const rdtest::RecordingProcessConnector&>(*otherGui->connector).Sent().empty());
    EXPECT_TRUE(router.Route(consoleGui, query));
    const auto& asker = static_cast<const rdtest::RecordingProcessConnector&>(*consoleGui->connector);
    ASSERT_EQ(asker.Sent().size(), 1u);
    EXPECT_EQ(asker.Sent()[0].GetParamString(Requests::kInfoParamUser).value, L"alice");
    rdnetwork::RDSessionInformationManager::GetInstance()->Shutdown();
}

// The answer is for the proxy its question named, even when the candidates have moved on to one
// the console user's GUI found while the console user reads the dialog; a connection that asks
// about that other proxy meanwhile gets a question of its own.
TEST_F(ProxyCredentialsRequestsTest, TheAnswerGoesToTheProxyTheQuestionNamed)
{
    rdnetwork::RDSessionInformationManager::CreateInstance();
    rdnetwork::RDRouterClockSubscriptions routerTime;
    rdnetwork::IpcCommandRouter router{server, routerTime};
    Waiter& waiter = NewWaiter();
    router.ProxyCredentials().Ask(L"", waiter.Callback());
    ASSERT_EQ(server.sent.size(), 1u);
    ASSERT_EQ(server.sent[0].command.GetParamString(Requests::kParamProxy).value, L"127.0.0.1:3128");

    BCommand found(rdnetwork::IpcCommandRouter::kControlProxyList, BCommand::ClassIpcControl);
    found.AddParamVector(rdnetwork::CProxyConfiguration::ParamFoundProxies, std::vector<std::wstring>{L"127.0.0.1:8888"},
                         [](const std::wstring& text) { return rdhelper::WStringToUtf16Buffer(text, false); });
    found.SetParamU32(BCommand::ParamDestinationMask, 1);
    EXPECT_TRUE(router.Route(consoleGui, found));
    // Another connection's attempt fails through the first candidate and moves on.
    rdnetwork::ProxyConfigurationInstance.Get()->NextProxy();

    Waiter& other = NewWaiter();
    router.ProxyCredentials().Ask(L"", other.Callback());
    ASSERT_EQ(server.sent.size(), 2u) << "a question of its own";
    EXPECT_EQ(server.sent[1].command.GetParamString(Requests::kParamProxy).value, L"127.0.0.1:8888");

    BCommand answer = AnswerTo(QuestionNumber(), 1, L"alice", L"wonder", false);
    answer.SetParamU32(BCommand::ParamDestinationMask, 1);
    EXPECT_TRUE(router.Route(consoleGui, answer));
    EXPECT_EQ(other.Calls(), 0) << "its own question is still open";
    ASSERT_EQ(waiter.Calls(), 1);
    EXPECT_EQ(waiter.proxy, ProxyOptions(L"127.0.0.1", 3128, L"alice", L"wonder"))
        << "the credentials typed for 127.0.0.1:3128 went to " << rdhelper::WStringToUtf8(waiter.proxy->host) << ":"
        << waiter.proxy->port;
    for (const auto& candidate : rdnetwork::ProxyConfigurationInstance.Get()->GetCandidates()) {
        if (candidate.port == 8888) {
            EXPECT_NE(candidate.password.value_or(L""), L"wonder") << "stored on the other proxy";
        }
    }

    BCommand second = AnswerTo(QuestionNumber(1), 1, L"bob", L"builder", false);
    second.SetParamU32(BCommand::ParamDestinationMask, 1);
    EXPECT_TRUE(router.Route(consoleGui, second));
    ASSERT_EQ(other.Calls(), 1);
    EXPECT_EQ(other.proxy, ProxyOptions(L"127.0.0.1", 8888, L"bob", L"builder"));
    EXPECT_EQ(waiter.Calls(), 1);
    rdnetwork::RDSessionInformationManager::GetInstance()->Shutdown();
}

} // namespace
