// The service's session commands as the interface's two session managers take them: a meeting's
// incoming connection starts a login and nothing else does, a hand-over gives the session to the
// client session manager with its parameters and announces it, the session information updates
// the session and may switch the info display off, a reconnect reaches the session or becomes an
// event, and commands for sessions the interface does not know are ignored.
#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/LocalAddress.h"
#include "core/ModuleType.h"
#include "core/ParticipantIdentifier.h"
#include "gui/client/CClient.h"
#include "gui/client/ClientSessionManager.h"
#include "gui/host/CServerThreadInfo.h"
#include "gui/host/SessionManagerServer.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/CMessageLayer.h"
#include "gui/shell/IpcClientCommandHandler.h"
#include "gui/shell/IpcClientCommandHandlerImpl.h"
#include "gui/shell/IpcServerCommandHandler.h"
#include "session/CConnectParam.h"
#include "session/CEventHub.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/CServerClientBase.h"
#include "session/ClientSettingsKeys.h"
#include "login/LoginRegistry.h"
#include "login/LoginServerBase.h"
#include "remotesupport/CRemoteSupportSession.h"
#include "remotesupport/RemoteSupportSessionManager.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/PseudoSocketPairLink.h"
#include "support/TestUserSettings.h"

#include "GuiLinkFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ipcsessioncommandhandlerstest {
namespace {

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdshared::CConnectParam;
using rdshared::CPseudoSocket;
using Impl = rdgui::IpcClientCommandHandlerImpl;

constexpr int32_t kOwnId = 321;

BCommand Session(uint8_t type, std::optional<uint32_t> sessionId)
{
    BCommand command(type, BCommand::ClassSessionControl);
    if (sessionId)
        command.SetParamU32(252, *sessionId);
    return command;
}

// A login that only takes its session ID: the registry's bookkeeping is what is under test.
class QuietLogin : public rdshared::LoginServerBase {
public:
    using LoginServerBase::LoginServerBase;
    void ConnectionIncoming(const BCommand&, uint32_t sessionId) override
    {
        m_connectParam = std::make_shared<CConnectParam>();
        m_connectParam->SessionID = sessionId;
    }
    void runServer() override {}
};

// A session object of the incoming kind, for the statistics of the session information.
class StatisticsSession : public rdshared::CServerClientBase {
public:
    using CServerClientBase::CServerClientBase;
    int GetSessionSide() override { return 1; }
};

// A session manager that finds one session object and makes no sessions.
class LookupManager : public rdshared::ISessionManager {
public:
    bool CreateSession(std::shared_ptr<CPseudoSocket>, std::shared_ptr<CConnectParam>) override { return false; }
    std::shared_ptr<rdshared::CServerClientBase> FindServerClientBase(uint32_t sessionId) override
    {
        return session && session->GetSessionID() == sessionId ? session : nullptr;
    }
    std::shared_ptr<CConnectParam> GetMeetingConnectParam() override { return {}; }
    std::shared_ptr<rdshared::CServerClientBase> session;
};

// A client session manager that is full: it refuses every session.
class RefusingManager : public rdgui::ClientSessionManager {
public:
    bool CreateSession(std::shared_ptr<CPseudoSocket>, std::shared_ptr<CConnectParam>) override { return false; }
};

struct RaisedEvent {
    rdshared::eEventType type;
    std::shared_ptr<rdshared::CEventProperties> properties;
};

class SessionHandlersTest : public testing::Test {
protected:
    SessionHandlersTest()
    {
        rdhelper::SetModuleType(1);
        rdshared::InterProcessSharedInstance.Set(link);
        settings->SetValue(rdclientbase::ClientSettingsKeys::kClientIdOfSession, kOwnId, true, rdhelper::ChangedByUser);
        rdshared::UserSettingsInstance.Set(settings);
        for (const auto type : {rdshared::EVENT_RD_SESSION_START, rdshared::EVENT_SESSION_RECONNECTING,
                                rdshared::EVENT_SESSION_RECONNECTED})
            connections.push_back(rdshared::CEventHub::GetInstance()->Connect(
                type, [this](rdshared::eEventType raised, const std::shared_ptr<rdshared::CEventProperties>& p) {
                    events.push_back({raised, p});
                }));
    }
    ~SessionHandlersTest() override
    {
        for (auto& connection : connections)
            connection.disconnect();
        manager->StopAll();
        const auto registry = rdshared::LoginRegistry::GetInstance();
        for (const uint32_t id : used) {
            if (const auto login = registry->Find(id))
                registry->Remove(login);
            if (const auto socket = CPseudoSocket::Find(id))
                socket->Close(false);
        }
        rdshared::UserSettingsInstance.Reset();
        rdshared::InterProcessSharedInstance.Reset();
    }

