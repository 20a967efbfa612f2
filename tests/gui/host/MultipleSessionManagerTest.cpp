// The multiple-session manager over the process's two session managers: the service's direction
// change (type 9) in both directions, its ignored and refused forms, the lookups over both sides,
// and the main window's return once the last session of either side has ended.
#include "gui/host/MultipleSessionManager.h"

#include "core/BCommand.h"
#include "gui/buddy/CConnectionHistoryManager.h"
#include "gui/client/CClient.h"
#include "gui/client/SessionManagerClient.h"
#include "gui/host/CServerGUI.h"
#include "gui/host/CServerThreadInfo.h"
#include "gui/host/SessionManagerServer.h"
#include "gui/shell/GuiSingletons.h"
#include "media/MultiMediaChannels.h"
#include "ipc/InterProcessBase.h"
#include "session/CConnectParam.h"
#include "session/CEventHub.h"
#include "session/CEventProperties.h"
#include "session/CPseudoSocket.h"
#include "session/EventType.h"
#include "session/RCAccessControlSettings.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "support/Eventually.h"
#include "support/FakeControlPanel.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/PseudoSocketPairLink.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace multiplesessionmanagertest {
namespace {

using rdgui::CClient;
using rdgui::CServerThreadInfo;
using rdgui::MultipleSessionManager;
using rdgui::SessionManagerClient;
using rdgui::SessionManagerServer;
using rdhelper::BCommand;
using rdshared::CConnectParam;
using rdshared::CPseudoSocket;

std::shared_ptr<BCommand> DirectionChange(std::optional<uint32_t> sessionId, uint32_t process,
                                          std::optional<bool> historyFlag = {})
{
    auto command = std::make_shared<BCommand>(MultipleSessionManager::kTypeDirectionChange, BCommand::ClassSessionControl);
    if (sessionId)
        command->SetParamU32(MultipleSessionManager::kParamSessionId, *sessionId);
    command->SetParamU32(MultipleSessionManager::kParamConnectedProcess, process);
    if (historyFlag)
        command->SetParamBool(MultipleSessionManager::kParamHistoryFlag, *historyFlag);
    return command;
}

class MultipleSessionManagerTest : public testing::Test {
protected:
    MultipleSessionManagerTest()
    {
        rdshared::UserSettingsInstance.Set(settings);
        rdshared::InterProcessSharedInstance.Set(link);
        SessionManagerClient::SetInstance(clients);
        manager->SetMainWindowRestorer([this] { ++restored; });
        ended = rdshared::CEventHub::GetInstance()->Connect(
            rdshared::EVENT_RD_SESSION_END,
            [this](rdshared::eEventType, const std::shared_ptr<rdshared::CEventProperties>& p) {
                std::lock_guard lock(mutex);
                endings.push_back(rdshared::EventSessionId(*p));
            });
    }
    ~MultipleSessionManagerTest() override
    {
        ended.disconnect();
        manager->Release();
        SessionManagerClient::Shutdown();
        clients->StopAll();
        SessionManagerServer::Shutdown();
        for (const uint32_t id : used)
            if (const auto socket = CPseudoSocket::Find(id))
                socket->Close(true);
        rdgui::ServerGUIInstance.Reset();
        rdgui::CConnectionHistoryManager::Reset();
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }

