// The incoming session's half of the access-control exchange, on a session whose socket sends
// through a recording link: this side's record goes once to the partner that its Info named, the
// partner's questions are answered from this side's record (the local user's box where it asks
// for a confirmation, one box a subject however often asked), only the named partner is answered,
// the local user's answer for remote control lifts or keeps the block at the desktop process and
// survives the partner's next record, and unreadable commands change nothing; the partner's
// requests to switch sides are answered by this side's right the same way.
#include "gui/host/CServerThreadInfo.h"

#include "core/BCommand.h"
#include "ipc/InterProcessBase.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/ClientSettingsKeys.h"
#include "session/CommandAccessControlHelpers.h"
#include "session/RCAccessControlSettings.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "support/FakeDialogViews.h"
#include "support/FakeInterProcess.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/MeetingCommands.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace cserverthreadinfoaccesscontroltest {
namespace {

using rdclientbase::RCAccessControl;
using rdgui::CServerThreadInfo;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdshared::CConnectParam;
using rdshared::IMessageBox;

constexpr uint32_t kSession = 7411;
constexpr ParticipantIdentifier kPartner(kSession, 300000787);
constexpr ParticipantIdentifier kStranger(kSession, 300000999);

std::shared_ptr<BCommand> From(const ParticipantIdentifier& sender, uint8_t type)
{
    auto command = std::make_shared<BCommand>(type, BCommand::ClassSession);
    command->SetParticipantId(sender);
    return command;
}

std::shared_ptr<BCommand> Question(RCAccessControl::WhatAccess subject, const ParticipantIdentifier& sender = kPartner)
{
    auto question = From(sender, CServerThreadInfo::kTypeConfirmationQuestion);
    question->SetParamU32(CServerThreadInfo::kParamQuestionKind, uint32_t(subject));
    question->SetParamU32(CServerThreadInfo::kParamQuestionTimeout, 30);
    return question;
}

// This side's incoming record: custom, every subject allowed but the ones given.
RCAccessControl Incoming(std::initializer_list<std::pair<RCAccessControl::WhatAccess, RCAccessControl::AccessValue>> values)
{
    RCAccessControl record(RCAccessControl::FullAccess);
    record.setType(RCAccessControl::Custom);
    for (const auto& [what, value] : values)
        switch (what) {
        case RCAccessControl::RemoteControl: record.setRemoteControl(value); break;
        case RCAccessControl::FileTransfer: record.setFileTransfer(value); break;
        case RCAccessControl::AllowPartnerViewDesktop: record.setAllowPartnerViewDesktop(value); break;
        case RCAccessControl::AllowVPN: record.setAllowVPN(value); break;
        default: ADD_FAILURE() << "subject not set up here";
        }
    return record;
}

class ThreadInfoAccessControlTest : public testing::Test {
protected:
    ThreadInfoAccessControlTest()
    {
        rdshared::UserSettingsInstance.Set(settings);
        rdshared::InterProcessSharedInstance.Set(link);
        rdgui::CMainThreadCall::SetLoop(loop);
        settings->SetProperty(rdclientbase::ClientSettingsKeys::kMsgBoxDefaultTimeout, int32_t(20), true,
                              rdhelper::ChangedByLogic);
    }
    ~ThreadInfoAccessControlTest() override
    {
        session.reset();
        if (const auto socket = rdshared::CPseudoSocket::Find(kSession))
            socket->Close(false);
        rdgui::CMainThreadCall::SetLoop(nullptr);
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }

