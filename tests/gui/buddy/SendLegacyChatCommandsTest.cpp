// The commands each chat operation builds (kind, addressing, sender, routing), the one result
// each reports through its wrapper, and the cases that send nothing and report failure.
#include "gui/buddy/SendLegacyChatCommands.h"

#include "core/ModuleType.h"
#include "gui/buddy/ChatManager.h"
#include "gui/buddy/LegacyBuddyListAccessFuncs.h"
#include "gui/buddy/LegacyChatCommand.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettingsKeys.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/QueuedDispatcher.h"
#include "support/RecordingAccountSender.h"
#include "support/TestUserSettings.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using ChatLogic::ChatManager;
using ChatLogic::ChatRecipient;
using ChatLogic::LegacyChatParams;
using rdchat::StandardResultCode;
using rdhelper::BCommand;

constexpr uint32_t kOwnAccount = 100;
constexpr uint32_t kOwnHalvornId = 300000300;
constexpr uint32_t kChatId = 501;
const boost::posix_time::ptime kTime(boost::gregorian::date(2015, 3, 4), boost::posix_time::time_duration(5, 6, 7));

// What a command says, in a form a table can compare.
struct Summary {
    uint32_t kind = 0;
    std::vector<uint32_t> accounts;
    std::vector<uint32_t> halvorns;
    uint32_t chatId = 0;
    uint32_t routing = 0;
    std::size_t members = 0;
    bool operator==(const Summary& o) const
    {
        return std::tie(kind, accounts, halvorns, chatId, routing, members) ==
               std::tie(o.kind, o.accounts, o.halvorns, o.chatId, o.routing, o.members);
    }
};

std::ostream& operator<<(std::ostream& out, const Summary& s)
{
    out << "kind " << s.kind << " chat " << s.chatId << " routing " << s.routing << " members " << s.members
        << " accounts";
    for (uint32_t a : s.accounts)
        out << ' ' << a;
    out << " halvorns";
    for (uint32_t h : s.halvorns)
        out << ' ' << h;
    return out;
}

Summary Summarise(const BCommand& c)
{
    return {c.GetParamU32(LegacyChatParams::Kind).value,
            ChatLogic::GetParamU32List(c, LegacyChatParams::AccountIds),
            ChatLogic::GetParamU32List(c, LegacyChatParams::HalvornIds),
            c.GetParamU32(LegacyChatParams::ChatId).value,
            c.GetParamU32(LegacyChatParams::RoutingMode).value,
            ChatLogic::GetParamRecipients(c).size()};
}

class SendLegacyChatCommandsTest : public ::testing::Test {
protected:
    SendLegacyChatCommandsTest()
    {
        rdhelper::SetModuleType(1);
        rdshared::UserSettingsInstance.Set(settings);
        Set(rdshared::UserSettingsKeys::BuddyLoginState, true);
        Set(rdclientbase::ClientSettingsKeys::kClientIdOfSession, int32_t(kOwnHalvornId));
        Set(rdclientbase::ClientSettingsKeys::kMsgBoxDefaultTimeout, int32_t(45));
        access->GetOwnAccountInfo = [this](ChatLogic::OwnAccountInfo& info) {
            if (!ownAccount)
                return false;
            info = *ownAccount;
            return true;
        };
        // Me on this machine, a contact by account, a computer by its ID.
        const auto chats = ChatManager::GetInstance();
        chats->CreateChat({own, {200, 0, 0, L"Ann", L""}, {0, 777, 0, L"", L""}}, kChatId);
        chats->SetOwnRecipient(kChatId, own);
    }
    ~SendLegacyChatCommandsTest() override
    {
        for (const uint32_t id : {kChatId, 502u, 55u, 0u})
            ChatManager::GetInstance()->RemoveChat(id);
        rdshared::UserSettingsInstance.Reset();
        rdhelper::SetModuleType(1);
    }

    template <class T>
    void Set(const wchar_t* key, T value)
    {
        settings->SetProperty(key, value, false, rdhelper::ChangedByLogic);
    }
    std::shared_ptr<rdchat::ResultCallbackWrapper> Wrapper()
    {
        return rdchat::ResultCallbackWrapper::Factory(dispatcher, trackee,
                                                      [this](StandardResultCode code) { results.push_back(code); });
    }
    // The results reported so far, once the dispatcher ran.
    std::vector<StandardResultCode> Results()
    {
        dispatcher->RunAll();
        return results;
    }
    const BCommand& Last() const { return recorder->requests.back().command; }
    int Logged(const std::string& text) const { return rdtest::CountContaining(log.Lines(), text); }

