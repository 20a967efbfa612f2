// The main window's chat panel offscreen: what it prints is shown as typed, under its headers;
// participants in the order given; Send and Return hand over non-empty text only; the history
// keeps its last lines and characters; the panel registered as the main window's chat view while it exists.
#include "ui/qt/TestApplication.h"
#include "ui/qt/account/QtChatPanel.h"
#include "ui/qt/shell/QtMainWindowView.h"

#include "gui/buddy/BuddyChatWindow.h"
#include "gui/buddy/ChatManager.h"
#include "gui/buddy/IChatView.h"
#include "gui/buddy/SendLegacyChatCommands.h"
#include "ui/kit/CMainThreadCall.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Takes the place of the chat window as the receiver of typed text. The vector is held by
// reference, so nothing may be sent after it is gone.
void Sent(rdgui::QtChatPanel& panel, std::vector<std::wstring>& into)
{
    panel.ChatView()->SetSendMessage([&into](const std::wstring& text) { into.push_back(text); });
}

// An empty history gives one empty string, not an empty list, since split() keeps the part before
// a missing separator.
QStringList Lines(const rdgui::QtChatPanel& panel)
{
    return panel.History()->toPlainText().split(QChar('\n'));
}

TEST(QtChatPanelTest, PrintsPlainTextUnderHeaders)
{
    rdgui::QtChatPanel panel;
    const auto view = panel.ChatView();
    // Markup must come back letter for letter, which shows that the text is not read as HTML. A
    // header takes a line of its own above the message; without one the message follows directly.
    view->PrintMessage(L"<b>bold</b> & <i>x</i>", std::wstring(L"Ann (10:30):"));
    view->PrintMessage(L"second", std::nullopt);
    view->PrintMessage(L"Bob has left the chat.", std::nullopt);
    view->PrintMessage(L"1 < 2", std::wstring(L"<Me> (2014-01-02 10:31):"));
    EXPECT_EQ(Lines(panel), (QStringList{"Ann (10:30):", "<b>bold</b> & <i>x</i>", "second",
                                         "Bob has left the chat.", "<Me> (2014-01-02 10:31):", "1 < 2"}));
    // Headers stand out from messages.
    const QTextDocument* document = panel.History()->document();
    // Block 0 is the first header and block 1 its message; the colour of each block's first
    // fragment stands for the block.
    const QColor header = document->findBlockByNumber(0).begin().fragment().charFormat().foreground().color();
    const QColor message = document->findBlockByNumber(1).begin().fragment().charFormat().foreground().color();
    EXPECT_NE(header, message);
}

TEST(QtChatPanelTest, HistoryKeepsItsLastLines)
{
    rdgui::QtChatPanel panel;
    // Without headers each message is one line, so five too many push out "0" to "4". Counting
    // from 0, the last one is the bound plus 4.
    for (int i = 0; i < rdgui::QtChatPanel::kMaxHistoryLines + 5; ++i)
        panel.ChatView()->PrintMessage(std::to_wstring(i), std::nullopt);
    const QStringList lines = Lines(panel);
    EXPECT_EQ(lines.size(), rdgui::QtChatPanel::kMaxHistoryLines);
    EXPECT_EQ(lines.front(), "5");
    EXPECT_EQ(lines.back(), QString::number(rdgui::QtChatPanel::kMaxHistoryLines + 4));
}

// A line may be a whole message of 32 768 characters: more of them than the bound holds leave the
// history no longer than its bound, with the newest message whole at its end.
TEST(QtChatPanelTest, HistoryKeepsItsLastCharacters)
{
    rdgui::QtChatPanel panel;
    // The division counts the messages whose bodies alone fit the bound; eight more make sure that
    // it is passed, even though the division rounds down.
    const int messages = rdgui::QtChatPanel::kMaxHistoryCharacters / 32768 + 8;
    // The letter changes with each message, so the last block shows which message survived at the
    // end.
    for (int i = 0; i < messages; ++i)
        panel.ChatView()->PrintMessage(std::wstring(32768, wchar_t(L'a' + i % 26)), std::wstring(L"Eve (10:30):"));
    const QTextDocument* document = panel.History()->document();
    EXPECT_LE(document->characterCount(), rdgui::QtChatPanel::kMaxHistoryCharacters);
    // The header's 12 characters and a line break make the 13. The history may fall short of its
    // bound by two such messages, so trimming cannot throw away far more than it must.
    EXPECT_GE(document->characterCount(), rdgui::QtChatPanel::kMaxHistoryCharacters - 2 * (32768 + 13));
    EXPECT_EQ(document->lastBlock().text(), QString(32768, QChar(L'a' + (messages - 1) % 26)));
}

