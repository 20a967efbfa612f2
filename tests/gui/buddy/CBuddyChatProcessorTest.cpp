// The chat processor over recording chat windows, a recording main window and a small contacts
// list: where each event goes, when windows are made or reused, which messages are our own echo,
// the names senders are shown under, the chat error box and the closing of chats.
#include "gui/buddy/CBuddyChatProcessor.h"

#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/buddy/ChatManager.h"
#include "gui/buddy/BuddyChatWindow.h"
#include "gui/buddy/IBuddyChatWindow.h"
#include "gui/buddy/IChatView.h"
#include "gui/buddy/SendLegacyChatCommands.h"
#include "gui/buddy/LegacyBuddyListAccessFuncs.h"
#include "gui/buddy/LegacyChatCommand.h"
#include "gui/buddy/ReceiveLegacyChatCommands.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/shell/CMainWindow.h"
#include "gui/shell/GuiSingletons.h"
#include "core/ModuleType.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettingsKeys.h"
#include "support/BuddyListTree.h"
#include "support/FakeDialogViews.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/QueuedDispatcher.h"
#include "support/RecordingAccountSender.h"
#include "support/SilentMainWindowController.h"
#include "support/TestUserSettings.h"
#include "settings/RDUserDefaults.h"
#include "ui/account/BuddyChatProcessorInterface.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/shell/IMainWindowController.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace cbuddychatprocessortest {
namespace {

using namespace rdgui;
using ChatLogic::ChatManagerTypes::ChatRecipient;
using ChatLogic::ChatManagerTypes::sChatIDChangeParam;
using ChatLogic::ChatManagerTypes::sChatMessageParam;
using ChatLogic::ChatManagerTypes::sLeaveChatParam;

// The account the fixture logs in. The echo test compares senders with it, and the full-edition
// tests address their incoming messages to it.
constexpr uint32_t kOwnAccount = 4711;
// Stored in the settings as an int32_t, so the value has to stay below 2147483648 to survive the
// cast unchanged.
constexpr uint32_t kOwnId = 300000001;
// Negative on purpose: window numbers are signed, handles are uint64_t. Widened through int64_t,
// -5 becomes 2^64 - 5 = 18446744073709551611, the handle the attach lines expect. Widening it as
// an unsigned 32-bit value would give 4294967291 instead and fail those tests.
constexpr int32_t kMainWindowNumber = -5;

// Every call the processor makes on a window, as one line each, in one log for all windows.
class FakeWindow : public IBuddyChatWindow {
public:
    // The log is held by reference, so it must outlive the window: even the destructor writes to
    // it.
    FakeWindow(uint32_t chatId, std::vector<std::wstring>& log) : m_chatId(int(chatId)), m_log(log) {}
    // Logged on destruction, so a "closed" line proves that the last shared_ptr to the window is
    // gone, not merely that the processor took it off a list.
    ~FakeWindow() override { Note(L"closed"); }

    void AttachToWindow(uint64_t handle) override { Note(L"attach " + std::to_wstring(handle)); }
    void SetWeakSelf(const std::weak_ptr<IBuddyChatWindow>& self) override { weakSelf = self; }
    void SetChatID(int chatId) override
    {
        // Noted before the member changes, so the line carries the old number: a change from 7 to
        // 70 reads "7: id 70", and later lines start with "70: ".
        Note(L"id " + std::to_wstring(chatId));
        m_chatId = chatId;
    }
    int GetChatID() const override { return m_chatId; }
    void SetStartChatOnSend(bool start) override { Note(start ? L"start on send" : L"no start on send"); }
    bool GetStartChatOnSend() const override { return false; }
    std::vector<ChatRecipient> GetParticipants() const override { return {}; }
    bool IsSingleIdPartnerChat() const override { return false; }
    // Decides whether CloseChats(true) spares this window; tests set idOnly to choose.
    bool IsOwnIdentityIdOnly() const override { return idOnly; }
    void SendChatMessage(const std::wstring&) override {}
    void SetParticipants(const std::vector<ChatRecipient>&) override { Note(L"participants set"); }
    void AddParticipant(const ChatRecipient& who) override
    {
        Note(L"add " + std::to_wstring(who.accountId) + L"/" + std::to_wstring(who.halvornId));
    }
    void PresentWindow(bool front) override { Note(front ? L"present front" : L"present"); }
    void ResetStartChat() override {}
    void RefreshWindow() override { Note(L"refresh"); }
    void ChatMessage(const ChatRecipient& sender, const std::wstring& time, const std::wstring& text,
                     bool flag) override
    {
        Note(L"message " + sender.displayName + L" " + time + L" " + text + (flag ? L" flagged" : L""));
    }
    void ParticipantLeft(const ChatRecipient& who) override { Note(L"left " + std::to_wstring(who.accountId)); }
    void DisableSending() override {}
    void EnableSending() override {}
    // The return value tells the processor whether the window dealt with the answer itself. With
    // keepsResponses false, a failed answer goes on to the error box; with true, no box appears.
    // The calling thread is recorded so that a test can check the hand-over to the main thread.
    bool HandleServerResponse(int request, int result, int code) override
    {
        responseThread = std::this_thread::get_id();
        Note(L"response " + std::to_wstring(request) + L" " + std::to_wstring(result) + L" " + std::to_wstring(code));
        return keepsResponses;
    }

