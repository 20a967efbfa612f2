// Names from outside in the real windows: a partner's name that ends in a right-to-left override
// would turn the " (123 456 789)" this side appends into another partner's ID, zero-width
// characters would hide what a name says, and an ampersand would become a shortcut. The tab, the
// connection information's title, the quick-access question and the chat show the name cleaned.
#include "core/BCommand.h"
#include "core/CParticipant.h"
#include "core/ParticipantIdentifier.h"
#include "gui/buddy/BuddyChatWindow.h"
#include "gui/buddy/ChatManager.h"
#include "gui/buddy/IChatView.h"
#include "gui/buddy/SendLegacyChatCommands.h"
#include "gui/client/ClientTabTitleGenerator.h"
#include "gui/shell/QuickAccessMessageBoxCommandHandler.h"
#include "login/AskForConfirmationConfig.h"
#include "login/AskForConfirmationServer.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CServerClientBase.h"
#include "support/FakeInterProcess.h"
#include "support/MeetingCommands.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/remote/ConnectionInfoController.h"
#include "ui/qt/account/QtChatPanel.h"
#include "ui/qt/remote/QtClientWindowView.h"
#include "ui/qt/kit/QtDialogViews.h"
#include "ui/qt/shell/QtMainWindowView.h"
#include "ui/qt/TestApplication.h"
#include "ui/remote/ConnectionInfoImpl.h"

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QKeySequence>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace outsidenamestest {
namespace {

using rdhelper::CParticipant;
using rdhelper::ParticipantIdentifier;

// The characters a name must not bring into a window.
bool HasHiddenCharacters(const QString& text)
{
    for (const QChar c : text) {
        // A plain range check on UTF-16 units: control characters, zero-width and direction marks,
        // embeddings and overrides, isolates, the byte order mark and the two Unicode separators.
        // A line feed (0x0a) lies below 0x20 and counts too, so a text of several lines has to be
        // split before it is passed in.
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || (u >= 0x200b && u <= 0x200f) || (u >= 0x202a && u <= 0x202e) ||
            (u >= 0x2066 && u <= 0x2069) || u == 0xfeff || u == 0x2028 || u == 0x2029)
            return true;
    }
    return false;
}

class SessionOfTest : public rdshared::CServerClientBase {
public:
    using CServerClientBase::CServerClientBase;
    int GetSessionSide() override { return 2; }
};

// The tab of a remote-control session whose partner, not listed yet, the session knows by its
// client ID, under the name the partner gave.
class PartnerTab {
public:
    explicit PartnerTab(const std::wstring& name, uint32_t partnerId = 123456789)
    {
        constexpr uint32_t kSession = 4712;
        params->SessionID = kSession;
        params->SetConnectionMode(rdshared::CConnectParam::ModeRemoteControl);
        params->ParticipantManager = manager;
        params->PartnerID = partnerId;
        manager->SetConnectParams(params);
        manager->SetMyParticipantIdentifier(ParticipantIdentifier(kSession, 111));
        manager->MarkFullSynchronisationStarted();
        // The partner is entered under its client ID with session 0, while this side's identifier
        // carries session 4712. The cast to int32_t keeps the value for the IDs used here, as
        // 987654321 is below 2147483647.
        const auto byId = ParticipantIdentifier::FromClientAndSession(int32_t(partnerId), 0);
        EXPECT_EQ(manager->AddParticipant(*rdtest::meeting::Participant(byId, CParticipant::RolePresenter, name)), 2u);
        // The title is generated once, here, so the parameters and the participant must already be
        // in place; a name added later would not reach the tab.
        window.SetPage(1, nullptr,
                       rdgui::ClientTabTitleGenerator::Generate(rdgui::ClientTabTitleGenerator::kRemoteControl, session,
                                                                nullptr));
        window.SetTabBarVisible(true);
        window.Show();
        // Lets the pending show and layout events run, so that a picture taken afterwards has the
        // tab in its final size.
        QApplication::processEvents();
    }
    QTabBar* Bar() const { return window.findChild<QTabWidget*>()->tabBar(); }
    QString Text() const { return Bar()->tabText(0); }
    // Compares what is drawn, not what is stored: a direction override leaves the digits of the
    // string in order and changes only how they appear on screen.
    QImage Picture() const { return Bar()->grab().toImage(); }

private:
    // The order of these members matters: the session is built from params, so params must come
    // first, and the window, declared last, is destroyed before the objects its page was made
    // from.
    std::shared_ptr<rdshared::CConnectParam> params = std::make_shared<rdshared::CConnectParam>();
    std::shared_ptr<rdshared::CParticipantManager> manager = std::make_shared<rdshared::CParticipantManager>();
    std::shared_ptr<SessionOfTest> session = std::make_shared<SessionOfTest>(params);
    rdgui::QtClientWindowView window;
};

TEST(OutsideNamesTest, ATabShowsThePartnersOwnIdWhateverItsName)
{
    rdtest::EnsureApplication();
    // Left in place, the override would run on into the appended ID, and 123 456 789 would be
    // drawn backwards as 987 654 321. That is the ID of the third tab, which also proves that the
    // pictures do differ when the digits do.
    const PartnerTab hostile(L"Erin\u202e");
    const PartnerTab plain(L"Erin");
    const PartnerTab other(L"Erin", 987654321);
    EXPECT_EQ(hostile.Text(), QStringLiteral("Erin (123 456 789)"));
    EXPECT_EQ(hostile.Picture(), plain.Picture());
    EXPECT_NE(hostile.Picture(), other.Picture()) << "the tab shows another partner's ID";

    // A zero-width space inside the name, then an isolate, a joiner and a byte order mark at its
    // end: none of them may change a pixel against the plain name.
    const PartnerTab hidden(L"E\u200brin\u2066\u200d\ufeff");
    EXPECT_EQ(hidden.Picture(), plain.Picture());
    // Qt reads a single ampersand in a tab's text as a shortcut mark, here Alt+C, and draws a
    // doubled one as one literal ampersand. The start alone is compared because the ID follows the
    // name.
    const PartnerTab shortcut(L"Erin &Co");
    EXPECT_TRUE(QKeySequence::mnemonic(shortcut.Text()).isEmpty()) << shortcut.Text().toStdString();
    EXPECT_TRUE(shortcut.Text().startsWith(QStringLiteral("Erin &&Co")));
}

// Stands in as the controllers' delegate and lends them a parent widget. It is declared before
// them in the test and so outlives them.
struct ParentWindow : rdgui::ConnectionInfoControllerDelegate {
    QWidget widget;
    QWidget* window() override { return &widget; }
    void closeConnectionInfo() override {}
};

TEST(OutsideNamesTest, TheConnectionInformationTitleShowsTheNameCleaned)
{
    rdtest::EnsureApplication();
    ParentWindow parent;
    // The override sits before the ID, the zero-width space and the line break after it, so both
    // the middle and the end of the text need cleaning.
    rdgui::ConnectionInfoController named({}, {}, &parent,
                                          QString::fromStdWString(L"Erin\u202e (123 456 789)\u200b\n"));
    named.setUpdateFunction([](auto&, const auto&, const auto&) { return true; });
    // A controller without a name gives the bare title, so the expectation adds only the bracketed
    // name and does not depend on the title's wording.
    rdgui::ConnectionInfoController plain({}, {}, &parent, QString());
    plain.setUpdateFunction([](auto&, const auto&, const auto&) { return true; });
    EXPECT_EQ(named.window()->windowTitle(), plain.window()->windowTitle() + QStringLiteral(" (Erin (123 456 789))"));
}

TEST(OutsideNamesTest, TheQuickAccessQuestionShowsThePartnersNameCleaned)
{
    rdtest::EnsureApplication();
    const auto loop = std::make_shared<rdgui::MainThreadLoop>();
    rdgui::CMainThreadCall::SetLoop(loop);
    const auto link = std::make_shared<rdtest::FakeInterProcess>();
    {
        using rdshared::AskForConfirmationServer;
        rdgui::QuickAccessMessageBoxCommandHandler handler{
            link, [] { return 0u; }, [] { return rdgui::QtDialogViews().CreateMessageBox(); }};
        rdshared::AskForConfirmationConfig::Fields fields;
        // The title brings its own override, apart from the one in PartnerName, so cleaning the
        // name alone would not be enough. The question's %2% is where the partner's name is filled
        // in.
        fields.TitleText = L"Request from Erin\u202e (123 456 789)";
        fields.QuestionText = L"%2% asks to control this computer.";
        fields.PartnerName = L"Erin\u202e\u200b (123 456 789)";
        rdhelper::BCommand question(AskForConfirmationServer::ControlQuickAccessMsgBox,
                                    rdhelper::BCommand::ClassIpcControl);
        question.SetParamU32(AskForConfirmationServer::ParamAccountId, 0);
        // The configuration travels as a serialised command of its own inside the question's
        // buffer parameter.
        question.SetParamBuffer(AskForConfirmationServer::ParamConfig,
                                rdshared::AskForConfirmationConfig(fields).ToCommand().Serialize());
        question.SetParamU32(rdhelper::BCommand::ParamRequestId, 32);
        ASSERT_TRUE(handler.HandleControlQuickAccessMsgBox(question));
        // Runs the calls queued for the main thread; the box is looked for only after this.
        loop->RunPending();
        QDialog* box = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible())
                box = dialog;
        ASSERT_TRUE(box);
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Request from Erin (123 456 789)"));
        auto* text = box->findChild<QTextEdit*>();
        ASSERT_TRUE(text);
        EXPECT_EQ(text->toPlainText(), QStringLiteral("Erin (123 456 789) asks to control this computer."));
        // The box is closed and its events are handled while the handler still exists; the handler
        // in turn goes at the end of this block, before the loop is taken away.
        box->close();
        QApplication::processEvents();
    }
    rdgui::CMainThreadCall::SetLoop(nullptr);
}