    // A remote-control session under this side's record whose partner's Info has arrived.
    void Start(const RCAccessControl& own, uint32_t mode = CConnectParam::ModeRemoteControl)
    {
        rdshared::RCAccessControlSettings::Save(rdshared::RCAccessControlSettings::Server, own);
        auto params = std::make_shared<CConnectParam>();
        params->SessionID = kSession;
        params->SetConnectionMode(mode);
        session = CServerThreadInfo::CreateForSocketNumber(params, kSession);
        session->Received_RDCommand(From(kPartner, CServerThreadInfo::kTypeInfo));
        loop->RunPending();
    }
    // A meeting session with full access whose participant manager names `own` and synchronises.
    auto StartMeeting(const ParticipantIdentifier& own)
    {
        Start(RCAccessControl(RCAccessControl::FullAccess), CConnectParam::ModeMeeting);
        session->InitParticipantManager();
        const auto manager = session->GetParticipantManager();
        manager->SetConnectParams(session->GetConnectParam());
        manager->SetMyParticipantIdentifier(own);
        manager->MarkFullSynchronisationStarted();
        return manager;
    }
    void Receive(const std::shared_ptr<BCommand>& command)
    {
        session->Received_RDCommand(command);
        loop->RunPending();
    }
    // The partner's record, as its controlling side sends it back.
    void PartnerRecord(const RCAccessControl& record)
    {
        auto command = From(kPartner, CServerThreadInfo::kTypeAccessControlSettings);
        rdclientbase::RDCommandAccessControlHelper::ApplyAccessControlToRDCommand(record, *command);
        Receive(command);
    }
    std::vector<BCommand> Sent(uint8_t commandClass, uint8_t type) const
    {
        std::vector<BCommand> found;
        for (const auto& sent : link->sent)
            if (sent.command.GetType() == type && sent.command.GetParamU8(BCommand::ParamCommandClass).value == commandClass)
                found.push_back(sent.command);
        return found;
    }
    std::vector<BCommand> Answers() const
    {
        std::vector<BCommand> answers;
        for (const BCommand& sent : Sent(BCommand::ClassSession, CServerThreadInfo::kTypeConfirmationQuestion))
            if (sent.HasParam(CServerThreadInfo::kParamQuestionAnswer))
                answers.push_back(sent);
        return answers;
    }
    // The states the desktop process was told, in order.
    std::vector<uint32_t> DesktopStates() const
    {
        std::vector<uint32_t> states;
        for (const BCommand& sent : Sent(BCommand::ClassSessionControl, CServerThreadInfo::kTypeRemoteControlState))
            states.push_back(sent.GetParamU32(CServerThreadInfo::kParamRemoteControlState).value);
        return states;
    }

    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdtest::FakeInterProcess> link = std::make_shared<rdtest::FakeInterProcess>();
    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    std::shared_ptr<CServerThreadInfo> session;
};

ParticipantIdentifier Target(const BCommand& command)
{
    return ParticipantIdentifier::FromBuffer(command.GetParam(BCommand::ParamTargetParticipant));
}

// The partner's switch of sides: a request (value 1 with the request flag) or an answer.
std::shared_ptr<BCommand> SwitchSides(uint32_t value, bool request, const ParticipantIdentifier& sender = kPartner)
{
    auto command = From(sender, CServerThreadInfo::kTypeSwitchSides);
    command->SetParamU32(CServerThreadInfo::kParamSwitchSidesValue, value);
    if (request)
        command->SetParamU8(CServerThreadInfo::kParamSwitchSidesRequest, 1);
    return command;
}

// This computer's right to switch sides follows from its own outgoing rights: the view of the
// partner's desktop that it allows itself, where outgoing sessions are allowed at all.
void SetSwitchSidesRight(rdtest::TestUserSettings& settings, bool outgoing, RCAccessControl::AccessValue view)
{
    settings.SetProperty(rdshared::UserSettingsKeys::AccessControl_AC_AllowOutgoingConnections, outgoing, true,
                         rdhelper::ChangedByLogic);
    RCAccessControl client(RCAccessControl::FullAccess);
    client.setType(RCAccessControl::Custom);
    client.setAllowPartnerViewDesktop(view);
    rdshared::RCAccessControlSettings::Save(rdshared::RCAccessControlSettings::Client, client);
}

} // namespace

TEST_F(ThreadInfoAccessControlTest, ThisSidesRecordGoesOnceToThePartnerItsInfoNamed)
{
    auto params = std::make_shared<CConnectParam>();
    params->SessionID = kSession;
    params->SetConnectionMode(CConnectParam::ModeRemoteControl);
    rdshared::RCAccessControlSettings::Save(rdshared::RCAccessControlSettings::Server,
                                            Incoming({{RCAccessControl::RemoteControl, RCAccessControl::AfterConfirmation},
                                                      {RCAccessControl::FileTransfer, RCAccessControl::Denied}}));
    session = CServerThreadInfo::CreateForSocketNumber(params, kSession);
    // An Info whose sender the network side did not name in full names no partner.
    Receive(From(ParticipantIdentifier(kSession, 0), CServerThreadInfo::kTypeInfo));
    EXPECT_TRUE(Sent(BCommand::ClassSession, CServerThreadInfo::kTypeAccessControlSettings).empty());
    EXPECT_EQ(session->GetPartnerParticipant(), ParticipantIdentifier());

    Receive(From(kPartner, CServerThreadInfo::kTypeInfo));
    Receive(From(kStranger, CServerThreadInfo::kTypeInfo));
    Receive(From(kPartner, CServerThreadInfo::kTypeInfo));
    EXPECT_EQ(session->GetPartnerParticipant(), kPartner);
    const auto records = Sent(BCommand::ClassSession, CServerThreadInfo::kTypeAccessControlSettings);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(Target(records[0]), kPartner);
    EXPECT_EQ(records[0].GetParamU32(BCommand::ParamSendClass).value, 136u);
    RCAccessControl read(RCAccessControl::FullAccess);
    ASSERT_NE(rdclientbase::RDCommandAccessControlHelper::ApplyAccessControlFromRDCommand(read, records[0]),
              RCAccessControl::Undefined);
    EXPECT_EQ(RCAccessControl::ToString(read), RCAccessControl::ToString(session->GetOwnAccessControl()));
    EXPECT_EQ(read.getRemoteControl(), RCAccessControl::AfterConfirmation);
    EXPECT_EQ(read.getFileTransfer(), RCAccessControl::Denied);
}

