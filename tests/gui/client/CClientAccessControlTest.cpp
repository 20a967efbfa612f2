// The access control of the controlling side: the effective record from the own and the partner's,
// confirmation requests sent once while pending, the partner's answers and questions, the switch
// of the partner's input, and the partner's commands whose fields do not read, which change nothing.
#include "gui/client/CClient.h"

#include "support/ControllingSessionFixture.h"

#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/client/ClientRemoteState.h"
#include "gui/shell/CRDMessageBoxHandlerGUI.h"
#include "gui/shell/GuiSingletons.h"
#include "ipc/InterProcessBase.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "session/ClientSettingsKeys.h"
#include "session/CommandAccessControlHelpers.h"
#include "session/RCAccessControlSettings.h"
#include "settings/UserSettingsKeys.h"
#include "support/FakeDialogViews.h"
#include "support/LogCapture.h"
#include "support/PseudoSocketPairLink.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace cclientaccesscontroltest {
namespace {

using rdclientbase::RCAccessControl;
using rdgui::CClient;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdshared::CConnectParam;
using rdshared::CPseudoSocket;
using rdshared::IMessageBox;

using Value = RCAccessControl::AccessValue;
constexpr Value kAllowed = RCAccessControl::Allowed;
constexpr Value kAsk = RCAccessControl::AfterConfirmation;
constexpr Value kDenied = RCAccessControl::Denied;

constexpr uint32_t kSessionId = 9971;
const ParticipantIdentifier kPartnerId{kSessionId, 6160};

RCAccessControl Custom(std::initializer_list<std::pair<RCAccessControl::WhatAccess, Value>> values)
{
    // Everything allowed but the values given.
    RCAccessControl record(RCAccessControl::FullAccess);
    record.setType(RCAccessControl::Custom);
    for (const auto& [what, value] : values) {
        switch (what) {
        case RCAccessControl::FileTransfer: record.setFileTransfer(value); break;
        case RCAccessControl::RemoteControl: record.setRemoteControl(value); break;
        case RCAccessControl::DisableRemoteInput: record.setAllowDisableRemoteInput(value); break;
        case RCAccessControl::ChangeSides: record.setSwitchSides(value); break;
        case RCAccessControl::AllowPartnerViewDesktop: record.setAllowPartnerViewDesktop(value); break;
        default: ADD_FAILURE() << "subject " << what; break;
        }
    }
    return record;
}

std::shared_ptr<BCommand> Settings(const RCAccessControl& record)
{
    auto command = std::make_shared<BCommand>(CClient::kTypeAccessControlSettings, BCommand::ClassSession);
    rdclientbase::RDCommandAccessControlHelper::ApplyAccessControlToRDCommand(record, *command);
    return command;
}

std::shared_ptr<BCommand> Answer(uint32_t subject, bool yes, uint32_t reason = 0)
{
    auto command = std::make_shared<BCommand>(CClient::kTypeAccessConfirmation, BCommand::ClassSession);
    command->SetParamU32(CClient::kParamAskSubject, subject);
    command->SetParamBool(CClient::kParamAskAnswer, yes);
    if (!yes)
        command->SetParamU32(CClient::kParamAskReason, reason);
    command->SetParticipantId(kPartnerId);
    return command;
}

class ClientAccessControlTest : public rdtest::ControllingSessionFixture {
protected:
    ClientAccessControlTest() : ControllingSessionFixture(kSessionId, kPartnerId, 25)
    {
        settings->SetValue(rdclientbase::ClientSettingsKeys::kSecurity_AcceptIncoming, false, true,
                           rdhelper::ChangedByUser);
    }
    void Start(uint32_t mode, const RCAccessControl& own, uint32_t origin = 0)
    {
        auto parameters = std::make_shared<CConnectParam>();
        parameters->OriginMarker = origin;
        parameters->SetConnectionMode(mode);
        StartSession(parameters, own);
    }
    std::vector<BCommand> Sent(uint8_t type) const
    {
        std::vector<BCommand> found;
        for (const auto& sent : link->SentCommands())
            if (sent.command.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassSession &&
                sent.command.GetType() == type)
                found.push_back(sent.command);
        return found;
    }
    std::vector<uint32_t> RequestedSubjects() const
    {
        std::vector<uint32_t> subjects;
        for (const BCommand& ask : Sent(CClient::kTypeAccessConfirmation))
            if (!ask.HasParam(CClient::kParamAskAnswer))
                subjects.push_back(ask.GetParamU32(CClient::kParamAskSubject).value);
        return subjects;
    }
    std::vector<uint32_t> Permissions() const
    {
        std::vector<uint32_t> sent;
        for (const BCommand& command : Sent(CClient::kTypeDisableServerInput))
            sent.push_back(command.GetParamU32(CClient::kParamDisableServerInputPermission).value);
        return sent;
    }
    bool SocketClosed() const
    {
        const auto socket = CPseudoSocket::Find(kSession);
        return !socket || socket->IsClosed();
    }