// Swallows every outgoing chat command, so the chat window can run without a connection and
// nothing is ever answered through the result wrappers.
class SilentSender : public ChatLogic::ISendLegacyChatCommandsGui {
public:
    void StartChat(const ChatLogic::ResultWrapperPtr&, const ChatLogic::Partner&, const std::wstring&, uint32_t) override {}
    void SendUpgradeNotification(const ChatLogic::ResultWrapperPtr&, const ChatLogic::Partner&) override {}
    void SendChatMessage(const ChatLogic::ResultWrapperPtr&, uint32_t, const std::wstring&,
                         const boost::posix_time::ptime&) override
    {
    }
    void InvitePartner(const ChatLogic::ResultWrapperPtr&, const ChatLogic::Partner&, uint32_t,
                       const std::wstring&) override
    {
    }
    void JoinChat(const ChatLogic::ResultWrapperPtr&, uint32_t) override {}
    void LeaveChat(const ChatLogic::ResultWrapperPtr&, uint32_t) override {}
    void SendFullChatList(const ChatLogic::ResultWrapperPtr&, uint32_t) override {}
};

TEST(OutsideNamesTest, TheChatShowsItsParticipantsNamesCleaned)
{
    rdtest::EnsureApplication();
    const auto loop = std::make_shared<rdgui::MainThreadLoop>();
    rdgui::CMainThreadCall::SetLoop(loop);
    constexpr uint32_t kChat = 9201;
    // The chat manager is one instance for the whole process: this side's own entry is registered
    // before the window is built, and the chat is removed again at the end.
    ChatLogic::ChatManager::GetInstance()->SetOwnRecipient(kChat, {100, 0, 0, L"Me", L""});
    {
        rdgui::QtMainWindowView window(true);
        auto* panel = window.Widget()->findChild<rdgui::QtChatPanel*>(QStringLiteral("ChatView"));
        ASSERT_TRUE(panel);
        const auto chat = std::make_shared<rdgui::BuddyChatWindow>(int(kChat), std::make_shared<SilentSender>());
        // The chat can be given a pointer to itself only once make_shared has produced its owner,
        // so this follows construction and comes before the chat is attached.
        chat->SetWeakSelf(chat);
        chat->AttachToWindow(rdgui::MainWindowHandle());
        const ChatLogic::ChatManagerTypes::ChatRecipient erin{200, 0, 0, L"Erin\u202e\u200b &Co", L""};
        chat->SetParticipants({erin});
        chat->ChatMessage(erin, L"20140102T103000", L"hi", false);
        ASSERT_EQ(panel->Participants()->count(), 1);
        // The ampersand stays single here, unlike in the tab: a list item's text has no shortcut
        // marks, and a doubled one would be shown as two.
        EXPECT_EQ(panel->Participants()->item(0)->text(), QStringLiteral("Erin &Co"));
        const QString history = panel->History()->toPlainText();
        EXPECT_TRUE(history.contains(QStringLiteral("Erin &Co"))) << history.toStdString();
        // Only the first line is checked, since the line feeds between the history's lines would
        // themselves count as hidden characters.
        EXPECT_FALSE(HasHiddenCharacters(history.split(QLatin1Char('\n')).front()));
    }
    ChatLogic::ChatManager::GetInstance()->RemoveChat(kChat);
    rdgui::CMainThreadCall::SetLoop(nullptr);
}

} // namespace
} // namespace outsidenamestest
