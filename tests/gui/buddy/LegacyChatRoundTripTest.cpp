// What one side's chat window sends, read by the other side's receiver: the events it raises and
// their order, with the two kinds whose meaning the reader reverses.
#include "gui/buddy/ReceiveLegacyChatCommands.h"

#include "core/ModuleType.h"
#include "gui/buddy/ChatManager.h"
#include "gui/buddy/SendLegacyChatCommands.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettingsKeys.h"
#include "support/QueuedDispatcher.h"
#include "support/RecordingAccountSender.h"
#include "support/TestUserSettings.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace legacychatroundtriptest {
namespace {

using ChatLogic::ChatManager;
using ChatLogic::ChatManagerTypes::ChatRecipient;

constexpr uint32_t kAnna = 4711, kAnnasMachine = 300000001;
constexpr uint32_t kBert = 2, kBertsMachine = 300000002;
constexpr uint32_t kAnnasChat = 77;

class LegacyChatRoundTripTest : public testing::Test {
protected:
    LegacyChatRoundTripTest()
    {
        rdhelper::SetModuleType(1);
        rdshared::UserSettingsInstance.Set(settings);
        Set(rdshared::UserSettingsKeys::BuddyLoginState, true);
        Set(rdclientbase::ClientSettingsKeys::kChatToThisMachine, true);
        annasAccess->GetOwnAccountInfo = [](ChatLogic::OwnAccountInfo& info) {
            info = {kAnna, 0, L"Anna", L"anna@example.org"};
            return true;
        };
        bertsAccess->GetOwnAccountInfo = [](ChatLogic::OwnAccountInfo& info) {
            info = {kBert, 0, L"Bert", L"bert@example.org"};
            return true;
        };
        // Anna's window chats with Bert in the process's table; Bert's side keeps its own.
        const ChatRecipient anna(kAnna, 0, 0, L"Anna", L"");
        ChatManager::GetInstance()->CreateChat({anna, ChatRecipient(kBert, 0, 0, L"", L"")}, kAnnasChat);
        ChatManager::GetInstance()->SetOwnRecipient(kAnnasChat, anna);
    }
    ~LegacyChatRoundTripTest() override
    {
        ChatManager::GetInstance()->RemoveChat(kAnnasChat);
        rdshared::UserSettingsInstance.Reset();
    }

    template <class T>
    void Set(const wchar_t* key, T value)
    {
        settings->SetProperty(key, value, false, rdhelper::ChangedByLogic);
    }