    static constexpr uint32_t kSession = kSessionId;
    static inline const ParticipantIdentifier kPartner = kPartnerId;
};

TEST_F(ClientAccessControlTest, TheEffectiveRecordIsTheStricterOfBothAndIsSentBackAndSignalled)
{
    Start(CConnectParam::ModeRemoteControl, Custom({{RCAccessControl::FileTransfer, kAsk}}));
    std::vector<RCAccessControl> signalled;
    const auto connection = client->ConnectAccessControlChanged([&](const RCAccessControl& r) { signalled.push_back(r); });
    client->Received_RDCommand(Settings(Custom({{RCAccessControl::RemoteControl, kDenied}})));

    const RCAccessControl effective = client->GetAccessControl();
    EXPECT_EQ(effective.getType(), RCAccessControl::Custom);
    EXPECT_EQ(effective.getFileTransfer(), kAsk);
    EXPECT_EQ(effective.getRemoteControl(), kDenied);
    EXPECT_EQ(effective.getSwitchSides(), kDenied) << "no incoming connections accepted: no change of sides";
    EXPECT_FALSE(client->IsInputAllowed());
    ASSERT_FALSE(signalled.empty());
    EXPECT_EQ(signalled.back(), effective);
    const auto back = Sent(CClient::kTypeAccessControlSettings);
    ASSERT_EQ(back.size(), 1u);
    RCAccessControl echoed(RCAccessControl::FullAccess);
    rdclientbase::RDCommandAccessControlHelper::ApplyAccessControlFromRDCommand(echoed, back[0]);
    EXPECT_EQ(echoed.getRemoteControl(), kDenied);
    EXPECT_EQ(back[0].GetParamUInt64(BCommand::ParamTargetParticipant).value, kPartner.ToUInt64());
}

TEST_F(ClientAccessControlTest, APartnerWithoutAccessControlGetsTheOwnRecordAndNoViewDesktopRequest)
{
    Start(CConnectParam::ModeRemoteControl, Custom({{RCAccessControl::AllowPartnerViewDesktop, kAsk}}));
    auto old = std::make_shared<BCommand>(CClient::kTypeInfo, BCommand::ClassSession);
    client->Received_Info(old);
    client->Received_RDCommand(Settings(Custom({{RCAccessControl::RemoteControl, kDenied}})));
    EXPECT_EQ(client->GetAccessControl().getRemoteControl(), kAllowed);
    EXPECT_EQ(client->GetAccessControl().getAllowPartnerViewDesktop(), kAsk);
    EXPECT_TRUE(RequestedSubjects().empty());
}

// Each of the partner's access-control commands that does not read leaves every record as it was.
TEST_F(ClientAccessControlTest, APartnersCommandWithAFieldThatDoesNotReadChangesNothing)
{
    Start(CConnectParam::ModeRemoteControl, RCAccessControl(RCAccessControl::FullAccess));
    client->Received_RDCommand(Settings(Custom({{RCAccessControl::FileTransfer, kAsk}})));
    client->RequestRemoteControl();
    const RCAccessControl partnerBefore = client->GetPartnerAccessControl();
    const RCAccessControl effectiveBefore = client->GetAccessControl();
    const std::size_t sentBefore = link->SentCommands().size();
    const bool inputBefore = client->IsInputAllowed();

    const uint8_t two[] = {1, 0};
    std::vector<std::shared_ptr<BCommand>> bad;
    for (uint8_t id : {uint8_t(0), uint8_t(2), uint8_t(11)}) {
        auto command = Settings(Custom({{RCAccessControl::RemoteControl, kDenied}}));
        command->SetParam(id, two, sizeof(two));
        bad.push_back(command);
    }
    auto outOfRange = Settings(RCAccessControl(RCAccessControl::Custom));
    outOfRange->SetParamInt32(1, -7);
    bad.push_back(outOfRange);
    auto answer = Answer(RCAccessControl::RemoteControl, true);
    answer->SetParam(CClient::kParamAskAnswer, two, sizeof(two));
    bad.push_back(answer);
    auto reason = Answer(RCAccessControl::RemoteControl, false);
    reason->SetParam(CClient::kParamAskReason, two, sizeof(two));
    bad.push_back(reason);
    auto remoteControl = std::make_shared<BCommand>(CClient::kTypeRemoteControlState, BCommand::ClassSession);
    remoteControl->SetParamU32(CClient::kParamRemoteControlOff, 1);
    bad.push_back(remoteControl);

    for (const auto& command : bad) {
        client->Received_RDCommand(command);
        EXPECT_EQ(client->GetPartnerAccessControl(), partnerBefore) << command->ToString();
        EXPECT_EQ(client->GetAccessControl(), effectiveBefore) << command->ToString();
        EXPECT_TRUE(client->IsAccessPending(RCAccessControl::RemoteControl)) << command->ToString();
        EXPECT_EQ(client->IsInputAllowed(), inputBefore) << command->ToString();
    }
    EXPECT_EQ(link->SentCommands().size(), sentBefore);
}

TEST_F(ClientAccessControlTest, RemoteControlIsAskedOnceWhilePendingAndItsGrantAllowsInput)
{
    Start(CConnectParam::ModeRemoteControl, Custom({{RCAccessControl::RemoteControl, kAsk}}));
    client->Received_RDCommand(Settings(RCAccessControl(RCAccessControl::FullAccess)));
    EXPECT_FALSE(client->IsInputAllowed());
    client->RequestRemoteControl();
    client->RequestRemoteControl();
    ASSERT_EQ(RequestedSubjects(), std::vector<uint32_t>{RCAccessControl::RemoteControl});
    const BCommand ask = Sent(CClient::kTypeAccessConfirmation)[0];
    EXPECT_EQ(ask.GetParamU32(CClient::kParamAskTimeout).value, 25u);
    EXPECT_EQ(ask.GetParamUInt64(BCommand::ParamTargetParticipant).value, kPartner.ToUInt64());

    // A no the partner's user never saw keeps the request pending: nothing is asked again.
    client->Received_RDCommand(Answer(RCAccessControl::RemoteControl, false, CClient::kReasonNotAsked));
    client->RequestRemoteControl();
    EXPECT_EQ(RequestedSubjects().size(), 1u);
    EXPECT_TRUE(views->boxes.empty());

    const std::size_t settingsBefore = Sent(CClient::kTypeAccessControlSettings).size();
    client->Received_RDCommand(Answer(RCAccessControl::RemoteControl, true));
    EXPECT_FALSE(client->IsAccessPending(RCAccessControl::RemoteControl));
    EXPECT_EQ(client->GetAccessControl().getRemoteControl(), kAllowed);
    EXPECT_TRUE(client->IsInputAllowed());
    EXPECT_EQ(Sent(CClient::kTypeAccessControlSettings).size(), settingsBefore + 1);

    // An answer nobody asked for is logged and changes nothing.
    rdtest::LogCapture log;
    client->Received_RDCommand(Answer(RCAccessControl::RemoteControl, false));
    EXPECT_TRUE(client->IsInputAllowed());
    const auto lines = log.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("RemoteControlAccess: Unexpected Answer") != std::string::npos;
    }));
}

