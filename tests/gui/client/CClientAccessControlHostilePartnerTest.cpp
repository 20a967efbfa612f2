// A hostile partner against the controlling side's access control: its own questions, answers
// stamped by another participant, and repeated settings. Each case shows a fault of the current
// code and stays disabled until the mend lands.
#include "gui/client/CClient.h"

#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "gui/client/ClientRemoteState.h"
#include "gui/shell/CRDMessageBoxHandlerGUI.h"
#include "gui/shell/GuiSingletons.h"
#include "ipc/InterProcessBase.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "session/ClientSettingsKeys.h"
#include "session/CommandAccessControlHelpers.h"
#include "settings/UserSettingsKeys.h"
#include "support/FakeDialogViews.h"
#include "support/LogCapture.h"
#include "support/PseudoSocketPairLink.h"
#include "support/TestUserSettings.h"
#include "ui/CMainThreadCall.h"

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

class ClientAccessControlHostilePartnerTest : public testing::Test {
protected:
    ClientAccessControlHostilePartnerTest()
    {
        rdhelper::SetModuleType(1);
        settings->SetValue(rdclientbase::ClientSettingsKeys::kMsgBoxDefaultTimeout, 25, true, rdhelper::ChangedByUser);
        settings->SetValue(rdclientbase::ClientSettingsKeys::kSecurity_AcceptIncoming, false, true,
                           rdhelper::ChangedByUser);
        rdshared::UserSettingsInstance.Set(settings);
        rdshared::InterProcessSharedInstance.Set(link);
        rdgui::MessageBoxHandlerInstance.Set(appBoxes);
    }
    ~ClientAccessControlHostilePartnerTest() override
    {
        client.reset();
        if (const auto socket = CPseudoSocket::Find(kSession))
            socket->Close(true);
        rdgui::MessageBoxHandlerInstance.Reset();
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }
    void Start(uint32_t mode, const RCAccessControl& own)
    {
        params = std::make_shared<CConnectParam>();
        params->SessionID = kSession;
        params->SetConnectionMode(mode);
        client = CClient::Create(params);
        client->Init();
        client->SetAccessControl(own);
        client->AttachSocket(CPseudoSocket::GetOrCreate(kSession), false);
        auto info = std::make_shared<BCommand>(CClient::kTypeInfo, BCommand::ClassSession);
        info->SetParticipantId(kPartner);
        info->SetParamBool(rdgui::ClientRemoteState::kParamAccessControl, true);
        info->SetParamBool(rdgui::ClientRemoteState::kParamAccessControl2, true);
        client->Received_Info(info);
    }

    rdtest::LogFolder folder;
    rdtest::ScopedDialogViews views;
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdtest::PseudoSocketPairLink> link = std::make_shared<rdtest::PseudoSocketPairLink>();
    std::shared_ptr<rdgui::CRDMessageBoxHandlerGUI> appBoxes = std::make_shared<rdgui::CRDMessageBoxHandlerGUI>();
    std::shared_ptr<CConnectParam> params;
    std::shared_ptr<CClient> client;
};

// Fault: the partner's own question for subject 4 marks it pending on this side, so the partner's
// next yes is taken as the answer to a question this side never asked, and it lifts the own
// record's denial of controlling the partner's product (the lifted value is even sent back).
// Enable with the mend.
TEST_F(ClientAccessControlHostilePartnerTest, DISABLED_APartnersSelfAnsweredQuestionNeverLiftsTheOwnDenial)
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

// Fault: a yes to this side's own remote-control question lifts the own record's denial as well:
// only the partner's switch of type 19 keeps it. Enable with the mend.
TEST_F(ClientAccessControlHostilePartnerTest, DISABLED_AGrantedRemoteControlQuestionNeverLiftsTheOwnDenial)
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

// Fault: the answer is taken from whichever participant sends it; the question went to the
// partner alone. Enable with the mend.
TEST_F(ClientAccessControlHostilePartnerTest, DISABLED_AnAnswerFromAnotherParticipantThanTheAskedOneIsIgnored)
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

// Fault: in a file-transfer session each of the partner's access-control settings opens the file
// transfer again, and each shows a further waiting box although one question is outstanding:
// the partner makes this side hold as many boxes as it sends commands. Enable with the mend.
TEST_F(ClientAccessControlHostilePartnerTest, DISABLED_RepeatedSettingsInAFileTransferSessionShowOneWaitingBox)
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

// Fault: an answer for a subject that takes no pending flag (the presenter hand-over, the
// subjects 8 to 12, numbers outside the table) shows an access-denied box every time, whether or
// not anything was asked: a partner's flood of such answers makes this side hold one box per
// command. Enable with the mend.
TEST_F(ClientAccessControlHostilePartnerTest, DISABLED_UnaskedAnswersShowNoFloodOfBoxes)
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

} // namespace
} // namespace cclientaccesscontrolhostiletest