    rdtest::LogCapture log{0};
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdtest::QueuedDispatcher> dispatcher = std::make_shared<rdtest::QueuedDispatcher>();
    std::shared_ptr<int> trackee = std::make_shared<int>(0);
    std::shared_ptr<rdtest::RecordingAccountSender> recorder = std::make_shared<rdtest::RecordingAccountSender>();
    std::shared_ptr<ChatLogic::LegacyBuddyListAccessFuncs> access =
        std::make_shared<ChatLogic::LegacyBuddyListAccessFuncs>();
    std::optional<ChatLogic::OwnAccountInfo> ownAccount = ChatLogic::OwnAccountInfo{kOwnAccount, 0, L"Me", L"me@x"};
    ChatRecipient own{kOwnAccount, kOwnHalvornId, 0, L"Me", L"me@x"};
    std::shared_ptr<ChatLogic::SendLegacyChatCommands> chat = ChatLogic::SendLegacyChatCommands::Create(access, recorder);
    std::vector<StandardResultCode> results;
};

TEST_F(SendLegacyChatCommandsTest, EachOperationWritesItsKindAndAddressesTheOtherMembers)
{
    const std::vector<uint32_t> others = {0, 200};
    const std::vector<uint32_t> otherIds = {777, 0};
    struct Case {
        const char* name;
        std::function<void()> send;
        Summary expected;
    };
    const std::vector<Case> cases = {
        {"start", [&] { chat->StartChat(Wrapper(), {0, 123}, L"hi", kChatId); }, {1, {0}, {123}, kChatId, 1, 0}},
        {"message", [&] { chat->SendChatMessage(Wrapper(), kChatId, L"yo", kTime); }, {1, others, otherIds, kChatId, 1, 0}},
        {"invite", [&] { chat->InvitePartner(Wrapper(), {300, 0}, kChatId, L"come"); }, {2, {300}, {0}, kChatId, 2, 3}},
        {"join", [&] { chat->JoinChat(Wrapper(), kChatId); }, {3, others, otherIds, kChatId, 1, 0}},
        {"leave", [&] { chat->LeaveChat(Wrapper(), kChatId); }, {4, others, otherIds, kChatId, 1, 0}},
        {"list", [&] { chat->SendFullChatList(Wrapper(), kChatId); }, {7, others, otherIds, kChatId, 1, 3}},
    };
    for (const Case& c : cases) {
        const std::size_t before = recorder->requests.size();
        c.send();
        ASSERT_EQ(recorder->requests.size(), before + 1) << c.name;
        const BCommand& sent = Last();
        EXPECT_EQ(Summarise(sent), c.expected) << c.name;
        EXPECT_EQ(sent.GetType(), LegacyChatParams::CommandType) << c.name;
        // The full edition speaks for the account, never for the machine.
        EXPECT_EQ(sent.GetParamU32(LegacyChatParams::SenderAccountId).value, kOwnAccount) << c.name;
        EXPECT_EQ(sent.GetParamU32(LegacyChatParams::SenderHalvornId).length, 4u) << c.name;
        EXPECT_EQ(sent.GetParamU32(LegacyChatParams::SenderHalvornId).value, 0u) << c.name;
        EXPECT_EQ(sent.GetParamString(LegacyChatParams::SenderDisplayName).value, L"Me") << c.name;
        EXPECT_EQ(sent.GetParamString(LegacyChatParams::SenderFallbackName).value, L"me@x") << c.name;
        // What the receiving side reads back.
        ChatLogic::LegacyChatCommandData data;
        ASSERT_TRUE(ChatLogic::LegacyChatCommandData::TryDeserializeLegacyChatCommand(sent, data)) << c.name;
        EXPECT_EQ(ChatLogic::LegacyChatCommandData::GetSender(data), ChatRecipient(kOwnAccount, 0, 0, L"", L""))
            << c.name;
        EXPECT_EQ(data.members.size(), c.expected.members) << c.name;
    }
    const BCommand& invite = recorder->requests[2].command;
    EXPECT_EQ(invite.GetParamU32(LegacyChatParams::AnswerTimeout).value, 45u);
    EXPECT_EQ(invite.GetParamString(LegacyChatParams::Text).value, L"come");
    EXPECT_TRUE(invite.HasParam(LegacyChatParams::TimeText));
    const BCommand& message = recorder->requests[1].command;
    EXPECT_EQ(message.GetParamString(LegacyChatParams::TimeText).value, L"20150304T050607");
    EXPECT_EQ(message.GetParamString(LegacyChatParams::Text).value, L"yo");

    // Signed out, the routing says so; an invitation keeps its own.
    Set(rdshared::UserSettingsKeys::BuddyLoginState, false);
    chat->JoinChat(Wrapper(), kChatId);
    EXPECT_EQ(Last().GetParamU32(LegacyChatParams::RoutingMode).value, 3u);
    chat->InvitePartner(Wrapper(), {300, 0}, kChatId, L"come");
    EXPECT_EQ(Last().GetParamU32(LegacyChatParams::RoutingMode).value, 2u);

    // An upgrade notice: a message to the partner in a new chat, the text ending in the marker.
    chat->SendUpgradeNotification(Wrapper(), {200, 0});
    const BCommand& upgrade = Last();
    EXPECT_EQ(Summarise(upgrade).kind, 1u);
    EXPECT_EQ(ChatLogic::GetParamU32List(upgrade, LegacyChatParams::AccountIds), std::vector<uint32_t>{200});
    EXPECT_NE(upgrade.GetParamU32(LegacyChatParams::ChatId).value, 0u);
    const std::wstring text = upgrade.GetParamString(LegacyChatParams::Text).value;
    const std::wstring& marker = ChatLogic::LegacyUpgradeMarker();
    ASSERT_GT(text.size(), marker.size());
    EXPECT_EQ(text.substr(text.size() - marker.size()), marker);
    EXPECT_NE(text.find(L"Me"), std::wstring::npos) << "the own display name fills the placeholder";
}

