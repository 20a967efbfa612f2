// The whiteboard widget and its model in a session of the own participant and two others: the
// tool table, the rights events, the control commands sent and received, tool selection, and which
// partners' drawing is drawn.
#include "ui/sessionwidgets/CRDWidgetWhiteboard.h"

#include "core/BCommand.h"
#include "gui/widgets/WidgetFixture.h"
#include "ipc/InterProcessBase.h"
#include "session/CEventProperties.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/EventType.h"
#include "support/LogCapture.h"
#include "support/MeetingCommands.h"
#include "support/ParticipantList.h"
#include "support/PseudoSocketPairLink.h"
#include "ui/sessionwidgets/WhiteboardWidgetMediator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace rdgui {
namespace whiteboardwidgettest {

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdshared::CConnectParam;
using W = CRDWidgetWhiteboard;

// Own participant and two others of the same session; the first other is the partner.
constexpr ParticipantIdentifier kOwn{1234, 7};
constexpr ParticipantIdentifier kPartner{1234, 20};
constexpr ParticipantIdentifier kOther{1234, 21};
constexpr ParticipantIdentifier kStranger{1234, 99};
constexpr uint32_t kSessionId = 5151;

// Records what the overlay is asked to draw, by participant.
class RecordingOverlay : public IWhiteboardOverlayView {
public:
    void StartPathWithPoint(OverlayPoint, double, OverlayColor, const std::wstring& who, bool) override { Add("path", who); }
    bool AppendToPathWithPoint(OverlayPoint, const std::wstring& who) override { return Add("path+", who); }
    void EndPathWithPoint(OverlayPoint, const std::wstring& who) override { Add("path.", who); }
    void StartRectangleWithPoint(OverlayPoint, double, OverlayColor, OverlayColor, const std::wstring& who) override { Add("rect", who); }
    void ChangeRectangleWithPoint(OverlayPoint, OverlayPoint, const std::wstring& who) override { Add("rect+", who); }
    void EndRectangleWithParticipantIdentifier(const std::wstring& who) override { Add("rect.", who); }
    void StartEllipseWithPoint(OverlayPoint, double, OverlayColor, OverlayColor, const std::wstring& who) override { Add("ellipse", who); }
    void ChangeEllipseWithPoint(OverlayPoint, OverlayPoint, const std::wstring& who) override { Add("ellipse+", who); }
    void EndEllipseWithParticipantIdentifier(const std::wstring& who) override { Add("ellipse.", who); }
    void StartTextAtPoint(OverlayPoint, const OverlayFont&, OverlayColor, const std::wstring& who) override { Add("text", who); }
    bool AppendText(const std::wstring&, const std::wstring& who) override { return Add("text+", who); }
    void EndTextWithParticipantIdentifier(const std::wstring& who) override { Add("text.", who); }
    void StartTextBubbleAtPoint(OverlayPoint, const OverlayFont&, OverlayColor, const std::wstring& who) override { Add("bubble", who); }
    bool AppendTextToBubble(const std::wstring&, const std::wstring& who) override { return Add("bubble+", who); }
    void EndTextBubbleAtPoint(OverlayPoint, const std::wstring& who) override { Add("bubble.", who); }

    std::vector<std::string> drawn;

private:
    bool Add(const char* what, const std::wstring& who)
    {
        drawn.push_back(std::string(what) + " " + std::string(who.begin(), who.end()));
        return true;
    }
};

class FakeMediator : public RDWidgetMediator, public IWhiteboardWidgetMediator {
public:
    using RDWidgetMediator::RDWidgetMediator;
    IWhiteboardOverlayView* OverlayView() override { return &overlay; }
    OverlayPoint ConvertPointToOverlay(WhiteboardPoint p) override { return {double(p.x), double(p.y)}; }
    std::wstring ParticipantIdentifierToString(const ParticipantIdentifier& who) override
    {
        return std::to_wstring(who.GetHigh());
    }
    bool HasRightToCreateOverlay() override { return createOverlay; }
    bool HasRightToDraw() override { return draw; }
    bool IsWhiteboardActivated() override { return activated; }
    bool IsVideoChat() override { return videoChat; }
    void SetWhiteboardOverlayVisible(bool visible) override { calls.push_back(visible ? "overlay on" : "overlay off"); }
    void UpdateState() override {}
    void ClearOverlay() override { calls.push_back("clear"); }
    void SaveOverlay() override { calls.push_back("save"); }
    void SaveScreenshot(const std::shared_ptr<BCommand>&) override { calls.push_back("screenshot"); }