    // Kept weak, as a strong reference to itself would keep the window alive for good and its
    // "closed" line would never be written.
    std::weak_ptr<IBuddyChatWindow> weakSelf;
    bool idOnly = false;
    bool keepsResponses = false;
    std::thread::id responseThread;

private:
    // Prefixes each line with the current chat number, because all windows of a test share one log
    // and the expectations compare the order across windows too.
    void Note(const std::wstring& what) { m_log.push_back(std::to_wstring(m_chatId) + L": " + what); }

    // Signed here, while chat records carry uint32_t; the casts in the constructor and in the
    // tests bridge the two.
    int m_chatId;
    std::vector<std::wstring>& m_log;
};

// Builds the process-wide pieces the processor relies on (settings, main thread loop, main window,
// contacts list) and takes them down again after each test. Tests send events through the static
// entry points, as the real callers do, and read the effects from log, controller and dialogs.
class ChatProcessorTest : public testing::Test {
protected:
    ChatProcessorTest()
    {
        rdshared::UserSettingsInstance.Set(settings);
        // The settings must be in place before the processor handles anything: the session ID
        // decides what counts as our own echo, and the login state below decides whether contact
        // names are looked up.
        Set(rdclientbase::ClientSettingsKeys::kClientIdOfSession, int32_t(kOwnId));
        Set(rdshared::UserSettingsKeys::BuddyLoginState, true);
        CMainThreadCall::SetLoop(loop);
        mainWindow = CMainWindow::Create();
        // The main window gets the bare address of a fixture member, so the destructor has to
        // detach it before the controller goes away.
        mainWindow->SetMainWindowController(&controller);
        MainWindowInstance.Set(mainWindow);
        rdbuddytypes::tAccountProperties account;
        account.accountId = kOwnAccount;
        account.displayName = L"Anna";
        account.accountName = L"anna@example.org";
        root->SetAccountData(account);
        ListRootInstance.Set(root);
        // Installed before the processor is created, so no real window can be made. The lambda
        // captures this and writes to log and made, which is why the destructor replaces it with
        // an empty factory.
        CBuddyChatProcessor::SetWindowFactory([this](uint32_t chatId) {
            auto window = std::make_shared<FakeWindow>(chatId, log);
            // Stored as a weak_ptr so the fixture never prolongs a window's life. Entries of
            // closed windows stay in the vector, so its size counts the windows ever made, not
            // those open now.
            made.push_back(window);
            return window;
        });
        CBuddyChatProcessor::Create();
        processor = CBuddyChatProcessor::GetInstance();
    }
    ~ChatProcessorTest() override
    {
        // The chat table is the process's: what a test opened must not be found by the next.
        for (const auto& window : made)
            if (const auto held = window.lock())
                ChatLogic::ChatManager::GetInstance()->RemoveChat(uint32_t(held->GetChatID()));
        // The fixture's own reference goes first; otherwise Destroy would leave the processor and
        // its windows alive until the members are destroyed. The chat table cleanup above comes
        // even earlier because it needs the windows to learn their chat numbers.
        processor.reset();
        CBuddyChatProcessor::Destroy();
        CBuddyChatProcessor::SetWindowFactory({});
        ListRootInstance.Reset();
        MainWindowInstance.Reset();
        mainWindow->SetMainWindowController(nullptr);
        CMainThreadCall::SetLoop(nullptr);
        rdshared::UserSettingsInstance.Reset();
    }

    void Set(const std::wstring& key, const rdhelper::PropertyValue& value)
    {
        settings->SetProperty(key, value, false, rdhelper::ChangedByLogic);
    }

    // Delivers one chat message the way the receiver does: a record on the stack, passed by
    // pointer through the static callback. The time is fixed at 12:00 and the flag is off, so
    // expected lines end in plain text without " flagged".
    void Message(uint32_t chatId, ChatRecipient sender, const std::wstring& text)
    {
        sChatMessageParam message{std::move(sender), L"12:00", text, chatId, false};
        CBuddyChatProcessor::ChatCommandReceived(ChatLogic::ChatMessage, &message);
    }

    // The log since the last call.
    std::vector<std::wstring> Take() { return std::exchange(log, {}); }