TEST(QtChatPanelTest, ParticipantsInTheGivenOrder)
{
    rdgui::QtChatPanel panel;
    panel.ChatView()->SetParticipantNames({L"Ann", L"Annabel", L"Bob"});
    // The second call replaces the list instead of adding to it. "Ann" begins "Annabel", so taking
    // names out by their beginning would fail here.
    panel.ChatView()->SetParticipantNames({L"Ann", L"Bob"});
    QStringList names;
    for (int i = 0; i < panel.Participants()->count(); ++i)
        names << panel.Participants()->item(i)->text();
    EXPECT_EQ(names, (QStringList{"Ann", "Bob"}));
}

TEST(QtChatPanelTest, SendHandsOverNonEmptyTextAndClearsTheInput)
{
    rdgui::QtChatPanel panel;
    std::vector<std::wstring> sent;
    Sent(panel, sent);

    panel.SendButton()->click(); // empty: nothing
    panel.Input()->setText("hello <you>");
    panel.SendButton()->click();
    EXPECT_TRUE(panel.Input()->text().isEmpty());
    panel.Input()->setText("by return");
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // sendEvent() delivers at once, so the text has been handed over and the event's accepted flag
    // is settled when it returns.
    QCoreApplication::sendEvent(panel.Input(), &press);
    EXPECT_TRUE(press.isAccepted()); // the main window's Connect does not see it

    panel.ChatView()->SetSendEnabled(false);
    panel.Input()->setText("disabled");
    panel.SendButton()->click();
    // A disabled button ignores click() by itself; the direct call goes round the button and shows
    // that the panel checks the state too.
    panel.SendMessage();
    EXPECT_EQ(sent, (std::vector<std::wstring>{L"hello <you>", L"by return"}));
    EXPECT_FALSE(panel.SendButton()->isEnabled());
}

TEST(QtChatPanelTest, MainWindowRegistersItsPanelWhileItExists)
{
    uint64_t handle = 0;
    {
        // The inner scope destroys the window before the last two checks, which ask whether its
        // registration went with it.
        rdgui::QtMainWindowView window(true);
        handle = rdgui::MainWindowHandle();
        ASSERT_NE(handle, 0u);
        // Widened with its sign first, so a negative window number would give the same handle on
        // both sides.
        EXPECT_EQ(handle, uint64_t(int64_t(window.WindowNumber())));
        const auto view = rdgui::MainWindowChatView(handle);
        ASSERT_TRUE(view);
        view->PrintMessage(L"early", std::nullopt); // before any chat is shown
        auto* panel = window.Widget()->findChild<rdgui::QtChatPanel*>(QStringLiteral("ChatView"));
        ASSERT_TRUE(panel);
        // isHidden() tells that the panel itself was hidden; a mere lack of visibility could also
        // come from the window not being shown.
        EXPECT_TRUE(panel->isHidden());
        EXPECT_EQ(panel->History()->toPlainText(), "early");
        // The view belongs to one handle, and a different number finds none.
        EXPECT_FALSE(rdgui::MainWindowChatView(handle + 1));
    }
    EXPECT_FALSE(rdgui::MainWindowChatView(handle));
    EXPECT_EQ(rdgui::MainWindowHandle(), 0u);
}