    std::unique_ptr<Impl> MakeImpl(std::shared_ptr<rdshared::ISessionManager> on)
    {
        return std::make_unique<Impl>(
            on,
            [this](const std::weak_ptr<rdshared::ISessionManager>& m) {
                ++loginsMade;
                return std::make_shared<QuietLogin>(m);
            },
            [this](const std::shared_ptr<rdshared::CLogin>& login) { released.push_back(login->GetSessionId()); },
            [this](uint32_t value) { messageRequests.push_back(value); });
    }

    // A socket, as every session the interface runs has one.
    void Known(uint32_t id)
    {
        used.push_back(id);
        CPseudoSocket::GetOrCreate(id);
    }

    // A hand-over with every value the connection parameters take.
    static BCommand HandOver(std::optional<uint32_t> id, uint32_t mode = CConnectParam::ModeRemoteControl,
                             bool lan = false)
    {
        BCommand command = Session(Impl::TypeSessionChangeMode, id);
        command.SetParamU32(1, 987654321);
        command.SetParamU32(2, mode);
        command.SetParamU32(6, 20001);
        command.SetParamU32(7, 7);
        command.SetParamU32(18, 18);
        command.SetParamBool(8, lan);
        command.SetParamU32(9, 10802);
        command.SetParamString(11, L"eleven");
        command.SetParamString(12, L"twelve");
        command.SetParamBool(13, true);
        command.SetParamBool(14, true);
        command.SetParamString(16, L"m123-456-789");
        command.SetParamString(17, L"seventeen");
        command.SetParamU32(22, 0x100);
        command.SetParamBool(21, true);
        return command;
    }

    std::shared_ptr<rdtest::PseudoSocketPairLink> link = std::make_shared<rdtest::PseudoSocketPairLink>();
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdgui::ClientSessionManager> manager = std::make_shared<rdgui::ClientSessionManager>();
    std::unique_ptr<Impl> impl = MakeImpl(manager);
    std::vector<boost::signals2::connection> connections;
    std::vector<RaisedEvent> events;
    std::vector<uint32_t> used;
    std::vector<uint32_t> released;
    std::vector<uint32_t> messageRequests;
    int loginsMade = 0;
};

// The incoming path: only a meeting's connection makes a login, once per session; without the
// flag a running login may be told its partner arrived.
TEST_F(SessionHandlersTest, AnIncomingConnectionMakesALoginOnlyForAFirstMeetingConnection)
{
    struct Case {
        const char* name;
        std::function<void(BCommand&)> set;
        bool loginRunning;
        int loginsMade;
        bool partnerArrived;
    };
    const std::vector<Case> cases = {
        {"meeting flag", [](BCommand& c) { c.SetParamBool(14, true); }, false, 1, false},
        {"meeting flag false", [](BCommand& c) { c.SetParamBool(14, false); }, false, 0, false},
        {"meeting flag of the wrong size", [](BCommand& c) { c.SetParamU32(14, 1); }, false, 0, false},
        {"meeting, a login runs already", [](BCommand& c) { c.SetParamBool(14, true); }, true, 0, false},
        {"no flag, partner arrived", [](BCommand& c) { c.SetParamU32(19, 1); }, true, 0, true},
        {"no flag, partner arrived, no login", [](BCommand& c) { c.SetParamU32(19, 1); }, false, 0, false},
        {"no flag, partner not arrived", [](BCommand& c) { c.SetParamU32(19, 0); }, true, 0, false},
    };
    uint32_t id = 7100;
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        ++id;
        used.push_back(id);
        const auto registry = rdshared::LoginRegistry::GetInstance();
        std::shared_ptr<rdshared::CLogin> running;
        if (entry.loginRunning) {
            BCommand meeting = Session(Impl::TypeConnectionIncoming, id);
            meeting.SetParamBool(14, true);
            ASSERT_TRUE(impl->HandleCommand(meeting));
            running = registry->Find(id);
            ASSERT_TRUE(running);
        }
        loginsMade = 0;
        released.clear();
        BCommand command = Session(Impl::TypeConnectionIncoming, id);
        entry.set(command);
        EXPECT_TRUE(impl->HandleCommand(command));
        EXPECT_EQ(loginsMade, entry.loginsMade);
        EXPECT_EQ(released, entry.partnerArrived ? std::vector<uint32_t>{id} : std::vector<uint32_t>{});
        if (running) {
            EXPECT_EQ(registry->Find(id), running);
        }
        EXPECT_EQ(registry->Find(id) != nullptr, entry.loginRunning || entry.loginsMade == 1);
    }
    // Without a session ID no login is made for session 0.
    BCommand noId = Session(Impl::TypeConnectionIncoming, std::nullopt);
    noId.SetParamBool(14, true);
    loginsMade = 0;
    EXPECT_TRUE(impl->HandleCommand(noId));
    EXPECT_EQ(loginsMade, 0);
    EXPECT_TRUE(events.empty());
}

