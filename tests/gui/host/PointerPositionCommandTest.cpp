// A meeting participant's pointer command on the incoming side: shown as that participant's
// marker with its name only when the participant holds the pointing right.
#include "gui/host/PointerPositionCommand.h"

#include "core/BCommand.h"
#include "gui/host/CServerControl.h"
#include "gui/host/CServerThreadInfo.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "settings/UserSettingsKeys.h"
#include "support/FakeInterProcess.h"
#include "support/LogCapture.h"
#include "support/MeetingCommands.h"
#include "support/ParticipantList.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/sessionwidgets/PointerMarker.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace rdgui {
namespace pointercommandtest {

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;

constexpr uint32_t kSession = 8181;
constexpr ParticipantIdentifier kOwn{kSession, 7};
constexpr ParticipantIdentifier kPointer{kSession, 20};
constexpr ParticipantIdentifier kStranger{kSession, 99};

struct Label {
    std::wstring text;
    double x = 0;
    double y = 0;
    bool visible = false;
};

class Labels : public IMarkerLabelViewFactory {
public:
    std::unique_ptr<IMarkerLabelView> CreateMarkerLabel() override
    {
        made.push_back(std::make_shared<Label>());
        return std::make_unique<View>(made.back());
    }
    std::vector<std::shared_ptr<Label>> made;

private:
    class View : public IMarkerLabelView {
    public:
        explicit View(std::shared_ptr<Label> label) : m_label(std::move(label)) {}
        void PlaceTopLeft(double x, double y) override { m_label->x = x, m_label->y = y; }
        void SetVisible(bool visible) override { m_label->visible = visible; }
        void SetText(const std::wstring& text) override { m_label->text = text; }

    private:
        std::shared_ptr<Label> m_label;
    };
};

class PointerPositionCommandTest : public testing::Test {
protected:
    PointerPositionCommandTest()
    {
        CMainThreadCall::SetLoop(loop);
        rdshared::UserSettingsInstance.Set(settings);
        rdshared::InterProcessSharedInstance.Set(link);
        MarkerLabelViewFactoryInstance.Set(labels);
        control = CServerControl::GetInstance();
        auto params = std::make_shared<rdshared::CConnectParam>();
        params->SessionID = kSession;
        params->SetConnectionMode(rdshared::CConnectParam::ModeMeeting);
        manager = std::make_shared<rdshared::CParticipantManager>();
        params->ParticipantManager = manager;
        manager->SetConnectParams(params);
        manager->SetMyParticipantIdentifier(kOwn);
        rdtest::meeting::FillParticipantList(*manager, kOwn, 5, {0}, true);
        session = CServerThreadInfo::CreateForSocketNumber(params, kSession);
    }
    ~PointerPositionCommandTest() override
    {
        session.reset();
        if (const auto socket = rdshared::CPseudoSocket::Find(kSession))
            socket->Close(false);
        loop->RunPending();
        MarkerLabelViewFactoryInstance.Reset();
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
        CMainThreadCall::SetLoop(nullptr);
    }

    void Point(const ParticipantIdentifier& from, std::optional<int32_t> x, std::optional<int32_t> y)
    {
        auto command = std::make_shared<BCommand>(PointerPositionCommand::kType, BCommand::ClassSession);
        if (x)
            command->SetParamU32(PointerPositionCommand::kParamX, uint32_t(*x));
        if (y)
            command->SetParamU32(PointerPositionCommand::kParamY, uint32_t(*y));
        command->SetParticipantId(from);
        session->Received_RDCommand(command);
        loop->RunPending();
    }

    std::shared_ptr<MainThreadLoop> loop = std::make_shared<MainThreadLoop>();
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdtest::FakeInterProcess> link = std::make_shared<rdtest::FakeInterProcess>();
    std::shared_ptr<Labels> labels = std::make_shared<Labels>();
    std::shared_ptr<CServerControl> control;
    std::shared_ptr<rdshared::CParticipantManager> manager;
    std::shared_ptr<CServerThreadInfo> session;
};

TEST_F(PointerPositionCommandTest, OnlyAParticipantWithThePointingRightIsShown)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Warning);
    Point(kPointer, 100, 50);
    Point(kStranger, 100, 50);
    EXPECT_TRUE(control->GetMarkers().empty());
    EXPECT_NE(log.Text().find("without the right, refused"), std::string::npos);

    manager->Received_MeetingCommand(rdtest::meeting::Rights(kPointer, PointerPositionCommand::kPointingKind,
                                                             PointerPositionCommand::kPointingRight));
    Point(kPointer, 100, std::nullopt); // both coordinates or nothing
    EXPECT_TRUE(control->GetMarkers().empty());
    Point(kPointer, 100, 50);
    ASSERT_EQ(labels->made.size(), 1u);
    const Label& label = *labels->made[0];
    EXPECT_EQ(label.text, L"Other");
    EXPECT_TRUE(label.visible);
    EXPECT_EQ(label.x, 100 - MarkerController::kLeftOfPointer);
    // One marker per participant, however often it points.
    Point(kPointer, 200, 60);
    EXPECT_EQ(control->GetMarkers().size(), 1u);
    EXPECT_EQ(label.x, 200 - MarkerController::kLeftOfPointer);
}

TEST(PointerPositionCommandReader, TakesBothCoordinatesOfFourBytes)
{
    BCommand command(PointerPositionCommand::kType, BCommand::ClassSession);
    EXPECT_EQ(PointerPositionCommand::Read(command), std::nullopt);
    command.SetParamU32(PointerPositionCommand::kParamX, uint32_t(-5));
    const uint8_t shortY[] = {1, 2};
    command.SetParam(PointerPositionCommand::kParamY, shortY, 2);
    EXPECT_EQ(PointerPositionCommand::Read(command), std::nullopt);
    command.SetParamU32(PointerPositionCommand::kParamY, 7);
    EXPECT_EQ(PointerPositionCommand::Read(command), (PointerPosition{-5, 7}));
}

} // namespace pointercommandtest
} // namespace rdgui