    RecordingOverlay overlay;
    std::vector<std::string> calls;
    bool createOverlay = true;
    bool draw = true;
    bool activated = true;
    bool videoChat = false;
};

class TestWhiteboard : public CRDWidgetWhiteboard {
public:
    using CRDWidgetWhiteboard::CRDWidgetWhiteboard;
    std::shared_ptr<RDWidgetMediator> CreateMediator() override
    {
        auto made = std::make_shared<FakeMediator>(LockViewSelf());
        mediator = made.get();
        return made;
    }
    FakeMediator* mediator = nullptr;
    std::vector<std::wstring> messages;

protected:
    void ShowWhiteboardMessage(const wchar_t* key) override { messages.push_back(key); }
    bool IsIncomingMeetingRunning() const override { return false; }
};

class Session : public rdtest::IncomingGuiSession {
public:
    using IncomingGuiSession::IncomingGuiSession;
    ParticipantIdentifier GetSessionPartner() const override { return kPartner; }
};

class WhiteboardWidgetTest : public testing::Test {
protected:
    WhiteboardWidgetTest() { rdshared::InterProcessSharedInstance.Set(link); }
    ~WhiteboardWidgetTest() override
    {
        if (widget)
            widget->OnAllSessionsRemoved(true);
        widget.reset();
        if (const auto socket = rdshared::CPseudoSocket::Find(kSessionId))
            socket->Close(true);
        env.loop->RunPending();
        rdshared::InterProcessSharedInstance.Reset();
    }

    // A widget of a session in the connection mode, made as the widget manager makes one.
    void Make(uint32_t mode, bool createOverlay = true)
    {
        auto param = std::make_shared<CConnectParam>();
        param->SessionID = kSessionId;
        param->SetConnectionMode(mode);
        manager = std::make_shared<rdshared::CParticipantManager>();
        param->ParticipantManager = manager;
        manager->SetConnectParams(param);
        manager->SetMyParticipantIdentifier(kOwn);
        rdtest::meeting::FillParticipantList(*manager, kOwn, 5, {0, 0}, true);
        session = std::make_shared<Session>(param);
        session->SetControl(env.control);
        session->SetSocket(rdshared::CPseudoSocket::GetOrCreate(kSessionId));
        widget = std::make_shared<TestWhiteboard>(env.control, CRect(0, 0, 1920, 1080), CPoint(), true);
        widget->AddSession(session, {});
        widget->SetWeakSelf(widget);
        widget->StoreSCBType(1);
        widget->SetViewSelf(widget);
        widget->InitializeView();
        widget->Init();
        ASSERT_TRUE(widget->mediator);
        widget->mediator->createOverlay = createOverlay;
    }
    void Grant(const ParticipantIdentifier& who, uint32_t stream, uint32_t bits)
    {
        manager->Received_MeetingCommand(rdtest::meeting::Rights(who, stream, bits));
    }
    static std::shared_ptr<BCommand> From(const ParticipantIdentifier& sender, std::shared_ptr<BCommand> command)
    {
        command->SetParticipantId(sender);
        return command;
    }
    static std::shared_ptr<BCommand> Stroke(const ParticipantIdentifier& sender)
    {
        return From(sender, CDrawLineCommand(1, {1, 1}, {2, 2}, 5, 1).CreateBCommand({}));
    }
    static std::shared_ptr<BCommand> Control(const ParticipantIdentifier& sender, uint8_t param, uint32_t value,
                                             bool oneByte = false)
    {
        auto command = std::make_shared<BCommand>(IWhiteboardCommand::kCommandType, kOwn);
        if (oneByte)
            command->SetParamU8(param, uint8_t(value));
        else
            command->SetParamU32(param, value);
        return From(sender, command);
    }
    // Delivered as the session objects deliver it: posted, then run.
    void Receive(const std::shared_ptr<BCommand>& command)
    {
        widget->ReceiveCommand(command);
        env.loop->RunPending();
    }
    std::vector<BCommand> SentControl() const
    {
        std::vector<BCommand> found;
        for (const auto& sent : link->SentCommands())
            if (sent.command.GetType() == IWhiteboardCommand::kCommandType)
                found.push_back(sent.command);
        return found;
    }
    std::shared_ptr<rdshared::CEventProperties> Rights(const ParticipantIdentifier& who, uint32_t stream,
                                                       uint32_t bits)
    {
        auto properties = std::make_shared<rdshared::CEventProperties>();
        properties->SetInt64(rdshared::EventParam::ParticipantID, int64_t(who.ToUInt64()));
        properties->SetUInt(rdshared::EventParam::StreamType, stream);
        properties->SetUInt(rdshared::EventParam::StreamRights, bits);
        return properties;
    }

