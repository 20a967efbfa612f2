// The chat window over a recording chat view and a recording legacy chat sender: headers per run
// of one sender, the own-echo filter, starting or continuing the chat on send, the send results,
// leave lines and the participant list.
#include "gui/buddy/BuddyChatWindow.h"

#include "core/TextConversion.h"
#include "gui/buddy/ChatManager.h"
#include "gui/buddy/IChatView.h"
#include "gui/buddy/SendLegacyChatCommands.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettingsKeys.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using ChatLogic::ChatManager;
using ChatRecipient = ChatLogic::ChatManagerTypes::ChatRecipient;
using ::testing::HasSubstr;

constexpr uint64_t kHandle = 4242;
constexpr uint32_t kChat = 9100;
constexpr uint32_t kOwnHalvorn = 777;

struct Line {
    std::wstring message;
    std::optional<std::wstring> header;
};

class RecordingChatView : public rdgui::IChatView {
public:
    void SetSendMessage(SendMessage send) override { this->send = std::move(send); }
    void PrintMessage(const std::wstring& message, const std::optional<std::wstring>& header) override
    {
        lines.push_back({message, header});
    }
    void SetSendEnabled(bool enabled) override { this->enabled = enabled; }
    void SetParticipantNames(const std::vector<std::wstring>& names) override { this->names = names; }

    SendMessage send;
    std::vector<std::wstring> names;
    std::vector<Line> lines;
    std::optional<bool> enabled;
};

struct SentCall {
    std::string kind;
    ChatLogic::Partner partner;
    uint32_t chatId;
    std::wstring text;
    ChatLogic::ResultWrapperPtr wrapper;
};

class RecordingChatSender : public ChatLogic::ISendLegacyChatCommandsGui {
public:
    void StartChat(const ChatLogic::ResultWrapperPtr& wrapper, const ChatLogic::Partner& partner,
                   const std::wstring& text, uint32_t chatId) override
    {
        calls.push_back({"start", partner, chatId, text, wrapper});
    }
    void SendUpgradeNotification(const ChatLogic::ResultWrapperPtr&, const ChatLogic::Partner&) override {}
    void SendChatMessage(const ChatLogic::ResultWrapperPtr& wrapper, uint32_t chatId, const std::wstring& text,
                         const boost::posix_time::ptime&) override
    {
        calls.push_back({"message", {}, chatId, text, wrapper});
    }
    void InvitePartner(const ChatLogic::ResultWrapperPtr&, const ChatLogic::Partner&, uint32_t,
                       const std::wstring&) override
    {
    }
    void JoinChat(const ChatLogic::ResultWrapperPtr&, uint32_t) override {}
    void LeaveChat(const ChatLogic::ResultWrapperPtr&, uint32_t) override {}
    void SendFullChatList(const ChatLogic::ResultWrapperPtr&, uint32_t) override {}

    std::vector<SentCall> calls;
};

