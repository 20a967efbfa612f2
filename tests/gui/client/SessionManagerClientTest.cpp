// Starting a connection: the partner ID the user typed or pasted is cleaned before the network side
// is asked for the session, the session-started event names the new session, and a start that
// cannot be made says so.
#include "gui/client/SessionManagerClient.h"

#include "core/BCommand.h"
#include "ipc/InterProcessBase.h"
#include "session/CConnectParam.h"
#include "session/CEventHub.h"
#include "session/CGUIStateBeacon.h"
#include "session/CPseudoSocket.h"
#include "settings/CConnectionSettings.h"
#include "settings/UserSettingsKeys.h"
#include "support/TestUserSettings.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/PseudoSocketPairLink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace sessionmanagerclienttest {
namespace {

using rdgui::SessionManagerClient;
using rdguibackend::ClientConnector::ClientConnectionData;
using rdhelper::BCommand;
using rdshared::CConnectParam;

// The network side's link as the logins reach it, from their own threads.
class NetworkSideLink : public rdtest::PseudoSocketPairLink {
public:
    std::vector<BCommand> Sent(uint8_t commandClass, uint8_t type) const
    {
        std::vector<BCommand> found;
        for (const auto& entry : SentCommands())
            if (entry.command.GetParamU8(BCommand::ParamCommandClass).value == commandClass &&
                entry.command.GetType() == type)
                found.push_back(entry.command);
        return found;
    }
    // The connect requests that name the session.
    std::vector<BCommand> ConnectRequests(uint32_t session) const
    {
        std::vector<BCommand> found;
        for (const BCommand& command : Sent(BCommand::ClassSessionControl, 2))
            if (command.GetParamU32(252).value == session)
                found.push_back(command);
        return found;
    }
};

class RecordingBeacon : public rdclientbase::CGUIStateBeacon {
public:
    RecordingBeacon() : CGUIStateBeacon(kKindConnecting, 1, true) {}
    int states = 0;

protected:
    void Send(BCommand&) override { ++states; }
};

struct Started {
    uint32_t session = 0;
    uint32_t mode = 0;
    int32_t kind = 0;
    bool flag = true;
};

class SessionManagerClientTest : public testing::Test {
protected:
    SessionManagerClientTest()
    {
        rdshared::InterProcessSharedInstance.Set(link);
        started = rdshared::CEventHub::GetInstance()->Connect(
            rdshared::EVENT_RD_SESSION_START,
            [this](rdshared::eEventType, const std::shared_ptr<rdshared::CEventProperties>& p) {
                std::lock_guard lock(mutex);
                events.push_back({uint32_t(p->GetInt(rdshared::EventParam::SessionID)),
                                  uint32_t(p->GetInt(rdshared::EventParam::SessionMode)),
                                  p->GetInt(rdshared::EventParam::SessionType),
                                  p->GetBool(rdshared::EventParam::SessionStartFlag)});
            });
    }
    ~SessionManagerClientTest() override
    {
        started.disconnect();
        manager->StopLogins();
        for (const uint32_t session : sessions)
            if (const auto socket = rdshared::CPseudoSocket::Find(session))
                socket->Close(true);
        rdshared::InterProcessSharedInstance.Reset();
    }

    static std::shared_ptr<CConnectParam> Params(const std::wstring& partner, uint32_t mode)
    {
        auto params = std::make_shared<CConnectParam>();
        params->PartnerText = partner;
        params->SetConnectionMode(mode);
        return params;
    }

    std::vector<Started> Events()
    {
        std::lock_guard lock(mutex);
        return events;
    }
    std::optional<Started> EventOf(uint32_t session)
    {
        for (const Started& event : Events())
            if (event.session == session)
                return event;
        return std::nullopt;
    }