TEST_F(SendLegacyChatCommandsTest, QuickSupportSpeaksAsTheChatsOwnRecord)
{
    rdhelper::SetModuleType(2);
    chat = ChatLogic::SendLegacyChatCommands::Create({}, recorder);
    chat->StartChat(Wrapper(), {0, 123456789}, L"hi", 55);
    ASSERT_EQ(recorder->requests.size(), 1u);
    const BCommand& sent = Last();
    EXPECT_EQ(Summarise(sent), (Summary{1, {0}, {123456789}, 55, 1, 0}));
    EXPECT_EQ(sent.GetParamU32(LegacyChatParams::SenderAccountId).value, 0u);
    EXPECT_EQ(sent.GetParamU32(LegacyChatParams::SenderHalvornId).value, 0u) << "chat 55 has no own record yet";
    ASSERT_TRUE(sent.HasParam(LegacyChatParams::SenderFallbackName));
    EXPECT_EQ(sent.GetParamString(LegacyChatParams::SenderFallbackName).value, L"");

    // In a known chat the own record is the sender.
    chat->JoinChat(Wrapper(), kChatId);
    EXPECT_EQ(Last().GetParamU32(LegacyChatParams::SenderAccountId).value, kOwnAccount);
    EXPECT_EQ(Last().GetParamU32(LegacyChatParams::SenderHalvornId).value, kOwnHalvornId);
}

TEST_F(SendLegacyChatCommandsTest, WithoutAnAccountTheOwnRecordIsMatchedByTheMachinesId)
{
    // Three members known by machine only: the two partners are both addressed.
    const ChatRecipient me(0, kOwnHalvornId, 0, L"", L"");
    const auto chats = ChatManager::GetInstance();
    chats->CreateChat({{0, 400, 0, L"", L""}, me, {0, 999999999, 0, L"", L""}}, 502);
    chats->SetOwnRecipient(502, me);
    ownAccount.reset();
    rdhelper::SetModuleType(4);
    chat->SendChatMessage(Wrapper(), 502, L"hi", kTime);
    ASSERT_EQ(recorder->requests.size(), 1u);
    EXPECT_EQ(Summarise(Last()), (Summary{1, {0, 0}, {400, 999999999}, 502, 1, 0}));
    EXPECT_EQ(Last().GetParamU32(LegacyChatParams::SenderHalvornId).value, kOwnHalvornId);
}