    // Declaration order matters on teardown: members are destroyed from the last to the first, so
    // log, declared before made and processor, is still there for any window that writes its
    // "closed" line late.
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<MainThreadLoop> loop = std::make_shared<MainThreadLoop>();
    rdtest::RecordingMainWindowController controller{kMainWindowNumber};
    std::shared_ptr<CMainWindow> mainWindow;
    std::shared_ptr<CBListRoot> root = std::make_shared<CBListRoot>();
    std::vector<std::wstring> log;
    std::vector<std::weak_ptr<FakeWindow>> made;
    std::shared_ptr<CBuddyChatProcessor> processor;
    rdtest::ScopedDialogViews dialogs;
};

// A sender known by account alone; the zero as second argument means no computer ID. The default
// name Bob is what message lines show when the contacts list has no better one.
ChatRecipient Account(uint32_t accountId, const std::wstring& name = L"Bob")
{
    return ChatRecipient(accountId, 0, 0, name, L"");
}

// Follows two chats through their life. The first message for an unknown number makes, attaches
// and presents a window before the text is shown; later ones reuse it and only refresh it. Leave
// and rename records for chat 99, which has no window, must neither log anything nor make one.
TEST_F(ChatProcessorTest, ReceiverEventsReachTheWindowOfTheirChat)
{
    // Drops whatever the set-up posted, so that the check below sees only what the first message
    // causes.
    controller.posted.clear();
    Message(7, Account(900), L"hello");
    EXPECT_EQ(Take(), (std::vector<std::wstring>{L"7: attach 18446744073709551611", L"7: present",
                                                 L"7: no start on send", L"7: message Bob 12:00 hello"}));
    EXPECT_EQ(controller.posted, (std::vector<std::wstring>{IMainWindowController::kEnableChat}));
    ASSERT_EQ(made.size(), 1u);
    EXPECT_FALSE(made[0].lock()->weakSelf.expired());

    Message(7, Account(900), L"again");
    Message(8, Account(901), L"other");
    EXPECT_EQ(Take(), (std::vector<std::wstring>{L"7: no start on send", L"7: refresh", L"7: message Bob 12:00 again",
                                                 L"8: attach 18446744073709551611", L"8: present",
                                                 L"8: no start on send", L"8: message Bob 12:00 other"}));

    const sLeaveChatParam leave{Account(900), 7};
    const sLeaveChatParam leaveUnknown{Account(900), 99};
    CBuddyChatProcessor::ChatCommandReceived(ChatLogic::ParticipantLeft, &leave);
    CBuddyChatProcessor::ChatCommandReceived(ChatLogic::ParticipantLeft, &leaveUnknown);
    const sChatIDChangeParam change{7, 70};
    const sChatIDChangeParam changeUnknown{99, 100};
    CBuddyChatProcessor::ChatCommandReceived(ChatLogic::ChatIDChanged, &change);
    CBuddyChatProcessor::ChatCommandReceived(ChatLogic::ChatIDChanged, &changeUnknown);
    // Carries no record at all, so the event must be ignored without reading the pointer.
    CBuddyChatProcessor::ChatCommandReceived(ChatLogic::NewChat, nullptr);
    // Sent under the new number. Reaching the existing window, with made still at two, proves the
    // processor looks windows up by their changed number and not by the one they were created
    // with.
    Message(70, Account(900), L"renamed");
    EXPECT_EQ(Take(), (std::vector<std::wstring>{L"7: left 900", L"7: id 70", L"70: no start on send",
                                                 L"70: refresh", L"70: message Bob 12:00 renamed"}));
    EXPECT_EQ(made.size(), 2u);
}

// Two windows are open so that a refresh reaching only the first would be noticed. The record
// pointer is null throughout: these events must be handled from their number alone.
TEST_F(ChatProcessorTest, ListEventsRefreshEveryWindowOrAreIgnored)
{
    Message(7, Account(900), L"a");
    Message(8, Account(901), L"b");
    Take();
    for (const auto event : {CBuddyClientReceive::eInsertBuddy, CBuddyClientReceive::eAddMachine,
                             CBuddyClientReceive::eRemoveMachine, CBuddyClientReceive::eRemoveBuddy,
                             CBuddyClientReceive::eMachineState, CBuddyClientReceive::eAccountProperty}) {
        s_BuddyCommandReceived(event, nullptr);
        EXPECT_EQ(Take(), (std::vector<std::wstring>{L"7: refresh", L"8: refresh"})) << event;
    }
    s_BuddyCommandReceived(CBuddyClientReceive::eInsertGroup, nullptr);
    s_BuddyCommandReceived(CBuddyClientReceive::eRename, nullptr);
    EXPECT_TRUE(Take().empty());
}

// Both entry points are tried, the chat callback and the contacts list signal. The fixture still
// holds its own pointer to the main window, so only the lookup through MainWindowInstance fails
// here and the teardown can go on as usual.
TEST_F(ChatProcessorTest, WithoutMainWindowEverythingIsDropped)
{
    MainWindowInstance.Reset();
    Message(7, Account(900), L"hello");
    s_BuddyCommandReceived(CBuddyClientReceive::eMachineState, nullptr);
    EXPECT_TRUE(Take().empty());
    EXPECT_TRUE(made.empty());
}

// Each case sends from our own computer ID and varies the account, the logged-in account and the
// stored session ID. Equal computer IDs alone do not make an echo: account 900 is shown while 4711
// is logged in, but dropped when nobody is.
TEST_F(ChatProcessorTest, OwnEchoIsDroppedAPartnerOnOurIdIsNot)
{
    struct Case {
        uint32_t accountId;
        uint32_t loggedIn;
        uint32_t ownIdSetting;
        bool shown;
    } cases[] = {
        {kOwnAccount, kOwnAccount, kOwnId, false}, // our own echo
        {0, kOwnAccount, kOwnId, false},           // our machine, no account
        {900, 0, kOwnId, false},                   // nobody logged in
        {900, kOwnAccount, kOwnId, true},          // another account on this computer
        {kOwnAccount, kOwnAccount, 0, true},       // no own ID known yet: nothing is ours
    };
    uint32_t chatId = 20;
    for (const auto& c : cases) {
        rdbuddytypes::tAccountProperties account;
        account.accountId = c.loggedIn;
        root->SetAccountData(account);
        Set(rdclientbase::ClientSettingsKeys::kClientIdOfSession, int32_t(c.ownIdSetting));
        // A fresh chat number per case, 21 to 25, so a shown message always makes its own window
        // and no case depends on a window left by the one before. An empty log therefore means
        // that neither a window nor a message came of it.
        Message(++chatId, ChatRecipient(c.accountId, kOwnId, 0, L"X", L""), L"echo?");
        EXPECT_EQ(!Take().empty(), c.shown) << c.accountId << " " << c.loggedIn << " " << c.ownIdSetting;
    }
}

// A name from the contacts list replaces the sender's own only if the user really chose one. An
// entry with just a login, with an empty name, or with its own computer ID as name leaves the
// sender's name alone, and so does a sender who is not in the list.
TEST_F(ChatProcessorTest, SendersAreShownUnderTheNameTheUserGaveTheirEntry)
{
    rdtest::AddContact(*root, 1, 910, L"My boss");
    // Filled by hand instead of through AddContact, to get an entry that has a login but no name
    // given by the user.
    rdgui::tBuddyRecord plain;
    plain.BuddyId = 50;
    plain.GroupId = 1;
    plain.AccountId = 911;
    plain.BuddyLogin = L"carol";
    root->AddBuddy(plain);
    rdtest::AddComputer(*root, 1, 60, 123456, L"Server room");
    // The name equals the ID in digits, which counts as no name: the sender stays "pc" and is not
    // shown as "654321".
    rdtest::AddComputer(*root, 1, 61, 654321, L"654321");
    rdtest::AddComputer(*root, 1, 62, 654322, L"");

    struct Case {
        ChatRecipient sender;
        std::wstring shown;
    } cases[] = {
        {ChatRecipient(910, 0, 0, L"Bob", L""), L"My boss"},
        {ChatRecipient(911, 0, 0, L"Carol C.", L""), L"Carol C."},
        {ChatRecipient(0, 123456, 0, L"srv", L""), L"Server room"},
        {ChatRecipient(0, 654321, 0, L"pc", L""), L"pc"},
        {ChatRecipient(0, 654322, 0, L"pc2", L""), L"pc2"},
        {ChatRecipient(912, 0, 0, L"Unknown", L""), L"Unknown"},
    };
    for (auto& c : cases) {
        // Works on a copy, since UpdateRecipientsDisplayName writes into its argument and the case
        // is needed unchanged further down.
        auto sender = c.sender;
        CBuddyChatProcessor::UpdateRecipientsDisplayName(sender);
        EXPECT_EQ(sender.displayName, c.shown);
    }
    // Received messages show the same names, and the receiver's record keeps the one it was given.
    Take();
    // The first two cases cover both outcomes: chat 70 shows the replaced name "My boss", chat 71
    // the sender's own "Carol C.".
    for (uint32_t i = 0; i < 2; ++i) {
        const Case& c = cases[i];
        sChatMessageParam message{c.sender, L"12:00", L"hi", 70 + i, false};
        CBuddyChatProcessor::ChatCommandReceived(ChatLogic::ChatMessage, &message);
        // The record belongs to the caller, so the processor must put the looked-up name into a
        // copy of the sender.
        EXPECT_EQ(message.sender.displayName, c.sender.displayName);
        // Searched and not compared as a whole, because the first message of each chat also logs
        // the attach and present lines.
        const auto lines = Take();
        const std::wstring shown = std::to_wstring(70 + i) + L": message " + c.shown + L" 12:00 hi";
        EXPECT_NE(std::find(lines.begin(), lines.end(), shown), lines.end()) << shown;
    }
    // Logged out, the contacts list is not consulted: account 910 is still in it as "My boss", yet
    // the sender stays Bob.
    Set(rdshared::UserSettingsKeys::BuddyLoginState, false);
    auto sender = cases[0].sender;
    CBuddyChatProcessor::UpdateRecipientsDisplayName(sender);
    EXPECT_EQ(sender.displayName, L"Bob");
}

// Builds an account answer with the fixed request number 5. The window later logs request, error
// and code in this order, so Response(3, 31, 5) reads "response 5 3 5"; the type picks the
// handling and is not logged.
rdbuddytypes::BuddyResponse Response(uint32_t error, uint8_t type, uint32_t code, const std::wstring& text = {})
{
    rdbuddytypes::BuddyResponse response;
    response.requestId = 5;
    response.errorId = error;
    response.messageNumber = code;
    response.errorText = text;
    response.commandType = type;
    return response;
}

// A code that the error table covers shows the table's text even though the server sent one; 83
// and -1 lie outside the table and fall back to the server's text. Codes 31 and 63 share the
// general text of entry 1.
TEST_F(ChatProcessorTest, ChatErrorsShowOneBoxWithTheTableText)
{
    const std::wstring lead = GetLocalizedWString(L"IDS_BUDDY_CHAT_ERROR_MESSAGETOCLIENT");
    struct Case {
        int code;
        std::wstring detail;
    } cases[] = {
        {5, ServerErrorText(5)},
        {31, GetLocalizedWString(L"IDS_BUDDY_SERVERERROR_1")},
        {63, GetLocalizedWString(L"IDS_BUDDY_SERVERERROR_1")},
        {56, GetLocalizedWString(L"IDS_PWD_CONFIRM_OLD_NOT_CORRECT")},
        {83, L"server says no"},
        {-1, L"server says no"},
    };
    for (const auto& c : cases) {
        // The recorded list keeps boxes that were closed since, so each report is checked as a
        // step of exactly one.
        const auto before = dialogs->boxes.size();
        processor->ReportServerResponse(5, 9, c.code, L"server says no");
        ASSERT_EQ(dialogs->boxes.size(), before + 1) << c.code;
        const auto& box = dialogs->boxes.back();
        EXPECT_EQ(box.message, lead + c.detail) << c.code;
        EXPECT_EQ(box.title, L"IDS_RONDELMARK_TITLE");
        EXPECT_EQ(box.buttons, (std::map<int, std::wstring>{{0, L"IDS_OK"}}));
        EXPECT_FALSE(box.modal);
    }
    // Each new error closed the box before it.
    EXPECT_EQ(dialogs->closedBoxes, 5);
}

// The account sender's answer handler takes a refused chat command's answer, so the contacts list
// never raises it: the refusal must still reach the error box with the server's text.
TEST_F(ChatProcessorTest, ARefusedChatCommandShowsTheServersTextInTheErrorBox)
{
    const auto recorder = std::make_shared<rdtest::RecordingAccountSender>();
    const auto dispatcher = std::make_shared<rdtest::QueuedDispatcher>();
    // Handed to every wrapper as the object the callback is tied to, so it is kept in a local that
    // lives until the queued callbacks have run.
    const auto trackee = std::make_shared<int>(0);
    std::vector<rdchat::StandardResultCode> results;
    // Makes a new wrapper for each request, so the two results are collected separately and in
    // order.
    const auto wrapper = [&] {
        return rdchat::ResultCallbackWrapper::Factory(dispatcher, trackee,
                                                      [&](rdchat::StandardResultCode code) { results.push_back(code); });
    };
    const auto access = std::make_shared<ChatLogic::LegacyBuddyListAccessFuncs>();
    access->GetOwnAccountInfo = [](ChatLogic::OwnAccountInfo& info) {
        info = {kOwnAccount, 0, L"Anna", L"anna@example.org"};
        return true;
    };
    const auto chat = ChatLogic::SendLegacyChatCommands::Create(access, recorder);
    constexpr uint32_t kChat = 5150;
    // Both messages use the same chat number; what matters is that two requests are recorded, one
    // to refuse and one to accept.
    chat->StartChat(wrapper(), {4712, 0}, L"hello", kChat);
    chat->StartChat(wrapper(), {4712, 0}, L"hello again", kChat);
    ASSERT_EQ(recorder->requests.size(), 2u);

    auto answer = std::make_shared<rdhelper::BCommand>(31, rdhelper::BCommand::ClassAccount);
    answer->SetParamU32(1, 77);
    answer->SetParamU32(2, 9);
    answer->SetParamU32(3, 106);
    rdtest::RecordingAccountSender::Fail(recorder->requests[0], {106, 2, L"The message could not be delivered."},
                                         answer);
    // The dispatcher has not run yet, so the box must come directly from the failed answer and not
    // from the queued result callback.
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes.back().message,
              GetLocalizedWString(L"IDS_BUDDY_CHAT_ERROR_MESSAGETOCLIENT") + L"The message could not be delivered.");
    // An answer without error shows nothing.
    rdtest::RecordingAccountSender::Succeed(recorder->requests[1]);
    EXPECT_EQ(dialogs->boxes.size(), 1u);
    // Only now do the callers' callbacks run. The refusal is reported to the caller as Failure as
    // well, so showing the box does not replace the result.
    dispatcher->RunAll();
    EXPECT_EQ(results, (std::vector<rdchat::StandardResultCode>{rdchat::Failure, rdchat::Success}));
    // This chat was opened without a window, so the fixture's cleanup, which goes through made,
    // would not find it in the shared table.
    ChatLogic::ChatManager::GetInstance()->RemoveChat(kChat);
}