TEST_F(ClientAccessControlTest, AViewDesktopDenialEndsTheSessionWithAnApplicationBox)
{
    Start(CConnectParam::ModeRemoteControl, Custom({{RCAccessControl::AllowPartnerViewDesktop, kAsk}}));
    client->Received_RDCommand(Settings(RCAccessControl(RCAccessControl::FullAccess)));
    client->Received_RDCommand(Settings(RCAccessControl(RCAccessControl::FullAccess)));
    EXPECT_EQ(RequestedSubjects(), std::vector<uint32_t>{RCAccessControl::AllowPartnerViewDesktop})
        << "asked once a session";
    ASSERT_EQ(views->boxes.size(), 1u);
    EXPECT_EQ(views->boxes[0].message, L"IDS_ACCESS_WAITFORCONFIRMATION");
    const int closedBefore = views->closedBoxes;

    client->Received_RDCommand(Answer(RCAccessControl::AllowPartnerViewDesktop, false));
    EXPECT_EQ(views->closedBoxes, closedBefore + 1) << "the waiting box closes";
    EXPECT_TRUE(SocketClosed());
    ASSERT_EQ(views->boxes.size(), 2u);
    EXPECT_EQ(views->boxes[1].message, GetLocalizedWString(L"IDS_ACCESS_NOCONFIRMATION_TOVIEWDESKTOP"));
    EXPECT_EQ(views->boxes[1].title, GetLocalizedWString(L"IDS_ACCESS_ACCESSCONTROL_CAPTION_CONFIRMATION"));
    // The application's handler holds it: it stays when the session's boxes close.
    client->CloseAllMessageBoxes();
    EXPECT_EQ(views->closedBoxes, closedBefore + 1);
}