TEST_F(SendLegacyChatCommandsTest, AnAnswerReportsSuccessOnceAndFailuresReportOne)
{
    chat->JoinChat(Wrapper(), kChatId);
    chat->JoinChat(Wrapper(), kChatId);
    chat->JoinChat(Wrapper(), kChatId);
    ASSERT_EQ(recorder->requests.size(), 3u);
    rdtest::RecordingAccountSender::Succeed(recorder->requests[0]);
    rdtest::RecordingAccountSender::Fail(recorder->requests[1], {});
    rdtest::RecordingAccountSender::TimeOut(recorder->requests[2]);
    EXPECT_TRUE(results.empty()) << "only through the dispatcher";
    EXPECT_EQ(Results(), (std::vector<StandardResultCode>{rdchat::Success, rdchat::Failure, rdchat::Failure}));
    EXPECT_EQ(Logged("SendLegacyChatCommands::SendLegacyChatCommand: Legacy chat message could not be delivered"), 1);
    EXPECT_EQ(Logged("SendLegacyChatCommands::SendLegacyChatCommand: Timeout while sending legacy chat message"), 1);

    // The window gone before the answer: nothing reaches it.
    chat->JoinChat(Wrapper(), kChatId);
    trackee.reset();
    rdtest::RecordingAccountSender::Succeed(recorder->requests[3]);
    EXPECT_EQ(Results().size(), 3u);
    EXPECT_EQ(Logged("CallbackWrapper::Call: trackee is null"), 1);
}

TEST_F(SendLegacyChatCommandsTest, WhatCannotBeSentReportsFailureAndSendsNothing)
{
    struct Case {
        const char* name;
        std::function<void()> send;
    };
    const std::vector<Case> cases = {
        {"start without account", [&] {
             ownAccount.reset();
             chat->StartChat(Wrapper(), {200, 0}, L"hi", kChatId);
         }},
        {"invite without account", [&] { chat->InvitePartner(Wrapper(), {200, 0}, kChatId, L"x"); }},
        {"upgrade without account", [&] { chat->SendUpgradeNotification(Wrapper(), {200, 0}); }},
        {"upgrade without name", [&] {
             ownAccount = ChatLogic::OwnAccountInfo{kOwnAccount, 0, L"", L"me@x"};
             chat->SendUpgradeNotification(Wrapper(), {200, 0});
         }},
        {"leave unknown chat", [&] { chat->LeaveChat(Wrapper(), 88888); }},
        // One UTF-16 unit past what receivers take.
        {"text too long", [&] {
             ownAccount = ChatLogic::OwnAccountInfo{kOwnAccount, 0, L"Me", L"me@x"};
             chat->SendChatMessage(Wrapper(), kChatId, std::wstring(32769, L'x'), kTime);
         }},
        // Only the own record left: the command would reach nobody.
        {"message to nobody", [&] {
             ChatManager::GetInstance()->CreateChat({own}, 502);
             ChatManager::GetInstance()->SetOwnRecipient(502, own);
             chat->SendChatMessage(Wrapper(), 502, L"hi", kTime);
         }},
        {"refused by the sender", [&] {
             recorder->refuse = true;
             chat->JoinChat(Wrapper(), kChatId);
         }},
        {"no sender", [&] {
             ChatLogic::SendLegacyChatCommands::Create(access, nullptr)->JoinChat(Wrapper(), kChatId);
         }},
    };
    for (const Case& c : cases) {
        c.send();
        EXPECT_TRUE(recorder->requests.empty()) << c.name;
        EXPECT_EQ(Results().back(), rdchat::Failure) << c.name;
    }
    EXPECT_EQ(Results().size(), cases.size()) << "one result each";
    EXPECT_FALSE(ChatManager::GetInstance()->HasChat(88888));
    EXPECT_EQ(Logged("Unknwon ChatID"), 1);
    EXPECT_EQ(Logged("SendLegacyChatCommands::SendChatMessage: text of 65538 bytes is too long to send"), 1);
    EXPECT_EQ(Logged("SendLegacyChatCommands::SendLegacyChatCommand: m_sender is null"), 1);

    // The longest text that fits goes.
    recorder->refuse = false;
    chat->SendChatMessage(Wrapper(), kChatId, std::wstring(32768, L'x'), kTime);
    EXPECT_EQ(recorder->requests.size(), 1u);
    recorder->requests.clear();

    chat->StartChat(nullptr, {200, 0}, L"hi", kChatId);
    EXPECT_EQ(Logged("SendLegacyChatCommands::StartChat: cbWrapper is null"), 1);
    EXPECT_TRUE(recorder->requests.empty());
}

} // namespace
