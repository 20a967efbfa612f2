// The manual close of a session's connections from its control panel: the collaboration
// configuration it reads, the answers it reaches without asking, the close question with its
// suppression, and the collaboration question the session puts.
#include "core/CParticipant.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/host/CServerClientBaseGUI.h"
#include "gui/host/CServerThreadInfo.h"
#include "gui/host/ServerControlPanel.h"
#include "gui/host/SessionManagerServer.h"
#include "ipc/InterProcessBase.h"
#include "ipc/IpcCommandHandlerBase.h"
#include "session/CEventHub.h"
#include "session/CEventProperties.h"
#include "session/CPseudoSocket.h"
#include "session/EventType.h"
#include "gui/remote/CControlBase.h"
#include "gui/remote/SCollabConfig.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "settings/UserSettingsKeys.h"
#include "support/FakeDialogViews.h"
#include "support/FakeInterProcess.h"
#include "support/LogCapture.h"
#include "support/MeetingCommands.h"
#include "support/ParticipantList.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace manualclosetest {
namespace {

using rdgui::CServerClientBaseGUI;
using rdgui::SCollabConfig;
using rdhelper::CParticipant;
using rdhelper::ParticipantIdentifier;
using rdshared::CConnectParam;
using rdshared::IMessageBox;
namespace keys = rdshared::UserSettingsKeys;

constexpr uint32_t kSession = 5120;
// Own participant in the session; the roles given to List as ownRoles belong to this identifier.
constexpr ParticipantIdentifier kOwn(kSession, 10);
constexpr uint32_t kPresenter = CParticipant::RolePresenter;
constexpr uint32_t kOrganizer = CParticipant::RoleOrganizer;
constexpr uint32_t kSpectator = CParticipant::RoleSpectator;

// A real session in which the side can be chosen and the few remaining virtual methods get
// harmless answers, so the close logic under test is the one in the base class.
class Session : public CServerClientBaseGUI {
public:
    using CServerClientBaseGUI::CServerClientBaseGUI;
    // InitSession takes the shared pointer to the session itself, which does not exist yet inside
    // a constructor. The side is set first so that initialisation already sees the right one.
    static std::shared_ptr<Session> Make(std::shared_ptr<CConnectParam> params, int side)
    {
        auto session = std::make_shared<Session>(std::move(params));
        session->side = side;
        session->InitSession(session);
        return session;
    }
    int GetSessionSide() override { return side; }
    rdclientbase::RCAccessControl GetAccessControl() override
    {
        return rdclientbase::RCAccessControl(rdclientbase::RCAccessControl::FullAccess);
    }
    std::shared_ptr<rdgui::CSessionRecorder> GetRecorderForRecording(const std::wstring&) override { return {}; }
    void OnPartnerCommandHandled(const std::shared_ptr<rdhelper::BCommand>&) override {}
    // The tests use 1 for an incoming session and 2 for the other direction.
    int side = 2;
};

// Records what the procedure does to the panel and the sessions, as "close:1" and "panel".
class RecordingControl : public rdgui::CControlBase {
public:
    std::wstring GetName() override { return L"control"; }
    // std::to_string turns the flag into 1 or 0, so "close:1" means ended for everyone and
    // "close:0" means that this side leaves.
    void CloseSessions(bool endForEveryone) override { log.push_back("close:" + std::to_string(endForEveryone)); }
    std::shared_ptr<rdgui::IRDWidget> GetOrCreateWidget(uint32_t, uint8_t, uint8_t, uint8_t) override { return {}; }
    std::shared_ptr<CServerClientBaseGUI> GetSession() override { return session; }
    bool HasSessionId(uint32_t) override { return false; }
    std::vector<rdgui::ControlMenuItem> GetControlMenuItems() override { return {}; }
    // Reports a panel although none was made; otherwise the control would look as if it had
    // nothing to close.
    bool HasController() override { return true; }
    // Logged into the same list as the sessions, which makes the order of the two steps checkable.
    void CloseControl() override { log.push_back("panel"); }

