// The incoming session object: the access control it grants by mode and settings, the remote-control
// state it asks the desktop process for (a denied subject never unblocks), the reading loop's end
// on a closed socket, and the session-kind bits.
#include "gui/host/CServerThreadInfo.h"

#include "core/BCommand.h"
#include "data/DataTransceiverManagerGUI.h"
#include "gui/ads/CAdHandler.h"
#include "gui/buddy/CConnectionHistoryManager.h"
#include "gui/host/SessionManagerServer.h"
#include "gui/remote/CWidgetManager.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "support/FakeInterProcess.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/TestUserSettings.h"
#include "platform/MonotonicClock.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace cserverthreadinfotest {
namespace {

using rdclientbase::RCAccessControl;
using rdgui::CServerThreadInfo;
using rdhelper::BCommand;
using rdshared::CConnectParam;

class CServerThreadInfoTest : public testing::Test {
protected:
    CServerThreadInfoTest()
    {
        rdshared::UserSettingsInstance.Set(settings);
        rdshared::InterProcessSharedInstance.Set(link);
    }
    ~CServerThreadInfoTest() override
    {
        for (const uint32_t id : made)
            if (const auto socket = rdshared::CPseudoSocket::Find(id))
                socket->Close(false);
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }

    std::shared_ptr<CServerThreadInfo> Make(uint32_t sessionId, uint32_t mode)
    {
        auto params = std::make_shared<CConnectParam>();
        params->SessionID = sessionId;
        params->SetConnectionMode(mode);
        made.push_back(sessionId);
        return CServerThreadInfo::CreateForSocketNumber(params, sessionId);
    }
    void SetBool(const wchar_t* key, bool value) { settings->SetProperty(key, value, true, rdhelper::ChangedByLogic); }

