// The whiteboard mediator between a real whiteboard widget and a recording view controller: the
// rights as the interface sees them, the switch, tool choice, the overlay's place and points, the
// overlay's input reaching the generator, and the screenshot's save with its failures.
#include "ui/sessionwidgets/WhiteboardMediator.h"

#include "core/BCommand.h"
#include "gui/widgets/WidgetFixture.h"
#include "ipc/InterProcessBase.h"
#include "session/CParticipantManager.h"
#include "support/MeetingCommands.h"
#include "support/ParticipantList.h"
#include "ui/sessionwidgets/CRDWidgetWhiteboard.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace rdgui {
namespace whiteboardmediatortest {

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;

constexpr ParticipantIdentifier kOwn{1234, 7};

// Records what the overlay's store is asked to draw.
class RecordingStore : public IWhiteboardOverlayView {
public:
    void StartPathWithPoint(OverlayPoint p, double, OverlayColor, const std::wstring&, bool) override { Add("path", p); }
    bool AppendToPathWithPoint(OverlayPoint p, const std::wstring&) override { return Add("path+", p); }
    void EndPathWithPoint(OverlayPoint p, const std::wstring&) override { Add("path.", p); }
    void StartRectangleWithPoint(OverlayPoint p, double, OverlayColor, OverlayColor, const std::wstring&) override { Add("rect", p); }
    void ChangeRectangleWithPoint(OverlayPoint p, OverlayPoint, const std::wstring&) override { Add("rect+", p); }
    void EndRectangleWithParticipantIdentifier(const std::wstring&) override { Add("rect.", {}); }
    void StartEllipseWithPoint(OverlayPoint p, double, OverlayColor, OverlayColor, const std::wstring&) override { Add("ellipse", p); }
    void ChangeEllipseWithPoint(OverlayPoint p, OverlayPoint, const std::wstring&) override { Add("ellipse+", p); }
    void EndEllipseWithParticipantIdentifier(const std::wstring&) override { Add("ellipse.", {}); }
    void StartTextAtPoint(OverlayPoint p, const OverlayFont&, OverlayColor, const std::wstring&) override { Add("text", p); }
    bool AppendText(const std::wstring& text, const std::wstring&) override
    {
        texts.push_back(text);
        return true;
    }
    void EndTextWithParticipantIdentifier(const std::wstring&) override { Add("text.", {}); }
    void StartTextBubbleAtPoint(OverlayPoint p, const OverlayFont&, OverlayColor, const std::wstring&) override { Add("bubble", p); }
    bool AppendTextToBubble(const std::wstring&, const std::wstring&) override { return true; }
    void EndTextBubbleAtPoint(OverlayPoint p, const std::wstring&) override { Add("bubble.", p); }

    std::vector<std::pair<std::string, OverlayPoint>> drawn;
    std::vector<std::wstring> texts;

private:
    bool Add(const char* what, OverlayPoint point)
    {
        drawn.emplace_back(what, point);
        return true;
    }
};

class RecordingController : public IWhiteboardViewController {
public:
    void SetWhiteboardEnabled(bool on) override { enabled = on; }
    void SetWhiteboardOverlayVisible(bool visible) override { shown = visible; }
    IWhiteboardOverlayView* ShownOverlay() override { return shown ? &store : nullptr; }
    void ClearOverlay() override { calls.push_back("clear"); }
    void DeactivateTextInput() override { calls.push_back("deactivate"); }
    void PlaceOverlay(const CRect& at, int monitor) override
    {
        frame = at;
        shownMonitor = monitor;
    }
    void ActivateCursor() override { calls.push_back("cursor"); }
    uint32_t HeldModifiers() override { return modifiers; }
    std::wstring AskSavePath(const std::wstring& proposed) override
    {
        calls.push_back("ask " + std::string(proposed.begin(), proposed.end()));
        return path;
    }
    std::optional<std::wstring> WritePng(const WhiteboardScreenshot::Pixels& pixels, const std::wstring&) override
    {
        calls.push_back("write " + std::to_string(pixels.width) + "x" + std::to_string(pixels.height));
        return failure;
    }
    void ShowSaveFailure(const std::wstring& message) override
    {
        calls.push_back("failure " + std::string(message.begin(), message.end()));
    }

