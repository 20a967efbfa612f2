// Starting a connection: the partner ID the user typed or pasted is cleaned before the network side
// is asked for the session, the session-started event names the new session, and a start that
// cannot be made says so.
#include "gui/client/SessionManagerClient.h"

#include "core/BCommand.h"
#include "ipc/InterProcessBase.h"
#include "session/CConnectParam.h"
#include "session/CEventHub.h"
#include "session/CGUIStateBeacon.h"
#include "support/FakeInterProcess.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace sessionmanagerclienttest {
namespace {

using rdgui::SessionManagerClient;
using rdhelper::BCommand;
using rdshared::CConnectParam;

// The network side's link as the login reaches it; it refuses to carry the connect request when
// told to.
class NetworkSideLink : public rdtest::FakeInterProcess {
public:
    uint32_t SendCommand(BCommand& command, uint32_t destinationMask, ReplyCallback callback, uint32_t seconds,
                         bool wait) override
    {
        const uint32_t sent = FakeInterProcess::SendCommand(command, destinationMask, callback, seconds, wait);
        return refuseConnect && IsConnectRequest(command) ? 0 : sent;
    }
    static bool IsConnectRequest(const BCommand& command)
    {
        return command.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassSessionControl &&
               command.GetType() == 2;
    }
    std::vector<BCommand> Sent(uint8_t commandClass, uint8_t type) const
    {
        std::vector<BCommand> found;
        for (const auto& entry : sent)
            if (entry.command.GetParamU8(BCommand::ParamCommandClass).value == commandClass &&
                entry.command.GetType() == type)
                found.push_back(entry.command);
        return found;
    }
    bool refuseConnect = false;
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
                events.push_back({p->GetUInt(rdshared::EventParam::SessionID),
                                  p->GetUInt(rdshared::EventParam::SessionMode),
                                  p->GetInt(rdshared::EventParam::SessionType),
                                  p->GetBool(rdshared::EventParam::SessionStartFlag)});
            });
    }
    ~SessionManagerClientTest() override
    {
        started.disconnect();
        manager->StopLogins();
        rdshared::InterProcessSharedInstance.Reset();
    }

    static std::shared_ptr<CConnectParam> Params(const std::wstring& partner, uint32_t mode)
    {
        auto params = std::make_shared<CConnectParam>();
        params->PartnerText = partner;
        params->SetConnectionMode(mode);
        return params;
    }

    std::shared_ptr<NetworkSideLink> link = std::make_shared<NetworkSideLink>();
    std::shared_ptr<SessionManagerClient> manager = std::make_shared<SessionManagerClient>();
    boost::signals2::connection started;
    std::vector<Started> events;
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
    std::vector<uint32_t> sessions;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link->sent.clear();
        events.clear();
        const auto params = Params(c.typed, c.mode);
        std::optional<uint32_t> connected;
        ASSERT_TRUE(manager->StartConnection(params, std::make_shared<RecordingBeacon>(),
                                             [&](uint32_t session) { connected = session; }));
        EXPECT_EQ(params->PartnerText, c.asked);

        const std::vector<BCommand> requests = link->Sent(BCommand::ClassSessionControl, 2);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].GetParamString(1).value, c.asked);
        EXPECT_EQ(requests[0].GetParamU32(13).value, c.mode);
        const uint32_t session = requests[0].GetParamU32(252).value;
        EXPECT_NE(session, 0u);
        EXPECT_EQ(params->SessionID, session);
        EXPECT_EQ(connected, session);
        sessions.push_back(session);

        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].session, session);
        EXPECT_EQ(events[0].mode, c.mode);
        EXPECT_EQ(events[0].kind, c.kind);
        EXPECT_FALSE(events[0].flag);
    }
    // Each login draws its own session ID.
    std::sort(sessions.begin(), sessions.end());
    EXPECT_EQ(std::adjacent_find(sessions.begin(), sessions.end()), sessions.end());
    EXPECT_EQ(manager->OutgoingConnectionMode(L"m123"), CConnectParam::ModeMeeting);
    EXPECT_EQ(manager->OutgoingConnectionMode(L"m 123"), std::nullopt);
}

TEST_F(SessionManagerClientTest, TheSessionPlayerStartsNoLogin)
{
    const auto beacon = std::make_shared<RecordingBeacon>();
    bool connected = false;
    EXPECT_FALSE(manager->StartConnection(Params(L"123 456", CConnectParam::ModeSessionPlayer), beacon,
                                          [&](uint32_t) { connected = true; }));
    EXPECT_TRUE(link->sent.empty());
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(connected);
    EXPECT_TRUE(beacon->IsActive());
    EXPECT_EQ(beacon->states, 0);
}

TEST_F(SessionManagerClientTest, ALoginThatCannotStartEndsTheConnectingStateAndSaysSo)
{
    struct Case {
        const char* name;
        std::wstring partner;
        bool refused;
    };
    const Case cases[] = {
        {"the network side cannot be asked", L"123456789", true},
        {"no partner at all", L" \u00A0\u202E", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link->sent.clear();
        events.clear();
        link->refuseConnect = c.refused;
        const auto beacon = std::make_shared<RecordingBeacon>();
        bool connected = false;
        EXPECT_FALSE(manager->StartConnection(Params(c.partner, 1), beacon, [&](uint32_t) { connected = true; }));
        EXPECT_FALSE(beacon->IsActive());
        const std::vector<BCommand> status = link->Sent(1, 7);
        ASSERT_EQ(status.size(), 1u);
        EXPECT_EQ(status[0].GetParamString(1).value, L"IDS_STATUS_CONNECTIONFAILED");
        EXPECT_EQ(status[0].GetParamU32(2).value, 2u);
        EXPECT_TRUE(events.empty());
        EXPECT_FALSE(connected);
    }
}

TEST_F(SessionManagerClientTest, TheAccountBackEndConnectsToAPartnerClientByItsNumber)
{
    EXPECT_TRUE(manager->Connect({987654321u, CConnectParam::ModeRemoteControl}));
    const std::vector<BCommand> requests = link->Sent(BCommand::ClassSessionControl, 2);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].GetParamString(1).value, L"987654321");
    EXPECT_EQ(requests[0].GetParamU32(13).value, CConnectParam::ModeRemoteControl);
    ASSERT_EQ(events.size(), 1u);
}

TEST(SessionManagerClientInstance, IsEmptyUntilInstalledAndCanBeDropped)
{
    EXPECT_EQ(SessionManagerClient::getInstance(), nullptr);
    const auto manager = std::make_shared<SessionManagerClient>();
    SessionManagerClient::SetInstance(manager);
    ASSERT_EQ(SessionManagerClient::getInstance(), manager);
    SessionManagerClient::SetInstance(nullptr);
    EXPECT_EQ(SessionManagerClient::getInstance(), nullptr);
    EXPECT_EQ(manager.use_count(), 1);
}

} // namespace
} // namespace sessionmanagerclienttest
