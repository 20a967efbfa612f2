// The meeting-client session manager: a connection only while the manager of outgoing sessions
// lives, and a meeting client whose partner the meeting removed gets its display state; other
// removals, sessions and modes change nothing.
#include "gui/support/SessionManagerMeetingClient.h"

#include "core/BCommand.h"
#include "gui/client/CClient.h"
#include "gui/client/SessionManagerClient.h"
#include "ipc/InterProcessBase.h"
#include "session/CConnectParam.h"
#include "session/CEventHub.h"
#include "session/CEventProperties.h"
#include "session/CParticipantManager.h"
#include "session/EventType.h"
#include "settings/UserSettingsKeys.h"
#include "support/PseudoSocketPairLink.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace rdgui {
namespace {

using rdhelper::ParticipantIdentifier;
using rdshared::CConnectParam;

constexpr ParticipantIdentifier kPartner{77, 1234};
constexpr ParticipantIdentifier kOther{77, 999};

class Clients : public SessionManagerClient {
public:
    std::shared_ptr<CClient> GetClientBySessionID(uint32_t sessionId) override
    {
        const auto found = clients.find(sessionId);
        return found == clients.end() ? nullptr : found->second;
    }
    std::map<uint32_t, std::shared_ptr<CClient>> clients;
};

class SessionManagerMeetingClientTest : public testing::Test {
protected:
    SessionManagerMeetingClientTest()
    {
        CMainThreadCall::SetLoop(loop);
        rdshared::UserSettingsInstance.Set(std::make_shared<rdtest::TestUserSettings>());
        rdshared::InterProcessSharedInstance.Set(link);
    }
    ~SessionManagerMeetingClientTest() override
    {
        if (clients)
            clients->clients.clear();
        loop->RunPending();
        CMainThreadCall::SetLoop(nullptr);
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }
    // A client of the mode whose partner sent its Info.
    std::shared_ptr<CClient> AddClient(uint32_t sessionId, uint32_t mode)
    {
        auto params = std::make_shared<CConnectParam>();
        params->SessionID = sessionId;
        params->SetConnectionMode(mode);
        auto client = CClient::Create(params);
        auto info = std::make_shared<rdhelper::BCommand>(uint8_t(4), rdhelper::BCommand::ClassSession);
        info->SetParticipantId(kPartner);
        client->Received_Info(info);
        client->SetDisplayState(0);
        client->SetRemoteDisplayActive(true);
        clients->clients[sessionId] = client;
        return client;
    }
    void Removed(uint32_t sessionId, const ParticipantIdentifier& who)
    {
        auto properties = std::make_shared<rdshared::CEventProperties>();
        properties->SetUInt(rdshared::EventParam::SessionID, sessionId);
        properties->SetInt64(rdshared::EventParam::ParticipantID, int64_t(who.ToUInt64()));
        manager->HandleEvent(rdshared::EVENT_MEETING_REMOVED_PARTICIPANT, properties);
        loop->RunPending();
    }

    std::shared_ptr<MainThreadLoop> loop = std::make_shared<MainThreadLoop>();
    std::shared_ptr<rdtest::PseudoSocketPairLink> link = std::make_shared<rdtest::PseudoSocketPairLink>();
    std::shared_ptr<Clients> clients = std::make_shared<Clients>();
    std::shared_ptr<SessionManagerMeetingClient> manager = std::make_shared<SessionManagerMeetingClient>(clients);
};

TEST_F(SessionManagerMeetingClientTest, TheRemovedPartnerOfAMeetingClientEndsItsDisplay)
{
    const auto client = AddClient(5, CConnectParam::ModeMeeting);
    ASSERT_EQ(client->GetPartnerParticipant(), kPartner);
    Removed(5, kPartner);
    EXPECT_EQ(client->GetDisplayState(), SessionManagerMeetingClient::kPartnerRemovedState);
    EXPECT_FALSE(client->IsRemoteDisplayActive());
}

TEST_F(SessionManagerMeetingClientTest, OtherRemovalsSessionsAndModesChangeNothing)
{
    const auto meeting = AddClient(5, CConnectParam::ModeMeeting);
    const auto remoteControl = AddClient(6, CConnectParam::ModeRemoteControl);
    Removed(5, kOther);
    Removed(7, kPartner);
    Removed(6, kPartner);
    manager->HandleEvent(rdshared::EVENT_SESSION_TERMINATE, nullptr);
    for (const auto& client : {meeting, remoteControl}) {
        EXPECT_EQ(client->GetDisplayState(), 0);
        EXPECT_TRUE(client->IsRemoteDisplayActive());
    }
}

TEST_F(SessionManagerMeetingClientTest, ConnectingNeedsTheManagerOfOutgoingSessions)
{
    clients.reset();
    auto params = std::make_shared<CConnectParam>();
    params->SetConnectionMode(CConnectParam::ModeRemoteControl);
    EXPECT_FALSE(manager->Connect(params, nullptr));
}

TEST_F(SessionManagerMeetingClientTest, ItNamesOnlyTheSessionControlTypeEighteen)
{
    rdinterprocessbase::IpcCommandTable table;
    manager->GetCommandsToRegister(table);
    EXPECT_EQ(table, (rdinterprocessbase::IpcCommandTable{{2, {{0, {18}}}}}));
    const auto command = [](uint8_t type, uint8_t commandClass) {
        return std::make_shared<rdhelper::BCommand>(type, commandClass);
    };
    EXPECT_TRUE(manager->HandleIpcCommand(command(18, 2)));
    EXPECT_FALSE(manager->HandleIpcCommand(command(18, 6)));
    EXPECT_FALSE(manager->HandleIpcCommand(command(17, 2)));
}

TEST(SessionManagerMeetingClientInstanceTest, ReleaseLetsTheProcessWideManagerGo)
{
    const std::weak_ptr<SessionManagerMeetingClient> first = SessionManagerMeetingClient::getInstance();
    EXPECT_EQ(SessionManagerMeetingClient::getInstance(), first.lock());
    SessionManagerMeetingClient::Release();
    EXPECT_TRUE(first.expired());
    EXPECT_NE(SessionManagerMeetingClient::getInstance(), nullptr);
}

} // namespace
} // namespace rdgui