// Pins both ends of the table: 82 still has a key, while 83 and -1 give an empty one, which
// callers read as "no text of our own". Code 0 shares the general key with 31 and 63.
TEST_F(ChatProcessorTest, ServerErrorTableKeysAndTexts)
{
    EXPECT_EQ(ServerErrorTextKey(0), L"IDS_BUDDY_SERVERERROR_1");
    EXPECT_EQ(ServerErrorTextKey(31), L"IDS_BUDDY_SERVERERROR_1");
    EXPECT_EQ(ServerErrorTextKey(63), L"IDS_BUDDY_SERVERERROR_1");
    EXPECT_EQ(ServerErrorTextKey(56), L"IDS_PWD_CONFIRM_OLD_NOT_CORRECT");
    EXPECT_EQ(ServerErrorTextKey(82), L"IDS_BUDDY_SERVERERROR_82");
    EXPECT_EQ(ServerErrorTextKey(83), L"");
    EXPECT_EQ(ServerErrorTextKey(-1), L"");
    for (int code = 0; code < kServerErrorTextCount; ++code) {
        const auto text = ServerErrorText(code);
        EXPECT_FALSE(text.empty()) << code;
        // A text that still contains "IDS_" means the lookup handed back the key because the
        // string is missing from the localized texts.
        EXPECT_EQ(text.find(L"IDS_"), std::wstring::npos) << "bare key for " << code;
    }
}