// The hand-over: the values go into the connection parameters (new ones for a session the
// client manager does not run, the running session's own otherwise), the session is handed to
// the manager and announced with event 1014.
TEST_F(SessionHandlersTest, AHandOverFillsTheParametersHandsTheSessionOverAndAnnouncesIt)
{
    struct Case {
        const char* name;
        uint32_t id;
        bool running;
        bool lan;
        uint32_t mode;
    };
    const std::vector<Case> cases = {
        {"session the manager does not run", 7201, false, false, CConnectParam::ModeRemoteControl},
        {"on the local network", 7202, false, true, CConnectParam::ModeFileTransfer},
        {"session the manager runs", 7203, true, false, CConnectParam::ModeRemoteControl},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        used.push_back(entry.id);
        std::shared_ptr<CConnectParam> before;
        if (entry.running) {
            before = CConnectParam::CreateForIncoming(manager, false);
            before->SessionID = entry.id;
            ASSERT_TRUE(manager->CreateSession(CPseudoSocket::GetOrCreate(entry.id), before));
        }
        const std::weak_ptr<rdgui::CClient> first = manager->GetClientBySessionID(entry.id);
        events.clear();

        EXPECT_TRUE(impl->HandleCommand(HandOver(entry.id, entry.mode, entry.lan)));

        const auto client = manager->GetClientBySessionID(entry.id);
        ASSERT_TRUE(client);
        const std::shared_ptr<CConnectParam> params = client->GetConnectParam();
        if (entry.running) {
            EXPECT_EQ(client, first.lock()) << "a running session is not made twice";
            EXPECT_EQ(params, before);
            EXPECT_FALSE(params->CreatedByHandOver);
        } else {
            EXPECT_TRUE(params->CreatedByHandOver);
            EXPECT_EQ(manager->GetConnectParam(entry.id), params);
        }
        EXPECT_EQ(params->SessionID, entry.id);
        EXPECT_EQ(params->GetConnectionMode(), entry.mode);
        EXPECT_EQ(params->PartnerID, 987654321u);
        EXPECT_EQ(params->PartnerPlatform1, 20001u);
        EXPECT_EQ(params->PartnerPlatform2, 7u);
        EXPECT_EQ(params->PartnerPlatform3, 18u);
        EXPECT_TRUE(params->IsPartnerLinuxOrMobile());
        EXPECT_EQ(params->DirectLAN, entry.lan);
        const int32_t own = entry.lan ? int32_t(rdhelper::GetLocalIPv4()) : kOwnId;
        EXPECT_EQ(params->ParticipantManager->GetMyParticipantIdentifier(),
                  ParticipantIdentifier::FromClientAndSession(own, entry.id));
        EXPECT_EQ(params->SessionInformation.Value9, 10802u);
        EXPECT_EQ(params->ConnectionGuid(), L"eleven");
        EXPECT_EQ(params->SessionInformation.Text12, L"twelve");
        EXPECT_TRUE(params->SessionInformation.Flag13);
        EXPECT_EQ(params->SessionInformation.Value14, 1u);
        EXPECT_TRUE(params->ParticipantSynchronisation) << "the partner speaks the meeting protocols";
        EXPECT_TRUE(params->DataTransceiver);
        EXPECT_EQ(params->MeetingID.ToString(), rdhelper::MeetingIdentifier(L"m123-456-789").ToString());
        EXPECT_EQ(params->SessionInformation.Text17, L"seventeen");
        EXPECT_EQ(params->SessionInformation.PartnerCapabilityFlags, 0x100u);
        EXPECT_EQ(params->MeetingFlagsWord, 0x100u);
        EXPECT_TRUE(params->SendFileFlag);

        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].type, rdshared::EVENT_RD_SESSION_START);
        const auto& p = *events[0].properties;
        EXPECT_EQ(p.GetInt(rdshared::EventParam::SessionID), int32_t(entry.id));
        EXPECT_EQ(p.GetInt(rdshared::EventParam::SessionMode), int32_t(entry.mode));
        EXPECT_EQ(p.GetInt(rdshared::EventParam::SessionType), 2);
        ASSERT_TRUE(p.HasValue(rdshared::EventParam::SessionStartFlag));
        EXPECT_FALSE(p.GetBool(rdshared::EventParam::SessionStartFlag));
    }
}