    std::shared_ptr<CClient> StartClient(uint32_t session, uint32_t mode)
    {
        used.push_back(session);
        auto params = std::make_shared<CConnectParam>();
        params->SessionID = session;
        params->SetConnectionMode(mode);
        return clients->CreateClient(CPseudoSocket::GetOrCreate(session), params, false);
    }
    std::shared_ptr<CServerThreadInfo> AnnounceServer(uint32_t session, uint32_t partner)
    {
        used.push_back(session);
        auto announcement = std::make_shared<BCommand>(SessionManagerServer::TypeNewServerSession,
                                                       BCommand::ClassSessionControl);
        announcement->SetParamU32(SessionManagerServer::kParamSessionID, session);
        announcement->SetParamU32(3, CConnectParam::ModeRemoteControl);
        announcement->SetParamU32(1, partner);
        const auto servers = SessionManagerServer::getInstance();
        EXPECT_TRUE(servers->HandleIpcCommand(announcement));
        return servers->FindServerThreadInfo(session);
    }
    std::vector<uint32_t> Endings()
    {
        std::lock_guard lock(mutex);
        return endings;
    }
    // Session-control commands of the type sent to the service.
    int ToService(uint8_t type, uint32_t session) const
    {
        int count = 0;
        for (const auto& sent : link->SentCommands())
            count += sent.command.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassSessionControl &&
                     sent.command.GetType() == type && sent.command.GetParamU32(252).value == session &&
                     (sent.destinationMask & rdinterprocessbase::InterProcessBase::ProcessTypeService) != 0;
        return count;
    }

    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdtest::PseudoSocketPairLink> link = std::make_shared<rdtest::PseudoSocketPairLink>();
    std::shared_ptr<SessionManagerClient> clients = SessionManagerClient::Create();
    std::shared_ptr<MultipleSessionManager> manager = MultipleSessionManager::Create(nullptr);
    std::vector<uint32_t> used;
    int restored = 0;
    boost::signals2::connection ended;
    std::mutex mutex;
    std::vector<uint32_t> endings;
};

TEST_F(MultipleSessionManagerTest, ADirectionChangeWithoutSessionIsIgnoredAndAnUnknownProcessIsLogged)
{
    rdtest::LogCapture log;
    const auto client = StartClient(8101, CConnectParam::ModeRemoteControl);
    ASSERT_TRUE(client);
    EXPECT_TRUE(manager->HandleIpcCommand(DirectionChange(std::nullopt, MultipleSessionManager::kBecomeIncoming)));
    EXPECT_TRUE(manager->HandleIpcCommand(DirectionChange(0, MultipleSessionManager::kBecomeControlling)));
    EXPECT_TRUE(manager->HandleIpcCommand(DirectionChange(8101, 3)));
    // Another class's type 9 is someone else's.
    EXPECT_FALSE(manager->HandleIpcCommand(std::make_shared<BCommand>(9, BCommand::ClassIpcControl)));

    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "SessionDirectionChange"), 1) << log.Text();
    EXPECT_EQ(rdtest::CountContaining(
                  lines, "!! CServerGUI::SessionDirectionChange() invalid param Session_DirectionChange_ConnectedProcess=3"),
              1);
    EXPECT_EQ(clients->GetClientBySessionID(8101), client);
    EXPECT_FALSE(SessionManagerServer::getInstance()->FindServerThreadInfo(8101));
}

TEST_F(MultipleSessionManagerTest, BecomingIncomingWithoutThatControllingSessionMakesNoIncomingOne)
{
    rdtest::LogCapture log;
    EXPECT_TRUE(manager->HandleIpcCommand(DirectionChange(8111, MultipleSessionManager::kBecomeIncoming)));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "!! CServerGUI::SessionDirectionChange(): Client not found!"), 1);
    EXPECT_FALSE(SessionManagerServer::getInstance()->HasSessions());

    EXPECT_TRUE(manager->HandleIpcCommand(DirectionChange(8112, MultipleSessionManager::kBecomeControlling)));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "!! CServerGUI::SessionDirectionChange(): ServerThreadInfo not found!"),
              1);
    EXPECT_TRUE(clients->GetClients().empty());
}