    std::shared_ptr<NetworkSideLink> link = std::make_shared<NetworkSideLink>();
    std::shared_ptr<SessionManagerClient> manager = SessionManagerClient::Create();
    boost::signals2::connection started;
    std::mutex mutex;
    std::vector<Started> events;
    std::vector<uint32_t> sessions;
};

TEST_F(SessionManagerClientTest, ACleanedIdGoesToTheNetworkSideWithTheModeAndANewSession)
{
    struct Case {
        const char* name;
        std::wstring typed;
        uint32_t mode;
        std::wstring asked;
        int32_t kind; // property 1014 of the session-started event
    };
    const Case cases[] = {
        {"spaces, a no-break space and a right-to-left override", L" 12\u00A034\u202E 5", 1, L"12345", 3},
        {"tabs and the other directional marks", L"\t98\u202A7\u206E6\u206F\u202D", 1, L"9876", 3},
        {"a meeting", L"m 123", CConnectParam::ModeMeeting, L"m123", 1},
        {"remote support", L"44 55", CConnectParam::ModeRemoteSupport, L"4455", 3},
    };
    // The logins run side by side: each one's start reaches its own caller.
    std::vector<std::shared_ptr<std::atomic<uint32_t>>> connected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto params = Params(c.typed, c.mode);
        const auto told = std::make_shared<std::atomic<uint32_t>>(0);
        ASSERT_TRUE(manager->StartConnection(params, std::make_shared<RecordingBeacon>(),
                                             [told](uint32_t session) { told->store(session); }));
        EXPECT_EQ(params->PartnerText, c.asked);
        const uint32_t session = params->SessionID;
        sessions.push_back(session);
        connected.push_back(told);

        ASSERT_TRUE(rdtest::Eventually([&] { return !link->ConnectRequests(session).empty(); }));
        const std::vector<BCommand> requests = link->ConnectRequests(session);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].GetParamString(1).value, c.asked);
        EXPECT_EQ(requests[0].GetParamU32(13).value, c.mode);

        const std::optional<Started> event = EventOf(session);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->mode, c.mode);
        EXPECT_EQ(event->kind, c.kind);
        EXPECT_FALSE(event->flag);
    }
    for (std::size_t i = 0; i < sessions.size(); ++i)
        EXPECT_EQ(connected[i]->load(), sessions[i]) << i;
    EXPECT_EQ(Events().size(), sessions.size());
    // Each login draws its own session ID.
    std::vector<uint32_t> sorted = sessions;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    EXPECT_EQ(manager->OutgoingConnectionMode(L"m123"), CConnectParam::ModeMeeting);
    EXPECT_EQ(manager->OutgoingConnectionMode(L"m 123"), std::nullopt);
}

TEST_F(SessionManagerClientTest, TheSessionPlayerStartsNoLogin)
{
    const auto beacon = std::make_shared<RecordingBeacon>();
    bool connected = false;
    rdtest::LogCapture log;
    // The text may come from a connection file: a line break in it forges no log line.
    EXPECT_FALSE(manager->StartConnection(Params(L"123 456\nForged line", CConnectParam::ModeSessionPlayer), beacon,
                                          [&](uint32_t) { connected = true; }));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Forged line"), 1);
    for (const std::string& line : log.Lines())
        EXPECT_NE(line.rfind("Forged line", 0), 0u) << line;
    EXPECT_TRUE(link->SentCommands().empty());
    EXPECT_TRUE(Events().empty());
    EXPECT_FALSE(connected);
    EXPECT_TRUE(beacon->IsActive());
    EXPECT_EQ(beacon->states, 0);
}

TEST_F(SessionManagerClientTest, ALoginThatCannotStartEndsTheConnectingStateAndSaysSo)
{
    const auto beacon = std::make_shared<RecordingBeacon>();
    bool connected = false;
    EXPECT_FALSE(manager->StartConnection(Params(L" \u00A0\u202E", 1), beacon, [&](uint32_t) { connected = true; }));
    EXPECT_FALSE(beacon->IsActive());
    const std::vector<BCommand> status = link->Sent(1, 7);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].GetParamString(1).value, L"IDS_STATUS_CONNECTIONFAILED");
    EXPECT_EQ(status[0].GetParamU32(2).value, 2u);
    EXPECT_TRUE(link->Sent(BCommand::ClassSessionControl, 2).empty());
    EXPECT_TRUE(Events().empty());
    EXPECT_FALSE(connected);
    EXPECT_EQ(manager->OutgoingConnectionMode(L""), std::nullopt);
}

TEST_F(SessionManagerClientTest, TheAccountBackEndConnectsToAPartnerClientByItsNumber)
{
    auto record = std::make_shared<ClientConnectionData>();
    record->partnerId = 987654321u;
    record->connectionMode = CConnectParam::ModeRemoteControl;
    EXPECT_TRUE(manager->Connect(record));
    ASSERT_TRUE(rdtest::Eventually([&] { return !link->Sent(BCommand::ClassSessionControl, 2).empty(); }));
    const BCommand request = link->Sent(BCommand::ClassSessionControl, 2).at(0);
    sessions.push_back(request.GetParamU32(252).value);
    EXPECT_EQ(request.GetParamString(1).value, L"987654321");
    EXPECT_EQ(request.GetParamU32(13).value, CConnectParam::ModeRemoteControl);
    EXPECT_TRUE(EventOf(sessions[0]));
    EXPECT_EQ(manager->OutgoingConnectionMode(L"987654321"), CConnectParam::ModeRemoteControl);
}