// A remote-support session handed over with its flag is served as a send-file session, with no
// client session: the socket stays the session's, and its start is told like any other.
TEST_F(SessionHandlersTest, ARemoteSupportHandOverMakesItsModuleSessionAndKeepsTheSocket)
{
    used.push_back(7250);
    EXPECT_TRUE(impl->HandleCommand(HandOver(7250, CConnectParam::ModeRemoteSupport)));
    const auto registry = rdremotesupport::RemoteSupportSessionManager::getInstance();
    const auto session = registry->FindSession(7250);
    ASSERT_TRUE(session);
    EXPECT_FALSE(manager->GetClientBySessionID(7250));
    const auto socket = CPseudoSocket::Find(7250);
    ASSERT_TRUE(socket);
    EXPECT_FALSE(socket->IsClosed());
    EXPECT_EQ(session->GetSocket(), socket);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].properties->GetInt(rdshared::EventParam::SessionMode),
              int32_t(CConnectParam::ModeRemoteSupport));
    registry->RemoveSession(session);
}

// Hand-overs that start nothing: each is still taken.
TEST_F(SessionHandlersTest, AHandOverWithoutSessionIdOrManagerOrRoomStartsNothing)
{
    {
        rdtest::LogCapture log{0};
        EXPECT_TRUE(impl->HandleCommand(HandOver(std::nullopt)));
        EXPECT_EQ(rdtest::CountContaining(log.Lines(),
                                          "SessionManagerClient::SessionChangeMode: no SessionID in bcmd - failed!"),
                  1);
    }
    {
        // The manager has gone: nothing is made, not even the session's socket.
        used.push_back(7301);
        auto gone = std::make_shared<rdgui::ClientSessionManager>();
        auto orphan = MakeImpl(gone);
        gone.reset();
        EXPECT_TRUE(orphan->HandleCommand(HandOver(7301)));
        EXPECT_FALSE(CPseudoSocket::Find(7301));
    }
    {
        // A manager that takes no more sessions: the socket made for the hand-over goes again.
        used.push_back(7302);
        auto full = std::make_shared<RefusingManager>();
        auto refused = MakeImpl(full);
        EXPECT_TRUE(refused->HandleCommand(HandOver(7302)));
        EXPECT_FALSE(CPseudoSocket::Find(7302));
        // A socket the session had already stays.
        Known(7303);
        EXPECT_TRUE(refused->HandleCommand(HandOver(7303)));
        EXPECT_TRUE(CPseudoSocket::Find(7303));
    }
    EXPECT_TRUE(events.empty());
}

