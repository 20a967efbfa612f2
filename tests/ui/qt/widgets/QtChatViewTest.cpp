// The chat widget's Qt content offscreen in a meeting: the recipient pop-up and the send button as
// the participants make them, headers left out within two minutes on a manual clock, partner text
// shown as it is, the conversation's bound, and the user's send.
#include "gui/widgets/WidgetFixture.h"

#include "core/CParticipant.h"
#include "platform/MonotonicClock.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "support/MeetingCommands.h"
#include "ui/qt/TestApplication.h"
#include "ui/qt/widgets/QtChatView.h"
#include "ui/qt/widgets/QtChatWidget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>

#include <memory>
#include <string>
#include <vector>

namespace qtchatviewtest {
namespace {

using rdgui::IRDWidgetChat;
using rdhelper::CParticipant;
using rdhelper::ParticipantIdentifier;
using rdshared::CConnectParam;

// The session that the participants' identifiers and the test session share. The tests play a
// meeting into a participant manager, attach the session to a chat widget, and read the result
// from the view's controls and its text document, where a header and a message each take a block
// of their own.
constexpr uint32_t kSessionId = 7171;
// The own participant has number 7; the others are numbered from 20, so they can't collide with
// it.
constexpr ParticipantIdentifier kOwn{kSessionId, 7};

class ChatViewTest : public ::testing::Test {
protected:
    ChatViewTest() { rdtest::QtTestApplication::Ensure(); }
    // The view is released before the widget that created it. The pending calls run last, while
    // the environment they belong to still exists.
    ~ChatViewTest() override
    {
        view.reset();
        widget.reset();
        env.loop->RunPending();
    }

    // A meeting of the own participant with the others' roles, its chat widget and its view.
    void Make(uint32_t ownRoles, const std::vector<uint32_t>& others, bool ownMayChat = true)
    {
        const auto& param = session->GetConnectParam();
        param->SetConnectionMode(CConnectParam::ModeMeeting);
        manager = std::make_shared<rdshared::CParticipantManager>();
        // The parameters and the manager are linked in both directions before any participant is
        // added.
        param->ParticipantManager = manager;
        manager->SetConnectParams(param);
        manager->SetMyParticipantIdentifier(kOwn);
        manager->MarkFullSynchronisationStarted();
        ASSERT_EQ(manager->AddParticipant(*rdtest::meeting::Participant(kOwn, ownRoles, L"Own")), 2u);
        // Others become 20, 21, 22 and so on. They all carry the same name, so entries in the
        // pop-up can't be told apart, or merged, by name without the count showing it.
        int32_t number = 20;
        for (const uint32_t roles : others)
            ASSERT_EQ(manager->AddParticipant(*rdtest::meeting::Participant(ParticipantIdentifier(kSessionId, number++),
                                                                            roles, L"Anna")),
                      2u);
        // Ends the synchronisation begun above; the participants added in between form the
        // meeting's initial state.
        manager->SynchronizationComplete();
        // The chat right arrives as a meeting command after the synchronisation, separately from
        // the roles. Leaving it out gives a participant who may not chat.
        if (ownMayChat)
            manager->Received_MeetingCommand(rdtest::meeting::Rights(kOwn, IRDWidgetChat::kRightChat, 2));
        session->SetControl(env.control);
        widget = std::make_shared<rdgui::QtChatWidget>(env.control, false);
        // The widget is made directly and not requested from the manager, so its references to
        // itself are set by hand before its content is created.
        widget->SetWeakSelf(widget);
        widget->StoreSCBType(1);
        widget->SetViewSelf(widget);
        view.reset(static_cast<rdgui::QtChatView*>(widget->CreateContentWidget()));
        // The session is added once the view exists, and the pending calls then run, so the
        // controls have their state when Make returns.
        widget->AddSession(session, {});
        env.loop->RunPending();
        view->resize(300, 400);
        view->show();
    }
    // Counts a text in the whole conversation. With a name and an opening bracket, as in "Anna (",
    // it counts headers, since no message in these tests contains that.
    int Count(const QString& part) const { return view->conversation()->toPlainText().count(part); }