    // The remote-control states sent to the desktop process, as (session, parameter 1).
    std::vector<std::pair<uint32_t, uint32_t>> SentStates() const
    {
        std::vector<std::pair<uint32_t, uint32_t>> states;
        for (const auto& sent : link->sent)
            if (sent.command.GetType() == CServerThreadInfo::kTypeRemoteControlState &&
                sent.command.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassSessionControl &&
                sent.destinationMask == CServerThreadInfo::kDestinationDesktop)
                states.emplace_back(sent.command.GetParamU32(BCommand::ParamSessionId).value,
                                    sent.command.GetParamU32(CServerThreadInfo::kParamRemoteControlState).value);
        return states;
    }

    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdtest::FakeInterProcess> link = std::make_shared<rdtest::FakeInterProcess>();
    std::vector<uint32_t> made;
};

TEST_F(CServerThreadInfoTest, MeetingGrantsPresentationUnlessChangingDirectionIsOff)
{
    SetBool(rdshared::UserSettingsKeys::AccessControl_AC_Pres_ChangeDir, true);
    const auto allowed = Make(61, CConnectParam::ModeMeeting);
    EXPECT_EQ(allowed->GetOwnAccessControl().getType(), RCAccessControl::Presentation);
    // A meeting hosted here starts blocked unless its parameters say otherwise.
    EXPECT_TRUE(allowed->IsRemoteControlBlocked());

    SetBool(rdshared::UserSettingsKeys::AccessControl_AC_Pres_ChangeDir, false);
    const auto denied = Make(62, CConnectParam::ModeMeeting);
    const RCAccessControl own = denied->GetOwnAccessControl();
    EXPECT_EQ(own.getType(), RCAccessControl::Custom);
    EXPECT_EQ(own.getSwitchSides(), RCAccessControl::Denied);
    EXPECT_EQ(denied->GetAccessControl().getSwitchSides(), RCAccessControl::Denied);
    EXPECT_EQ(denied->GetPartnerAccessControl().getType(), RCAccessControl::Undefined);
}

TEST_F(CServerThreadInfoTest, FullAccessOnLoginScreenGivesFullAccessBeforeTheSwitchSidesRule)
{
    SetBool(rdclientbase::ClientSettingsKeys::kACFullAccessOnLoginScreen, true);
    SetBool(rdshared::UserSettingsKeys::AccessControl_AC_AllowOutgoingConnections, false);
    const auto session = Make(63, CConnectParam::ModeRemoteControl);
    const RCAccessControl own = session->GetOwnAccessControl();
    EXPECT_EQ(own.getType(), RCAccessControl::Custom);
    EXPECT_EQ(own.getRemoteControl(), RCAccessControl::Allowed);
    EXPECT_EQ(own.getFileTransfer(), RCAccessControl::Allowed);
    EXPECT_EQ(own.getSwitchSides(), RCAccessControl::Denied);
    EXPECT_FALSE(session->IsRemoteControlBlocked());
}

TEST(CServerThreadInfoStateTest, RemoteControlStateFollowsTheMostRestrictiveValue)
{
    struct Case {
        bool blocked;
        RCAccessControl::AccessValue inForce;
        uint32_t state;
    };
    for (const Case& c : {Case{true, RCAccessControl::Allowed, 2}, Case{true, RCAccessControl::AfterConfirmation, 2},
                          Case{false, RCAccessControl::Allowed, 0}, Case{false, RCAccessControl::AfterConfirmation, 1},
                          Case{false, RCAccessControl::Denied, 2}})
        EXPECT_EQ(CServerThreadInfo::RemoteControlStateFor(c.blocked, c.inForce), c.state)
            << c.blocked << " " << c.inForce;
}

TEST_F(CServerThreadInfoTest, UnblockingAsksTheDesktopProcessAndADeniedPartnerKeepsItBlocked)
{
    SetBool(rdclientbase::ClientSettingsKeys::kACFullAccessOnLoginScreen, true);
    const auto session = Make(64, CConnectParam::ModeRemoteControl);
    const auto partner = [&](RCAccessControl::AccessValue value) {
        RCAccessControl record(RCAccessControl::Custom);
        record.setRemoteControl(value);
        session->SetPartnerAccessControl(record);
    };

    session->RequestRemoteControlChange(true, 64);
    EXPECT_TRUE(session->IsRemoteControlBlocked());
    partner(RCAccessControl::AfterConfirmation);
    session->RequestRemoteControlChange(false, 64);
    EXPECT_TRUE(session->IsRemoteControlBlocked());
    partner(RCAccessControl::Denied);
    session->RequestRemoteControlChange(false, 64);
    EXPECT_TRUE(session->IsRemoteControlBlocked());
    partner(RCAccessControl::Allowed);
    session->RequestRemoteControlChange(false, 64);
    EXPECT_FALSE(session->IsRemoteControlBlocked());

    // The first is the state the session starts with, told before the partner's input can be taken.
    EXPECT_EQ(SentStates(), (std::vector<std::pair<uint32_t, uint32_t>>{{64, 0}, {64, 2}, {64, 1}, {64, 2}, {64, 0}}));
}

TEST_F(CServerThreadInfoTest, AClosedSocketEndsTheSessionAtTheManager)
{
    const auto manager = rdgui::SessionManagerServer::getInstance();
    const auto session = Make(65, CConnectParam::ModeRemoteControl);
    manager->AddSession(65, session);
    const auto socket = session->GetSocket();
    ASSERT_TRUE(socket);

    // Queued commands are read; an empty open socket ends the loop and keeps the session.
    socket->Deliver(std::make_shared<BCommand>(3, BCommand::ClassIpcControl));
    EXPECT_TRUE(manager->FindServerThreadInfo(65));

    // Closing notifies while the socket is closing: the loop reads result 2 and ends the session.
    socket->Close(false);
    EXPECT_FALSE(manager->FindServerThreadInfo(65));
    manager->Release();

    // At exit the manager is released first: a session's end then makes no new one.
    const auto late = Make(67, CConnectParam::ModeRemoteControl);
    late->GetSocket()->Close(false);
    EXPECT_EQ(rdgui::SessionManagerServer::FindInstance(), nullptr);
}

TEST_F(CServerThreadInfoTest, AClosedSocketTellsTheAdvertisementHandlerTheSessionsLengthOriginAndMode)
{
    const auto ads = rdgui::CAdHandler::Create({});
    rdgui::CAdHandler::SetInstance(ads);
    const auto session = Make(69, CConnectParam::ModeMeeting);
    session->GetConnectParam()->OriginMarker = 5;
    const auto socket = session->GetSocket();
    socket->SetStartTime(uint32_t(rdplatform::MonotonicClock::NowMilliseconds()) - 75500);
    socket->Close(false);
    // Current values: 0 the mode (a meeting converts to 6), 1 the origin, 2 the whole seconds.
    EXPECT_EQ(ads->GetCurrentValue(0), 6);
    EXPECT_EQ(ads->GetCurrentValue(1), 5);
    EXPECT_GE(ads->GetCurrentValue(2), 75);
    EXPECT_LT(ads->GetCurrentValue(2), 80);
    ads->Shutdown();
    rdgui::CAdHandler::SetInstance(nullptr);
}

TEST_F(CServerThreadInfoTest, AReadOfAFullyClosedSocketIsLoggedAndLeavesTheSession)
{
    const auto manager = rdgui::SessionManagerServer::getInstance();
    auto params = std::make_shared<CConnectParam>();
    params->SetConnectionMode(CConnectParam::ModeRemoteControl);
    const auto socket = rdshared::CPseudoSocket::Create();
    socket->Register(66);
    made.push_back(66);
    const auto session = CServerThreadInfo::Create(params, socket);
    manager->AddSession(66, session);
    socket->Close(false);
    EXPECT_FALSE(manager->FindServerThreadInfo(66));
    // A read after the close has finished finds the socket closed, not closing.
    manager->AddSession(66, session);

    rdtest::LogCapture log{0};
    session->NewSocketData();
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CServerThreadInfo::NewSocketData() status=3"), 1);
    EXPECT_TRUE(manager->FindServerThreadInfo(66));
    manager->Release();
}

TEST_F(CServerThreadInfoTest, PartnerMediaOnTheSocketAndTheServiceControlsReachTheSession)
{
    auto params = std::make_shared<CConnectParam>();
    params->SetConnectionMode(CConnectParam::ModeRemoteControl);
    const auto socket = rdshared::CPseudoSocket::Create();
    socket->Register(67);
    made.push_back(67);
    const auto session = CServerThreadInfo::Create(params, socket);
    ASSERT_TRUE(session->GetDataTransceiverManager());
    EXPECT_FALSE(session->GetDataTransceiverManager()->HasAnyActiveTransfers(0));

    // A video packet is taken by the socket's command callback (acknowledged, not queued).
    auto packet = std::make_shared<BCommand>(44, BCommand::ClassSession);
    packet->SetParamU32(2, 9);
    socket->Deliver(packet);
    std::shared_ptr<BCommand> queued;
    EXPECT_EQ(socket->Receive(queued, false), CServerThreadInfo::kReadNothing);
    ASSERT_FALSE(link->sent.empty());
    EXPECT_EQ(link->sent.back().command.GetType(), 45);
    EXPECT_EQ(link->sent.back().command.GetParamU32(1).value, 9u);

    // The service's remote-control control (class 2 type 15) goes to the session's own handler.
    const auto allowed = [&](bool value) {
        auto command = std::make_shared<BCommand>(CServerThreadInfo::kTypeRemoteControlAllowed,
                                                  BCommand::ClassSessionControl);
        command->SetParamBool(CServerThreadInfo::kParamControlValue, value);
        return session->ProcessIpcCommand(command);
    };
    EXPECT_TRUE(allowed(false));
    EXPECT_TRUE(session->IsRemoteControlBlocked());
    EXPECT_TRUE(allowed(true));
    EXPECT_FALSE(session->IsRemoteControlBlocked());
}

TEST_F(CServerThreadInfoTest, AnEndedSessionIsRememberedUnlessItMadeWayForADirectionChange)
{
    rdgui::CConnectionHistoryManager::Reset();
    const auto history = rdgui::CConnectionHistoryManager::GetInstance();
    auto ended = Make(67, CConnectParam::ModeRemoteControl);
    ended->GetConnectParam()->PartnerID = 4711;
    auto replaced = Make(68, CConnectParam::ModeRemoteControl);
    replaced->GetConnectParam()->PartnerID = 4712;
    replaced->SetStoppedOnDirectionChange(true);
    ended.reset();
    replaced.reset();

    EXPECT_TRUE(history->GetEntry(4711));
    EXPECT_FALSE(history->GetEntry(4712));
    std::vector<std::pair<uint32_t, uint32_t>> notices;
    for (const auto& sent : link->sent)
        if (sent.command.GetType() == CServerThreadInfo::kTypeSessionState &&
            sent.destinationMask == CServerThreadInfo::kDestinationService)
            notices.emplace_back(sent.command.GetParamU32(BCommand::ParamSessionId).value,
                                 sent.command.GetParamU32(2).value);
    EXPECT_EQ(notices, (std::vector<std::pair<uint32_t, uint32_t>>{{68, CServerThreadInfo::kStoppedOnDirectionChange}}));
    rdgui::CConnectionHistoryManager::Reset();
}

TEST(CServerThreadInfoKindTest, SessionKindBitsAndSoundRates)
{
    EXPECT_EQ(CServerThreadInfo::SessionKindBitForMode(9), 1u);
    EXPECT_EQ(CServerThreadInfo::SessionKindBitForMode(1), 2u);
    EXPECT_EQ(CServerThreadInfo::SessionKindBitForMode(5), 4u);
    EXPECT_EQ(CServerThreadInfo::SessionKindBitForMode(6), 8u);
    EXPECT_EQ(CServerThreadInfo::SessionKindBitForMode(10), 0u);
    EXPECT_EQ(CServerThreadInfo::RemoteAudioRateForQualityMode(1), 125000u);
    EXPECT_EQ(CServerThreadInfo::RemoteAudioRateForQualityMode(2), 32000u);
    EXPECT_EQ(CServerThreadInfo::RemoteAudioRateForQualityMode(3), 0u);
    EXPECT_EQ(CServerThreadInfo::RemoteAudioRateForQualityMode(7), 0u);
}

// Records the server widgets asked for: type, collapsed, hidden, reuse and the session mask.
class ServerWidgetRequests : public rdgui::CWidgetManager {
public:
    struct Request {
        uint32_t type;
        bool collapsed, hidden, reuse;
        int32_t mask;
        bool operator==(const Request&) const = default;
    };
    WidgetPtr FindWidget(uint32_t, const SessionPtr&) override { return {}; }
    WidgetPtr RequestClientWidget(uint32_t, const SessionPtr&, uint8_t, uint8_t, uint8_t, uint8_t) override { return {}; }
    std::vector<WidgetPtr> GetSessionWidgets(const SessionPtr&, uint32_t) override { return {}; }
    void ActivateWidget(const WidgetPtr&, uint32_t) override {}
    WidgetPtr QueryServerWidget(uint32_t type, const std::shared_ptr<rdgui::IControl>&, const SessionPtr&, bool,
                                bool collapsed, bool reuse, bool, int32_t mask, bool hidden) override
    {
        requests.push_back({type, collapsed, hidden, reuse, mask});
        return {};
    }
    std::vector<Request> requests;
};

TEST_F(CServerThreadInfoTest, AStartingSessionAsksForTheWidgetsItsSettingsOpenWithTheMeetingsMask)
{
    EXPECT_EQ(std::vector<uint32_t>(std::begin(CServerThreadInfo::kDefaultWidgetOrder),
                                    std::end(CServerThreadInfo::kDefaultWidgetOrder)),
              (std::vector<uint32_t>{256, 2, 64, 1, 1024, 8, 128}));
    const auto widgets = std::make_shared<ServerWidgetRequests>();
    rdgui::CWidgetManager::SetInstance(widgets);
    // A remote-control session's settings open only the session list at the start.
    Make(61, CConnectParam::ModeRemoteControl)->CreateDefaultWidgets();
    Make(62, CConnectParam::ModeMeeting)->CreateDefaultWidgets();
    rdgui::CWidgetManager::SetInstance(nullptr);
    EXPECT_EQ(widgets->requests, (std::vector<ServerWidgetRequests::Request>{{256, false, false, true, -1},
                                                                             {256, false, false, true, 1}}));
}

} // namespace
} // namespace cserverthreadinfotest