TEST_F(MultipleSessionManagerTest, ARemoteControlClientBecomesAnIncomingSessionOnItsSocketAndParameters)
{
    const uint32_t session = 8121;
    const auto client = StartClient(session, CConnectParam::ModeRemoteControl);
    ASSERT_TRUE(client);
    const auto socket = client->GetSocket();
    const auto params = client->GetConnectParam();

    // The IPC thread makes and registers the incoming session; the rest waits for the main thread.
    const auto loop = std::make_shared<rdgui::MainThreadLoop>();
    rdgui::CMainThreadCall::SetLoop(loop);
    std::thread ipc([&] {
        EXPECT_TRUE(manager->HandleIpcCommand(DirectionChange(session, MultipleSessionManager::kBecomeIncoming)));
    });
    ipc.join();
    const auto server = SessionManagerServer::getInstance()->FindServerThreadInfo(session);
    ASSERT_TRUE(server);
    EXPECT_EQ(clients->GetClientBySessionID(session), client);
    loop->RunPending();
    rdgui::CMainThreadCall::SetLoop(nullptr);
    EXPECT_EQ(server->GetSocket(), socket);
    EXPECT_EQ(server->GetConnectParam(), params);
    EXPECT_EQ(params->DirectionState, CConnectParam::DirectionChanged);
    EXPECT_TRUE(socket->IsEnabled());
    EXPECT_FALSE(socket->IsClosed());

    // The client is out, its thread stopped without ending the session on the network side.
    EXPECT_TRUE(client->IsDirectionChanged());
    EXPECT_FALSE(clients->GetClientBySessionID(session));
    EXPECT_EQ(Endings(), std::vector<uint32_t>{session});
    EXPECT_EQ(manager->FindServerClientBase(session), server);
    EXPECT_EQ(manager->GetSocket(session), socket);
    client->WaitForThreadEnd();
    EXPECT_FALSE(socket->IsClosed());
    // A session is left on this computer: the main window stays as it is.
    EXPECT_EQ(restored, 0);
}

TEST_F(MultipleSessionManagerTest, AClientOutsideRemoteControlStaysRegisteredWhenItGetsAnIncomingTwin)
{
    const uint32_t session = 8131;
    const auto client = StartClient(session, CConnectParam::ModeFileTransfer);
    ASSERT_TRUE(client);
    EXPECT_TRUE(manager->HandleIpcCommand(DirectionChange(session, MultipleSessionManager::kBecomeIncoming)));
    EXPECT_TRUE(SessionManagerServer::getInstance()->FindServerThreadInfo(session));
    EXPECT_EQ(clients->GetClientBySessionID(session), client);
    EXPECT_FALSE(client->IsDirectionChanged());
    EXPECT_TRUE(Endings().empty());
    // The controlling side is found first.
    EXPECT_EQ(manager->FindServerClientBase(session), client);
}

TEST_F(MultipleSessionManagerTest, AnIncomingSessionBecomesAControllingOneAndTheOldOneRetires)
{
    const uint32_t session = 8141;
    const uint32_t partner = 123456789;
    rdgui::ServerGUIInstance.Set(rdgui::CServerGUI::Create(settings, nullptr));
    rdgui::ServerGUIInstance.Get()->SetDisplayStateFlag(false);
    const auto history = rdgui::CConnectionHistoryManager::GetInstance();
    history->RecordConnection(partner, 0, false, 0, L"partner", L"", L"");
    std::shared_ptr<CServerThreadInfo> server = AnnounceServer(session, partner);
    ASSERT_TRUE(server);
    const auto socket = server->GetSocket();
    const auto params = server->GetConnectParam();
    ASSERT_EQ(params->PartnerID, partner);
    std::weak_ptr<CServerThreadInfo> weakServer = server;
    server.reset();

    EXPECT_TRUE(manager->HandleIpcCommand(DirectionChange(session, MultipleSessionManager::kBecomeControlling, true)));
    EXPECT_FALSE(SessionManagerServer::getInstance()->FindServerThreadInfo(session));
    const auto client = clients->GetClientBySessionID(session);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->GetSocket(), socket);
    EXPECT_EQ(client->GetConnectParam(), params);
    EXPECT_EQ(params->DirectionState, CConnectParam::DirectionChanged);
    EXPECT_EQ(params->AccessControl.getType(),
              rdshared::RCAccessControlSettings::Load(rdshared::RCAccessControlSettings::Client).getType());
    EXPECT_TRUE(rdgui::ServerGUIInstance.Get()->GetDisplayStateFlag());
    // The partner's version is unknown here, yet the turned session may be switched back.
    EXPECT_EQ(params->OriginMarker, CClient::kOriginDirectionChange);
    EXPECT_TRUE(params->IsLegacyPartner());
    EXPECT_TRUE(client->StartDirectionChange(true, 0));
    const auto entry = history->GetEntry(partner);
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->directionChanged);
    EXPECT_TRUE(entry->directionValue);

    // The retired incoming session tells the service it stopped for the change, and leaves the
    // socket to the new session.
    EXPECT_TRUE(rdtest::Eventually([&] { return weakServer.expired(); }));
    EXPECT_EQ(ToService(CServerThreadInfo::kTypeSessionState, session), 1);
    EXPECT_FALSE(socket->IsClosed());
    EXPECT_EQ(manager->FindServerClientBase(session), client);
}