    RecordingStore store;
    bool enabled = false;
    bool shown = false;
    CRect frame;
    int shownMonitor = -1;
    uint32_t modifiers = 0;
    std::wstring path = L"/tmp/picture.png";
    std::optional<std::wstring> failure;
    std::vector<std::string> calls;
};

class MediatedWhiteboard : public CRDWidgetWhiteboard {
public:
    using CRDWidgetWhiteboard::CRDWidgetWhiteboard;
    std::shared_ptr<RDWidgetMediator> CreateMediator() override
    {
        auto made = std::make_shared<rdgui::WhiteboardMediator>(LockViewSelf());
        mediator = made;
        return made;
    }
    std::weak_ptr<rdgui::WhiteboardMediator> mediator;

protected:
    void ShowWhiteboardMessage(const wchar_t*) override {}
    bool IsIncomingMeetingRunning() const override { return false; }
};

class WhiteboardMediatorTest : public testing::Test {
protected:
    ~WhiteboardMediatorTest() override
    {
        if (widget)
            widget->OnAllSessionsRemoved(true);
        widget.reset();
        env.loop->RunPending();
    }

    // A widget of the side, covering a 1920 × 1080 monitor that lies right of another one; with
    // `listed`, the session's participant list holds the own participant with those rights.
    void Make(int side, bool listed = false, uint32_t ownRights = 0)
    {
        session = env.Session(side, 77);
        if (listed) {
            manager = std::make_shared<rdshared::CParticipantManager>();
            session->GetConnectParam()->ParticipantManager = manager;
            manager->SetConnectParams(session->GetConnectParam());
            manager->SetMyParticipantIdentifier(kOwn);
            rdtest::meeting::FillParticipantList(*manager, kOwn, 2, {0, 0}, true);
            for (const uint32_t stream : {9u, 10u, 13u})
                manager->Received_MeetingCommand(rdtest::meeting::Rights(kOwn, stream, ownRights));
        }
        widget = std::make_shared<MediatedWhiteboard>(env.control, CRect(0, 0, 1920, 1080), CPoint(1280, 0), true);
        widget->AddSession(session, {});
        widget->SetWeakSelf(widget);
        widget->StoreSCBType(side);
        widget->SetViewSelf(widget);
        widget->InitializeView();
        widget->Init();
        mediator = widget->mediator.lock();
        ASSERT_TRUE(mediator);
        mediator->SetViewController(&controller);
        mediator->SetMonitorReader([this] { return monitors; });
        mediator->SetLocalSender([this](BCommand& command, uint32_t mask) {
            sent.emplace_back(command, mask);
            return true;
        });
    }