// Type 31 goes to the windows whether it succeeded or failed. Types 4 and 16 only refresh, and
// only on success, while type 9 does nothing. None of these first six answers may open a box, not
// even the failed ones of types 4 and 16.
TEST_F(ChatProcessorTest, AccountResponsesByTypeAndResult)
{
    Message(7, Account(900), L"a");
    Take();
    const auto respond = [&](const rdbuddytypes::BuddyResponse& response) {
        // The signal takes a pointer to a non-const record, so it gets a copy and the temporary
        // passed by the test can stay const.
        auto copy = response;
        s_BuddyCommandReceived(CBuddyClientReceive::eAccountResponse, &copy);
        return Take();
    };
    EXPECT_EQ(respond(Response(0, 31, 0)), (std::vector<std::wstring>{L"7: response 5 0 0"}));
    EXPECT_EQ(respond(Response(0, 4, 0)), (std::vector<std::wstring>{L"7: refresh"}));
    EXPECT_EQ(respond(Response(0, 16, 0)), (std::vector<std::wstring>{L"7: refresh"}));
    EXPECT_TRUE(respond(Response(3, 4, 5)).empty());
    EXPECT_TRUE(respond(Response(3, 16, 5)).empty());
    EXPECT_TRUE(respond(Response(0, 9, 0)).empty());
    EXPECT_TRUE(dialogs->boxes.empty());

    for (const uint8_t type : {31, 54, 55})
        EXPECT_EQ(respond(Response(3, type, 5)), (std::vector<std::wstring>{L"7: response 5 3 5"}));
    // One box for each of the three failed answers, because the window was asked first and
    // declined each time.
    EXPECT_EQ(dialogs->boxes.size(), 3u);

    made[0].lock()->keepsResponses = true;
    respond(Response(3, 31, 5));
    EXPECT_EQ(dialogs->boxes.size(), 3u) << "the window kept it";
}

