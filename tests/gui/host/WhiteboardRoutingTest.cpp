// A partner's whiteboard command on the incoming side reaches the session's open whiteboard, in a
// meeting only while this side presents (session state 1); only the remote-control partner's
// command opens one that is not open yet.
#include "gui/host/CServerThreadInfo.h"

#include "core/BCommand.h"
#include "gui/remote/CWidgetManager.h"
#include "gui/widgets/RDWidgetType.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "settings/UserSettingsKeys.h"
#include "support/FakeControlPanel.h"
#include "support/FakeInterProcess.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace whiteboardroutingtest {

using rdgui::CServerThreadInfo;
using rdhelper::BCommand;

class RecordingWhiteboard : public rdgui::IRDWidget {
public:
    uint32_t GetType() const override { return rdgui::WidgetTypeWhiteboard; }
    void ShowView() override {}
    void Activate(uint32_t) override {}
    void ReceiveCommand(const std::shared_ptr<BCommand>&) override { ++received; }
    int received = 0;
};

// Makes a whiteboard when the incoming side asks for one.
class MakingWidgetManager : public rdtest::FakeWidgetManager {
public:
    WidgetPtr QueryServerWidget(uint32_t type, const std::shared_ptr<rdgui::IControl>&, const SessionPtr& session,
                                bool activate, bool collapsed, bool, bool, int32_t, bool hidden) override
    {
        queries.push_back({type, activate, collapsed, hidden});
        auto widget = std::make_shared<RecordingWhiteboard>();
        widgets[{session.get(), type}] = widget;
        made = widget;
        return widget;
    }
    struct Query {
        uint32_t type;
        bool activate, collapsed, hidden;
        bool operator==(const Query&) const = default;
    };
    std::vector<Query> queries;
    std::shared_ptr<RecordingWhiteboard> made;
};

TEST(WhiteboardRoutingTest, ThePartnersCommandOpensTheWhiteboardAndInAMeetingOnlyThePresenterGetsCommands)
{
    const auto settings = std::make_shared<rdtest::TestUserSettings>();
    const auto link = std::make_shared<rdtest::FakeInterProcess>();
    const auto widgets = std::make_shared<MakingWidgetManager>();
    rdshared::UserSettingsInstance.Set(settings);
    rdshared::InterProcessSharedInstance.Set(link);
    rdgui::CWidgetManager::SetInstance(widgets);
    auto params = std::make_shared<rdshared::CConnectParam>();
    params->SessionID = 78;
    params->SetConnectionMode(rdshared::CConnectParam::ModeRemoteControl);
    auto session = CServerThreadInfo::CreateForSocketNumber(params, 78);
    const auto drawing = std::make_shared<BCommand>(CServerThreadInfo::kTypeWhiteboard, BCommand::ClassSession);
    const auto state = [&](int value) {
        settings->SetValue(rdshared::UserSettingsKeys::Current_Session_State, value, true, rdhelper::ChangedByUser);
    };

    const rdhelper::ParticipantIdentifier partner(78, 4711), stranger(78, 4712);
    const auto from = [](const rdhelper::ParticipantIdentifier& sender, uint8_t type) {
        auto command = std::make_shared<BCommand>(type, BCommand::ClassSession);
        command->SetParticipantId(sender);
        return command;
    };
    state(1);
    // Before the partner is known, and from anyone else, no whiteboard is made.
    session->Received_RDCommand(from(partner, CServerThreadInfo::kTypeWhiteboard));
    session->Received_RDCommand(from(partner, CServerThreadInfo::kTypeInfo));
    session->Received_RDCommand(from(stranger, CServerThreadInfo::kTypeWhiteboard));
    EXPECT_TRUE(widgets->queries.empty());
    // The partner's command makes it, collapsed and not shown in front, and goes to it.
    session->Received_RDCommand(from(partner, CServerThreadInfo::kTypeWhiteboard));
    ASSERT_EQ(widgets->queries, (std::vector<MakingWidgetManager::Query>{{rdgui::WidgetTypeWhiteboard, false, true, false}}));
    ASSERT_TRUE(widgets->made);
    // An open one takes everyone's command (it checks the sender itself); in remote control the
    // session state, written only by a meeting's presenter switch, stops none.
    session->Received_RDCommand(from(stranger, CServerThreadInfo::kTypeWhiteboard));
    state(3);
    session->Received_RDCommand(from(partner, CServerThreadInfo::kTypeWhiteboard));
    EXPECT_EQ(widgets->made->received, 3);
    EXPECT_EQ(widgets->queries.size(), 1u);
    // In a meeting only while this side presents; nothing opens one there.
    params->SetConnectionMode(rdshared::CConnectParam::ModeMeeting);
    session->Received_RDCommand(from(partner, CServerThreadInfo::kTypeWhiteboard));
    EXPECT_EQ(widgets->made->received, 3);
    state(1);
    session->Received_RDCommand(from(partner, CServerThreadInfo::kTypeWhiteboard));
    EXPECT_EQ(widgets->made->received, 4);
    widgets->widgets.clear();
    session->Received_RDCommand(from(partner, CServerThreadInfo::kTypeWhiteboard));
    EXPECT_EQ(widgets->queries.size(), 1u);

    session.reset();
    if (const auto socket = rdshared::CPseudoSocket::Find(78))
        socket->Close(false);
    rdgui::CWidgetManager::SetInstance(nullptr);
    rdshared::InterProcessSharedInstance.Reset();
    rdshared::UserSettingsInstance.Reset();
}

} // namespace whiteboardroutingtest
