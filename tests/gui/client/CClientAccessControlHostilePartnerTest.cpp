// A hostile partner against the controlling side's access control: its own questions, answers
// stamped by another participant, and repeated settings. Each case shows a fault of the current
// code and stays disabled until the mend lands.
#include "gui/client/CClient.h"

#include "support/ControllingSessionFixture.h"

#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "gui/client/ClientRemoteState.h"
#include "gui/shell/CRDMessageBoxHandlerGUI.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/remote/QuestionRefusals.h"
#include "ipc/InterProcessBase.h"
#include "platform/MonotonicClock.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "session/ClientSettingsKeys.h"
#include "session/CommandAccessControlHelpers.h"
#include "settings/UserSettingsKeys.h"
#include "support/FakeDialogViews.h"
#include "support/LogCapture.h"
#include "support/PseudoSocketPairLink.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"

#include <gtest/gtest.h>

namespace cclientaccesscontrolhostiletest {
namespace {

using rdclientbase::RCAccessControl;
using rdgui::CClient;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdshared::CConnectParam;
using rdshared::CPseudoSocket;

constexpr uint32_t kSession = 9981;
const ParticipantIdentifier kPartner{kSession, 6160};

RCAccessControl FullCustom()
{
    RCAccessControl record(RCAccessControl::FullAccess);
    record.setType(RCAccessControl::Custom);
    return record;
}

std::shared_ptr<BCommand> Settings(const RCAccessControl& record)
{
    auto command = std::make_shared<BCommand>(CClient::kTypeAccessControlSettings, BCommand::ClassSession);
    rdclientbase::RDCommandAccessControlHelper::ApplyAccessControlToRDCommand(record, *command);
    command->SetParticipantId(kPartner);
    return command;
}

std::shared_ptr<BCommand> Question(uint32_t subject, const ParticipantIdentifier& from)
{
    auto command = std::make_shared<BCommand>(CClient::kTypeAccessConfirmation, BCommand::ClassSession);
    command->SetParamU32(CClient::kParamAskSubject, subject);
    command->SetParticipantId(from);
    return command;
}

std::shared_ptr<BCommand> Answer(uint32_t subject, bool yes, const ParticipantIdentifier& from)
{
    auto command = Question(subject, from);
    command->SetParamBool(CClient::kParamAskAnswer, yes);
    if (!yes)
        command->SetParamU32(CClient::kParamAskReason, 0);
    return command;
}

class ClientAccessControlHostilePartnerTest : public rdtest::ControllingSessionFixture {
protected:
    ClientAccessControlHostilePartnerTest() : ControllingSessionFixture(kSession, kPartner, 25)
    {
        settings->SetValue(rdclientbase::ClientSettingsKeys::kSecurity_AcceptIncoming, false, true,
                           rdhelper::ChangedByUser);
    }
    void Start(uint32_t mode, const RCAccessControl& own)
    {
        auto parameters = std::make_shared<CConnectParam>();
        parameters->SetConnectionMode(mode);
        StartSession(parameters, own);
    }
};

// The partner's own question for subject 4 marks nothing pending on this side, so the partner's
// next yes answers no question of this side, and the own record's denial of controlling the
// partner's product stands.
TEST_F(ClientAccessControlHostilePartnerTest, APartnersSelfAnsweredQuestionNeverLiftsTheOwnDenial)
{
    RCAccessControl own = FullCustom();
    own.setControlRemoteRD(RCAccessControl::Denied);
    Start(CConnectParam::ModeRemoteControl, own);
    client->Received_RDCommand(Settings(FullCustom()));
    ASSERT_EQ(client->GetAccessControl().getControlRemoteRD(), RCAccessControl::Denied);

    client->Received_RDCommand(Question(RCAccessControl::ControlRemoteRD, kPartner));
    client->Received_RDCommand(Answer(RCAccessControl::ControlRemoteRD, true, kPartner));
    EXPECT_EQ(client->GetAccessControl().getControlRemoteRD(), RCAccessControl::Denied);
}

// The own record's denial of remote control is not asked about, and a yes nobody asked for lifts
// nothing.
TEST_F(ClientAccessControlHostilePartnerTest, AGrantedRemoteControlQuestionNeverLiftsTheOwnDenial)
{
    RCAccessControl own = FullCustom();
    own.setRemoteControl(RCAccessControl::Denied);
    Start(CConnectParam::ModeRemoteControl, own);
    client->Received_RDCommand(Settings(FullCustom()));
    ASSERT_FALSE(client->IsInputAllowed());
    client->RequestRemoteControl();
    client->Received_RDCommand(Answer(RCAccessControl::RemoteControl, true, kPartner));
    EXPECT_FALSE(client->IsInputAllowed());
    EXPECT_EQ(client->GetAccessControl().getRemoteControl(), RCAccessControl::Denied);
}

// The question went to the partner alone: another participant's answer leaves it open.
TEST_F(ClientAccessControlHostilePartnerTest, AnAnswerFromAnotherParticipantThanTheAskedOneIsIgnored)
{
    RCAccessControl own = FullCustom();
    own.setRemoteControl(RCAccessControl::AfterConfirmation);
    Start(CConnectParam::ModeRemoteControl, own);
    client->Received_RDCommand(Settings(FullCustom()));
    client->RequestRemoteControl();
    const ParticipantIdentifier stranger(kSession, 7777);
    client->Received_RDCommand(Answer(RCAccessControl::RemoteControl, true, stranger));
    EXPECT_FALSE(client->IsInputAllowed());
    EXPECT_TRUE(client->IsAccessPending(RCAccessControl::RemoteControl));
}

// Another participant's Info does not make it the partner whose answers count.
TEST_F(ClientAccessControlHostilePartnerTest, AnotherParticipantsInfoDoesNotMakeItThePartner)
{
    RCAccessControl own = FullCustom();
    own.setRemoteControl(RCAccessControl::AfterConfirmation);
    Start(CConnectParam::ModeRemoteControl, own);
    client->Received_RDCommand(Settings(FullCustom()));
    client->RequestRemoteControl();
    const ParticipantIdentifier stranger(kSession, 7777);
    auto info = std::make_shared<BCommand>(CClient::kTypeInfo, BCommand::ClassSession);
    info->SetParticipantId(stranger);
    client->Received_Info(info);
    EXPECT_EQ(client->GetPartnerParticipantId(), kPartner);
    client->Received_RDCommand(Answer(RCAccessControl::RemoteControl, true, stranger));
    EXPECT_FALSE(client->IsInputAllowed());
    EXPECT_TRUE(client->IsAccessPending(RCAccessControl::RemoteControl));
}

// In a file-transfer session the partner's repeated access-control settings open the file transfer
// once: one question, one waiting box, however many commands the partner sends.
TEST_F(ClientAccessControlHostilePartnerTest, RepeatedSettingsInAFileTransferSessionShowOneWaitingBox)
{
    rdgui::CMainThreadCall::SetLoop(std::make_shared<rdgui::MainThreadLoop>());
    RCAccessControl own = FullCustom();
    own.setFileTransfer(RCAccessControl::AfterConfirmation);
    Start(CConnectParam::ModeFileTransfer, own);
    for (int i = 0; i < 20; ++i)
        client->Received_RDCommand(Settings(FullCustom()));
    rdgui::CMainThreadCall::SetLoop({});
    int questions = 0;
    for (const auto& sent : link->SentCommands())
        questions += sent.command.GetType() == CClient::kTypeAccessConfirmation &&
                     !sent.command.HasParam(CClient::kParamAskAnswer);
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(views->boxes.size(), 1u);
}

// Answers nobody asked for (the presenter hand-over, the subjects 8 to 12, numbers outside the
// table) show no box, however many the partner sends.
TEST_F(ClientAccessControlHostilePartnerTest, UnaskedAnswersShowNoFloodOfBoxes)
{
    Start(CConnectParam::ModeRemoteControl, FullCustom());
    client->Received_RDCommand(Settings(FullCustom()));
    const std::size_t before = views->boxes.size();
    for (const uint32_t subject : {uint32_t(RCAccessControl::AllowPresenterHandover), uint32_t(RCAccessControl::ShareMyFiles),
                                   uint32_t(RCAccessControl::PrintOnMyPrinter), 99u})
        for (int i = 0; i < 10; ++i) {
            client->Received_RDCommand(Answer(subject, false, kPartner));
            client->Received_RDCommand(Answer(subject, true, kPartner));
        }
    EXPECT_LE(views->boxes.size(), before + 1);
}

// The partner's own questions (to switch sides, to hand this side the presenter role) wait for
// the user: no button takes a Return meant for the remote screen. Asked again at once after each
// no, the partner gets three boxes, then no without a box until a minute has passed.
TEST_F(ClientAccessControlHostilePartnerTest, RepeatedQuestionsAfterNosAreAnsweredNoWithoutABox)
{
    rdplatform::ScopedManualClock clock;
    Start(CConnectParam::ModeRemoteControl, FullCustom());
    client->Received_RDCommand(Settings(FullCustom()));
    for (const uint32_t subject :
         {uint32_t(RCAccessControl::ChangeSides), uint32_t(RCAccessControl::AllowPresenterHandover)}) {
        SCOPED_TRACE(subject);
        views->boxes.clear();
        const auto answers = [&] {
            std::vector<bool> given;
            for (const auto& sent : link->SentCommands())
                if (sent.command.GetType() == CClient::kTypeAccessConfirmation &&
                    sent.command.HasParam(CClient::kParamAskAnswer) &&
                    sent.command.GetParamU32(CClient::kParamAskSubject).value == subject)
                    given.push_back(sent.command.GetParamBool(CClient::kParamAskAnswer).value);
            return given;
        };
        for (int i = 0; i < 51; ++i) {
            client->Received_RDCommand(Question(subject, kPartner));
            if (views->boxes.size() > std::size_t(i)) {
                // A closed box, a no or the count-down: each counts as the user's no.
                views->boxes.back().result(i == 0 ? rdshared::IMessageBox::NoButton
                                                  : rdshared::IMessageBox::AlternateButton,
                                           i == 2);
                client->CloseAllMessageBoxes();
            }
        }
        ASSERT_EQ(views->boxes.size(), 3u);
        for (const rdtest::ShownBox& box : views->boxes)
            EXPECT_EQ(box.focus, rdshared::IMessageBox::NoButton);
        EXPECT_EQ(answers(), std::vector<bool>(51, false));

        clock.Advance(rdgui::QuestionRefusals::kWindowMilliseconds);
        client->Received_RDCommand(Question(subject, kPartner));
        ASSERT_EQ(views->boxes.size(), 4u) << "a minute later the user is asked again";
        views->boxes.back().result(rdshared::IMessageBox::DefaultButton, false);
        EXPECT_EQ(answers().size(), 52u);
        EXPECT_TRUE(answers().back());
    }
}

} // namespace
} // namespace cclientaccesscontrolhostiletest