    widgettest::WidgetEnvironment env{{}};
    std::shared_ptr<widgettest::TestSession> session;
    std::shared_ptr<rdshared::CParticipantManager> manager;
    std::shared_ptr<MediatedWhiteboard> widget;
    std::shared_ptr<WhiteboardMediator> mediator;
    RecordingController controller;
    // Monitor 1, right of a 1280 × 1024 main one.
    WhiteboardMediator::Monitors monitors{1, CRect(1280, 0, 3200, 1080), CRect(0, 0, 3200, 1080)};
    std::vector<std::pair<BCommand, uint32_t>> sent;
};

TEST_F(WhiteboardMediatorTest, RightsComeFromTheOwnEntryElseFromTheSide)
{
    struct Case {
        int side;
        bool listed;
        uint32_t rights;
        bool expected;
    } cases[] = {{1, false, 0, true}, {2, false, 0, false}, {1, true, 0, false}, {2, true, 2, true}, {2, true, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "side " << c.side << " listed " << c.listed << " rights " << c.rights);
        Make(c.side, c.listed, c.rights);
        EXPECT_EQ(mediator->HasRightToCreateOverlay(), c.expected);
        EXPECT_EQ(mediator->HasRightToDraw(), c.expected);
        EXPECT_EQ(mediator->IsWhiteboardActivated(), c.expected);
        widget->OnAllSessionsRemoved(true);
        widget.reset();
        mediator.reset();
        env.loop->RunPending();
    }
}

TEST_F(WhiteboardMediatorTest, AGoneWidgetAnswersTheDefaults)
{
    Make(1);
    widget->OnAllSessionsRemoved(true);
    widget.reset();
    env.loop->RunPending();
    EXPECT_FALSE(mediator->HasRightToDraw());
    EXPECT_FALSE(mediator->ToggleWhiteboardState());
    EXPECT_EQ(mediator->ToolType(), -1);
    EXPECT_EQ(mediator->OverlayWindowFrame(), CRect());
    mediator->OverlayMouseDown({1, 1});
}

TEST_F(WhiteboardMediatorTest, TheSwitchTurnsTheWhiteboardOnThenOff)
{
    Make(1);
    widget->InitializeOnFirstShow();
    mediator->ToggleWhiteboardState();
    if (widget->GetWidgetState() == CRDWidgetWhiteboard::StateOn)
        mediator->ToggleWhiteboardState();
    EXPECT_TRUE(mediator->ToggleWhiteboardState());
    EXPECT_EQ(widget->GetWidgetState(), 1);
    EXPECT_FALSE(mediator->ToggleWhiteboardState());
    EXPECT_EQ(widget->GetWidgetState(), 2);
}

TEST_F(WhiteboardMediatorTest, TheOverlayCoversTheSharedMonitorAndPointsMakeTheRoundTrip)
{
    Make(1);
    mediator->MonitorChanged();
    EXPECT_EQ(widget->GetMonitorRect(), CRect(0, 0, 1920, 1080));
    EXPECT_EQ(widget->GetMonitorOffset(), CPoint(1280, 0));
    EXPECT_EQ(controller.frame, CRect(1280, 0, 3200, 1080));
    EXPECT_EQ(controller.shownMonitor, 1);
    // The virtual desktop may begin left of or above the main display.
    monitors = {0, CRect(-1920, -200, 0, 880), CRect(-1920, -200, 1280, 1024)};
    mediator->MonitorChanged();
    EXPECT_EQ(widget->GetMonitorOffset(), CPoint(0, 0));
    EXPECT_EQ(controller.frame, CRect(-1920, -200, 0, 880));
    monitors.shown = CRect(0, 0, 1280, 1024);
    mediator->MonitorChanged();
    for (const WhiteboardPoint point : {WhiteboardPoint{1920, 200}, WhiteboardPoint{3199, 1023}, WhiteboardPoint{2000, 0}})
        EXPECT_EQ(mediator->ConvertPointFromOverlay(mediator->ConvertPointToOverlay(point)), point);
    // Overlay points are cut towards zero.
    EXPECT_EQ(mediator->ConvertPointFromOverlay({10.9, 20.5}), (WhiteboardPoint{1930, 220}));
    EXPECT_EQ(mediator->ParticipantIdentifierToString(kOwn), std::to_wstring(int64_t(kOwn.ToUInt64())));
}

TEST_F(WhiteboardMediatorTest, TheOverlaysInputDrawsThroughTheGeneratorAtSharedPoints)
{
    Make(1);
    widget->InitializeOnFirstShow();
    mediator->SetWhiteboardOverlayVisible(true);
    EXPECT_TRUE(controller.shown);
    if (widget->GetWidgetState() != CRDWidgetWhiteboard::StateOn)
        mediator->ToggleWhiteboardState();
    mediator->SetToolType(Whiteboard::Rectangle);
    EXPECT_EQ(mediator->ToolType(), Whiteboard::Rectangle);
    mediator->OverlayMouseDown({10, 20});
    mediator->OverlayMouseDragged({50, 60});
    mediator->OverlayMouseUp({50, 60});
    ASSERT_FALSE(controller.store.drawn.empty());
    // Drawn back at the overlay's points: the shared ones were offset by the monitor's place.
    EXPECT_EQ(controller.store.drawn.front().first, "rect");
    EXPECT_EQ(controller.store.drawn.front().second, (OverlayPoint{10, 20}));

    mediator->SetToolType(Whiteboard::Text);
    mediator->OverlayMouseDown({100, 100});
    mediator->OverlayMouseUp({100, 100});
    mediator->OverlayKeyDown(L"Hi");
    mediator->OverlayKeyDown(L"");
    mediator->OverlayKeyDown(std::wstring(1, wchar_t(127)));
    ASSERT_FALSE(controller.store.texts.empty());
    EXPECT_EQ(controller.store.texts.back(), L"H");
}

TEST_F(WhiteboardMediatorTest, TheScreenshotRequestTellsWhetherControlAloneWasHeld)
{
    Make(1);
    struct Case {
        uint32_t modifiers;
        uint8_t expected;
    } cases[] = {{0, 0}, {CRenderCommandGenerator::kModifierControl, 1},
                 {CRenderCommandGenerator::kModifierControl | CRenderCommandGenerator::kModifierShift, 0}};
    for (const Case& c : cases) {
        controller.modifiers = c.modifiers;
        mediator->SaveOverlay();
        ASSERT_FALSE(sent.empty());
        const BCommand& request = sent.back().first;
        EXPECT_EQ(sent.back().second, WhiteboardMediator::kDesktopProcessMask);
        EXPECT_EQ(request.GetType(), WhiteboardScreenshot::kType);
        EXPECT_EQ(request.GetParamU8(WhiteboardScreenshot::kParamControlOnly).value, c.expected);
    }
}

TEST_F(WhiteboardMediatorTest, AScreenshotIsSavedOnlyWhenWholeAndWantedAndAFailureIsShown)
{
    Make(1);
    const auto reply = [](uint32_t width, uint32_t height, std::size_t bytes) {
        auto command = std::make_shared<BCommand>(WhiteboardScreenshot::kType, BCommand::ClassIpcControl);
        command->SetParamU32(WhiteboardScreenshot::kParamWidth, width);
        command->SetParamU32(WhiteboardScreenshot::kParamHeight, height);
        const std::vector<uint8_t> pixels(bytes, 0x40);
        command->SetParam(WhiteboardScreenshot::kParamPixels, pixels.data(), int32_t(pixels.size()));
        return command;
    };
    // Nobody asked: nothing happens.
    mediator->SaveScreenshot(reply(4, 4, 64));
    EXPECT_TRUE(controller.calls.empty());
    const auto asked = [&](const std::shared_ptr<BCommand>& answer) {
        controller.calls.clear();
        mediator->SaveOverlay();
        mediator->SaveScreenshot(answer);
        return controller.calls;
    };
    using Calls = std::vector<std::string>;
    EXPECT_EQ(asked(reply(4, 4, 4 * 4 * 4 - 1)), (Calls{"cursor"}));
    controller.path.clear();
    EXPECT_EQ(asked(reply(4, 4, 64)), (Calls{"cursor", "ask screenshot"}));
    controller.path = L"/tmp/picture.png";
    EXPECT_EQ(asked(reply(4, 4, 64)), (Calls{"cursor", "ask screenshot", "write 4x4"}));
    controller.failure = L"The folder cannot be written.";
    EXPECT_EQ(asked(reply(4, 4, 64)),
              (Calls{"cursor", "ask screenshot", "write 4x4", "failure The folder cannot be written."}));
    // One request, one answer: a second reply is not taken.
    controller.calls.clear();
    mediator->SaveScreenshot(reply(4, 4, 64));
    EXPECT_TRUE(controller.calls.empty());
}

} // namespace whiteboardmediatortest
} // namespace rdgui