// The response and the message come from a second thread, yet the window must see both on the
// thread that runs the loop, in the order they were sent.
TEST_F(ChatProcessorTest, EventsFromAnotherThreadAreHandledOnTheMainThread)
{
    Message(7, Account(900), L"a");
    Take();
    auto response = Response(0, 31, 0);
    // Started from inside the loop: before it runs, calls for the main thread are refused.
    std::thread other;
    // The second thread posts Quit after its two events, so the loop has handled both by the time
    // Run returns. The join waits until after Run, since a join inside the loop could block the
    // very thread the events are meant for.
    loop->Post([&] {
        other = std::thread([&] {
            s_BuddyCommandReceived(CBuddyClientReceive::eAccountResponse, &response);
            Message(7, Account(900), L"from afar");
            loop->Post([&] { loop->Quit(); });
        });
    });
    loop->Run();
    other.join();
    EXPECT_EQ(made[0].lock()->responseThread, std::this_thread::get_id());
    EXPECT_EQ(Take(), (std::vector<std::wstring>{L"7: response 5 0 0", L"7: no start on send", L"7: refresh",
                                                 L"7: message Bob 12:00 from afar"}));
}

// The second call finds both the chat and its window: no new attach, only "start on send" and a
// present. The last argument chooses between "present front" and "present".
TEST_F(ChatProcessorTest, OpenChatReusesItsChatAndWindow)
{
    const ChatRecipient partner = Account(920, L"");
    processor->OpenChat(partner, 42, true);
    Take();
    ASSERT_EQ(made.size(), 1u);
    const int chatId = made[0].lock()->GetChatID();
    EXPECT_NE(chatId, 0);
    processor->OpenChat(partner, 42, false);
    const auto id = std::to_wstring(chatId) + L": ";
    EXPECT_EQ(Take(), (std::vector<std::wstring>{id + L"start on send", id + L"present"}));
    EXPECT_EQ(made.size(), 1u);
}

// The window is presented twice: once plainly when it is made, before it has a participant, and
// again after the partner is added, this time to the front as the caller asked.
TEST_F(ChatProcessorTest, OpenChatMakesAWindowWithThePartner)
{
    processor->OpenChat(Account(921, L""), 42, true);
    ASSERT_EQ(made.size(), 1u);
    const auto id = std::to_wstring(made[0].lock()->GetChatID()) + L": ";
    EXPECT_EQ(Take(), (std::vector<std::wstring>{id + L"attach 42", id + L"present", id + L"add 921/0",
                                                 id + L"present front"}));
}

// With the table full the chat cannot be kept, so no window stands for it.
TEST_F(ChatProcessorTest, OpenChatWithTheTableFullMakesNoWindow)
{
    const auto table = ChatLogic::ChatManager::GetInstance();
    std::vector<uint32_t> filled;
    // Fills the table with distinct accounts. CreateChat returns 0 when it makes no chat, so only
    // real numbers are kept for the removal below; the loop need not know how many places were
    // free at the start.
    for (uint32_t n = 0; n < ChatLogic::ChatManager::MaxChats; ++n)
        if (const uint32_t id = table->CreateChat({Account(20000 + n)}, 0))
            filled.push_back(id);
    processor->OpenChat(Account(921, L""), 42, true);
    EXPECT_TRUE(made.empty());
    for (const uint32_t id : filled)
        table->RemoveChat(id);
    // The same call succeeds once there is room, which shows that the full table was the reason
    // and that the refusal left nothing behind to block a retry.
    processor->OpenChat(Account(921, L""), 42, true);
    EXPECT_EQ(made.size(), 1u);
}

