// A partner's whiteboard command on the incoming side reaches the session's whiteboard while the
// session state is 1, and only one that is already open.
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

TEST(WhiteboardRoutingTest, OnlyAnOpenWhiteboardGetsThePartnersDrawingWhileTheSessionRuns)
{
    const auto settings = std::make_shared<rdtest::TestUserSettings>();
    const auto link = std::make_shared<rdtest::FakeInterProcess>();
    const auto widgets = std::make_shared<rdtest::FakeWidgetManager>();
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

    state(1);
    session->Received_RDCommand(drawing);
    EXPECT_TRUE(widgets->widgets.empty()) << "no whiteboard is made for it";
    const auto whiteboard = std::make_shared<RecordingWhiteboard>();
    widgets->widgets[{session.get(), rdgui::WidgetTypeWhiteboard}] = whiteboard;
    session->Received_RDCommand(drawing);
    state(0);
    session->Received_RDCommand(drawing);
    EXPECT_EQ(whiteboard->received, 1);

    session.reset();
    if (const auto socket = rdshared::CPseudoSocket::Find(78))
        socket->Close(false);
    rdgui::CWidgetManager::SetInstance(nullptr);
    rdshared::InterProcessSharedInstance.Reset();
    rdshared::UserSettingsInstance.Reset();
}

} // namespace whiteboardroutingtest