TEST_F(MultipleSessionManagerTest, TheOnlyIncomingSessionsWidgetsGoOverToItsControllingSuccessor)
{
    const uint32_t session = 8142;
    rdgui::ServerGUIInstance.Set(rdgui::CServerGUI::Create(settings, nullptr));
    const auto widgets = std::make_shared<rdtest::FakeWidgetManager>();
    rdgui::CWidgetManager::SetInstance(widgets);
    std::shared_ptr<CServerThreadInfo> server = AnnounceServer(session, 123456789);
    ASSERT_TRUE(server);
    const auto chat = widgets->Add(server, 1);
    chat->attached = false;
    chat->reattachable = true;
    chat->firstSession = server;

    EXPECT_TRUE(manager->HandleIpcCommand(DirectionChange(session, MultipleSessionManager::kBecomeControlling, true)));
    const auto client = clients->GetClientBySessionID(session);
    ASSERT_TRUE(client);
    ASSERT_EQ(widgets->moves.size(), 1u);
    EXPECT_EQ(widgets->moves[0].widget, chat);
    EXPECT_EQ(widgets->moves[0].session, client);
    EXPECT_EQ(widgets->moves[0].firstSession, server);
    rdgui::CWidgetManager::SetInstance(nullptr);
}

TEST_F(MultipleSessionManagerTest, TheListsAndLookupsCoverBothSidesIncomingFirst)
{
    const auto client = StartClient(8151, CConnectParam::ModeRemoteControl);
    const auto server = AnnounceServer(8152, 42);
    ASSERT_TRUE(client && server);
    const std::vector<std::shared_ptr<rdgui::CServerClientBaseGUI>> both{server, client};
    EXPECT_EQ(manager->GetSessions(0, false), both);
    EXPECT_TRUE(manager->GetSessions(0xFFFFFFFF, true).empty()) << "no session has an active channel";
    EXPECT_EQ(manager->FindServerClientBase(8152), server);
    EXPECT_EQ(manager->GetSocket(8151), client->GetSocket());
    EXPECT_FALSE(manager->FindServerClientBase(8153));
    EXPECT_FALSE(manager->GetSocket(8153));
    EXPECT_FALSE(manager->GetParticipantManager(8153));
}