TEST_F(ThreadInfoAccessControlTest, AllowedAndDeniedSubjectsAreAnsweredAtOnceWithoutABox)
{
    rdtest::ScopedDialogViews views;
    // The view of the desktop is confirmed by the desktop process before the screen goes out.
    Start(Incoming({{RCAccessControl::FileTransfer, RCAccessControl::Denied},
                    {RCAccessControl::AllowPartnerViewDesktop, RCAccessControl::AfterConfirmation}}));
    struct Case {
        RCAccessControl::WhatAccess subject;
        bool granted;
    };
    const std::vector<Case> cases{{RCAccessControl::FileTransfer, false},
                                  {RCAccessControl::RemoteControl, true},
                                  {RCAccessControl::AllowVPN, true},
                                  {RCAccessControl::AllowPartnerViewDesktop, true},
                                  {RCAccessControl::PrintOnMyPrinter, true}};
    for (const Case& c : cases)
        Receive(Question(c.subject));
    EXPECT_TRUE(views->boxes.empty());
    const auto answers = Answers();
    ASSERT_EQ(answers.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(answers[i].GetParamU32(1).value, uint32_t(cases[i].subject));
        EXPECT_EQ(answers[i].GetParamBool(2).value, cases[i].granted) << i;
        EXPECT_EQ(answers[i].HasParam(4), !cases[i].granted) << "a no carries its reason 0";
        EXPECT_EQ(Target(answers[i]), kPartner);
    }
    // Remote control that this side has blocked is not promised.
    session->RequestRemoteControlChange(true, int(kSession));
    Receive(Question(RCAccessControl::RemoteControl));
    ASSERT_EQ(Answers().size(), cases.size() + 1);
    EXPECT_FALSE(Answers().back().GetParamBool(2).value);
    EXPECT_TRUE(session->IsRemoteControlBlocked());
}

TEST_F(ThreadInfoAccessControlTest, OnlyTheNamedPartnerIsAnsweredAndUnreadableQuestionsAreDropped)
{
    rdtest::ScopedDialogViews views;
    rdtest::LogCapture log;
    Start(Incoming({{RCAccessControl::AllowPartnerViewDesktop, RCAccessControl::AfterConfirmation}}));
    Receive(Question(RCAccessControl::FileTransfer, kStranger));
    Receive(Question(RCAccessControl::AllowPartnerViewDesktop, kStranger));
    auto longSubject = Question(RCAccessControl::FileTransfer);
    const uint8_t eight[8] = {};
    longSubject->SetParam(CServerThreadInfo::kParamQuestionKind, eight, sizeof eight);
    Receive(longSubject);
    auto shortTimeout = Question(RCAccessControl::FileTransfer);
    shortTimeout->SetParam(CServerThreadInfo::kParamQuestionTimeout, eight, 2);
    Receive(shortTimeout);
    auto noSubject = From(kPartner, CServerThreadInfo::kTypeConfirmationQuestion);
    Receive(noSubject);
    // Subjects that this side does not decide on here are left to the rest of the session.
    Receive(Question(RCAccessControl::ChangeSides));
    Receive(Question(RCAccessControl::AllowPresenterHandover));
    EXPECT_TRUE(Answers().empty());
    EXPECT_TRUE(views->boxes.empty());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "not from the partner"), 2);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Unexpected RDCmdAskConfirmation"), 2);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "unknown commandtype"), 0);

    // A question before any Info named the partner is no one's.
    session.reset();
    rdshared::CPseudoSocket::Find(kSession)->Close(false);
    auto params = std::make_shared<CConnectParam>();
    params->SessionID = kSession + 1;
    params->SetConnectionMode(CConnectParam::ModeRemoteControl);
    const auto early = CServerThreadInfo::CreateForSocketNumber(params, kSession + 1);
    early->Received_RDCommand(Question(RCAccessControl::FileTransfer));
    loop->RunPending();
    EXPECT_TRUE(Answers().empty());
    rdshared::CPseudoSocket::Find(kSession + 1)->Close(false);
}