TEST_F(SessionHandlersTest, TheSessionInformationUpdatesTheSessionAndItsParameters)
{
    const auto lookup = std::make_shared<LookupManager>();
    const auto params = CConnectParam::CreateForIncoming(lookup, false);
    params->SessionID = 7401;
    params->DirectLAN = true;
    lookup->session = std::make_shared<StatisticsSession>(params);
    lookup->session->SetSessionStatistics(5, 6, L"before");
    Known(7401);
    rdgui::IpcClientServerBaseCommandHandlerImpl base(lookup,
                                                      [this](uint32_t value) { messageRequests.push_back(value); });

    // Traffic is stored only when both counters and the carrier are there.
    struct Traffic {
        std::optional<uint64_t> first, second;
        const wchar_t* carrier;
        bool stored;
    };
    for (const Traffic& t : std::vector<Traffic>{{0, 7, L"udp", false},
                                                 {7, 0, L"udp", false},
                                                 {7, 8, L"", false},
                                                 {std::nullopt, 8, L"udp", false},
                                                 {100, 200, L"udp", true}}) {
        BCommand info = Session(Impl::TypeSessionInformation, 7401);
        if (t.first)
            info.SetParamUInt64(1, *t.first);
        if (t.second)
            info.SetParamUInt64(2, *t.second);
        info.SetParamString(3, t.carrier);
        base.HandleSessionInformation(info);
        EXPECT_EQ(lookup->session->GetFirstTrafficCounter(), t.stored ? 100u : 5u);
        EXPECT_EQ(lookup->session->GetSecondTrafficCounter(), t.stored ? 200u : 6u);
    }

    // Only what is present changes; the LAN flag stays when absent and sets the own participant.
    BCommand info = Session(Impl::TypeSessionInformation, 7401);
    info.SetParamBool(11, true);
    info.SetParamU32(4, 41);
    info.SetParamU32(10, 101);
    info.SetParamU32(7, 0);
    info.SetParamString(9, L"nine");
    base.HandleSessionInformation(info);
    EXPECT_TRUE(lookup->session->GetStatisticsFlag());
    EXPECT_EQ(params->PartnerPlatform1, 41u);
    EXPECT_EQ(params->PartnerPlatform2, 0u);
    EXPECT_EQ(params->PartnerPlatform3, 101u);
    EXPECT_TRUE(params->DirectLAN);
    EXPECT_EQ(params->ParticipantManager->GetMyParticipantIdentifier(),
              ParticipantIdentifier::FromClientAndSession(int32_t(rdhelper::GetLocalIPv4()), 7401));
    EXPECT_EQ(params->SessionInformation.Value9, 0u);
    EXPECT_EQ(params->ConnectionGuid(), L"");
    EXPECT_EQ(params->SessionInformation.Text12, L"nine");

    info = Session(Impl::TypeSessionInformation, 7401);
    info.SetParamBool(6, false);
    info.SetParamU32(7, 10802);
    base.HandleSessionInformation(info);
    EXPECT_FALSE(params->DirectLAN);
    EXPECT_EQ(params->ParticipantManager->GetMyParticipantIdentifier(),
              ParticipantIdentifier::FromClientAndSession(kOwnId, 7401));
    EXPECT_EQ(params->SessionInformation.Value9, 10802u);
    EXPECT_EQ(messageRequests, (std::vector<uint32_t>{0, 10802}));
}

// The I/O thread's session information sets the LAN flag while the interface names the session's
// participants by it: the names are the one form or the other, never a torn read.
TEST_F(SessionHandlersTest, TheLanFlagIsSetOnTheIoThreadWhileTheInterfaceNamesTheParticipants)
{
    const auto lookup = std::make_shared<LookupManager>();
    const auto params = CConnectParam::CreateForIncoming(lookup, false);
    params->SessionID = 7402;
    lookup->session = std::make_shared<StatisticsSession>(params);
    Known(7402);
    rdgui::IpcClientServerBaseCommandHandlerImpl base(lookup, nullptr);
    const auto participant = ParticipantIdentifier::FromClientAndSession(0x7F000001, 7402);

    std::atomic<bool> done{false};
    std::thread io([&] {
        for (int i = 0; i < 200; ++i) {
            BCommand info = Session(Impl::TypeSessionInformation, 7402);
            info.SetParamBool(6, i % 2 == 0);
            base.HandleSessionInformation(info);
        }
        done = true;
    });
    std::set<std::wstring> names;
    while (!done)
        names.insert(params->ParticipantManager->GetParticipantDisplayName(participant, 0));
    io.join();
    names.insert(params->ParticipantManager->GetParticipantDisplayName(participant, 0));
    for (const std::wstring& name : names)
        EXPECT_TRUE(name == L"127.0.0.1" || name == L"2 130 706 433") << rdhelper::WStringToUtf8(name);
}

