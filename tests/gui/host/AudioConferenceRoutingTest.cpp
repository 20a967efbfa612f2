// The audio-conference commands an incoming session hands its widget: the partner's telephone-
// conference command with the session it came on, and a meeting's conference information after
// the session stored it.
#include "gui/host/CServerThreadInfo.h"

#include "core/BCommand.h"
#include "gui/remote/CWidgetManager.h"
#include "gui/remote/RDWidgetAudioConference.h"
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

namespace {

using rdgui::CServerThreadInfo;
using rdhelper::BCommand;
using rdshared::CConnectParam;

class RecordingConference : public rdgui::RDWidgetAudioConference {
public:
    uint32_t GetType() const override { return rdgui::WidgetTypeAudioConference; }
    void ShowView() override {}
    void Activate(uint32_t) override {}
    void ReportSessionNumberError() override {}
    void ReportPhoneTableError() override {}
    void SetSessionNumber(const std::wstring&) override {}
    void SetPhoneTable(const std::vector<rdhelper::CountryPhoneData>&) override {}
    void SetConferenceText(const std::wstring&) override {}
    void SetCallState(int32_t) override {}
    void ReceivedConferenceInfo(const BCommand& command) override { infos.push_back(command); }
    void ReceivedPartnerConferenceCommand(const BCommand& command,
                                          const std::shared_ptr<rdgui::CServerClientBaseGUI>& session) override
    {
        partner.push_back(command);
        sessions.push_back(session);
    }

    std::vector<BCommand> infos;
    std::vector<BCommand> partner;
    std::vector<std::shared_ptr<rdgui::CServerClientBaseGUI>> sessions;
};

class AudioConferenceRoutingTest : public testing::Test {
protected:
    AudioConferenceRoutingTest()
    {
        rdshared::UserSettingsInstance.Set(settings);
        rdshared::InterProcessSharedInstance.Set(link);
        rdgui::CWidgetManager::SetInstance(widgets);
        auto params = std::make_shared<CConnectParam>();
        params->SessionID = 77;
        params->SetConnectionMode(CConnectParam::ModeRemoteControl);
        session = CServerThreadInfo::CreateForSocketNumber(params, 77);
    }
    ~AudioConferenceRoutingTest() override
    {
        if (const auto socket = rdshared::CPseudoSocket::Find(77))
            socket->Close(false);
        rdgui::CWidgetManager::SetInstance(nullptr);
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }

    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdtest::FakeInterProcess> link = std::make_shared<rdtest::FakeInterProcess>();
    std::shared_ptr<rdtest::FakeWidgetManager> widgets = std::make_shared<rdtest::FakeWidgetManager>();
    std::shared_ptr<RecordingConference> conference = std::make_shared<RecordingConference>();
    std::shared_ptr<CServerThreadInfo> session;
};

TEST_F(AudioConferenceRoutingTest, TheWidgetGetsThePartnersConferenceCommandAndTheMeetingsInformation)
{
    auto command = std::make_shared<BCommand>(CServerThreadInfo::kTypeAudioConference, BCommand::ClassSession);
    command->SetParamU8(4, 1);
    session->Received_RDCommand(command);
    EXPECT_TRUE(conference->partner.empty()) << "no widget yet: nothing to hand it to";

    widgets->widgets[{session.get(), rdgui::WidgetTypeAudioConference}] = conference;
    session->Received_RDCommand(command);
    ASSERT_EQ(conference->partner.size(), 1u);
    EXPECT_EQ(conference->partner[0].GetParamU8(4).value, 1);
    EXPECT_EQ(conference->sessions[0], session);

    auto info = std::make_shared<BCommand>(21, BCommand::ClassSessionControl);
    info->SetParamU32(1, 2);
    info->SetParamString(3, L"555 12");
    session->Received_ConferenceInfo(info);
    EXPECT_TRUE(conference->infos.empty()) << "a remote-control session has no meeting's information";
    EXPECT_EQ(session->GetConferenceFirstText(), L"");
    session->GetConnectParam()->SetConnectionMode(CConnectParam::ModeMeeting);
    session->Received_ConferenceInfo(info);
    ASSERT_EQ(conference->infos.size(), 1u);
    EXPECT_EQ(conference->infos[0].GetParamString(3).value, L"555 12");
    EXPECT_EQ(session->GetConferenceFirstText(), L"555 12") << "stored before the widget hears of it";
}

} // namespace