TEST_F(ThreadInfoAccessControlTest, TheLocalUserDecidesInOneBoxASubjectAndItsTimerAnswersNo)
{
    rdtest::ScopedDialogViews views;
    Start(Incoming({{RCAccessControl::AllowVPN, RCAccessControl::AfterConfirmation},
                    {RCAccessControl::FileTransfer, RCAccessControl::AfterConfirmation}}));
    for (int i = 0; i < 20; ++i)
        Receive(Question(RCAccessControl::AllowVPN));
    ASSERT_EQ(views->boxes.size(), 1u) << "the partner's repeats show no second box";
    EXPECT_TRUE(Answers().empty());
    EXPECT_TRUE(session->IsAccessQuestionOpen(RCAccessControl::AllowVPN));
    const rdtest::ShownBox& box = views->boxes[0];
    EXPECT_EQ(box.title, L"Confirmation for " + RCAccessControl::SubjectText(RCAccessControl::AllowVPN));
    EXPECT_EQ(box.message, L"IDS_ACCESS_ASKCONFIRMATION_INCOMING");
    EXPECT_EQ(box.buttons.at(0), L"IDS_ALLOW");
    EXPECT_EQ(box.buttons.at(1), L"IDS_DENY");
    EXPECT_EQ(box.cancel, int(IMessageBox::AlternateButton));
    // This side's time-out, not the 30 seconds the partner asked for.
    ASSERT_TRUE(box.timer);
    EXPECT_EQ(box.timer->first, 20u);
    EXPECT_EQ(box.timer->second, int(IMessageBox::AlternateButton));

    // Another subject has its own box.
    Receive(Question(RCAccessControl::FileTransfer));
    ASSERT_EQ(views->boxes.size(), 2u);

    views->boxes[0].result(IMessageBox::DefaultButton, false);
    views->boxes[1].result(IMessageBox::AlternateButton, true);
    loop->RunPending();
    const auto answers = Answers();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].GetParamU32(1).value, uint32_t(RCAccessControl::AllowVPN));
    EXPECT_TRUE(answers[0].GetParamBool(2).value);
    EXPECT_EQ(answers[1].GetParamU32(1).value, uint32_t(RCAccessControl::FileTransfer));
    EXPECT_FALSE(answers[1].GetParamBool(2).value);
    EXPECT_FALSE(session->IsAccessQuestionOpen(RCAccessControl::AllowVPN));

    // Once answered, the question may be asked again; the box does not keep the session.
    Receive(Question(RCAccessControl::AllowVPN));
    EXPECT_EQ(views->boxes.size(), 3u);
    EXPECT_EQ(session.use_count(), 1);
    // The session closes its open box as it goes, while the views are still there.
    session.reset();
}

// A partner that asks again at once after each no gets a few boxes, then no at once without one;
// other subjects are still asked.
TEST_F(ThreadInfoAccessControlTest, AfterRepeatedNosTheSameQuestionIsAnsweredNoWithoutABox)
{
    rdtest::ScopedDialogViews views;
    Start(Incoming({{RCAccessControl::AllowVPN, RCAccessControl::AfterConfirmation},
                    {RCAccessControl::FileTransfer, RCAccessControl::AfterConfirmation}}));
    for (std::size_t i = 0; i < 3; ++i) {
        Receive(Question(RCAccessControl::AllowVPN));
        ASSERT_EQ(views->boxes.size(), i + 1);
        views->boxes.back().result(IMessageBox::AlternateButton, false);
        loop->RunPending();
    }
    for (int i = 0; i < 10; ++i)
        Receive(Question(RCAccessControl::AllowVPN));
    EXPECT_EQ(views->boxes.size(), 3u);
    EXPECT_FALSE(session->IsAccessQuestionOpen(RCAccessControl::AllowVPN));
    const auto answers = Answers();
    ASSERT_EQ(answers.size(), 13u);
    for (const BCommand& answer : answers) {
        EXPECT_EQ(answer.GetParamU32(1).value, uint32_t(RCAccessControl::AllowVPN));
        EXPECT_FALSE(answer.GetParamBool(2).value);
    }
    Receive(Question(RCAccessControl::FileTransfer));
    EXPECT_EQ(views->boxes.size(), 4u);
    session.reset();
}

TEST_F(ThreadInfoAccessControlTest, WithoutBoxesAQuestionForTheLocalUserIsAnsweredNo)
{
    Start(Incoming({{RCAccessControl::RemoteControl, RCAccessControl::AfterConfirmation}}));
    Receive(Question(RCAccessControl::RemoteControl));
    ASSERT_EQ(Answers().size(), 1u);
    EXPECT_FALSE(Answers()[0].GetParamBool(2).value);
    EXPECT_FALSE(session->IsAccessQuestionOpen(RCAccessControl::RemoteControl));
}