TEST_F(ClientAccessControlTest, AViewDesktopGrantAllowsTheViewAndKeepsTheSession)
{
    Start(CConnectParam::ModeRemoteControl, Custom({{RCAccessControl::AllowPartnerViewDesktop, kAsk}}));
    client->Received_RDCommand(Settings(RCAccessControl(RCAccessControl::FullAccess)));
    client->Received_RDCommand(Answer(RCAccessControl::AllowPartnerViewDesktop, true));
    EXPECT_EQ(client->GetAccessControl().getAllowPartnerViewDesktop(), kAllowed);
    EXPECT_FALSE(SocketClosed());
}

// A session turned around keeps what the user set: a denied change of sides is asked at most,
// and the view of this desktop is not opened beyond asking.
TEST_F(ClientAccessControlTest, ADirectionChangeRelaxesNoRightBeyondAsking)
{
    Start(CConnectParam::ModeRemoteControl, Custom({{RCAccessControl::AllowPartnerViewDesktop, kAsk}}),
          CClient::kOriginDirectionChange);
    client->Received_RDCommand(Settings(RCAccessControl(RCAccessControl::FullAccess)));
    EXPECT_EQ(client->GetAccessControl().getSwitchSides(), kAsk);
    EXPECT_EQ(client->GetAccessControl().getAllowPartnerViewDesktop(), kAsk);
    EXPECT_TRUE(RequestedSubjects().empty()) << "no view-desktop question after a change of direction";
}