    widgettest::WidgetEnvironment env{{}};
    std::shared_ptr<rdtest::PseudoSocketPairLink> link = std::make_shared<rdtest::PseudoSocketPairLink>();
    std::shared_ptr<rdshared::CParticipantManager> manager;
    std::shared_ptr<Session> session;
    std::shared_ptr<TestWhiteboard> widget;
};

TEST_F(WhiteboardWidgetTest, TheModelStartsWithItsToolTable)
{
    Make(CConnectParam::ModeMeeting);
    const auto entry = [&](int32_t tool) { return *widget->GetToolProperties(tool); };
    EXPECT_EQ(entry(0), (ToolProperties{-1, -1, -1, -1, -1, -1, false}));
    EXPECT_EQ(entry(1), (ToolProperties{1, 1, -1, -1, 5, -1, false}));
    EXPECT_EQ(entry(4), (ToolProperties{4, 0, -1, -1, 7, 0, true}));
    EXPECT_EQ(entry(5), (ToolProperties{5, 0, -1, -1, 4, 0, true}));
    EXPECT_EQ(entry(7), (ToolProperties{7, -1, 3, 1, 7, -1, false}));
    EXPECT_FALSE(widget->GetToolProperties(8));
    EXPECT_FALSE(widget->GetToolProperties(9));
    for (int32_t tool = -1; tool <= 9; ++tool)
        EXPECT_EQ(IRDWidgetWhiteboard::IsDrawingToolNumber(tool), tool >= 1 && tool <= 7) << tool;
    EXPECT_EQ(widget->GetWidgetState(), W::StateOff);
    EXPECT_FALSE(widget->GetDrawLocally().has_value());
}

TEST_F(WhiteboardWidgetTest, ControlCommandsGoToTheOthersOfARemoteControlSessionOnly)
{
    Make(CConnectParam::ModeMeeting);
    widget->SendWidgetState(1);
    widget->SendToolReset(Whiteboard::Cursor);
    EXPECT_TRUE(SentControl().empty());

    Make(CConnectParam::ModeRemoteControl);
    widget->SendWidgetState(1);
    widget->SendToolReset(Whiteboard::Eraser);
    widget->SendToolReset(Whiteboard::Cursor);
    const auto sent = SentControl();
    ASSERT_EQ(sent.size(), 4u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(ParticipantIdentifier::FromBuffer(sent[i].GetParam(247)), i == 0 ? kPartner : kOther);
        EXPECT_EQ(sent[i].GetParamU32(IRDWidgetWhiteboard::kParamWidgetState).value, 1u);
        EXPECT_FALSE(sent[i].HasParam(IWhiteboardCommand::kParamTool));
        EXPECT_EQ(sent[i + 2].GetParam(IRDWidgetWhiteboard::kParamToolReset).length, 1u);
        EXPECT_EQ(sent[i + 2].GetParamU8(IRDWidgetWhiteboard::kParamToolReset).value, 1);
    }
}

TEST_F(WhiteboardWidgetTest, RightsEventsOfTheOwnClientSwitchDrawingAndTheMode)
{
    Make(CConnectParam::ModeMeeting, false);
    widget->SetDrawLocally(true);
    const auto generator = widget->GetGenerator();
    ASSERT_TRUE(generator);
    // Another client's participant changes nothing.
    widget->HandleEvent(rdshared::EVENT_MEETING_MODIFY_STREAM_RIGHT, Rights(kPartner, 10, 2));
    EXPECT_FALSE(generator->IsDrawingEnabled());
    widget->HandleEvent(rdshared::EVENT_MEETING_MODIFY_STREAM_RIGHT, Rights(kOwn, 10, 2));
    EXPECT_TRUE(generator->IsDrawingEnabled());
    widget->HandleEvent(rdshared::EVENT_MEETING_MODIFY_STREAM_RIGHT, Rights(kOwn, 10, 0));
    EXPECT_FALSE(generator->IsDrawingEnabled());
    // The right to create the overlay switches the mode, on the main thread.
    widget->HandleEvent(rdshared::EVENT_MEETING_MODIFY_STREAM_RIGHT, Rights(kOwn, 9, 0));
    env.loop->RunPending();
    EXPECT_EQ(widget->GetDrawLocally(), false);
    EXPECT_FALSE(widget->HasLocalRenderer());
    widget->HandleEvent(rdshared::EVENT_MEETING_MODIFY_STREAM_RIGHT, Rights(kOwn, 9, 2));
    env.loop->RunPending();
    EXPECT_EQ(widget->GetDrawLocally(), true);
    EXPECT_TRUE(widget->HasLocalRenderer());
}

TEST_F(WhiteboardWidgetTest, StateChangesGrantAndWithdrawTheActivationOfTheOthers)
{
    Make(CConnectParam::ModeRemoteControl);
    widget->SetWidgetState(W::StateOn);
    EXPECT_TRUE(widget->IsDrawingGranted());
    for (const auto& who : {kPartner, kOther})
        EXPECT_TRUE(manager->HasRights(who, IRDWidgetWhiteboard::kStreamActivated, 2));
    EXPECT_FALSE(manager->HasRights(kOwn, IRDWidgetWhiteboard::kStreamActivated, 2));
    // A newcomer is given what the others have.
    ASSERT_EQ(manager->AddParticipant(*rdtest::meeting::Participant(kStranger, 0, L"New")), 2u);
    widget->HandleEvent(rdshared::EVENT_MEETING_NEW_PARTICIPANT, Rights(kStranger, 0, 0));
    EXPECT_TRUE(manager->HasRights(kStranger, IRDWidgetWhiteboard::kStreamActivated, 2));
    widget->SetWidgetState(W::StateOff);
    EXPECT_FALSE(widget->IsDrawingGranted());
    for (const auto& who : {kPartner, kOther})
        EXPECT_FALSE(manager->HasRights(who, IRDWidgetWhiteboard::kStreamActivated, 2));
}

TEST_F(WhiteboardWidgetTest, DrawingIsTakenOnlyFromParticipantsWithTheRight)
{
    const struct {
        uint32_t mode;
        ParticipantIdentifier sender;
        bool right;
        bool drawn;
    } cases[] = {
        {CConnectParam::ModeMeeting, kOther, true, true},
        {CConnectParam::ModeMeeting, kOther, false, false},
        {CConnectParam::ModeMeeting, kStranger, true, false},
        {CConnectParam::ModeMeeting, kOwn, true, false},
        {CConnectParam::ModeMeeting, ParticipantIdentifier(), true, false},
        {CConnectParam::ModeRemoteControl, kPartner, false, true},
        {CConnectParam::ModeRemoteControl, kOther, true, false},
    };
    for (const auto& c : cases) {
        rdtest::LogCapture log(rdhelper::LogLevel::Warning);
        Make(c.mode);
        widget->SetDrawLocally(true);
        if (c.right)
            Grant(c.sender, IRDWidgetWhiteboard::kStreamDraw, 2);
        Receive(Stroke(c.sender));
        const bool drawn = !widget->mediator->overlay.drawn.empty();
        EXPECT_EQ(drawn, c.drawn) << c.mode << " " << c.sender.GetHigh();
        EXPECT_EQ(log.Text().find("draw command of participant") == std::string::npos, c.drawn)
            << c.mode << " " << c.sender.GetHigh();
    }
}

TEST_F(WhiteboardWidgetTest, AReceivedCommandNeitherSwitchesTheWidgetOnNorGrantsRights)
{
    Make(CConnectParam::ModeMeeting);
    widget->SetDrawLocally(true);
    Grant(kOther, IRDWidgetWhiteboard::kStreamDraw, 2);
    ASSERT_TRUE(widget->IsCollapsed());
    const int state = widget->GetWidgetState();
    Receive(Stroke(kOther));
    EXPECT_FALSE(widget->IsCollapsed()); // shown
    EXPECT_EQ(widget->GetWidgetState(), state);
    EXPECT_FALSE(manager->HasRights(kPartner, IRDWidgetWhiteboard::kStreamActivated, 2));
    // Unknown kinds draw nothing; a meeting's state command and points beyond every screen are refused.
    auto unknown = Stroke(kOther);
    unknown->SetParamU32(IWhiteboardCommand::kParamTool, 8);
    Receive(unknown);
    Receive(Control(kOther, IRDWidgetWhiteboard::kParamWidgetState, 1));
    Receive(From(kOther, CDrawRectCommand({0, 0}, {40000, 5}, 1, 2, 0, 0).CreateBCommand({})));
    EXPECT_EQ(widget->mediator->overlay.drawn, (std::vector<std::string>{"path+ 21"}));
    EXPECT_EQ(widget->GetWidgetState(), state);
}

// A partner's flood from the session thread waits in one bounded queue, not one main-thread task each.
TEST_F(WhiteboardWidgetTest, AFloodOfCommandsWaitsBoundedForTheMainThread)
{
    Make(CConnectParam::ModeRemoteControl);
    widget->SetDrawLocally(true);
    env.loop->RunPending();
    rdtest::LogCapture log(rdhelper::LogLevel::Warning);
    const std::size_t sent = W::kMaxPendingCommands + 500;
    std::thread session([&] {
        for (std::size_t i = 0; i < sent; ++i)
            widget->ReceiveCommand(Stroke(kPartner));
    });
    session.join();
    EXPECT_LE(env.loop->RunPending(), 3u);
    EXPECT_EQ(widget->mediator->overlay.drawn.size(), W::kMaxPendingCommands);
    const auto lines = log.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.find("too many commands wait to be handled, one dropped") != std::string::npos;
                            }),
              rdhelper::LogRepeatLimiter::kLinesPerWindow);
    // Once handled, the queue takes commands again.
    Receive(Stroke(kPartner));
    EXPECT_EQ(widget->mediator->overlay.drawn.size(), W::kMaxPendingCommands + 1);
}