TEST_F(ThreadInfoAccessControlTest, TheLocalUsersYesForRemoteControlLiftsTheBlockAndANoKeepsIt)
{
    rdtest::ScopedDialogViews views;
    const RCAccessControl own = Incoming({{RCAccessControl::RemoteControl, RCAccessControl::AfterConfirmation}});
    Start(own);
    // The controlling side's record combines both: it asks as well.
    PartnerRecord(own);
    EXPECT_TRUE(session->IsRemoteControlBlocked());
    EXPECT_EQ(DesktopStates(), std::vector<uint32_t>{CServerThreadInfo::kRemoteControlAsking});

    // No: blocked at the desktop process.
    Receive(Question(RCAccessControl::RemoteControl));
    ASSERT_EQ(views->boxes.size(), 1u);
    views->boxes[0].result(IMessageBox::AlternateButton, false);
    loop->RunPending();
    EXPECT_TRUE(session->IsRemoteControlBlocked());
    EXPECT_FALSE(session->IsRemoteControlGranted());
    EXPECT_EQ(DesktopStates().back(), CServerThreadInfo::kRemoteControlBlocked);
    ASSERT_EQ(Answers().size(), 1u);
    EXPECT_FALSE(Answers()[0].GetParamBool(2).value);

    // Asked again, yes: lifted at the desktop process before the partner hears yes.
    Receive(Question(RCAccessControl::RemoteControl));
    ASSERT_EQ(views->boxes.size(), 2u);
    const std::size_t before = link->sent.size();
    views->boxes[1].result(IMessageBox::DefaultButton, false);
    loop->RunPending();
    EXPECT_FALSE(session->IsRemoteControlBlocked());
    EXPECT_TRUE(session->IsRemoteControlGranted());
    EXPECT_EQ(DesktopStates().back(), CServerThreadInfo::kRemoteControlAllowed);
    std::vector<uint8_t> order;
    for (std::size_t i = before; i < link->sent.size(); ++i)
        order.push_back(link->sent[i].command.GetType());
    EXPECT_EQ(order, (std::vector<uint8_t>{CServerThreadInfo::kTypeRemoteControlState,
                                           CServerThreadInfo::kTypeRemoteControlStateNotice,
                                           CServerThreadInfo::kTypeConfirmationQuestion}));
    const auto notices = Sent(BCommand::ClassSession, CServerThreadInfo::kTypeRemoteControlStateNotice);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_FALSE(notices.back().GetParamBool(CServerThreadInfo::kParamRemoteControlOff).value);
    EXPECT_EQ(Target(notices.back()), kPartner);
    EXPECT_EQ(session->GetAccessControl().getRemoteControl(), RCAccessControl::Allowed);

    // The partner's record after its grant (or the one it had) does not block again, and the
    // session list's toggle blocks and unblocks without asking anew.
    RCAccessControl granted = own;
    granted.setRemoteControl(RCAccessControl::Allowed);
    PartnerRecord(granted);
    PartnerRecord(own);
    EXPECT_FALSE(session->IsRemoteControlBlocked());
    session->RequestRemoteControlChange(true, int(kSession));
    session->RequestRemoteControlChange(false, int(kSession));
    EXPECT_FALSE(session->IsRemoteControlBlocked());
    EXPECT_EQ(DesktopStates().back(), CServerThreadInfo::kRemoteControlAllowed);
    // A partner that denies itself remote control still blocks.
    RCAccessControl denied = own;
    denied.setRemoteControl(RCAccessControl::Denied);
    PartnerRecord(denied);
    EXPECT_TRUE(session->IsRemoteControlBlocked());
}

TEST_F(ThreadInfoAccessControlTest, UnreadableRecordsAndInputSwitchesChangeNothing)
{
    rdtest::LogCapture log;
    Start(Incoming({}));
    RCAccessControl narrow(RCAccessControl::Custom);
    narrow.setFileTransfer(RCAccessControl::Denied);
    PartnerRecord(narrow);
    const std::wstring before = RCAccessControl::ToString(session->GetAccessControl());
    ASSERT_EQ(session->GetAccessControl().getFileTransfer(), RCAccessControl::Denied);

    auto wrongLength = From(kPartner, CServerThreadInfo::kTypeAccessControlSettings);
    rdclientbase::RDCommandAccessControlHelper::ApplyAccessControlToRDCommand(RCAccessControl(RCAccessControl::FullAccess),
                                                                              *wrongLength);
    const uint8_t two[2] = {};
    wrongLength->SetParam(2, two, sizeof two);
    Receive(wrongLength);
    EXPECT_EQ(RCAccessControl::ToString(session->GetAccessControl()), before);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "parameter 2 has the wrong length"), 1);

    const std::size_t sent = link->sent.size();
    for (const uint32_t permission : {0u, 1u, 2u, 7u}) {
        auto input = From(kPartner, CServerThreadInfo::kTypeDisableServerInput);
        input->SetParamU32(CServerThreadInfo::kParamDisablePermission, permission);
        Receive(input);
    }
    Receive(From(kPartner, CServerThreadInfo::kTypeDisableServerInput));
    EXPECT_EQ(link->sent.size(), sent);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "the partner asks to switch this side's input to"), 3);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "DisableServerInput without a readable permission dropped"), 2);
}

} // namespace cserverthreadinfoaccesscontroltest