TEST_F(ClientAccessControlTest, ThePartnersRepeatedQuestionShowsOneBoxWhoseButtonsAnswerTheAsker)
{
    Start(CConnectParam::ModeRemoteControl, RCAccessControl(RCAccessControl::FullAccess));
    const ParticipantIdentifier asker(kSession, 7007);
    auto question = std::make_shared<BCommand>(CClient::kTypeAccessConfirmation, BCommand::ClassSession);
    question->SetParamU32(CClient::kParamAskSubject, RCAccessControl::ChangeSides);
    question->SetParamU32(CClient::kParamAskTimeout, 9);
    question->SetParticipantId(asker);
    for (int i = 0; i < 5; ++i)
        client->Received_RDCommand(question);
    ASSERT_EQ(views->boxes.size(), 1u);
    const rdtest::ShownBox& box = views->boxes[0];
    EXPECT_EQ(box.message, L"IDS_ACCESS_CONFIRMDIRCHANGE");
    EXPECT_EQ(box.title.rfind(GetLocalizedWString(L"IDS_ACCESS_CONFIRMFOR"), 0), 0u);
    EXPECT_EQ(box.buttons.at(0), L"IDS_SHOW_SCREEN");
    EXPECT_EQ(box.buttons.at(1), L"IDS_DENY");
    EXPECT_EQ(box.timer, (std::pair<uint32_t, int>{9, IMessageBox::AlternateButton}));
    EXPECT_EQ(box.cancel, IMessageBox::AlternateButton);
    ASSERT_TRUE(box.result);
    box.result(IMessageBox::DefaultButton, false);
    const auto answers = Sent(CClient::kTypeAccessConfirmation);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].GetParamU32(CClient::kParamAskSubject).value, uint32_t(RCAccessControl::ChangeSides));
    EXPECT_EQ(answers[0].GetParamBool(CClient::kParamAskAnswer).value, true);
    EXPECT_EQ(answers[0].GetParamUInt64(BCommand::ParamTargetParticipant).value, asker.ToUInt64());

    // Other subjects the partner asks about are not this side's to answer.
    rdtest::LogCapture log;
    question->SetParamU32(CClient::kParamAskSubject, RCAccessControl::FileTransfer);
    client->Received_RDCommand(question);
    EXPECT_EQ(views->boxes.size(), 1u);
}

// The answers the session base writes for the incoming side are the answers this side reads.
TEST_F(ClientAccessControlTest, TheSessionBasesAnswersReadAsThePartnersAnswers)
{
    Start(CConnectParam::ModeRemoteControl, Custom({{RCAccessControl::RemoteControl, kAsk}}));
    client->Received_RDCommand(Settings(RCAccessControl(RCAccessControl::FullAccess)));
    client->RequestRemoteControl();
    client->SendAnswer(RCAccessControl::RemoteControl, true, kPartner);
    const auto written = Sent(CClient::kTypeAccessConfirmation);
    ASSERT_EQ(written.size(), 2u);
    // As the network side hands it over: stamped with its sender.
    auto received = std::make_shared<BCommand>(written[1]);
    received->SetParticipantId(kPartner);
    client->Received_RDCommand(received);
    EXPECT_TRUE(client->IsInputAllowed());
}

TEST_F(ClientAccessControlTest, ThePartnersInputIsSwitchedOffOnlyAsTheRecordAllows)
{
    // Denied: a made-up no shows the denial and nothing goes to the partner.
    Start(CConnectParam::ModeRemoteControl, Custom({{RCAccessControl::DisableRemoteInput, kDenied}}));
    client->Received_RDCommand(Settings(RCAccessControl(RCAccessControl::FullAccess)));
    EXPECT_FALSE(client->SendDisableServerInput(CClient::kInputOffBlackScreen));
    EXPECT_TRUE(Permissions().empty());
    ASSERT_EQ(views->boxes.size(), 1u);
    EXPECT_EQ(views->boxes[0].message, GetLocalizedWString(L"IDS_ACCESS_NOCONFIRMATION_TODISABLEINPUT"));
    EXPECT_TRUE(client->SendDisableServerInput(CClient::kInputOn)) << "switching it on needs no right";
    EXPECT_EQ(Permissions(), std::vector<uint32_t>{CClient::kInputOn});
    EXPECT_TRUE(client->IsPartnerInputPermissionSent());
}