// Platform codes 2, 3 and 9 (a code above 10 counts in ten-thousands) switch the info display
// off; others leave it. A session the client manager does not run still counts.
TEST_F(SessionHandlersTest, APartnerPlatformSwitchesTheInfoDisplayOff)
{
    struct Case {
        uint8_t param;
        uint32_t code;
        bool off;
    };
    const std::vector<Case> cases = {
        {5, 20000, true}, {4, 30001, true}, {10, 90000, true}, {4, 2, true},  {5, 3, true},  {10, 9, true},
        {4, 10, false},   {5, 0, false},    {10, 1, false},    {4, 4, false}, {5, 8, false}, {4, 40000, false},
        {10, 11, false},
    };
    Known(7501);
    for (const Case& entry : cases) {
        SCOPED_TRACE(std::to_string(entry.param) + ": " + std::to_string(entry.code));
        settings->SetValue(rdshared::UserSettingsKeys::ShowInfo, true, true, rdhelper::ChangedByUser);
        BCommand info = Session(Impl::TypeSessionInformation, 7501);
        info.SetParamU32(entry.param, entry.code);
        EXPECT_TRUE(impl->HandleCommand(info));
        EXPECT_EQ(settings->GetBool(rdshared::UserSettingsKeys::ShowInfo), !entry.off);
    }
}

TEST_F(SessionHandlersTest, AReconnectReachesTheSessionOrBecomesAnEvent)
{
    Known(7601);
    const auto params = CConnectParam::CreateForIncoming(manager, false);
    params->SessionID = 7601;
    params->PartnerID = 55;
    ASSERT_TRUE(manager->CreateSession(CPseudoSocket::Find(7601), params));
    const auto client = manager->GetClientBySessionID(7601);
    auto reconnect = [](uint32_t id, bool on, std::optional<ParticipantIdentifier> who) {
        BCommand command = Session(Impl::TypePartnerReconnecting, id);
        command.SetParamBool(1, on);
        if (who)
            command.SetParamUInt64(2, who->ToUInt64());
        return command;
    };

    // Another participant: the session reconnects, its views stay.
    EXPECT_TRUE(impl->HandleCommand(reconnect(7601, true, ParticipantIdentifier(7601, 99))));
    EXPECT_TRUE(client->IsReconnecting());
    EXPECT_FALSE(client->AreViewsReconnecting());
    EXPECT_TRUE(impl->HandleCommand(reconnect(7601, true, ParticipantIdentifier(7601, 55))));
    EXPECT_TRUE(client->AreViewsReconnecting());
    EXPECT_TRUE(impl->HandleCommand(reconnect(7601, false, ParticipantIdentifier(7601, 99))));
    EXPECT_FALSE(client->IsReconnecting());
    EXPECT_FALSE(client->AreViewsReconnecting());
    // Without the flag nothing happens.
    EXPECT_TRUE(impl->HandleCommand(Session(Impl::TypePartnerReconnecting, 7601)));
    EXPECT_TRUE(events.empty());

    // A session the client manager does not run: the events.
    Known(7602);
    EXPECT_TRUE(impl->HandleCommand(reconnect(7602, true, std::nullopt)));
    EXPECT_TRUE(impl->HandleCommand(reconnect(7602, false, std::nullopt)));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, rdshared::EVENT_SESSION_RECONNECTING);
    EXPECT_EQ(events[1].type, rdshared::EVENT_SESSION_RECONNECTED);
    EXPECT_EQ(events[1].properties->GetInt(rdshared::EventParam::SessionID), 7602);
}

// The client manager finds its own sessions: a controlling session shows the network side's
// traffic and carrier.
TEST_F(SessionHandlersTest, TheSessionInformationReachesAControllingSessionOfTheClientManager)
{
    Known(7651);
    const auto params = CConnectParam::CreateForIncoming(manager, false);
    params->SessionID = 7651;
    ASSERT_TRUE(manager->CreateSession(CPseudoSocket::Find(7651), params));
    const auto client = manager->GetClientBySessionID(7651);
    ASSERT_TRUE(client);
    EXPECT_EQ(manager->FindServerClientBase(7651), client);
    EXPECT_FALSE(manager->FindServerClientBase(7652));

    BCommand info = Session(Impl::TypeSessionInformation, 7651);
    info.SetParamString(3, L"Tcp");
    info.SetParamUInt64(2, 8838);
    info.SetParamUInt64(1, 3421);
    EXPECT_TRUE(impl->HandleCommand(info));
    EXPECT_EQ(client->GetFirstTrafficCounter(), 3421u);
    EXPECT_EQ(client->GetSecondTrafficCounter(), 8838u);
    EXPECT_EQ(client->GetConnectionTypeText(), L"Tcp");
}

