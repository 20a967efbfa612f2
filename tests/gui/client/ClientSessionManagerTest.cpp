// The controlling side's sessions in the manager: made once per session ID and counted to the
// service, gone with the session-ended event when they end, stopped by the session-terminated
// event, and given the conference information that came before them.
#include "gui/client/SessionManagerClient.h"

#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "gui/client/CClient.h"
#include "ipc/InterProcessBase.h"
#include "session/CConnectParam.h"
#include "session/CEventHub.h"
#include "session/CPseudoSocket.h"
#include "support/Eventually.h"
#include "support/PseudoSocketPairLink.h"
#include "settings/UserSettingsKeys.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace clientsessionmanagertest {
namespace {

using rdgui::CClient;
using rdgui::SessionManagerClient;
using rdhelper::BCommand;
using rdshared::CConnectParam;
using rdshared::CPseudoSocket;

class SendFileCounting : public SessionManagerClient {
public:
    int sendFileSessions = 0;

protected:
    void CreateSendFileServer(const std::shared_ptr<CPseudoSocket>&, const std::shared_ptr<CConnectParam>&) override
    {
        ++sendFileSessions;
    }
};

struct Ended {
    uint32_t session, mode, kind, side;
};

class ClientSessionsTest : public testing::Test {
protected:
    ClientSessionsTest()
    {
        rdhelper::SetModuleType(1);
        rdshared::UserSettingsInstance.Set(std::make_shared<rdtest::TestUserSettings>());
        rdshared::InterProcessSharedInstance.Set(link);
        SessionManagerClient::SetInstance(manager);
        ended = rdshared::CEventHub::GetInstance()->Connect(
            rdshared::EVENT_RD_SESSION_END,
            [this](rdshared::eEventType, const std::shared_ptr<rdshared::CEventProperties>& p) {
                std::lock_guard lock(mutex);
                endings.push_back({uint32_t(p->GetInt(rdshared::EventParam::SessionID)),
                                   uint32_t(p->GetInt(rdshared::EventParam::SessionMode)),
                                   uint32_t(p->GetInt(rdshared::EventParam::EndReason)),
                                   uint32_t(p->GetInt(rdshared::EventParam::EndCode))});
            });
    }
    ~ClientSessionsTest() override
    {
        ended.disconnect();
        SessionManagerClient::Shutdown();
        manager->StopAll();
        for (const uint32_t id : used)
            if (const auto socket = CPseudoSocket::Find(id))
                socket->Close(true);
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }

    std::shared_ptr<CConnectParam> Params(uint32_t session, uint32_t mode = CConnectParam::ModeRemoteControl)
    {
        used.push_back(session);
        auto params = std::make_shared<CConnectParam>();
        params->SessionID = session;
        params->SetConnectionMode(mode);
        return params;
    }
    std::shared_ptr<CClient> Create(uint32_t session, const std::shared_ptr<CConnectParam>& params)
    {
        return manager->CreateClient(CPseudoSocket::GetOrCreate(session), params, false);
    }
    // The session counts the service was told, in order.
    std::vector<uint64_t> ClientCounts() const
    {
        std::vector<uint64_t> counts;
        for (const auto& sent : link->SentCommands())
            if (sent.command.GetType() == CPseudoSocket::ControlCommandType &&
                sent.command.GetParamU32(CPseudoSocket::ParamControlCode).value ==
                    SessionManagerClient::kControlClientCount)
                counts.push_back(sent.command.GetParamUInt64(CPseudoSocket::ParamControlValue).value);
        return counts;
    }
    std::vector<Ended> Endings()
    {
        std::lock_guard lock(mutex);
        return endings;
    }
    static std::shared_ptr<rdshared::CEventProperties> OfSession(uint32_t session)
    {
        auto properties = std::make_shared<rdshared::CEventProperties>();
        properties->SetUInt(rdshared::EventParam::SessionID, session);
        return properties;
    }
    static std::shared_ptr<BCommand> ConferenceInfo(std::optional<uint32_t> session, uint8_t type = 21)
    {
        auto command = std::make_shared<BCommand>(type, BCommand::ClassSessionControl);
        if (session)
            command->SetParamU32(252, *session);
        return command;
    }