    std::shared_ptr<CServerClientBaseGUI> session;
    std::vector<std::string> log;
};

// Links parameters, participant manager, session and control by hand. The control reads its
// decision from them, and questions end up in views, where a test answers them.
class ManualCloseTest : public testing::Test {
protected:
    ManualCloseTest()
    {
        rdgui::CMainThreadCall::SetLoop(loop);
        rdshared::UserSettingsInstance.Set(settings);
        params->SessionID = kSession;
        params->SetConnectionMode(CConnectParam::ModeRemoteControl);
        // The link is needed both ways: the procedure finds the manager through the parameters,
        // and the manager is given the parameters in return. A test that swaps the manager has to
        // repeat all of these steps.
        params->ParticipantManager = manager;
        manager->SetConnectParams(params);
        manager->SetMyParticipantIdentifier(kOwn);
    }
    ~ManualCloseTest() override
    {
        // The control goes first and its posted work is run while the settings and the loop are
        // still installed.
        control.reset();
        loop->RunPending();
        rdshared::UserSettingsInstance.Reset();
        rdgui::CMainThreadCall::SetLoop(nullptr);
    }

    // The number of participants is the size of others plus one for the own entry. With complete
    // set to false the list counts as not yet synchronised.
    void List(uint32_t ownRoles, const std::vector<uint32_t>& others, bool complete = true)
    {
        rdtest::meeting::FillParticipantList(*manager, kOwn, ownRoles, others, complete);
    }
    // Connects the current control and a new session in both directions. After a test has replaced
    // the control it must attach again.
    void Attach(int side)
    {
        session = Session::Make(params, side);
        control->session = session;
        session->SetControl(control);
    }
    // Plays the user's press on a recorded box. The fatal checks leave just this helper, so
    // callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
    void Answer(std::size_t box, IMessageBox::MessageBoxButton button)
    {
        ASSERT_LT(box, views->boxes.size());
        ASSERT_TRUE(views->boxes[box].result);
        views->boxes[box].result(button, false);
    }

    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    // Collects the boxes that would be shown, so a test can count them and call their result
    // function.
    rdtest::ScopedDialogViews views;
    std::shared_ptr<CConnectParam> params = std::make_shared<CConnectParam>();
    std::shared_ptr<rdshared::CParticipantManager> manager = std::make_shared<rdshared::CParticipantManager>();
    std::shared_ptr<Session> session;
    std::shared_ptr<RecordingControl> control = std::make_shared<RecordingControl>();
};

TEST_F(ManualCloseTest, DescribeSessionEndChoiceFollowsTheModeTheRolesAndTheNumberOfParticipants)
{
    // One row holds the input above and the expected record below. In the rows, kind is 3 for
    // remote control, 2 for a meeting and 0 for a mode without a choice of its own.
    struct Case {
        uint32_t mode;
        uint32_t ownRoles;
        std::vector<uint32_t> others;
        bool sessionOptions;
        int32_t kind;
        // askCloseFirst asks for the general close question, askUser for the collaboration
        // question. endForEveryone is the answer that applies without a choice by the user.
        bool askCloseFirst, askUser, endForEveryone;
        std::wstring message;
        // Pairs of button caption and answer. Where a row offers both, answer 1 is on the first
        // button and answer 2, ending for everyone, on the second; 0, 0 means that there is no
        // second button.
        int32_t first, firstAnswer, second, secondAnswer;
    };
    const std::wstring endRc = L"IDS_COLLAB_DIALOG_END_REMOTECONTROL_FOR_EVERYONE";
    const std::wstring endMeeting = L"IDS_COLLAB_DIALOG_END_MEETING_FOR_EVERYONE";
    const Case cases[] = {
        // Remote control: with its partner alone only a spectator is asked the close question.
        {1, kSpectator, {kPresenter}, false, 3, true, false, false, L"", 1, 0, 0, 0},
        {1, kPresenter, {kSpectator}, false, 3, false, false, false, L"", 1, 0, 0, 0},
        {1, kPresenter, {kSpectator, kSpectator}, false, 3, false, true, false, endRc, 38, 2, 0, 0},
        {1, kOrganizer, {kPresenter, kSpectator}, false, 3, false, true, false, endRc, 39, 1, 38, 2},
        {1, kSpectator, {kPresenter, kSpectator}, false, 3, false, true, false,
         L"IDS_COLLAB_DIALOG_LEAVE_REMOTECONTROL", 39, 1, 0, 0},
        // Meeting: the only organizer ends it, one of several may also leave; a pair ends for both.
        {9, kSpectator, {kOrganizer}, false, 2, false, true, true, L"IDS_COLLAB_DIALOG_LEAVE_MEETING", 32, 1, 0, 0},
        {9, kOrganizer, {kSpectator, kSpectator}, false, 2, false, true, false, endMeeting, 31, 2, 0, 0},
        {9, kOrganizer, {kOrganizer, kSpectator}, false, 2, false, true, false, endMeeting, 32, 1, 31, 2},
        {9, kOrganizer, {kSpectator}, true, 2, false, false, true, endMeeting, 31, 2, 0, 0},
        {9, kOrganizer, {}, false, 2, false, false, true, endMeeting, 31, 2, 0, 0},
        // Other modes keep the fresh record.
        {10, kPresenter, {kSpectator, kSpectator}, false, 0, false, false, false, L"", 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", own " << c.ownRoles << ", others "
                                        << c.others.size() << ", options " << c.sessionOptions);
        // A fresh manager for each row keeps participants and session options of the previous row
        // out of the result.
        manager = std::make_shared<rdshared::CParticipantManager>();
        params->ParticipantManager = manager;
        manager->SetConnectParams(params);
        manager->SetMyParticipantIdentifier(kOwn);
        params->SetConnectionMode(c.mode);
        ASSERT_NO_FATAL_FAILURE(List(c.ownRoles, c.others));
        if (c.sessionOptions)
            manager->SetSessionOptions(3);
        // Guards the row's own setup: the expected values make sense only if the options have
        // really taken effect.
        ASSERT_EQ(manager->CheckSessionOptions(), c.sessionOptions);
        SCollabConfig config;
        // Succeeds for mode 10 too, although the record stays as it was made. The return value
        // tells whether the participants could be read, not whether there is a question.
        ASSERT_TRUE(rdgui::DescribeSessionEndChoice(params, config));
        EXPECT_EQ(config.kind, c.kind);
        EXPECT_EQ(config.askCloseFirst, c.askCloseFirst);
        EXPECT_EQ(config.closeDialog.askUser, c.askUser);
        EXPECT_EQ(config.closeDialog.endForEveryone, c.endForEveryone);
        EXPECT_EQ(config.closeDialog.messageKey, c.message);
        EXPECT_EQ(config.closeDialog.defaultCaption, c.first);
        EXPECT_EQ(config.closeDialog.defaultResult, c.firstAnswer);
        EXPECT_EQ(config.closeDialog.otherCaption, c.second);
        EXPECT_EQ(config.closeDialog.otherResult, c.secondAnswer);
        // The text set follows the kind and is compared as a whole; for kind 0 it is the default
        // one.
        const auto texts = c.kind == 3   ? rdgui::PelloquinTexts::RemoteControl()
                           : c.kind == 2 ? rdgui::PelloquinTexts::Meeting()
                                         : rdgui::PelloquinTexts{};
        EXPECT_EQ(config.texts, texts);
    }
}

TEST_F(ManualCloseTest, DescribeSessionEndChoiceFailsUntouchedBeforeTheParticipantsAreSynchronised)
{
    // The same record goes through all three failing calls, so a single write by any of them would
    // show in the checks at the end.
    SCollabConfig config;
    EXPECT_FALSE(rdgui::DescribeSessionEndChoice(nullptr, config));
    // The participants are listed but the list is not complete, which has to fail just like a
    // missing manager.
    ASSERT_NO_FATAL_FAILURE(List(kPresenter, {kSpectator, kSpectator}, false));
    EXPECT_FALSE(rdgui::DescribeSessionEndChoice(params, config));
    params->ParticipantManager.reset();
    EXPECT_FALSE(rdgui::DescribeSessionEndChoice(params, config));
    EXPECT_EQ(config.kind, 0);
    EXPECT_FALSE(config.closeDialog.askUser);
    EXPECT_TRUE(config.closeDialog.messageKey.empty());
    EXPECT_EQ(config.texts, rdgui::PelloquinTexts{});
}

TEST_F(ManualCloseTest, AnswersReachedWithoutAQuestionCloseTheSessionsAndThenThePanel)
{
    struct Case {
        const char* what;
        uint32_t mode;
        int side; // 0: no session
        // Whether the participant list is complete. An incoming remote control ends for everyone
        // even without it, while the other side merely leaves.
        bool synchronised;
        std::vector<uint32_t> others;
        // In a meeting with options, the own entry and one other make 2, which equals the
        // meeting's kind, so it ends for everyone. With two others it is 3 and this side just
        // leaves.
        bool sessionOptions;
        bool endForEveryone;
    };
    const Case cases[] = {
        {"no session", 1, 0, true, {kPresenter}, false, false},
        {"incoming remote control, nobody asked", 1, 1, false, {}, false, true},
        {"file transfer", 5, 2, true, {kPresenter}, false, false},
        {"participants not yet synchronised: this side leaves", 1, 2, false, {kPresenter}, false, false},
        {"meeting options, as many participants as the kind", 9, 2, true, {kSpectator}, true, true},
        {"meeting options, one more", 9, 2, true, {kSpectator, kSpectator}, true, false},
        {"incoming remote support without a question", 10, 1, true, {kPresenter}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rdtest::LogCapture log;
        manager = std::make_shared<rdshared::CParticipantManager>();
        params->ParticipantManager = manager;
        manager->SetConnectParams(params);
        manager->SetMyParticipantIdentifier(kOwn);
        params->SetConnectionMode(c.mode);
        // This side is a spectator in all rows, so none of the answers comes from an organizer's
        // role.
        ASSERT_NO_FATAL_FAILURE(List(kSpectator, c.others, c.synchronised));
        if (c.sessionOptions)
            manager->SetSessionOptions(3);
        // A new control brings an empty log and no open question from the row before.
        control = std::make_shared<RecordingControl>();
        // Dropped before the optional attach, so the row with side 0 really runs without a
        // session.
        session.reset();
        if (c.side != 0)
            Attach(c.side);
        control->CloseAllConnections();
        // The sessions have to be closed before the panel, and each of the two exactly once.
        EXPECT_EQ(control->log, (std::vector<std::string>{"close:" + std::to_string(c.endForEveryone), "panel"}));
        EXPECT_TRUE(views->boxes.empty());
        // The log line is written for every answer that closes something; the next test shows that
        // staying leaves it out.
        EXPECT_NE(log.Text().find("Manually closing connection"), std::string::npos);
    }
}

TEST_F(ManualCloseTest, AStayAnswerClosesNothingAndLogsNothing)
{
    rdtest::LogCapture log;
    // Feeds the answer in directly, as if a question had ended with the decision to stay.
    control->OnCloseResult(CServerClientBaseGUI::eSCMD_RT_None);
    EXPECT_TRUE(control->log.empty());
    EXPECT_EQ(log.Text().find("Manually closing connection"), std::string::npos);
}

TEST_F(ManualCloseTest, TheCloseQuestionIsAskedOnceAndItsCloseButtonLeavesTheSession)
{
    // A spectator with a single partner is the combination that asks the close question first, see
    // the table above.
    ASSERT_NO_FATAL_FAILURE(List(kSpectator, {kPresenter}));
    Attach(2);
    control->CloseAllConnections();
    // Must neither open a second box nor replace the first, otherwise one press could be answered
    // twice.
    control->CloseAllConnections();
    ASSERT_EQ(views->boxes.size(), 1u) << "a second request while the question is open is ignored";
    const rdtest::ShownBox& box = views->boxes[0];
    // Compares through the string lookup, so the expectations hold for whatever language is
    // loaded.
    const auto text = [](const wchar_t* key) { return GetLocalizedWString(key); };
    EXPECT_EQ(box.title, text(L"IDS_RONDELMARK_TITLE"));
    EXPECT_EQ(box.message, text(L"IDS_CLOSE_CONNECTION_CONFIRMATION"));
    EXPECT_EQ(box.buttons, (std::map<int, std::wstring>{
                               {0, text(L"IDS_CLOSE")}, {1, text(L"IDS_CANCEL")}, {2, text(L"IDS_CLOSE_CONTROL")}}));
    EXPECT_EQ(box.buttonFlags, (std::map<int, int>{{0, 2}, {1, 2}, {2, 2}}));
    // Button 1 is the cancel button, so dismissing the box counts as staying.
    EXPECT_EQ(box.cancel, 1);
    EXPECT_EQ(box.suppressionKey, L"MsgBoxDontShow\\CloseClientControl");
    EXPECT_TRUE(control->HasCloseQuestion());
    // Nothing is closed while the question is open; the decision arrives later through the box's
    // result.
    EXPECT_TRUE(control->log.empty());

    // The default button is the close button, 0 in the map above. It leaves the session and then
    // closes the panel.
    ASSERT_NO_FATAL_FAILURE(Answer(0, IMessageBox::DefaultButton));
    EXPECT_FALSE(control->HasCloseQuestion());
    EXPECT_EQ(control->log, (std::vector<std::string>{"close:0", "panel"}));
    EXPECT_EQ(views->boxes.size(), 1u) << "no collaboration question for a pair";
}

TEST_F(ManualCloseTest, ADiscardedQuestionLetsTheNextCloseAskAgain)
{
    ASSERT_NO_FATAL_FAILURE(List(kSpectator, {kPresenter}));
    Attach(2);
    control->CloseAllConnections();
    // Forgets the open question without an answer. If it stayed registered, the next close request
    // would be ignored as a repeat.
    control->DiscardCloseQuestion();
    EXPECT_FALSE(control->HasCloseQuestion());
    control->CloseAllConnections();
    EXPECT_EQ(views->boxes.size(), 2u);
    EXPECT_TRUE(control->log.empty());
}

TEST_F(ManualCloseTest, ASuppressedQuestionAnswersWithTheStoredButtonAndCloseControlOnlyClosesThePanel)
{
    ASSERT_NO_FATAL_FAILURE(List(kSpectator, {kPresenter}));
    Attach(2);
    // Switched on beforehand so that the check below can see that closing the panel alone switches
    // it off again.
    control->SetShowOnActivation(true);
    settings->SetValue(keys::MsgBoxDontShow_CloseClientControl, true, false, rdhelper::ChangedByLogic);
    // Stored number 2 stands for the third button, which closes the panel but keeps the session.
    // That is why the log has no close entry.
    settings->SetValue(keys::ClientControlDontShowAgainButton, int32_t(2), false, rdhelper::ChangedByLogic);
    control->CloseAllConnections();
    EXPECT_TRUE(views->boxes.empty());
    EXPECT_EQ(control->log, (std::vector<std::string>{"panel"}));
    EXPECT_FALSE(control->GetShowOnActivation());

    // Stored close: the session is left as if the button had been pressed.
    control->log.clear();
    settings->SetValue(keys::ClientControlDontShowAgainButton, int32_t(0), false, rdhelper::ChangedByLogic);
    control->CloseAllConnections();
    EXPECT_EQ(control->log, (std::vector<std::string>{"close:0", "panel"}));
}

TEST_F(ManualCloseTest, CancellingWithTheCheckBoxTickedClearsTheSuppressionAndTheNextCloseAsksAgain)
{
    // The two halves of this test differ in the button: cancelling must not be remembered, while a
    // real choice must be.
    ASSERT_NO_FATAL_FAILURE(List(kSpectator, {kPresenter}));
    Attach(2);
    control->CloseAllConnections();
    // The box stores its ticked check box before it reports the press.
    settings->SetValue(keys::MsgBoxDontShow_CloseClientControl, true, false, rdhelper::ChangedByLogic);
    ASSERT_NO_FATAL_FAILURE(Answer(0, IMessageBox::AlternateButton));
    // If the suppression were left on, the next close would be answered from the stored button and
    // the user could not be asked again.
    EXPECT_FALSE(settings->GetBool(keys::MsgBoxDontShow_CloseClientControl));
    EXPECT_TRUE(control->log.empty());
    // The proof that the suppression is gone: a second box appears, and its index is 1 for the
    // answer below.
    control->CloseAllConnections();
    EXPECT_EQ(views->boxes.size(), 2u);

    // A ticked box with a close stores the button that stands in for the question.
    settings->SetValue(keys::MsgBoxDontShow_CloseClientControl, true, false, rdhelper::ChangedByLogic);
    ASSERT_NO_FATAL_FAILURE(Answer(1, IMessageBox::OtherButton));
    // The number of the pressed button is stored, here 2, which is the value the suppressed path
    // reads back in the test before.
    EXPECT_EQ(settings->GetInt(keys::ClientControlDontShowAgainButton), 2);
    EXPECT_EQ(control->log, (std::vector<std::string>{"panel"}));
}

TEST_F(ManualCloseTest, WithOthersInTheSessionItsCollaborationQuestionDecides)
{
    // An organizer with two others makes three participants. That row does not ask the close
    // question first, so the single box is the collaboration question.
    ASSERT_NO_FATAL_FAILURE(List(kOrganizer, {kPresenter, kSpectator}));
    Attach(2);
    control->CloseAllConnections();
    ASSERT_EQ(views->boxes.size(), 1u);
    EXPECT_EQ(views->boxes[0].message, L"IDS_COLLAB_DIALOG_END_REMOTECONTROL_FOR_EVERYONE");
    EXPECT_TRUE(control->log.empty());
    // The second button carries answer 2 in the table's row for this case, which arrives at the
    // control as close:1.
    ASSERT_NO_FATAL_FAILURE(Answer(0, IMessageBox::OtherButton));
    EXPECT_EQ(control->log, (std::vector<std::string>{"close:1", "panel"}));

    // Its cancel stays.
    control->log.clear();
    // An answered question does not block the next one, so a new box is put.
    control->CloseAllConnections();
    ASSERT_EQ(views->boxes.size(), 2u);
    ASSERT_NO_FATAL_FAILURE(Answer(1, IMessageBox::AlternateButton));
    EXPECT_TRUE(control->log.empty());
}

TEST_F(ManualCloseTest, WithoutTheSessionsControlTheCollaborationQuestionIsNotPutAndTheSessionIsLeft)
{
    ASSERT_NO_FATAL_FAILURE(List(kOrganizer, {kPresenter, kSpectator}));
    Attach(2);
    // Cuts one direction of the link: the control still finds its session, but the session no
    // longer finds a control to put its question for.
    session->SetControl({});
    control->CloseAllConnections();
    EXPECT_TRUE(views->boxes.empty());
    // Without an answer from the user the milder result applies: this side leaves and the session
    // goes on for the others.
    EXPECT_EQ(control->log, (std::vector<std::string>{"close:0", "panel"}));
}

// The host control of this computer's incoming sessions, with the real session objects: the manual
// close of an incoming remote control ends it for everyone, once, without a question.
TEST_F(ManualCloseTest, TheHostControlEndsAnIncomingRemoteControlForEveryoneWithoutAQuestion)
{
    // Differs from the fixture's session, so the commands counted at the end cannot come from that
    // one.
    constexpr uint32_t kIncoming = 5141;
    const auto link = std::make_shared<rdtest::FakeInterProcess>();
    // Has to be in place before the session is announced, as it records the commands sent to the
    // other process.
    rdshared::InterProcessSharedInstance.Set(link);
    const auto sessions = rdgui::SessionManagerServer::getInstance();
    auto announcement =
        std::make_shared<rdhelper::BCommand>(rdgui::SessionManagerServer::TypeNewServerSession,
                                             rdhelper::BCommand::ClassSessionControl);
    announcement->SetParamU32(rdgui::SessionManagerServer::kParamSessionID, kIncoming);
    announcement->SetParamU32(3, CConnectParam::ModeRemoteControl);
    // Handled directly, as if the command had arrived over the link. It creates the session object
    // that the next lines look up.
    ASSERT_TRUE(sessions->HandleIpcCommand(announcement));
    const auto incoming = sessions->FindServerThreadInfo(kIncoming);
    ASSERT_TRUE(incoming);
    // The incoming side is the precondition for ending without a question, so the test stops here
    // if it is not met.
    ASSERT_EQ(incoming->GetSessionSide(), int(CServerClientBaseGUI::kSideIncoming));
    std::vector<uint32_t> ended;
    const auto connection = rdshared::CEventHub::GetInstance()->Connect(
        rdshared::EVENT_RD_SESSION_END,
        [&](rdshared::eEventType, const std::shared_ptr<rdshared::CEventProperties>& properties) {
            // Collects ids in a list rather than setting a flag, so a second end event for the
            // same session would be noticed.
            ended.push_back(rdshared::EventSessionId(*properties));
        });

    const auto host = rdinterprocessbase::MakeIpcCommandHandler<rdgui::ServerControlPanel>();
    // The control finds the session through the session manager; nothing was attached by hand as
    // in the other tests.
    ASSERT_EQ(host->GetSession(), incoming);
    host->CloseAllConnections();
    // The handler refers to a local list, so it is disconnected as soon as the close has been
    // carried out.
    connection.disconnect();

    EXPECT_TRUE(views->boxes.empty());
    EXPECT_EQ(ended, std::vector<uint32_t>{kIncoming});
    // The session must also have left the manager's list, not just have reported its end.
    EXPECT_FALSE(sessions->FindServerThreadInfo(kIncoming));
    int removals = 0, forEveryone = 0;
    for (const auto& sent : link->sent)
        if (sent.command.GetType() == CServerClientBaseGUI::RemoveParticipantCommandType &&
            sent.command.GetParamU32(rdshared::CPseudoSocket::ParamSessionID).value == kIncoming) {
            ++removals;
            // HasParam yields 0 or 1, so the sum counts the removals that force the end for
            // everyone. Both counters at 1 mean one removal, and that one is forced.
            forEveryone += sent.command.HasParam(CServerClientBaseGUI::ParamForceEndMeeting);
        }
    EXPECT_EQ(removals, 1);
    EXPECT_EQ(forEveryone, 1);

    // The session manager is shared by the whole process, so it is released here for the tests
    // that follow.
    sessions->Release();
    // The socket may already be gone after the release, in which case Find gives nothing to close.
    if (const auto socket = rdshared::CPseudoSocket::Find(kIncoming))
        socket->Close(false);
    // Taken away last, so that the release and the closing still run with the recording link in
    // place.
    rdshared::InterProcessSharedInstance.Reset();
}

} // namespace
} // namespace manualclosetest