TEST_F(MultipleSessionManagerTest, AMediaCommandReachesTheControllingSessionsWhoseChannelsAndPartnerMatch)
{
    const uint32_t session = 8171;
    used.push_back(session);
    auto params = std::make_shared<CConnectParam>();
    params->SessionID = session;
    params->PartnerID = 4711;
    params->SetConnectionMode(CConnectParam::ModeMeeting);
    params->ParticipantSynchronisation = true;
    params->MultiMediaChannels = std::make_shared<rdmultimedia::MultiMediaChannels>();
    const auto client = clients->CreateClient(CPseudoSocket::GetOrCreate(session), params, false);
    ASSERT_TRUE(client);
    client->SetEnabledMultiMediaChannels(1 | 2);
    // The send classes of the media commands (type 50) sent on the session's socket.
    const auto sendClasses = [&] {
        std::vector<uint32_t> found;
        for (const auto& sent : link->SentCommands())
            if (sent.command.GetType() == 50 && sent.command.GetParamU32(252).value == session)
                found.push_back(sent.command.GetParamU32(CPseudoSocket::ParamSendClass).value);
        return found;
    };
    struct Case {
        uint32_t mask;
        uint32_t partner;
        std::vector<uint32_t> classes;
    };
    for (const Case& c : {Case{4, 0, {}}, Case{1, 4712, {}}, Case{1, 4711, {192}}, Case{2, 0, {192, 64}}}) {
        BCommand media(50, BCommand::ClassSession);
        manager->SendMediaCommand(media, c.mask, c.partner);
        EXPECT_EQ(sendClasses(), c.classes) << c.mask << " " << c.partner;
    }
}

TEST_F(MultipleSessionManagerTest, TheMainWindowComesBackOnlyWhenTheEndLeavesNoSessionOfEitherSide)
{
    const auto end = [](std::optional<uint32_t> side) {
        auto properties = std::make_shared<rdshared::CEventProperties>();
        properties->SetUInt(rdshared::EventParam::SessionID, 1);
        if (side)
            properties->SetUInt(rdshared::EventParam::EndCode, *side);
        rdshared::CEventHub::GetInstance()->RaiseEvent(rdshared::EVENT_RD_SESSION_END, properties);
    };
    const auto client = StartClient(8161, CConnectParam::ModeRemoteControl);
    ASSERT_TRUE(client);
    end(MultipleSessionManager::kEndedControlling);
    EXPECT_EQ(restored, 0) << "a controlling session is left";

    // Its own end (side 2) leaves none.
    client->Stop(false);
    client->WaitForThreadEnd();
    ASSERT_TRUE(rdtest::Eventually([&] { return clients->GetClients().empty(); }));
    EXPECT_EQ(restored, 1);

    end(MultipleSessionManager::kEndedIncoming);
    EXPECT_EQ(restored, 2);
    end(3);
    end(std::nullopt);
    EXPECT_EQ(restored, 2) << "an end without a known side";
}

// The controlling session is still found for a repeated change to incoming before the main thread
// has taken it out; the repeat must not make a second incoming session on the same socket.
TEST_F(MultipleSessionManagerTest, ARepeatedChangeToIncomingMakesOneIncomingSession)
{
    const uint32_t session = 8191;
    const auto client = StartClient(session, CConnectParam::ModeRemoteControl);
    ASSERT_TRUE(client);
    const auto loop = std::make_shared<rdgui::MainThreadLoop>();
    rdgui::CMainThreadCall::SetLoop(loop);
    std::shared_ptr<CServerThreadInfo> first;
    std::shared_ptr<CServerThreadInfo> second;
    std::thread ipc([&] {
        manager->HandleIpcCommand(DirectionChange(session, MultipleSessionManager::kBecomeIncoming));
        first = SessionManagerServer::getInstance()->FindServerThreadInfo(session);
        manager->HandleIpcCommand(DirectionChange(session, MultipleSessionManager::kBecomeIncoming));
        second = SessionManagerServer::getInstance()->FindServerThreadInfo(session);
    });
    ipc.join();
    loop->RunPending();
    rdgui::CMainThreadCall::SetLoop(nullptr);
    ASSERT_TRUE(first);
    EXPECT_EQ(second.get(), first.get()) << "the repeat made a second incoming session on the same socket";
    client->WaitForThreadEnd();
}

} // namespace
} // namespace multiplesessionmanagertest