// The table holds a chat with account 930 on computer 777000, but the caller names only the
// account. As that contact has a single computer, the processor can fill it in and find the
// earlier chat; the window must carry that chat's number and not a new one.
TEST_F(ChatProcessorTest, OpenChatByAccountFindsTheChatWithItsOnlyComputer)
{
    const uint32_t buddyId = rdtest::AddContact(*root, 1, 930, L"Dora");
    rdgui::tMachineRecord machine;
    machine.BuddyId = buddyId;
    machine.HalvornId = 777000;
    ASSERT_TRUE(root->AddMachine(machine));
    const auto manager = ChatLogic::ChatManager::GetInstance();
    const auto own = ChatLogic::ChatManager::MakeAccountRecipientWithOwnId(kOwnAccount, L"Anna", L"anna@example.org");
    const uint32_t earlier = manager->CreateChat({own, ChatRecipient(930, 777000, 0, L"", L"")}, 0);

    processor->OpenChat(Account(930, L""), 42, false);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(uint32_t(made[0].lock()->GetChatID()), earlier);
}

// Chats 32 and 34 are marked ID-only, so CloseChats(true) closes just 31 and 33, and
// CloseChats(false) then takes the rest. The order is checked too: 34 goes before 32 in the second
// round.
TEST_F(ChatProcessorTest, ClosingChatsWithAndWithoutKeepingIdOnlyOnes)
{
    for (uint32_t chatId : {31u, 32u, 33u, 34u})
        Message(chatId, Account(940 + chatId), L"x");
    made[1].lock()->idOnly = true;
    made[3].lock()->idOnly = true;
    Take();
    processor->CloseChats(true);
    EXPECT_EQ(Take(), (std::vector<std::wstring>{L"31: closed", L"33: closed"}));
    // Collects numbers and not window pointers: a shared_ptr kept here would hold the windows
    // open, and their "closed" lines would be missing below.
    std::vector<int> left;
    for (const auto& window : processor->GetWindows())
        left.push_back(window->GetChatID());
    EXPECT_EQ(left, (std::vector<int>{32, 34}));
    processor->CloseChats(false);
    EXPECT_EQ(Take(), (std::vector<std::wstring>{L"34: closed", L"32: closed"}));
    EXPECT_TRUE(processor->GetWindows().empty());
}

// The processor's receiver has no own account, so in the full edition incoming messages keep no
// chat in the table: the windows they open are what a peer could pile up, and each of its
// messages must not cost log lines of their own.
TEST_F(ChatProcessorTest, IncomingMessagesOpenABoundedNumberOfWindows)
{
    struct FullEdition {
        // Read before the constructor body changes the type, so the destructor can put the old one
        // back however the test ends.
        const uint32_t saved = rdhelper::GetModuleType();
        FullEdition() { rdhelper::SetModuleType(1); }
        ~FullEdition() { rdhelper::SetModuleType(saved); }
    } full;
    rdtest::LogCapture captured{0};
    const auto receiver = ChatLogic::ReceiveLegacyChatCommands::Create(
        {}, [](ChatLogic::eLegacyChatEvent event, const void* record) {
            CBuddyChatProcessor::ChatCommandReceived(int(event), record);
        });
    // Writes a complete chat command and sends it through the real receiver, so its limit on new
    // chats is part of the test. Each chat gets its own sender, for example 1000 comes from
    // account 6000. The two ID lists describe the same recipient: our account, with 0 for the
    // computer.
    const auto receive = [&](uint32_t chatId, const std::wstring& text) {
        ChatLogic::LegacyChatCommandData data;
        data.kind = uint32_t(ChatLogic::LegacyChatCommandKind::Message);
        data.chatId = chatId;
        data.senderAccountId = 5000 + chatId;
        data.displayName = L"Bert";
        data.accountIds = {kOwnAccount};
        data.halvornIds = {0};
        data.text = text;
        data.timeText = L"20150304T050607";
        rdhelper::BCommand command = ChatLogic::MakeLegacyChatCommand();
        ChatLogic::WriteLegacyChatCommand(data, command);
        receiver->ProcessCommand(command);
    };
    constexpr uint32_t kFlood = 200;
    for (uint32_t chatId = 1000; chatId < 1000 + kFlood; ++chatId)
        receive(chatId, L"flood");
    EXPECT_EQ(made.size(), ChatLogic::ReceiveLegacyChatCommands::kMaxIncomingChats);
    const auto lines = captured.Lines();
    // Numbers start at 1000, so with room for 32 chats the last one accepted is 1031 and 1032 is
    // the first to be turned away.
    EXPECT_EQ(rdtest::CountContaining(lines, "new chat 1032 refused"), 1);
    for (const char* each : {"legacyBuddyListAccessFuncs is null", "error accessing legacyBuddyListAccessFuncs",
                             "getBuddy failed", "chats opened by incoming messages"})
        EXPECT_LT(rdtest::CountContaining(lines, each), 10) << each;

    // The chats already open still take their messages; closing them makes room again.
    Take();
    receive(1000, L"still here");
    // The time text is passed on as it came in the command, without being reformatted.
    EXPECT_EQ(Take().back(), L"1000: message Bert 20150304T050607 still here");
    processor->CloseChats(false);
    receive(3000, L"new");
    // Closed windows still count in made, so a single new window raises the total from the limit
    // to the limit plus one.
    EXPECT_EQ(made.size(), ChatLogic::ReceiveLegacyChatCommands::kMaxIncomingChats + 1);
    EXPECT_EQ(made.back().lock()->GetChatID(), 3000);
}