TEST_F(WhiteboardWidgetTest, ADrawingThatCannotBeReadIsRefusedAndShowsNothing)
{
    const auto withTool = [](uint32_t tool) {
        auto command = Stroke(kOther);
        command->SetParamU32(IWhiteboardCommand::kParamTool, tool);
        return command;
    };
    const auto withVersion = [](uint32_t version) {
        auto command = Stroke(kOther);
        command->SetParamU32(IWhiteboardCommand::kParamVersion, version);
        return command;
    };
    // A tool and nothing else, not even the version.
    const auto noVersion = From(kOther, std::make_shared<BCommand>(IWhiteboardCommand::kCommandType, kOwn));
    noVersion->SetParamU32(IWhiteboardCommand::kParamTool, uint32_t(Whiteboard::Pencil));
    for (const auto& command : {withTool(8), withTool(99), withTool(uint32_t(-1)), withVersion(0), noVersion}) {
        rdtest::LogCapture log(rdhelper::LogLevel::Warning);
        Make(CConnectParam::ModeMeeting);
        widget->SetDrawLocally(true);
        Grant(kOther, IRDWidgetWhiteboard::kStreamDraw, 2);
        Receive(command);
        EXPECT_TRUE(widget->IsCollapsed());
        EXPECT_TRUE(widget->mediator->overlay.drawn.empty());
        EXPECT_NE(log.Text().find("draw command of an unknown kind or version of participant"), std::string::npos);
    }
}