    std::shared_ptr<rdtest::PseudoSocketPairLink> link = std::make_shared<rdtest::PseudoSocketPairLink>();
    std::shared_ptr<SendFileCounting> manager = std::make_shared<SendFileCounting>();
    std::vector<uint32_t> used;
    boost::signals2::connection ended;
    std::mutex mutex;
    std::vector<Ended> endings;
};

TEST_F(ClientSessionsTest, ASessionIsListedOnceCountedToTheServiceAndEndsWithItsEvent)
{
    const auto params = Params(9801);
    params->PartnerText = L"123456789";
    const auto first = Create(9801, params);
    ASSERT_TRUE(first);
    EXPECT_EQ(manager->GetClientBySessionID(9801), first);
    // The main window asks before a second connection to the same partner.
    EXPECT_EQ(manager->GetClientByDestination(L"123456789"), first);
    EXPECT_EQ(manager->GetClientByDestination(L"12345678"), nullptr);
    EXPECT_EQ(manager->OutgoingConnectionMode(L"123456789"), CConnectParam::ModeRemoteControl);
    // Handed over again (a change of direction back): the same session, set up again.
    EXPECT_EQ(Create(9801, params), first);
    const auto second = Create(9802, Params(9802));
    ASSERT_TRUE(second);
    EXPECT_EQ(manager->GetClients().size(), 2u);
    EXPECT_EQ(ClientCounts(), (std::vector<uint64_t>{1, 1, 2}));
    EXPECT_EQ(manager->CountControlSessions(), 2u);
    EXPECT_TRUE(manager->AnyOutgoingConnections());

    CPseudoSocket::Find(9801)->Close(false);
    // The event follows the session's removal from the list.
    ASSERT_TRUE(rdtest::Eventually([&] { return !Endings().empty(); }));
    EXPECT_FALSE(manager->GetClientBySessionID(9801));
    EXPECT_EQ(manager->GetClientBySessionID(9802), second);
    EXPECT_EQ(manager->CountControlSessions(), 1u);
    ASSERT_EQ(Endings().size(), 1u);
    const Ended end = Endings()[0];
    EXPECT_EQ(end.session, 9801u);
    EXPECT_EQ(end.mode, CConnectParam::ModeRemoteControl);
    // End kind 1, ended by the outgoing side.
    EXPECT_EQ(end.kind, 1u);
    EXPECT_EQ(end.side, 2u);
    // A second end of the same session is no second event.
    manager->RemoveClient(first);
    manager->RemoveClient(nullptr);
    EXPECT_EQ(Endings().size(), 1u);
}

TEST_F(ClientSessionsTest, RemoteSupportAndMeetingsAreMadeTheirOwnWay)
{
    EXPECT_FALSE(Create(9811, Params(9811, CConnectParam::ModeRemoteSupport)));
    auto sending = Params(9812, CConnectParam::ModeRemoteSupport);
    sending->SendFileFlag = true;
    EXPECT_FALSE(Create(9812, sending));
    EXPECT_EQ(manager->sendFileSessions, 1);
    EXPECT_TRUE(manager->GetClients().empty());
    EXPECT_TRUE(ClientCounts().empty());

    const auto meeting = Params(9813, CConnectParam::ModeMeeting);
    const auto client = Create(9813, meeting);
    ASSERT_TRUE(client);
    EXPECT_EQ(meeting->AccessControl.getType(), rdclientbase::RCAccessControl::Presentation);
    EXPECT_EQ(manager->GetMeetingClient(), client);
    EXPECT_EQ(manager->GetMeetingConnectParam(), meeting);
}

TEST_F(ClientSessionsTest, TheTerminatedEventStopsItsSessionOnly)
{
    const auto client = Create(9821, Params(9821));
    ASSERT_TRUE(client);
    const auto hub = rdshared::CEventHub::GetInstance();
    hub->RaiseEvent(rdshared::EVENT_SESSION_TERMINATE, OfSession(4242));
    EXPECT_EQ(manager->GetClientBySessionID(9821), client);
    EXPECT_TRUE(client->IsRunning());

    hub->RaiseEvent(rdshared::EVENT_SESSION_TERMINATE, OfSession(9821));
    EXPECT_FALSE(client->IsRunning());
    ASSERT_TRUE(rdtest::Eventually([&] { return !Endings().empty(); }));
    EXPECT_FALSE(manager->GetClientBySessionID(9821));
    ASSERT_EQ(Endings().size(), 1u);
    EXPECT_EQ(Endings()[0].session, 9821u);
}

TEST_F(ClientSessionsTest, ConferenceInformationWaitsForItsSessionAndTheLastOneCounts)
{
    EXPECT_FALSE(manager->HandleIpcCommand(ConferenceInfo(9831, 22)));
    EXPECT_TRUE(manager->HandleIpcCommand(ConferenceInfo(std::nullopt)));
    EXPECT_TRUE(manager->HandleIpcCommand(ConferenceInfo(0)));
    const auto earlier = ConferenceInfo(9831);
    const auto later = ConferenceInfo(9831);
    EXPECT_TRUE(manager->HandleIpcCommand(earlier));
    EXPECT_TRUE(manager->HandleIpcCommand(later));
    // Another process's, by the type the IPC layer stamps on it, is refused.
    const auto forged = ConferenceInfo(9831);
    forged->SetParamU32(rdinterprocessbase::InterProcessBase::ParamSenderType,
                        rdinterprocessbase::InterProcessBase::ProcessTypeDesktop);
    EXPECT_TRUE(manager->HandleIpcCommand(forged));

    const auto params = Params(9831);
    const auto client = Create(9831, params);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->GetConferenceInfo(), later);
    // Handed over once: a session made again for the ID finds nothing waiting.
    client->Received_ConferenceInfo(nullptr);
    EXPECT_EQ(Create(9831, params), client);
    EXPECT_EQ(client->GetConferenceInfo(), nullptr);
    // A session without any stays without.
    const auto other = Create(9832, Params(9832));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->GetConferenceInfo(), nullptr);
}

} // namespace
} // namespace clientsessionmanagertest