namespace cserverthreadinfoaccesscontroltest {
namespace {

// The box is no window kept from remote input: while it is open the partner's input is held at the
// desktop process, or the partner could press Allow (or Return) itself; the answer gives it back.
TEST_F(ThreadInfoAccessControlTest, ThePartnerCannotAnswerItsOwnQuestionWhileTheBoxIsOpen)
{
    rdtest::ScopedDialogViews views;
    Start(Incoming({{RCAccessControl::FileTransfer, RCAccessControl::AfterConfirmation}}));
    ASSERT_FALSE(session->IsRemoteControlBlocked());
    const std::size_t before = DesktopStates().size();
    Receive(Question(RCAccessControl::FileTransfer));
    ASSERT_EQ(views->boxes.size(), 1u);
    const std::vector<uint32_t> open = DesktopStates();
    EXPECT_TRUE(open.size() > before && open.back() != CServerThreadInfo::kRemoteControlAllowed)
        << "the desktop process still takes the partner's input while its question is open";

    views->boxes[0].result(IMessageBox::AlternateButton, false);
    loop->RunPending();
    const std::vector<uint32_t> answered = DesktopStates();
    EXPECT_TRUE(answered.empty() || answered.back() == CServerThreadInfo::kRemoteControlAllowed);
    // The session closes its boxes while the views are still there.
    session.reset();
}

} // namespace
} // namespace cserverthreadinfoaccesscontroltest