// Only the results of sent messages matter here.
class ResultOnlySender : public ChatLogic::ISendLegacyChatCommandsGui {
public:
    void StartChat(const ChatLogic::ResultWrapperPtr& wrapper, const ChatLogic::Partner&, const std::wstring&,
                   uint32_t) override
    {
        // Whether a text goes out as the start of a chat or as a message in it, its wrapper lands
        // in the same list, in the order of sending.
        wrappers.push_back(wrapper);
    }
    void SendUpgradeNotification(const ChatLogic::ResultWrapperPtr&, const ChatLogic::Partner&) override {}
    void SendChatMessage(const ChatLogic::ResultWrapperPtr& wrapper, uint32_t, const std::wstring&,
                         const boost::posix_time::ptime&) override
    {
        wrappers.push_back(wrapper);
    }
    void InvitePartner(const ChatLogic::ResultWrapperPtr&, const ChatLogic::Partner&, uint32_t,
                       const std::wstring&) override
    {
    }
    void JoinChat(const ChatLogic::ResultWrapperPtr&, uint32_t) override {}
    void LeaveChat(const ChatLogic::ResultWrapperPtr&, uint32_t) override {}
    void SendFullChatList(const ChatLogic::ResultWrapperPtr&, uint32_t) override {}

    // Held unanswered until the test calls them, so it decides the outcome of each send and when
    // it comes.
    std::vector<ChatLogic::ResultWrapperPtr> wrappers;
};

TEST(QtChatPanelTest, AChatWindowShowsMessagesLeaveLinesAndOnlyDeliveredSends)
{
    const auto loop = std::make_shared<rdgui::MainThreadLoop>();
    // The loop is shared by the whole process, so it is taken out again at the end, after the
    // window is gone.
    rdgui::CMainThreadCall::SetLoop(loop);
    constexpr uint32_t kChat = 9200;
    // The chat needs to know its own side by name: the header over a delivered message must
    // contain "Me".
    ChatLogic::ChatManager::GetInstance()->SetOwnRecipient(kChat, {100, 0, 0, L"Me", L""});
    {
        rdgui::QtMainWindowView window(true);
        auto* panel = window.Widget()->findChild<rdgui::QtChatPanel*>(QStringLiteral("ChatView"));
        ASSERT_TRUE(panel);
        const auto sender = std::make_shared<ResultOnlySender>();
        const auto chat = std::make_shared<rdgui::BuddyChatWindow>(int(kChat), sender);
        // Handed in from outside because the shared_ptr owning the object exists only once its
        // constructor has finished.
        chat->SetWeakSelf(chat);
        // The window above registered its panel under this handle, so it must be made before the
        // chat is attached.
        chat->AttachToWindow(rdgui::MainWindowHandle());
        // Given as Bob, Ann, Cid, yet the panel is expected to list Ann before Bob: the order is
        // the chat window's work.
        chat->SetParticipants({{300, 0, 0, L"Bob", L""}, {200, 0, 0, L"Ann", L""}, {400, 0, 0, L"Cid", L""}});

        chat->ChatMessage({200, 0, 0, L"Ann", L""}, L"20140102T103000", L"<script>&amp;", false);
        chat->ParticipantLeft({400, 0, 0, L"Cid", L""});
        panel->Input()->setText("fails");
        panel->SendButton()->click();
        panel->Input()->setText("arrives");
        panel->SendButton()->click();
        // The next lines index both wrappers, so the test stops here if a send is missing.
        ASSERT_EQ(sender->wrappers.size(), 2u);
        sender->wrappers[0]->Call(rdchat::Failure);
        sender->wrappers[1]->Call(rdchat::Success);
        // This loop runs its queued work when told to, so the panel is read only after that.
        loop->RunPending();

        const QStringList lines = Lines(*panel);
        // Ann's header and message, the line for Cid, then the own header and "arrives". The
        // failed text adds neither a header nor a line.
        ASSERT_EQ(lines.size(), 5);
        EXPECT_TRUE(lines[0].contains("Ann")) << lines[0].toStdString();
        EXPECT_EQ(lines[1], "<script>&amp;");
        EXPECT_TRUE(lines[2].contains("Cid")) << lines[2].toStdString();
        EXPECT_TRUE(lines[3].contains("Me")) << lines[3].toStdString();
        EXPECT_EQ(lines[4], "arrives"); // the failed one never shows as delivered
        QStringList names;
        for (int i = 0; i < panel->Participants()->count(); ++i)
            names << panel->Participants()->item(i)->text();
        EXPECT_EQ(names, (QStringList{"Ann", "Bob"}));
    }
    // The chat table outlives the window; left in it, chat 9200 would be found by a later test.
    ChatLogic::ChatManager::GetInstance()->RemoveChat(kChat);
    rdgui::CMainThreadCall::SetLoop(nullptr);
}

} // namespace
