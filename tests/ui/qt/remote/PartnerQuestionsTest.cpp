// A partner's questions as a person meets them in the real boxes: the partner asks to switch sides
// while the remote-control window has the keyboard, or asks to control this computer while the
// person types into the main window. Each box shows and waits: the window typed into keeps the
// focus, a Return, typed there or in the box, answers nothing, and a partner refused often is
// answered no without a box.
#include "core/BCommand.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/remote/QuestionRefusals.h"
#include "gui/client/CClient.h"
#include "gui/host/CServerThreadInfo.h"
#include "gui/shell/QuickAccessMessageBoxCommandHandler.h"
#include "ipc/CIOService.h"
#include "platform/MonotonicClock.h"
#include "login/AskForConfirmationConfig.h"
#include "login/AskForConfirmationServer.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "session/ClientSettingsKeys.h"
#include "session/RCAccessControlSettings.h"
#include "support/ControllingSessionFixture.h"
#include "support/FakeInterProcess.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/IDialogViews.h"
#include "ui/qt/remote/QtClientWindowView.h"
#include "ui/qt/kit/QtDialogViews.h"
#include "ui/qt/TestApplication.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace partnerquestionstest {
namespace {

using rdclientbase::RCAccessControl;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;

constexpr uint32_t kSession = 9987;
const ParticipantIdentifier kPartner{kSession, 6160};

// The box a partner's question opened: the one visible dialog.
QDialog* OpenBox()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// A Return typed now: the keyboard gives it to the focus widget of the active window.
void TypeReturn()
{
    QWidget* target = QApplication::focusWidget();
    if (!target)
        return;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(target, &release);
}

// The person clicks into the box and presses Return there.
void ReturnInBox(QDialog* box)
{
    box->activateWindow();
    QApplication::processEvents();
    TypeReturn();
    QApplication::processEvents();
}

// The window the person types into: a field with the keyboard, in front.
class TypingWindow {
public:
    explicit TypingWindow(QWidget* window, QWidget* field) : m_window(window), m_field(field)
    {
        m_window->show();
        m_window->activateWindow();
        m_field->setFocus();
        QApplication::processEvents();
    }
    bool HasKeyboard() const
    {
        return QApplication::activeWindow() == m_window && QApplication::focusWidget() == m_field;
    }

private:
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_field;
};

class SwitchSidesQuestionTest : public rdtest::ControllingSessionFixture {
protected:
    SwitchSidesQuestionTest() : ControllingSessionFixture(kSession, kPartner, 0)
    {
        rdtest::EnsureApplication();
        rdgui::CMainThreadCall::SetLoop(loop);
        rdgui::IDialogViews::Register(std::make_shared<rdgui::QtDialogViews>());
        settings->SetValue(rdclientbase::ClientSettingsKeys::kSecurity_AcceptIncoming, false, true,
                           rdhelper::ChangedByUser);
        auto parameters = std::make_shared<rdshared::CConnectParam>();
        parameters->SetConnectionMode(rdshared::CConnectParam::ModeRemoteControl);
        RCAccessControl own(RCAccessControl::FullAccess);
        own.setType(RCAccessControl::Custom);
        StartSession(parameters, own);
    }
    ~SwitchSidesQuestionTest() override
    {
        if (client)
            client->CloseAllMessageBoxes();
        loop->RunPending();
        QApplication::processEvents();
        rdgui::CMainThreadCall::SetLoop(nullptr);
    }

    void Ask()
    {
        auto question = std::make_shared<BCommand>(rdgui::CClient::kTypeAccessConfirmation, BCommand::ClassSession);
        question->SetParamU32(rdgui::CClient::kParamAskSubject, RCAccessControl::ChangeSides);
        question->SetParticipantId(kPartner);
        client->Received_RDCommand(question);
        loop->RunPending();
        QApplication::processEvents();
    }
    std::vector<bool> Answers() const
    {
        std::vector<bool> answers;
        for (const auto& sent : link->SentCommands())
            if (sent.command.GetType() == rdgui::CClient::kTypeAccessConfirmation &&
                sent.command.HasParam(rdgui::CClient::kParamAskAnswer))
                answers.push_back(sent.command.GetParamBool(rdgui::CClient::kParamAskAnswer).value);
        return answers;
    }