    widgettest::WidgetEnvironment env{std::vector<uint32_t>{}};
    std::shared_ptr<widgettest::TestSession> session = env.Session(1, kSessionId);
    std::shared_ptr<rdshared::CParticipantManager> manager;
    std::shared_ptr<rdgui::QtChatWidget> widget;
    std::unique_ptr<rdgui::QtChatView> view;
};

TEST_F(ChatViewTest, OneParticipantGivesOneHiddenPopUpEntryAndASendButton)
{
    Make(CParticipant::RoleOrganizer, {0});
    EXPECT_EQ(view->recipients()->count(), 1);
    EXPECT_EQ(view->recipients()->itemText(0), QStringLiteral("All participants"));
    // Asks for the control's own hidden flag, which doesn't depend on whether its parents are on
    // screen.
    EXPECT_TRUE(view->recipients()->isHidden());
    EXPECT_FALSE(view->sendButton()->isHidden());
    EXPECT_TRUE(view->messageField()->isEnabled());
    EXPECT_FALSE(view->sendButton()->toolTip().isEmpty());
    EXPECT_FALSE(view->sendButton()->icon().isNull());

    // Three: the pop-up shows, with all participants and each one.
    Make(CParticipant::RoleOrganizer, {0, 0, 0});
    // Three participants and the entry for all of them make four.
    EXPECT_EQ(view->recipients()->count(), 4);
    EXPECT_FALSE(view->recipients()->isHidden());

    // Without the chat right nothing can be typed or sent.
    Make(CParticipant::RoleOrganizer, {0}, false);
    EXPECT_FALSE(view->messageField()->isEnabled());
    EXPECT_FALSE(view->sendButton()->isEnabled());
}

TEST_F(ChatViewTest, AHeaderIsLeftOutWithinTwoMinutesOfTheSameSender)
{
    // Set up before the widget, so that all its times come from the manual clock.
    rdplatform::ScopedManualClock clock;
    Make(CParticipant::RoleOrganizer, {0});
    widget->PrintMessage(L"first", L"Anna", IRDWidgetChat::kColourReceived);
    clock.Advance(60000);
    widget->PrintMessage(L"second", L"Anna", IRDWidgetChat::kColourReceived);
    EXPECT_EQ(Count(QStringLiteral("Anna (")), 1);
    clock.Advance(120000);
    widget->PrintMessage(L"third", L"Anna", IRDWidgetChat::kColourReceived);
    // The third message comes 180 s after the first but 120 s after the second, and still gets no
    // header: time counts from the previous message, and exactly two minutes is within the limit.
    EXPECT_EQ(Count(QStringLiteral("Anna (")), 1);
    clock.Advance(121000);
    widget->PrintMessage(L"fourth", L"Anna", IRDWidgetChat::kColourReceived);
    // 121 s after the third message is past the limit, so Anna's second header appears.
    EXPECT_EQ(Count(QStringLiteral("Anna (")), 2);
    // Another sender's header is printed at once.
    widget->PrintMessage(L"fifth", L"Bert", IRDWidgetChat::kColourReceived);
    EXPECT_EQ(Count(QStringLiteral("Bert (")), 1);

    // The header carries the colour, the message the text view's own.
    const QTextBlock header = view->conversation()->document()->firstBlock();
    ASSERT_TRUE(header.text().startsWith(QStringLiteral("Anna (")));
    EXPECT_EQ(header.begin().fragment().charFormat().foreground().color(), QColor(0xDF, 0x69, 0x00));
    EXPECT_EQ(header.next().text(), QStringLiteral("first"));
    // Without this check a colour running on from the header into the message would go unnoticed.
    EXPECT_NE(header.next().begin().fragment().charFormat().foreground().color(), QColor(0xDF, 0x69, 0x00));
}

TEST_F(ChatViewTest, PartnerTextIsShownAsItIsAndTheConversationKeepsItsLastLines)
{
    Make(CParticipant::RoleOrganizer, {0});
    view->AppendMessage(L"<b>not bold</b> &amp;", L"", 0);
    // Both the tags and the entity have to come out character by character; reading the text as
    // HTML would drop the tags and turn the entity into a plain ampersand.
    EXPECT_EQ(view->conversation()->document()->lastBlock().text(), QStringLiteral("<b>not bold</b> &amp;"));
    EXPECT_FALSE(view->conversation()->document()->lastBlock().begin().fragment().charFormat().font().bold());

    for (int i = 0; i < rdgui::QtChatView::kMaxLines + 5; ++i)
        view->AppendMessage(L"line " + std::to_wstring(i), L"", 0);
    EXPECT_EQ(view->conversation()->document()->blockCount(), rdgui::QtChatView::kMaxLines);
    EXPECT_EQ(view->conversation()->document()->firstBlock().text(), QStringLiteral("line 5"));
}

TEST_F(ChatViewTest, SendingPrintsTheOwnMessageAndClearsTheField)
{
    Make(CParticipant::RoleOrganizer, {0});
    EXPECT_EQ(view->messageField()->maxLength(), rdgui::QtChatView::kMaxMessageLength);
    view->messageField()->setText(QStringLiteral("hello all"));
    view->sendButton()->click();
    env.loop->RunPending();
    EXPECT_TRUE(view->messageField()->text().isEmpty());
    EXPECT_EQ(view->conversation()->document()->lastBlock().text(), QStringLiteral("hello all"));
    // The first block is the header of the own message, in a colour different from that of
    // received ones.
    EXPECT_EQ(view->conversation()->document()->firstBlock().begin().fragment().charFormat().foreground().color(),
              QColor(0x00, 0xB3, 0x57));
}

// Opened from the panel's bar, whose first button had the keyboard, the chat's field takes it; in
// a window the user is not working in it takes nothing.
TEST_F(ChatViewTest, TheOpenedChatsFieldTakesTheKeyboardInTheActiveWindow)
{
    Make(CParticipant::RoleOrganizer, {0});
    for (const bool active : {true, false}) {
        SCOPED_TRACE(active);
        QWidget panel;
        auto* closeAll = new QToolButton(&panel);
        closeAll->setFocusPolicy(Qt::StrongFocus);
        // Hidden before it moves into the panel, so that the show() below is the opening being
        // tested.
        view->hide();
        view->setParent(&panel);
        view->move(0, 40);
        panel.resize(300, 450);
        panel.show();
        QWidget elsewhere;
        QWidget* const working = active ? &panel : &elsewhere;
        if (!active)
            elsewhere.show();
        working->activateWindow();
        // Sets the active window inside Qt as well, so the test doesn't rest on a window manager
        // answering the request above.
        QApplication::setActiveWindow(working);
        closeAll->setFocus();
        QApplication::processEvents();
        // The rest means nothing unless the panel is active exactly when this round wants it to
        // be.
        ASSERT_EQ(panel.isActiveWindow(), active);
        view->show();
        // Several passes let work queued by the showing run before the focus is read.
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
        EXPECT_EQ(view->messageField()->hasFocus(), active);
        if (active)
            EXPECT_FALSE(closeAll->hasFocus());
        // A widget deletes its children, and the panel ends with this round. Taking the view out
        // leaves it to the fixture's pointer, which would otherwise delete it a second time.
        view->setParent(nullptr);
    }
}

} // namespace
} // namespace qtchatviewtest