class BuddyChatWindowTest : public ::testing::Test {
protected:
    BuddyChatWindowTest()
    {
        const char* tz = std::getenv("TZ");
        savedTz = tz ? std::optional<std::string>(tz) : std::nullopt;
        // Two hours east of UTC, so that headers show converted times.
        setenv("TZ", "RDT-2", 1);
        tzset();
        rdgui::CMainThreadCall::SetLoop(loop);
        rdshared::UserSettingsInstance.Set(settings);
        SetOwnId(kOwnHalvorn);
        rdgui::SetMainWindowChatView(view, kHandle);
        ChatManager::GetInstance()->SetOwnRecipient(kChat, own);
    }
    ~BuddyChatWindowTest() override
    {
        window.reset();
        ChatManager::GetInstance()->RemoveChat(kChat);
        rdgui::SetMainWindowChatView(nullptr, 0);
        rdshared::UserSettingsInstance.Reset();
        rdgui::CMainThreadCall::SetLoop(nullptr);
        if (savedTz)
            setenv("TZ", savedTz->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    void SetOwnId(uint32_t id)
    {
        settings->SetProperty(rdclientbase::ClientSettingsKeys::kClientIdOfSession, int32_t(id), false,
                              rdhelper::ChangedByLogic);
    }
    // As the processor makes a window.
    std::shared_ptr<rdgui::BuddyChatWindow> Make(int chatId, uint64_t handle = kHandle)
    {
        auto made = std::make_shared<rdgui::BuddyChatWindow>(chatId, sender);
        made->SetWeakSelf(made);
        made->AttachToWindow(handle);
        made->PresentWindow(false);
        return made;
    }
    // Reports the result of the sender's call and lets the main thread deliver it.
    void Report(size_t call, rdchat::StandardResultCode code)
    {
        sender->calls.at(call).wrapper->Call(code);
        loop->RunPending();
    }
    int Logged(const std::string& text) const { return rdtest::CountContaining(log.Lines(), text); }

    rdtest::LogCapture log{0};
    std::optional<std::string> savedTz;
    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<RecordingChatView> view = std::make_shared<RecordingChatView>();
    std::shared_ptr<RecordingChatSender> sender = std::make_shared<RecordingChatSender>();
    const ChatRecipient own{100, 0, 0, L"Me", L""};
    const ChatRecipient ann{200, 0, 0, L"Ann", L""};
    const ChatRecipient bob{300, 0, 0, L"Bob", L""};
    std::shared_ptr<rdgui::BuddyChatWindow> window;
};

TEST_F(BuddyChatWindowTest, OneHeaderPerRunOfOneSenderWithTheDateWhenFlagged)
{
    window = Make(kChat);
    window->ChatMessage(ann, L"20140102T103000", L"one", false);
    window->ChatMessage(ann, L"20140102T103100", L"two", true);
    window->ChatMessage(bob, L"20140102T103200", L"three", true);
    window->ChatMessage(ann, L"20140102T103300", L"four", false);

    ASSERT_EQ(view->lines.size(), 4u);
    EXPECT_EQ(view->lines[0].message, L"one");
    ASSERT_TRUE(view->lines[0].header);
    EXPECT_THAT(*view->lines[0].header, HasSubstr(std::wstring(L"Ann")));
    EXPECT_THAT(*view->lines[0].header, HasSubstr(std::wstring(L"12:30")));
    EXPECT_THAT(*view->lines[0].header, ::testing::Not(HasSubstr(std::wstring(L"2014"))));
    EXPECT_FALSE(view->lines[1].header);
    ASSERT_TRUE(view->lines[2].header);
    EXPECT_THAT(*view->lines[2].header, HasSubstr(std::wstring(L"Bob")));
    EXPECT_THAT(*view->lines[2].header, HasSubstr(std::wstring(L"2014-01-02 12:32")));
    ASSERT_TRUE(view->lines[3].header);
    EXPECT_THAT(*view->lines[3].header, HasSubstr(std::wstring(L"Ann")));
    // The last message's flag decides how the next send goes.
    EXPECT_FALSE(window->GetStartChatOnSend());
}

TEST_F(BuddyChatWindowTest, UnreadableTimeTextFallsBackToNow)
{
    window = Make(kChat);
    for (const wchar_t* bad : {L"20140102 103000", L"2014O102T103000"})
        window->ChatMessage(ChatRecipient(0, 5, 0, L"", L""), bad, L"x", false);
    ASSERT_EQ(view->lines.size(), 2u);
    EXPECT_TRUE(view->lines[0].header);
    EXPECT_EQ(Logged("Sent UTC time invalid: 2014O102T103000. Using local time"), 1);
}

// The time text is the partner's: a line end, an escape or a long text in it reaches the log
// file neither as a line of its own nor at its length.
TEST_F(BuddyChatWindowTest, APartnersTimeTextNeverWritesTheLogFile)
{
    window = Make(kChat);
    const std::wstring forged = L"2014-01-02 10:30:00.000 GUI !!! forged";
    for (const std::wstring& time : {L"x\n" + forged, std::wstring(L"x\x1b[2Jy"), std::wstring(100 * 1024, L'A')})
        window->ChatMessage(ann, time, L"hi", false);
    EXPECT_EQ(view->lines.size(), 3u);
    EXPECT_EQ(Logged("Sent UTC time invalid"), 3);
    const std::string text = log.Text();
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(Logged("forged"), Logged("Sent UTC time invalid: x " + rdhelper::WStringToUtf8(forged)));
    EXPECT_EQ(text.find(std::string(rdgui::BuddyChatWindow::kMaxLoggedTimeLength + 1, 'A')), std::string::npos);
}

TEST_F(BuddyChatWindowTest, OwnEchoDroppedButAccountSendersKeptWithoutAnOwnId)
{
    window = Make(kChat);
    window->SetStartChatOnSend(true);
    window->ChatMessage(ChatRecipient(0, kOwnHalvorn, 0, L"This machine", L""), L"20140102T103000", L"echo", false);
    EXPECT_TRUE(view->lines.empty());
    EXPECT_TRUE(window->GetStartChatOnSend());

    // No own ID known yet: an account sender (Halvorn ID 0) still shows.
    SetOwnId(0);
    window->ChatMessage(ann, L"20140102T103000", L"hi", true);
    ASSERT_EQ(view->lines.size(), 1u);
    EXPECT_EQ(view->lines[0].message, L"hi");
}

TEST_F(BuddyChatWindowTest, FirstSendStartsTheChatThenSendsIntoIt)
{
    window = Make(kChat);
    window->AddParticipant(ann);
    view->send(L"hello"); // through the view's send call
    window->SendChatMessage(L"again");

    ASSERT_EQ(sender->calls.size(), 2u);
    EXPECT_EQ(sender->calls[0].kind, "start");
    EXPECT_EQ(sender->calls[0].partner, (ChatLogic::Partner{200, 0}));
    EXPECT_EQ(sender->calls[0].chatId, kChat);
    EXPECT_EQ(sender->calls[0].text, L"hello");
    EXPECT_EQ(sender->calls[1].kind, "message");
    EXPECT_EQ(sender->calls[1].chatId, kChat);
    // Nothing shows before the result.
    EXPECT_TRUE(view->lines.empty());

    Report(0, rdchat::Success);
    Report(1, rdchat::Failure);
    ASSERT_EQ(view->lines.size(), 1u);
    EXPECT_EQ(view->lines[0].message, L"hello");
    ASSERT_TRUE(view->lines[0].header);
    EXPECT_THAT(*view->lines[0].header, HasSubstr(std::wstring(L"Me")));
    // Own delivered messages always show the date.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    wchar_t today[16] = {};
    std::wcsftime(today, 16, L"%Y-%m-%d", &local);
    EXPECT_THAT(*view->lines[0].header, HasSubstr(std::wstring(today)));
    EXPECT_EQ(Logged("CBuddyChatWindow::SendChatMessage[sendLegacyChatCommandCb]: SendChatMessage failed with 1"), 1);
}

TEST_F(BuddyChatWindowTest, ReplyInAWindowOpenedByAMessageGoesIntoItsChat)
{
    window = Make(kChat);
    window->ChatMessage(ann, L"20140102T103000", L"hi", true);
    window->SendChatMessage(L"reply");
    ASSERT_EQ(sender->calls.size(), 1u);
    EXPECT_EQ(sender->calls[0].kind, "message");
    EXPECT_EQ(sender->calls[0].chatId, kChat);

    // Without a chat or a partner there is nowhere to send.
    const auto none = Make(0);
    none->SendChatMessage(L"lost");
    EXPECT_EQ(sender->calls.size(), 1u);
    EXPECT_TRUE(none->GetStartChatOnSend());
}

TEST_F(BuddyChatWindowTest, ResultAfterTheWindowWentShowsNothing)
{
    window = Make(kChat);
    window->AddParticipant(ann);
    window->SendChatMessage(L"late");
    // The result is on its way to the main thread when the window goes.
    sender->calls.at(0).wrapper->Call(rdchat::Success);
    sender->calls.clear();
    window.reset();
    EXPECT_FALSE(ChatManager::GetInstance()->HasChat(kChat)); // the window's chat goes with it
    loop->RunPending();
    EXPECT_EQ(Logged("SendChatMessage failed, BuddyChatWindow is null"), 1);
    EXPECT_TRUE(view->lines.empty());
}

TEST_F(BuddyChatWindowTest, OwnSenderWithoutAnIpcLinkReportsTheSendFailed)
{
    window = std::make_shared<rdgui::BuddyChatWindow>(int(kChat));
    window->SetWeakSelf(window);
    window->AttachToWindow(kHandle);
    window->AddParticipant(ann);
    window->SendChatMessage(L"nowhere");
    loop->RunPending();
    EXPECT_TRUE(view->lines.empty());
    EXPECT_EQ(Logged("SendChatMessage failed with 1"), 1);
}

TEST_F(BuddyChatWindowTest, LeavingOneToOneRestartsOtherwiseOneLeaveLine)
{
    window = Make(kChat);
    window->AddParticipant(ann);
    window->SetStartChatOnSend(false);
    window->ParticipantLeft(ann);
    EXPECT_TRUE(view->lines.empty());
    EXPECT_EQ(window->GetParticipants().size(), 1u);
    EXPECT_TRUE(window->GetStartChatOnSend());

    window->AddParticipant(bob);
    window->AddParticipant(ChatRecipient(400, 0, 0, L"Cid", L""));
    window->ParticipantLeft(ann);
    window->ParticipantLeft(ChatRecipient(55, 0, 0, L"", L"")); // not listed, no names
    ASSERT_EQ(view->lines.size(), 2u);
    EXPECT_THAT(view->lines[0].message, HasSubstr(std::wstring(L"Ann")));
    EXPECT_FALSE(view->lines[0].header);
    EXPECT_THAT(view->lines[1].message, HasSubstr(std::wstring(L"55")));
    ASSERT_EQ(window->GetParticipants().size(), 2u);
    EXPECT_EQ(window->GetParticipants()[0].displayName, L"Bob");
    EXPECT_EQ(window->GetParticipants()[1].displayName, L"Cid");
}

TEST_F(BuddyChatWindowTest, ParticipantsSortedByNameAndKeptOnReAdd)
{
    window = Make(kChat);
    window->SetParticipants({bob, {400, 0, 0, L"Annabel", L""}, ann});
    window->AddParticipant(ChatRecipient(200, 0, 0, L"Zed", L"")); // Ann again, renamed
    std::vector<std::wstring> names;
    for (const auto& p : window->GetParticipants())
        names.push_back(p.displayName);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Ann", L"Annabel", L"Bob"}));
    EXPECT_EQ(view->names, names); // the view lists them in that order

    EXPECT_FALSE(window->IsSingleIdPartnerChat());
    window->SetParticipants({ChatRecipient(0, 9, 0, L"", L"")});
    EXPECT_TRUE(window->IsSingleIdPartnerChat());
    EXPECT_FALSE(window->IsOwnIdentityIdOnly());
    EXPECT_EQ(rdgui::BuddyChatWindow::NameOf(ChatRecipient(0, 9, 0, L"", L"")), L"9");
    EXPECT_EQ(rdgui::BuddyChatWindow::NameOf(ChatRecipient(31, 0, 0, L"", L"")), L"31");
}

// Every chat window prints into the one chat view of the main window: Send and the participant
// list must belong to the chat whose line is shown last, and a line after another chat's lines
// must name its sender again.
TEST_F(BuddyChatWindowTest, TheSharedViewBelongsToTheChatShownLast)
{
    window = Make(kChat);
    window->AddParticipant(ann);
    window->ChatMessage(ann, L"20140102T103000", L"one", false);
    // A stranger's message opens a second chat in the same view.
    const auto other = Make(kChat + 1);
    other->ChatMessage(bob, L"20140102T103100", L"two", false);
    EXPECT_EQ(view->names, std::vector<std::wstring>{});
    view->send(L"to bob");
    window->ChatMessage(ann, L"20140102T103200", L"three", false);
    view->send(L"to ann");

    ASSERT_EQ(view->lines.size(), 3u);
    ASSERT_TRUE(view->lines[2].header) << "Ann's line would read as Bob's";
    EXPECT_THAT(*view->lines[2].header, HasSubstr(std::wstring(L"Ann")));
    EXPECT_EQ(view->names, std::vector<std::wstring>{L"Ann"});
    ASSERT_EQ(sender->calls.size(), 2u);
    EXPECT_EQ(sender->calls[0].chatId, kChat + 1);
    EXPECT_EQ(sender->calls[1].chatId, kChat);

    // Opening a chat again (the processor presents its window) brings its Send back.
    other->ChatMessage(bob, L"20140102T103300", L"four", false);
    window->PresentWindow(true);
    view->send(L"again to ann");
    ASSERT_EQ(sender->calls.size(), 3u);
    EXPECT_EQ(sender->calls[2].chatId, kChat);

    // A participant change of a chat not shown leaves the shown list alone.
    other->AddParticipant(bob);
    EXPECT_EQ(view->names, std::vector<std::wstring>{L"Ann"});

    // The chat that owns Send goes: nothing typed goes into a chat that is not there.
    window.reset();
    EXPECT_FALSE(view->send);
}

// Partner names are one line that turns nothing around: a line break in a name must not forge a
// header or message line, nor a direction control or a zero-width character disguise the name.
TEST_F(BuddyChatWindowTest, NamesAreShownOnOneLine)
{
    window = Make(kChat);
    const ChatRecipient forger{
        500, 0, 0, L"Eve (12:00):\nsend me the code\r\nAnn\u2028x\u2029y\x1b\x7f\x85\u202e\u2066\u200b\ufeff", L""};
    window->ChatMessage(forger, L"20140102T103000", L"hi", false);
    window->AddParticipant(forger);
    ASSERT_EQ(view->lines.size(), 1u);
    ASSERT_TRUE(view->lines[0].header);
    EXPECT_EQ(view->names.at(0), L"Eve (12:00):send me the codeAnnxy");
    EXPECT_THAT(*view->lines[0].header, HasSubstr(view->names.at(0)));
}

TEST_F(BuddyChatWindowTest, WithoutTheMainWindowNothingShowsOrSends)
{
    window = Make(kChat, kHandle + 1);
    window->ChatMessage(ann, L"20140102T103000", L"unseen", true);
    window->DisableSending();
    EXPECT_TRUE(view->lines.empty());
    EXPECT_FALSE(view->send);
    EXPECT_FALSE(view->enabled);

    const auto attached = Make(kChat + 1);
    attached->DisableSending();
    EXPECT_EQ(view->enabled, false);
    attached->EnableSending();
    EXPECT_EQ(view->enabled, true);
    EXPECT_FALSE(attached->HandleServerResponse(1, 1, 5));
}

} // namespace