TEST_F(ClientAccessControlTest, SwitchingThePartnersInputOffAfterConfirmationSendsPermissionOneOnTheGrant)
{
    Start(CConnectParam::ModeRemoteControl, Custom({{RCAccessControl::DisableRemoteInput, kAsk}}));
    client->Received_RDCommand(Settings(RCAccessControl(RCAccessControl::FullAccess)));
    EXPECT_TRUE(client->SendDisableServerInput(CClient::kInputOffBlackScreen));
    EXPECT_EQ(RequestedSubjects(), std::vector<uint32_t>{RCAccessControl::DisableRemoteInput});
    EXPECT_TRUE(Permissions().empty());
    client->Received_RDCommand(Answer(RCAccessControl::DisableRemoteInput, true));
    EXPECT_EQ(Permissions(), std::vector<uint32_t>{CClient::kInputOff});

    // The partner's report through its Info is reflected.
    auto info = std::make_shared<BCommand>(CClient::kTypeInfo, BCommand::ClassSession);
    info->SetParamBool(rdgui::ClientRemoteState::kParamAccessControl, true);
    info->SetParamBool(rdgui::ClientRemoteState::kParamAccessControl2, true);
    info->SetParamInt32(rdgui::ClientRemoteState::kParamPartnerInputState, 2);
    client->Received_Info(info);
    EXPECT_FALSE(client->IsPartnerInputPermissionSent());
    EXPECT_EQ(client->GetRemoteState()->remotePartnerInputState.Get(), 2);
    EXPECT_TRUE(client->GetBlackScreenOnDisableInput().Get());
}

TEST_F(ClientAccessControlTest, ThePartnerSwitchingRemoteControlNeverLiftsTheOwnDenial)
{
    Start(CConnectParam::ModeRemoteControl, Custom({{RCAccessControl::RemoteControl, kAsk}}));
    client->Received_RDCommand(Settings(RCAccessControl(RCAccessControl::FullAccess)));
    client->Received_RemoteControlState(false);
    EXPECT_TRUE(client->IsInputAllowed());
    EXPECT_EQ(client->GetAccessControl().getRemoteControl(), kAllowed);
    client->Received_RemoteControlState(true);
    EXPECT_FALSE(client->IsInputAllowed());
    EXPECT_EQ(client->GetAccessControl().getRemoteControl(), kAsk);

    client.reset();
    if (const auto socket = CPseudoSocket::Find(kSession))
        socket->Close(true);
    Start(CConnectParam::ModeRemoteControl, Custom({{RCAccessControl::RemoteControl, kDenied}}));
    client->Received_RDCommand(Settings(RCAccessControl(RCAccessControl::FullAccess)));
    client->Received_RemoteControlState(false);
    EXPECT_FALSE(client->IsInputAllowed());
    EXPECT_EQ(client->GetAccessControl().getRemoteControl(), kDenied);
}

// A partner too old to ask its user about the view of this desktop: the user decides here.
TEST_F(ClientAccessControlTest, AnOldPartnersViewOfTheDesktopIsTheUsersToContinueOrCancel)
{
    for (const bool proceed : {true, false}) {
        client.reset();
        if (const auto socket = CPseudoSocket::Find(kSession))
            socket->Close(true);
        views->boxes.clear();
        Start(CConnectParam::ModeRemoteControl, Custom({{RCAccessControl::AllowPartnerViewDesktop, kAsk}}));
        auto older = std::make_shared<BCommand>(CClient::kTypeInfo, BCommand::ClassSession);
        older->SetParamBool(rdgui::ClientRemoteState::kParamAccessControl, true);
        client->Received_Info(older);
        ASSERT_EQ(views->boxes.size(), 1u);
        EXPECT_EQ(views->boxes[0].message, L"IDS_ACCESS_PARTNER_NOT_SUPPORTS_VIEWDESKTOP");
        EXPECT_TRUE(client->IsAccessPending(RCAccessControl::AllowPartnerViewDesktop));
        views->boxes[0].result(proceed ? IMessageBox::DefaultButton : IMessageBox::AlternateButton, false);
        EXPECT_FALSE(client->IsAccessPending(RCAccessControl::AllowPartnerViewDesktop));
        EXPECT_EQ(SocketClosed(), !proceed);
        if (proceed) {
            EXPECT_EQ(client->GetAccessControl().getAllowPartnerViewDesktop(), kAllowed);
        }
    }
}