TEST(SessionManagerClientRecord, TheParametersTakeTheRecordsValuesAndShareItsBuffersAndSettings)
{
    namespace K = rdshared::UserSettingsKeys;
    const auto settings = std::make_shared<rdtest::TestUserSettings>();
    rdshared::UserSettingsInstance.Set(settings);
    settings->SetProperty(K::Remote_Colors, int32_t(16), false, rdhelper::ChangedByLogic);
    settings->SetProperty(K::Pres_Colors, int32_t(24), false, rdhelper::ChangedByLogic);

    auto record = std::make_shared<ClientConnectionData>();
    record->reportValue1 = 11;
    record->reportValue2 = 12;
    record->partnerName = L"Office";
    record->connectionMode = CConnectParam::ModeFileTransfer;
    record->smartAccessGroup = 7; // copied although the flag is clear
    record->password = L"pw";
    record->startType = 3;
    record->routeInfo.Value1 = 1;
    record->routeInfo.Value4 = 4;
    record->routeInfo.Text = "route";
    record->routeInfo.WideText = L"name";
    record->routeInfo.BufferLength = 3;
    record->routeInfo.Buffer = std::shared_ptr<uint8_t[]>(new uint8_t[3]{1, 2, 3});
    record->connectionSettings = std::make_shared<rdshared::CConnectionSettings>();

    const auto params = SessionManagerClient::MakeConnectParam(record);
    EXPECT_EQ(params->PartnerText, L"0");
    EXPECT_EQ(params->PartnerID, 0u);
    EXPECT_EQ(params->QualitySettings, rdshared::TQualitySettingsStruct{}) << "mode 5 keeps the quality defaults";
    EXPECT_FALSE(params->MeetingFlag);
    EXPECT_EQ(params->LoginSendValue1, 11u);
    EXPECT_EQ(params->LoginSendValue2, 12u);
    EXPECT_EQ(params->PartnerName, L"Office");
    EXPECT_FALSE(params->GroupFlag);
    EXPECT_EQ(params->GroupID, 7u);
    EXPECT_EQ(params->ConnectionStartType, 3);
    EXPECT_TRUE(params->LogOnRelease);
    EXPECT_EQ(params->RouteInfo.Buffer, record->routeInfo.Buffer) << "the route data is shared";
    EXPECT_EQ(params->ConnectionSettings, record->connectionSettings);
    record->partnerName = L"Changed";
    record->routeInfo.Text = "changed";
    record->routeInfo.Value1 = 99;
    EXPECT_EQ(params->PartnerName, L"Office");
    EXPECT_EQ(params->RouteInfo.Text, "route");
    EXPECT_EQ(params->RouteInfo.Value1, 1u);
    EXPECT_EQ(params->RouteInfo.Value4, 4u);
    EXPECT_EQ(params->RouteInfo.WideText, L"name");

    const struct {
        uint32_t mode;
        uint32_t colors;
        bool meeting;
    } modes[] = {{CConnectParam::ModeRemoteControl, 16, false}, {CConnectParam::ModeMeeting, 24, true}};
    for (const auto& m : modes) {
        record->connectionMode = m.mode;
        record->partnerId = 123456789;
        record->routeInfo = {};
        record->connectionSettings.reset();
        const auto made = SessionManagerClient::MakeConnectParam(record);
        EXPECT_EQ(made->PartnerText, L"123456789");
        EXPECT_EQ(made->QualitySettings.BppSelected, m.colors) << m.mode;
        EXPECT_EQ(made->MeetingFlag, m.meeting) << m.mode;
        EXPECT_EQ(made->RouteInfo.BufferLength, 0u);
        EXPECT_EQ(made->RouteInfo.Buffer, nullptr);
        EXPECT_NE(made->ConnectionSettings, nullptr) << "without the record's own, the parameters keep theirs";
    }
    rdshared::UserSettingsInstance.Reset();
}

TEST_F(SessionManagerClientTest, TheTerminatedEventEndsTheLoginOfItsSession)
{
    const auto params = Params(L"123456789", CConnectParam::ModeRemoteControl);
    ASSERT_TRUE(manager->StartConnection(params, {}, {}));
    const uint32_t session = params->SessionID;
    sessions.push_back(session);
    ASSERT_TRUE(rdtest::Eventually([&] { return !link->ConnectRequests(session).empty(); }));

    auto other = std::make_shared<rdshared::CEventProperties>();
    other->SetUInt(rdshared::EventParam::SessionID, session + 1);
    manager->HandleEvent(rdshared::EVENT_SESSION_TERMINATE, other);
    EXPECT_EQ(manager->OutgoingConnectionMode(L"123456789"), CConnectParam::ModeRemoteControl);

    auto terminated = std::make_shared<rdshared::CEventProperties>();
    terminated->SetUInt(rdshared::EventParam::SessionID, session);
    manager->HandleEvent(rdshared::EVENT_SESSION_TERMINATE, terminated);
    ASSERT_TRUE(rdtest::Eventually([&] { return !manager->OutgoingConnectionMode(L"123456789"); }));
    // The network side is told to end the session the login had asked for.
    bool ended = false;
    for (const BCommand& command : link->Sent(BCommand::ClassSessionControl, 4))
        ended = ended || command.GetParamU32(252).value == session;
    EXPECT_TRUE(ended);
}

TEST(SessionManagerClientInstance, IsEmptyUntilInstalledAndCanBeDropped)
{
    EXPECT_EQ(SessionManagerClient::getInstance(), nullptr);
    const auto manager = SessionManagerClient::Create();
    SessionManagerClient::SetInstance(manager);
    ASSERT_EQ(SessionManagerClient::getInstance(), manager);
    SessionManagerClient::SetInstance(nullptr);
    EXPECT_EQ(SessionManagerClient::getInstance(), nullptr);
    EXPECT_EQ(manager.use_count(), 1);
}

} // namespace
} // namespace sessionmanagerclienttest