TEST_F(SessionHandlersTest, TheFullSynchronisationIsMarkedStartedOnce)
{
    Known(7701);
    const auto params = CConnectParam::CreateForIncoming(manager, false);
    params->SessionID = 7701;
    EXPECT_TRUE(impl->HandleCommand(Session(Impl::TypeFullSynchronisationStarted, 7701)));
    EXPECT_EQ(params->ParticipantManager->GetSyncState(), rdclientbase::CParticipantManagerBase::SyncRunning);
}

// Commands for a session the interface has no socket of change nothing and say so.
TEST_F(SessionHandlersTest, CommandsForAnUnknownSessionAreIgnoredWithALine)
{
    used.push_back(7801);
    const auto params = CConnectParam::CreateForIncoming(manager, false);
    params->SessionID = 7801;
    rdtest::LogCapture log{0};
    BCommand info = Session(Impl::TypeSessionInformation, 7801);
    info.SetParamU32(4, 20000);
    info.SetParamU32(7, 1);
    BCommand reconnect = Session(Impl::TypePartnerReconnecting, 7801);
    reconnect.SetParamBool(1, true);
    for (const BCommand& command : {info, reconnect, Session(Impl::TypeFullSynchronisationStarted, 7801)})
        EXPECT_TRUE(impl->HandleCommand(command));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "session 7801 is not known here, command ignored"), 3);
    // Another process's session sends its information twice a second for as long as it runs.
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(impl->HandleCommand(info));
    EXPECT_LE(rdtest::CountContaining(log.Lines(), "HandleSessionInformation: session 7801 is not known here"),
              int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
    EXPECT_EQ(params->PartnerPlatform1, 0u);
    EXPECT_EQ(params->ParticipantManager->GetSyncState(), rdclientbase::CParticipantManagerBase::SyncNone);
    EXPECT_TRUE(settings->GetBool(rdshared::UserSettingsKeys::ShowInfo));
    EXPECT_TRUE(messageRequests.empty());
    EXPECT_TRUE(events.empty());
}

TEST_F(SessionHandlersTest, EachHandlerTakesItsTypesOfTheSessionControlClassOnly)
{
    used.push_back(7901);
    rdgui::IpcClientCommandHandler client(std::make_shared<Impl>(manager, nullptr));
    rdgui::IpcServerCommandHandler server(std::make_shared<rdgui::IpcClientServerBaseCommandHandlerImpl>(manager));
    rdinterprocessbase::IpcCommandTable clientTable, serverTable;
    client.GetCommandsToRegister(clientTable);
    server.GetCommandsToRegister(serverTable);
    // Session end has handlers of its own and is never offered here.
    EXPECT_EQ(clientTable, (rdinterprocessbase::IpcCommandTable{{2, {{4, {1, 3, 12, 16, 17}}}}}));
    EXPECT_EQ(serverTable, (rdinterprocessbase::IpcCommandTable{{2, {{4, {12}}}}}));

    for (const uint8_t type : {1, 3, 4, 12, 16, 17})
        EXPECT_TRUE(client.HandleCommand(Session(type, 7901))) << int(type);
    for (const uint8_t type : {2, 5, 13, 21})
        EXPECT_FALSE(client.HandleCommand(Session(type, 7901))) << int(type);
    EXPECT_FALSE(client.HandleCommand(BCommand(3, BCommand::ClassIpcControl)));
    EXPECT_TRUE(server.HandleCommand(Session(12, 7901)));
    EXPECT_FALSE(server.HandleCommand(Session(3, 7901)));
    EXPECT_FALSE(server.HandleCommand(BCommand(12, BCommand::ClassIpcControl)));
}