namespace cserverthreadinfoaccesscontroltest {
namespace {

// The answers to the partner's requests to switch sides, as (value, request flag) in order.
std::vector<std::pair<uint32_t, bool>> SwitchAnswers(const std::vector<BCommand>& sent)
{
    std::vector<std::pair<uint32_t, bool>> answers;
    for (const BCommand& answer : sent) {
        EXPECT_EQ(Target(answer), kPartner);
        answers.emplace_back(answer.GetParamU32(CServerThreadInfo::kParamSwitchSidesValue).value,
                             answer.GetParamU8(CServerThreadInfo::kParamSwitchSidesRequest).value != 0);
    }
    return answers;
}

} // namespace

// Only the logged-in partner's request of a remote-control session is weighed; an answer, a
// stranger's request or one of another kind of session asked for nothing and gets none.
TEST_F(ThreadInfoAccessControlTest, OnlyThePartnersRequestToSwitchSidesOfARemoteControlSessionIsAnswered)
{
    rdtest::ScopedDialogViews views;
    rdtest::LogCapture log;
    SetSwitchSidesRight(*settings, true, RCAccessControl::Allowed);
    const auto sentAnswers = [&] { return Sent(BCommand::ClassSession, CServerThreadInfo::kTypeSwitchSides); };
    for (const uint32_t mode : {CConnectParam::ModeFileTransfer, CConnectParam::ModeMeeting}) {
        Start(Incoming({}), mode);
        Receive(SwitchSides(1, true));
        EXPECT_TRUE(sentAnswers().empty()) << mode;
        session.reset();
        rdshared::CPseudoSocket::Find(kSession)->Close(false);
    }
    Start(Incoming({}));
    Receive(SwitchSides(1, true, kStranger));
    Receive(SwitchSides(1, false));
    Receive(SwitchSides(0, true));
    Receive(SwitchSides(2, true));
    EXPECT_TRUE(sentAnswers().empty());
    EXPECT_TRUE(views->boxes.empty());
    EXPECT_GE(rdtest::CountContaining(log.Lines(), "CServerThreadInfo: a switch of sides from"), 3);
    Receive(SwitchSides(1, true));
    EXPECT_EQ(SwitchAnswers(sentAnswers()), (std::vector<std::pair<uint32_t, bool>>{{1, false}}));
}

// This side's right decides: allowed, a consent at once; denied (or no outgoing sessions at all),
// a refusal at once; after confirmation, the local user's one box, whose yes consents and whose
// no refuses.
TEST_F(ThreadInfoAccessControlTest, ARequestToSwitchSidesIsAnsweredByThisSidesRight)
{
    rdtest::ScopedDialogViews views;
    const auto sentAnswers = [&] { return SwitchAnswers(Sent(BCommand::ClassSession, CServerThreadInfo::kTypeSwitchSides)); };
    using Replies = std::vector<std::pair<uint32_t, bool>>;
    const struct {
        bool outgoing;
        RCAccessControl::AccessValue view;
        Replies answers;
    } atOnce[] = {
        {true, RCAccessControl::Allowed, {{1, false}}},
        {true, RCAccessControl::Denied, {{0, true}}},
        {false, RCAccessControl::Allowed, {{0, true}}},
        {false, RCAccessControl::AfterConfirmation, {{0, true}}},
    };
    for (const auto& c : atOnce) {
        link->sent.clear();
        SetSwitchSidesRight(*settings, c.outgoing, c.view);
        Start(Incoming({}));
        Receive(SwitchSides(1, true));
        EXPECT_EQ(sentAnswers(), c.answers) << c.outgoing << " " << int(c.view);
        EXPECT_TRUE(views->boxes.empty());
        session.reset();
        rdshared::CPseudoSocket::Find(kSession)->Close(false);
    }

    link->sent.clear();
    SetSwitchSidesRight(*settings, true, RCAccessControl::AfterConfirmation);
    Start(Incoming({}));
    for (int i = 0; i < 5; ++i)
        Receive(SwitchSides(1, true));
    ASSERT_EQ(views->boxes.size(), 1u) << "the partner's repeats show no second box";
    EXPECT_TRUE(sentAnswers().empty());
    EXPECT_EQ(views->boxes[0].cancel, int(IMessageBox::AlternateButton));
    views->boxes[0].result(IMessageBox::DefaultButton, false);
    loop->RunPending();
    EXPECT_EQ(sentAnswers(), (Replies{{1, false}}));
    Receive(SwitchSides(1, true));
    ASSERT_EQ(views->boxes.size(), 2u);
    views->boxes[1].result(IMessageBox::AlternateButton, true);
    loop->RunPending();
    EXPECT_EQ(sentAnswers(), (Replies{{1, false}, {0, true}}));
    session.reset();
}

// The answer to this side's own presenter question, asked for a participant that the session list
// nominated: the nomination ends with it, so that a later hand-over may be asked. Without one, or
// from another than the partner, it ends nothing.
TEST_F(ThreadInfoAccessControlTest, ThePartnersAnswerToThePresenterQuestionEndsTheNomination)
{
    rdtest::LogCapture log;
    Start(RCAccessControl(RCAccessControl::FullAccess), CConnectParam::ModeMeeting);
    session->InitParticipantManager();
    ASSERT_EQ(session->GetParticipantManager()->AddParticipant(*rdtest::meeting::Participant(kPartner, 0, L"P")), 2u);
    const auto answer = [](const ParticipantIdentifier& sender) {
        auto command = Question(RCAccessControl::AllowPresenterHandover, sender);
        command->SetParamBool(CServerThreadInfo::kParamQuestionAnswer, true);
        return command;
    };
    const auto nominated = [&] {
        return settings->GetInt64(rdshared::UserSettingsKeys::ParticipantNominatedAsPresenter);
    };
    const auto nominate = [&] {
        settings->SetValue(rdshared::UserSettingsKeys::ParticipantNominatedAsPresenter,
                           int64_t(kPartner.ToUInt64()), false, rdhelper::ChangedByLogic);
    };

    Receive(answer(kPartner));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "answered the presenter hand-over"), 0) << "nothing was asked";
    nominate();
    Receive(answer(kStranger));
    EXPECT_EQ(nominated(), int64_t(kPartner.ToUInt64()));
    Receive(answer(kPartner));
    EXPECT_EQ(nominated(), 0);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "answered the presenter hand-over"), 1);

    // The nomination is of another participant: the partner's answer is not the nominee's and ends nothing.
    constexpr ParticipantIdentifier kOther(kSession, 300000555);
    ASSERT_EQ(session->GetParticipantManager()->AddParticipant(*rdtest::meeting::Participant(kOther, 0, L"Q")), 2u);
    settings->SetValue(rdshared::UserSettingsKeys::ParticipantNominatedAsPresenter, int64_t(kOther.ToUInt64()), false,
                       rdhelper::ChangedByLogic);
    Receive(answer(kPartner));
    EXPECT_EQ(nominated(), int64_t(kOther.ToUInt64()));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "answered the presenter hand-over"), 1);
    session.reset();
}