TEST_F(WhiteboardWidgetTest, StateAndToolResetCommandsComeOnlyFromTheRemoteControlPartner)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Warning);
    Make(CConnectParam::ModeRemoteControl);
    widget->SetWidgetState(W::StateOn);
    widget->SetTool(Whiteboard::Pencil);
    for (const auto& refused : {Control(kOther, IRDWidgetWhiteboard::kParamWidgetState, 2),
                                Control(kStranger, IRDWidgetWhiteboard::kParamToolReset, 1, true),
                                Control(kPartner, IRDWidgetWhiteboard::kParamWidgetState, 7),
                                Control(kPartner, IRDWidgetWhiteboard::kParamToolReset, 0, true)})
        Receive(refused);
    EXPECT_EQ(widget->GetWidgetState(), W::StateOn);
    EXPECT_EQ(widget->GetCurrentTool(), Whiteboard::Pencil);
    EXPECT_NE(log.Text().find("state command of participant"), std::string::npos);
    EXPECT_NE(log.Text().find("tool-reset command of participant"), std::string::npos);

    Receive(Control(kPartner, IRDWidgetWhiteboard::kParamWidgetState, 2));
    EXPECT_EQ(widget->GetWidgetState(), W::StateOff);
    EXPECT_FALSE(manager->HasRights(kOther, IRDWidgetWhiteboard::kStreamActivated, 2));
    // The partner's state switches the whiteboard, but grants nobody anything.
    Receive(Control(kPartner, IRDWidgetWhiteboard::kParamWidgetState, 1));
    EXPECT_EQ(widget->GetWidgetState(), W::StateOn);
    for (const auto& who : {kPartner, kOther})
        EXPECT_FALSE(manager->HasRights(who, IRDWidgetWhiteboard::kStreamActivated, 2));
    Receive(Control(kPartner, IRDWidgetWhiteboard::kParamToolReset, 1, true));
    EXPECT_EQ(widget->GetCurrentTool(), Whiteboard::Cursor);
}