    // Sends as Anna, then hands what went out to Bert's receiver; the events it raised.
    std::vector<std::string> Relay(const std::function<void()>& send)
    {
        Set(rdclientbase::ClientSettingsKeys::kClientIdOfSession, int32_t(kAnnasMachine));
        const std::size_t before = recorder->requests.size();
        send();
        EXPECT_EQ(recorder->requests.size(), before + 1);
        Set(rdclientbase::ClientSettingsKeys::kClientIdOfSession, int32_t(kBertsMachine));
        events.clear();
        bert->ProcessCommand(recorder->requests.back().command);
        return events;
    }
    std::shared_ptr<rdchat::ResultCallbackWrapper> Wrapper()
    {
        return rdchat::ResultCallbackWrapper::Factory(dispatcher, trackee, [](rdchat::StandardResultCode) {});
    }

    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdtest::QueuedDispatcher> dispatcher = std::make_shared<rdtest::QueuedDispatcher>();
    std::shared_ptr<int> trackee = std::make_shared<int>(0);
    std::shared_ptr<rdtest::RecordingAccountSender> recorder = std::make_shared<rdtest::RecordingAccountSender>();
    std::shared_ptr<ChatLogic::LegacyBuddyListAccessFuncs> annasAccess = std::make_shared<ChatLogic::LegacyBuddyListAccessFuncs>();
    std::shared_ptr<ChatLogic::LegacyBuddyListAccessFuncs> bertsAccess = std::make_shared<ChatLogic::LegacyBuddyListAccessFuncs>();
    std::shared_ptr<ChatLogic::SendLegacyChatCommands> anna = ChatLogic::SendLegacyChatCommands::Create(annasAccess, recorder);
    std::shared_ptr<ChatManager> bertsChats = std::make_shared<ChatManager>();
    std::vector<std::string> events;
    std::shared_ptr<ChatLogic::ReceiveLegacyChatCommands> bert = ChatLogic::ReceiveLegacyChatCommands::Create(
        bertsAccess,
        [this](ChatLogic::eLegacyChatEvent event, const void* record) {
            using namespace ChatLogic;
            switch (event) {
            case ChatIDChanged: {
                const auto& p = *static_cast<const ChatManagerTypes::sChatIDChangeParam*>(record);
                events.push_back("renamed " + std::to_string(p.oldChatId) + " to " + std::to_string(p.newChatId));
                return;
            }
            case ChatMessage: {
                const auto& p = *static_cast<const ChatManagerTypes::sChatMessageParam*>(record);
                events.push_back("message " + std::to_string(p.chatId) + " from " + std::to_string(p.sender.accountId) +
                                 (p.text == L"hello" && p.time == L"20150304T050607.000120" ? " hello" : " other"));
                return;
            }
            case ParticipantJoined:
                events.push_back("joined " + std::to_string(static_cast<const sJoinChatParam*>(record)->member.accountId));
                return;
            case ParticipantLeft:
                events.push_back(
                    "left " + std::to_string(static_cast<const ChatManagerTypes::sLeaveChatParam*>(record)->member.accountId));
                return;
            case NewChat:
                events.push_back("new " + std::to_string(static_cast<const sNewChatParam*>(record)->chatId));
                return;
            case Invitation: events.push_back("invited"); return;
            }
        },
        bertsChats);
};

TEST_F(LegacyChatRoundTripTest, WhatAnnaSendsBertSees)
{
    // Bert knows the two of them as chat 12: Anna's message to 77 renames it first.
    bertsChats->CreateChat({ChatRecipient(kAnna, 0, 0, L"", L""), ChatRecipient(kBert, 0, 0, L"", L"")}, 12);
    const auto time = boost::posix_time::ptime(boost::gregorian::date(2015, 3, 4),
                                               boost::posix_time::time_duration(5, 6, 7) + boost::posix_time::microseconds(120));
    EXPECT_EQ(Relay([&] { anna->SendChatMessage(Wrapper(), kAnnasChat, L"hello", time); }),
              (std::vector<std::string>{"renamed 12 to 77", "message 77 from 4711 hello"}));
    EXPECT_TRUE(bertsChats->HasRecipient(kAnnasChat, ChatRecipient(kAnna, 0, 0, L"", L"")));

    EXPECT_EQ(Relay([&] { anna->JoinChat(Wrapper(), kAnnasChat); }), (std::vector<std::string>{"joined 4711"}));
    // Her member list (written as 7) reads as a leave, her leave notice (written as 4) as a member
    // list without members.
    EXPECT_EQ(Relay([&] { anna->SendFullChatList(Wrapper(), kAnnasChat); }), (std::vector<std::string>{"left 4711"}));
    EXPECT_EQ(Relay([&] { anna->LeaveChat(Wrapper(), kAnnasChat); }), (std::vector<std::string>{}));
    EXPECT_EQ(bertsChats->GetRecipientSet(kAnnasChat).size(), 2u);
}

TEST_F(LegacyChatRoundTripTest, AStartedChatIsNewToBert)
{
    EXPECT_EQ(Relay([&] { anna->StartChat(Wrapper(), {kBert, 0}, L"hello", 90); }),
              (std::vector<std::string>{"new 90", "message 90 from 4711 other"}));
    EXPECT_EQ(bertsChats->GetOwnRecipient(90).accountId, kBert);
    EXPECT_EQ(bertsChats->GetOwnRecipient(90).halvornId, kBertsMachine);
}

} // namespace
} // namespace legacychatroundtriptest