TEST_F(ClientAccessControlTest, AFileTransferDenialEndsAFileTransferSession)
{
    // The file transfer opens on the main thread, which this one is.
    rdgui::CMainThreadCall::SetLoop(std::make_shared<rdgui::MainThreadLoop>());
    Start(CConnectParam::ModeFileTransfer, Custom({{RCAccessControl::FileTransfer, kDenied}}));
    client->Received_RDCommand(Settings(RCAccessControl(RCAccessControl::FullAccess)));
    rdgui::CMainThreadCall::SetLoop({});
    EXPECT_TRUE(SocketClosed());
    ASSERT_FALSE(views->boxes.empty());
    EXPECT_EQ(views->boxes.back().message, GetLocalizedWString(L"IDS_ACCESS_NOCONFIRMATION_TOSTARTFT"));
    EXPECT_TRUE(RequestedSubjects().empty());
}

// The partner's commands (client thread) and the toolbar (main thread) change the state at once:
// one question goes out however the requests interleave, and every record read is whole.
TEST_F(ClientAccessControlTest, RequestsFromTwoThreadsSendOneQuestion)
{
    Start(CConnectParam::ModeRemoteControl, Custom({{RCAccessControl::RemoteControl, kAsk}}));
    client->Received_RDCommand(Settings(RCAccessControl(RCAccessControl::FullAccess)));
    std::thread partner([&] {
        for (int i = 0; i < 200; ++i) {
            client->Received_RDCommand(Settings(Custom({{RCAccessControl::FileTransfer, i % 2 ? kAsk : kDenied}})));
            client->RequestRemoteControl();
        }
    });
    for (int i = 0; i < 200; ++i) {
        client->RequestRemoteControl();
        const RCAccessControl effective = client->GetAccessControl();
        EXPECT_EQ(effective.getRemoteControl(), kAsk);
    }
    partner.join();
    EXPECT_EQ(RequestedSubjects(), std::vector<uint32_t>{RCAccessControl::RemoteControl});
}

TEST_F(ClientAccessControlTest, RemoteSupportSessionsNeitherAskNorTakeAnswers)
{
    Start(CConnectParam::ModeRemoteSupport, Custom({{RCAccessControl::RemoteControl, kAsk}}));
    EXPECT_FALSE(client->RequestAccess(RCAccessControl::RemoteControl));
    EXPECT_FALSE(client->Received_AccessConfirmation(Answer(RCAccessControl::RemoteControl, true)));
    EXPECT_TRUE(RequestedSubjects().empty());
}

TEST_F(ClientAccessControlTest, PrintingIsAskedOnceASessionAndAlwaysShownAsNotConfirmed)
{
    Start(CConnectParam::ModeRemoteControl, RCAccessControl(RCAccessControl::FullAccess));
    EXPECT_TRUE(client->RequestAccess(RCAccessControl::PrintOnRemotePrinter));
    EXPECT_FALSE(client->RequestAccess(RCAccessControl::PrintOnRemotePrinter));
    client->Received_RDCommand(Answer(RCAccessControl::PrintOnRemotePrinter, true));
    ASSERT_EQ(views->boxes.size(), 1u);
    EXPECT_EQ(views->boxes[0].message,
              GetLocalizedWString(L"IDS_ACCESS_NOCONFIRMATION_PRINTONREMOTEPRINTER_CLIENT"));
    // Further answers while the box is open show no second one.
    for (int i = 0; i < 5; ++i)
        client->Received_RDCommand(Answer(RCAccessControl::PrintOnRemotePrinter, i % 2 == 0));
    EXPECT_EQ(views->boxes.size(), 1u);
}

} // namespace
} // namespace cclientaccesscontroltest