    rdplatform::ScopedManualClock clock;
    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
};

// 51 questions in a row, each refused where a box shows: the remote-control window keeps the
// keyboard through all of them, the Returns typed give the partner nothing, and only the first
// three questions show a box.
TEST_F(SwitchSidesQuestionTest, TheQuestionNeverTakesTheKeyboardAndRepeatsAfterNosAreBounded)
{
    // The page's content stays its owner's: it goes after the window gave it back.
    const auto screen = std::make_unique<QLineEdit>();
    rdgui::QtClientWindowView window;
    window.SetPage(1, screen.get(), L"Partner");
    const TypingWindow typing(&window, screen.get());
    ASSERT_TRUE(typing.HasKeyboard());

    int keptKeyboard = 0;
    int boxes = 0;
    for (int i = 0; i < 51; ++i) {
        Ask();
        keptKeyboard += typing.HasKeyboard();
        TypeReturn();
        if (QDialog* box = OpenBox()) {
            ++boxes;
            EXPECT_EQ(box->windowTitle().toStdWString().rfind(GetLocalizedWString(L"IDS_ACCESS_CONFIRMFOR"), 0), 0u);
            for (QPushButton* button : box->findChildren<QPushButton*>())
                EXPECT_FALSE(button->isDefault() || button->autoDefault()) << button->text().toStdString();
            ReturnInBox(box);
            ASSERT_EQ(OpenBox(), box) << "a Return answered the question";
            auto* deny = box->findChild<QPushButton*>(QStringLiteral("button1"));
            ASSERT_TRUE(deny);
            deny->click();
            QApplication::processEvents();
            window.activateWindow();
            QApplication::processEvents();
        }
    }
    EXPECT_EQ(keptKeyboard, 51);
    EXPECT_EQ(boxes, int(rdgui::QuestionRefusals::kMaxRefusals));
    EXPECT_EQ(Answers(), std::vector<bool>(51, false));
}

constexpr uint32_t kIncomingSession = 9988;
const ParticipantIdentifier kCaller{kIncomingSession, 300000787};

class ControlQuestionTest : public testing::Test {
protected:
    ControlQuestionTest()
    {
        rdtest::EnsureApplication();
        rdshared::UserSettingsInstance.Set(settings);
        rdshared::InterProcessSharedInstance.Set(link);
        rdgui::CMainThreadCall::SetLoop(loop);
        rdgui::IDialogViews::Register(std::make_shared<rdgui::QtDialogViews>());
        settings->SetProperty(rdclientbase::ClientSettingsKeys::kMsgBoxDefaultTimeout, int32_t(0), true,
                              rdhelper::ChangedByLogic);
    }
    ~ControlQuestionTest() override
    {
        if (session)
            session->CloseAllMessageBoxes();
        session.reset();
        if (const auto socket = rdshared::CPseudoSocket::Find(kIncomingSession))
            socket->Close(false);
        loop->RunPending();
        QApplication::processEvents();
        rdgui::IDialogViews::Register(nullptr);
        rdgui::CMainThreadCall::SetLoop(nullptr);
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }

    rdplatform::ScopedManualClock clock;
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdtest::FakeInterProcess> link = std::make_shared<rdtest::FakeInterProcess>();
    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    std::shared_ptr<rdgui::CServerThreadInfo> session;
};

// The incoming side's two questions whether the partner may control this computer (the session's
// own and the quick-access one the desktop process asks for) leave the keyboard in the main
// window's field, and a Return there or in the box allows nothing.
TEST_F(ControlQuestionTest, TheQuestionsWhetherThePartnerMayControlNeverTakeTheKeyboard)
{
    ASSERT_TRUE(rdhelper::CIOService::GetIOService());
    QWidget main;
    auto* field = new QLineEdit(&main);
    const TypingWindow typing(&main, field);
    ASSERT_TRUE(typing.HasKeyboard());

    RCAccessControl own(RCAccessControl::FullAccess);
    own.setType(RCAccessControl::Custom);
    own.setRemoteControl(RCAccessControl::AfterConfirmation);
    rdshared::RCAccessControlSettings::Save(rdshared::RCAccessControlSettings::Server, own);
    auto params = std::make_shared<rdshared::CConnectParam>();
    params->SessionID = kIncomingSession;
    params->SetConnectionMode(rdshared::CConnectParam::ModeRemoteControl);
    session = rdgui::CServerThreadInfo::CreateForSocketNumber(params, kIncomingSession);
    auto info = std::make_shared<BCommand>(rdgui::CServerThreadInfo::kTypeInfo, BCommand::ClassSession);
    info->SetParticipantId(kCaller);
    session->Received_RDCommand(info);
    auto question =
        std::make_shared<BCommand>(rdgui::CServerThreadInfo::kTypeConfirmationQuestion, BCommand::ClassSession);
    question->SetParticipantId(kCaller);
    question->SetParamU32(rdgui::CServerThreadInfo::kParamQuestionKind, uint32_t(RCAccessControl::RemoteControl));
    session->Received_RDCommand(question);
    loop->RunPending();
    QApplication::processEvents();
    EXPECT_TRUE(typing.HasKeyboard()) << "the session's question took the keyboard";
    QDialog* sessionBox = OpenBox();
    ASSERT_TRUE(sessionBox);
    TypeReturn();
    ReturnInBox(sessionBox);
    EXPECT_EQ(OpenBox(), sessionBox) << "a Return allowed the partner to control this computer";
    EXPECT_TRUE(session->IsAccessQuestionOpen(RCAccessControl::RemoteControl));
    session->CloseAllMessageBoxes();
    QApplication::processEvents();
    main.activateWindow();
    QApplication::processEvents();

    using rdshared::AskForConfirmationServer;
    rdgui::QuickAccessMessageBoxCommandHandler quickAccess{
        link, [] { return 0u; }, [] { return rdgui::QtDialogViews().CreateMessageBox(); }};
    rdshared::AskForConfirmationConfig::Fields fields;
    fields.TitleText = L"Request from Paula";
    fields.QuestionText = L"%2% asks to control this computer.";
    fields.PartnerName = L"Paula";
    BCommand quick(AskForConfirmationServer::ControlQuickAccessMsgBox, BCommand::ClassIpcControl);
    quick.SetParamU32(AskForConfirmationServer::ParamAccountId, 0);
    quick.SetParamBuffer(AskForConfirmationServer::ParamConfig,
                         rdshared::AskForConfirmationConfig(fields).ToCommand().Serialize());
    quick.SetParamU32(BCommand::ParamRequestId, 31);
    const std::size_t sentBefore = link->sent.size();
    ASSERT_TRUE(quickAccess.HandleControlQuickAccessMsgBox(quick));
    loop->RunPending();
    QApplication::processEvents();
    EXPECT_TRUE(typing.HasKeyboard()) << "the quick-access question took the keyboard";
    QDialog* quickBox = OpenBox();
    ASSERT_TRUE(quickBox);
    EXPECT_EQ(quickBox->windowTitle(), QStringLiteral("Request from Paula"));
    TypeReturn();
    ReturnInBox(quickBox);
    EXPECT_EQ(OpenBox(), quickBox) << "a Return allowed the quick access";
    EXPECT_EQ(link->sent.size(), sentBefore);
    EXPECT_EQ(quickAccess.OpenQuestions(), 1);
    quickBox->close();
    QApplication::processEvents();
}

} // namespace
} // namespace partnerquestionstest