TEST_F(WhiteboardWidgetTest, ToolSelection)
{
    Make(CConnectParam::ModeMeeting);
    widget->SetDrawLocally(true);
    int modeChanges = 0;
    const auto connection = rdshared::CEventHub::GetInstance()->Connect(
        rdshared::EVENT_WHITEBOARD_MODE_CHANGED, [&](auto, const auto&) { ++modeChanges; });
    const auto expect = [&](Whiteboard::Tool tool, Whiteboard::Tool current, int changes) {
        widget->SetTool(tool);
        EXPECT_EQ(std::pair(widget->GetCurrentTool(), modeChanges), std::pair(current, changes)) << tool;
    };
    expect(Whiteboard::Pencil, Whiteboard::Pencil, 1);
    EXPECT_EQ(widget->GetGenerator()->GetTool(), Whiteboard::Pencil);
    expect(Whiteboard::Marker, Whiteboard::Marker, 1);
    expect(Whiteboard::Clear, Whiteboard::Marker, 1);
    expect(Whiteboard::Cursor, Whiteboard::Cursor, 2);
    expect(Whiteboard::Text, Whiteboard::Text, 3);
    expect(Whiteboard::Save, Whiteboard::Cursor, 4);
    auto& calls = widget->mediator->calls;
    std::erase_if(calls, [](const std::string& call) { return call.starts_with("overlay"); });
    EXPECT_EQ(calls, (std::vector<std::string>{"clear", "save"}));
    EXPECT_EQ(widget->GetWidgetState(), W::StateOn);

    // Refused: during a video chat (the cursor too), and without any right to draw.
    widget->mediator->videoChat = true;
    expect(Whiteboard::Pencil, Whiteboard::Cursor, 4);
    widget->mediator->videoChat = false;
    widget->mediator->createOverlay = false;
    widget->mediator->draw = false;
    expect(Whiteboard::Pencil, Whiteboard::Cursor, 4);
    EXPECT_EQ(widget->messages, (std::vector<std::wstring>{L"IDS_WHITEBOARD_DISABLED_VIDEOCHAT",
                                                           L"IDS_WHITEBOARD_DRAWING_NOT_POSSIBLE"}));
    rdshared::CEventHub::GetInstance()->Disconnect(rdshared::EVENT_WHITEBOARD_MODE_CHANGED, connection);
}

TEST_F(WhiteboardWidgetTest, LosingTheOwnActivationSelectsTheCursor)
{
    Make(CConnectParam::ModeMeeting);
    widget->SetDrawLocally(true);
    widget->SetTool(Whiteboard::Pencil);
    widget->HandleEvent(rdshared::EVENT_MEETING_MODIFY_STREAM_RIGHT, Rights(kPartner, 13, 0));
    env.loop->RunPending();
    EXPECT_EQ(widget->GetCurrentTool(), Whiteboard::Pencil);
    widget->HandleEvent(rdshared::EVENT_MEETING_MODIFY_STREAM_RIGHT, Rights(kOwn, 13, 0));
    env.loop->RunPending();
    EXPECT_EQ(widget->GetCurrentTool(), Whiteboard::Cursor);
}

TEST_F(WhiteboardWidgetTest, DrawingLocallyStartsARendererOnce)
{
    Make(CConnectParam::ModeMeeting);
    widget->SetWidgetState(W::StateNoOverlay);
    widget->SetDrawLocally(true);
    EXPECT_TRUE(widget->HasLocalRenderer());
    EXPECT_EQ(widget->GetWidgetState(), W::StateOn);
    const auto generator = widget->GetGenerator();
    widget->SetDrawLocally(true);
    EXPECT_EQ(widget->GetGenerator(), generator);
    // The local generator draws into the overlay.
    widget->SetTool(Whiteboard::Rectangle);
    generator->MouseDown({1, 1});
    EXPECT_EQ(widget->mediator->overlay.drawn, (std::vector<std::string>{"rect 0"}));
}

} // namespace whiteboardwidgettest
} // namespace rdgui