// The full edition's receiver keeps no chat for an incoming message (it has no own account): the
// window made for it must still be able to answer the sender.
TEST_F(ChatProcessorTest, AReplyInTheFullEditionReachesTheSender)
{
    struct FullEdition {
        const uint32_t saved = rdhelper::GetModuleType();
        FullEdition() { rdhelper::SetModuleType(1); }
        ~FullEdition() { rdhelper::SetModuleType(saved); }
    } full;
    // Stands in for the chat panel of the main window: it stores the send callback it is given, so
    // the test can act as the user typing, and collects the printed texts.
    struct View : IChatView {
        void SetSendMessage(SendMessage call) override { send = std::move(call); }
        void PrintMessage(const std::wstring& message, const std::optional<std::wstring>&) override
        {
            lines.push_back(message);
        }
        void SetSendEnabled(bool) override {}
        SendMessage send;
        std::vector<std::wstring> lines;
    };
    const auto view = std::make_shared<View>();
    // Registered under the widened window number, the same handle the processor attaches new
    // windows to; under another number the window would not find this view.
    SetMainWindowChatView(view, uint64_t(int64_t(kMainWindowNumber)));
    const auto recorder = std::make_shared<rdtest::RecordingAccountSender>();
    // Replaces the fixture's factory with one that makes real chat windows sending into the
    // recorder. These windows are not entered in made, so the test closes them itself.
    CBuddyChatProcessor::SetWindowFactory([&](uint32_t chatId) {
        auto window = std::make_shared<BuddyChatWindow>(int(chatId), ChatLogic::SendLegacyChatCommands::Create({}, recorder));
        return window;
    });
    const auto receiver = ChatLogic::ReceiveLegacyChatCommands::Create(
        {}, [](ChatLogic::eLegacyChatEvent event, const void* record) {
            CBuddyChatProcessor::ChatCommandReceived(int(event), record);
        });
    ChatLogic::LegacyChatCommandData data;
    data.kind = uint32_t(ChatLogic::LegacyChatCommandKind::Message);
    data.chatId = 1234;
    data.senderAccountId = 5000;
    data.displayName = L"Bert";
    data.accountIds = {kOwnAccount};
    data.halvornIds = {0};
    data.text = L"hello";
    data.timeText = L"20150304T050607";
    data.messageFlag = true;
    rdhelper::BCommand command = ChatLogic::MakeLegacyChatCommand();
    ChatLogic::WriteLegacyChatCommand(data, command);
    receiver->ProcessCommand(command);
    ASSERT_EQ(view->lines, std::vector<std::wstring>{L"hello"});
    // The window must have set its send callback by now; the test calls it next.
    ASSERT_TRUE(view->send);

    view->send(L"reply");
    ASSERT_EQ(recorder->requests.size(), 1u);
    const auto& sent = recorder->requests[0].command;
    // The reply is addressed to the sender of the message alone and not to our own account,
    // although that was the only recipient named in the incoming command. Its chat number stays
    // 1234, so the other side can match it to the conversation.
    EXPECT_EQ(ChatLogic::GetParamU32List(sent, ChatLogic::LegacyChatParams::AccountIds), std::vector<uint32_t>{5000});
    EXPECT_EQ(sent.GetParamU32(ChatLogic::LegacyChatParams::ChatId).value, 1234u);
    // The window is closed while its view is still registered, and only then is the view
    // withdrawn, so that no later test finds it.
    processor->CloseChats(false);
    SetMainWindowChatView(nullptr, 0);
}

// Late events must be ignored once the processor is gone. The fixture's reference is dropped
// first, as it would keep the object alive by itself. The destructor calls Destroy a second time
// afterwards, so that call has to cope with there being no instance.
TEST_F(ChatProcessorTest, TheCallbackFindsNoProcessorOnceDestroyed)
{
    std::weak_ptr<CBuddyChatProcessor> weak = processor;
    processor.reset();
    CBuddyChatProcessor::Destroy();
    EXPECT_TRUE(weak.expired()) << "neither the callback nor the list signal keeps it";
    Message(7, Account(900), L"late");
    s_BuddyCommandReceived(CBuddyClientReceive::eMachineState, nullptr);
    EXPECT_TRUE(Take().empty());
}

// The bridge takes the signed window number and must widen it like the processor does, hence the
// same large handle in the attach line. The partner is added as "0/0", and the chat is presented
// without being brought to the front.
TEST_F(ChatProcessorTest, TheBridgeOpensTheModulesPartnerChatAndClosesChats)
{
    // No "CM_PartnerAccountID": the partner is account 0 on no computer.
    BuddyChatProcessorInterface::sharedInstance().startCustomModuleChatWithWindowNumber(kMainWindowNumber);
    rdhelper::RDUserDefaults::resetRDUserDefaults();
    ASSERT_EQ(made.size(), 1u);
    const auto id = std::to_wstring(made[0].lock()->GetChatID()) + L": ";
    EXPECT_EQ(Take(), (std::vector<std::wstring>{id + L"attach 18446744073709551611", id + L"present",
                                                 id + L"add 0/0", id + L"present"}));
    BuddyChatProcessorInterface::sharedInstance().closeAllChats(false);
    EXPECT_EQ(Take(), (std::vector<std::wstring>{id + L"closed"}));
}

} // namespace
} // namespace cbuddychatprocessortest