// This side, presenting or organizing the meeting, asked the nominee; the nominee's yes makes this
// side send it the meeting's presenter change and move the role to it. A no, or a side that neither
// presents nor organizes, sends nothing and moves nothing.
TEST_F(ThreadInfoAccessControlTest, TheNomineesYesSendsItThePresenterChangeAndMovesTheRole)
{
    using rdhelper::CParticipant;
    constexpr ParticipantIdentifier kOwn(kSession, 300000111);
    constexpr uint32_t presenter = CParticipant::RolePresenter, organizer = CParticipant::RoleOrganizer,
                       spectator = CParticipant::RoleSpectator;
    struct Case {
        const char* name;
        uint32_t ownRoles;
        bool yes;
        bool handsOver;
    };
    const Case cases[] = {
        {"presenting organizer, yes", presenter | organizer, true, true},
        {"presenter, yes", presenter | spectator, true, true},
        {"presenting organizer, no", presenter | organizer, false, false},
        {"spectator, yes", spectator, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link->sent.clear();
        const auto manager = StartMeeting(kOwn);
        ASSERT_EQ(manager->AddParticipant(*rdtest::meeting::Participant(kOwn, c.ownRoles, L"O")), 2u);
        ASSERT_EQ(manager->AddParticipant(*rdtest::meeting::Participant(kPartner, spectator, L"P")), 2u);
        manager->SynchronizationComplete();
        settings->SetValue(rdshared::UserSettingsKeys::ParticipantNominatedAsPresenter, int64_t(kPartner.ToUInt64()),
                           false, rdhelper::ChangedByLogic);
        auto answer = Question(RCAccessControl::AllowPresenterHandover);
        answer->SetParamBool(CServerThreadInfo::kParamQuestionAnswer, c.yes);
        Receive(answer);

        // The role changes go to the meeting's registry in the network process, in order.
        using Base = rdclientbase::CParticipantManagerBase;
        std::vector<std::pair<ParticipantIdentifier, uint32_t>> roleChanges;
        for (const auto& sent : link->sent)
            if (sent.command.GetType() == Base::kMeetingCommandType &&
                sent.command.GetParamU8(Base::kParamSubtype).value == Base::SubtypeParticipant)
                roleChanges.emplace_back(ParticipantIdentifier::FromBuffer(sent.command.GetParam(Base::kParamParticipantId)),
                                         sent.command.GetParamU32(Base::kParamRoles).value);
        const auto changes = Sent(BCommand::ClassMeeting, CServerThreadInfo::kTypePresenterChange);
        ASSERT_EQ(changes.size(), c.handsOver ? 1u : 0u);
        using Change = std::pair<ParticipantIdentifier, uint32_t>;
        std::vector<Change> expected;
        if (c.handsOver)
            expected = {{kPartner, spectator | presenter}, {kOwn, c.ownRoles & ~presenter}};
        EXPECT_EQ(roleChanges, expected) << "the other roles stay as they are";
        if (c.handsOver) {
            const BCommand& change = changes[0];
            EXPECT_EQ(ParticipantIdentifier::FromBuffer(change.GetParam(CServerThreadInfo::kParamPresenterChangeSender)),
                      kOwn);
            EXPECT_EQ(ParticipantIdentifier::FromBuffer(change.GetParam(CServerThreadInfo::kParamPresenterChangeTarget)),
                      kPartner);
            EXPECT_EQ(change.GetParamU32(CServerThreadInfo::kParamPresenterChangeRoles).value, spectator | presenter);
            EXPECT_TRUE(change.GetParamBool(CServerThreadInfo::kParamPresenterGranted).value);
            EXPECT_EQ(change.GetParamU32(CServerThreadInfo::kParamMeetingError).length, 4u);
        }
        session.reset();
        rdshared::CPseudoSocket::Find(kSession)->Close(false);
    }
}

// The meeting's nominee need not be the participant this session heard first: its yes hands over,
// and another participant's yes to the same question does not.
TEST_F(ThreadInfoAccessControlTest, ANomineeWhoIsNotTheFirstPartnerTakesThePresentationWithItsYes)
{
    using rdhelper::CParticipant;
    constexpr ParticipantIdentifier kOwn(kSession, 300000111), kNominee(kSession, 300000999);
    constexpr uint32_t spectator = CParticipant::RoleSpectator;
    const auto manager = StartMeeting(kOwn);
    ASSERT_EQ(manager->AddParticipant(
                  *rdtest::meeting::Participant(kOwn, CParticipant::RolePresenter | CParticipant::RoleOrganizer, L"O")),
              2u);
    ASSERT_EQ(manager->AddParticipant(*rdtest::meeting::Participant(kPartner, spectator, L"P1")), 2u);
    ASSERT_EQ(manager->AddParticipant(*rdtest::meeting::Participant(kNominee, spectator, L"P2")), 2u);
    manager->SynchronizationComplete();
    settings->SetValue(rdshared::UserSettingsKeys::ParticipantNominatedAsPresenter, int64_t(kNominee.ToUInt64()), false,
                       rdhelper::ChangedByLogic);

    auto fromPartner = Question(RCAccessControl::AllowPresenterHandover, kPartner);
    fromPartner->SetParamBool(CServerThreadInfo::kParamQuestionAnswer, true);
    Receive(fromPartner);
    EXPECT_TRUE(Sent(BCommand::ClassMeeting, CServerThreadInfo::kTypePresenterChange).empty());

    auto fromNominee = Question(RCAccessControl::AllowPresenterHandover, kNominee);
    fromNominee->SetParamBool(CServerThreadInfo::kParamQuestionAnswer, true);
    Receive(fromNominee);
    const auto changes = Sent(BCommand::ClassMeeting, CServerThreadInfo::kTypePresenterChange);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(ParticipantIdentifier::FromBuffer(changes[0].GetParam(CServerThreadInfo::kParamPresenterChangeTarget)),
              kNominee);
    session.reset();
    rdshared::CPseudoSocket::Find(kSession)->Close(false);
}

} // namespace cserverthreadinfoaccesscontroltest