// Through the interface's real link: the managers register their handlers once, the handlers
// run on the link's worker, a hand-over reaches the client manager and a new server session is
// counted.
TEST(SessionHandlersOnTheLink, TheManagersHandlersTakeTheServicesSessionCommands)
{
    rdhelper::SetModuleType(1);
    const auto settings = std::make_shared<rdtest::TestUserSettings>();
    rdshared::UserSettingsInstance.Set(settings);
    rdtest::ScriptedGuiService service;
    service.Initialize();
    rdshared::InterProcessSharedInstance.Set(service.link);
    {
        const auto clients = std::make_shared<rdgui::ClientSessionManager>();
        // Installed while the interface has its link: the manager makes its handler.
        rdgui::InterProcessGUIInstance.Set(service.link);
        rdgui::SessionManagerClient::SetInstance(clients);
        EXPECT_TRUE(clients->HasCommandHandler());
        const auto servers = rdgui::SessionManagerServer::Create(service.link);
        ASSERT_TRUE(servers->GetCommandHandler());

        BCommand handOver = Session(Impl::TypeSessionChangeMode, 8001);
        handOver.SetParamU32(2, CConnectParam::ModeRemoteControl);
        service.Deliver(handOver);
        const auto client = clients->GetClientBySessionID(8001);
        ASSERT_TRUE(client);
        EXPECT_EQ(client->GetConnectParam()->GetConnectionMode(), CConnectParam::ModeRemoteControl);

        // A meeting's commands reach the registry of the meeting this side joined: its
        // synchronisation completes.
        BCommand meetingHandOver = Session(Impl::TypeSessionChangeMode, 8005);
        meetingHandOver.SetParamU32(2, CConnectParam::ModeMeeting);
        service.Deliver(meetingHandOver);
        const auto meeting = clients->GetClientBySessionID(8005);
        ASSERT_TRUE(meeting);
        const auto participants = meeting->GetConnectParam()->ParticipantManager;
        ASSERT_TRUE(participants);
        ASSERT_NE(participants->GetSyncState(), rdclientbase::CParticipantManagerBase::SyncDone);
        BCommand complete(rdshared::CParticipantManager::MeetingSynchronisationComplete, BCommand::ClassMeeting);
        complete.SetParamU32(252, 8005);
        complete.SetParamU32(4, 0);
        service.Deliver(complete);
        EXPECT_TRUE(rdtest::Eventually(
            [&] { return participants->GetSyncState() == rdclientbase::CParticipantManagerBase::SyncDone; }));

        // The session's information value asks the message layer for the session's messages (each
        // manager's handler runs for it).
        service.TakeSent(BCommand::ClassAccount, rdgui::CMessageLayer::kRequestType);
        BCommand info = Session(Impl::TypeSessionInformation, 8001);
        info.SetParamU32(7, 41);
        service.Deliver(info);
        std::vector<uint32_t> requested;
        EXPECT_TRUE(rdtest::Eventually([&] {
            for (const BCommand& request : service.TakeSent(BCommand::ClassAccount, rdgui::CMessageLayer::kRequestType))
                requested.push_back(request.GetParamU32(rdgui::CMessageLayer::kRequestParamId).value);
            return requested.size() >= 2;
        }));
        EXPECT_EQ(std::set<uint32_t>(requested.begin(), requested.end()), (std::set<uint32_t>{6, 14}));

        rdtest::LogCapture log{0};
        service.Deliver(Session(rdgui::SessionManagerServer::TypeNewServerSession, 8002));
        service.Deliver(Session(rdgui::SessionManagerServer::TypeNewServerSession, 8003));
        EXPECT_TRUE(rdtest::Eventually([&] { return servers->GetSessions().size() == 2; }));
        // Conference information reaches an incoming session made after it, past the client manager.
        BCommand conference = Session(rdgui::SessionManagerServer::TypeConferenceInfo, 8004);
        conference.SetParamU32(1, 3);
        service.Deliver(conference);
        // A meeting's: the parameter 3 of the announcement is the connection mode.
        BCommand announcement = Session(rdgui::SessionManagerServer::TypeNewServerSession, 8004);
        announcement.SetParamU32(3, rdshared::CConnectParam::ModeMeeting);
        service.Deliver(announcement);
        EXPECT_TRUE(rdtest::Eventually([&] {
            const auto session = servers->FindServerThreadInfo(8004);
            return session && session->GetConferenceValue() == 3;
        }));
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "SessionManagerServer: new server session, sessionID = 8003"),
                  1);
        servers->Release();
        clients->StopAll();
        rdgui::SessionManagerClient::SetInstance({});
        rdgui::InterProcessGUIInstance.Reset();
    }
    for (const uint32_t id : {8001u, 8002u, 8003u, 8004u, 8005u})
        if (const auto socket = CPseudoSocket::Find(id))
            socket->Close(false);
    rdshared::InterProcessSharedInstance.Reset();
    rdshared::UserSettingsInstance.Reset();
}

} // namespace
} // namespace ipcsessioncommandhandlerstest
