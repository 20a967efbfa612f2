// What one user's chat sends, fed to the other user's receiver: the events come in the order the
// window relies on, a rename of the chat it already has before the message itself.
#include "gui/buddy/ChatManager.h"
#include "gui/buddy/LegacyBuddyListAccessFuncs.h"
#include "gui/buddy/ReceiveLegacyChatCommands.h"
#include "gui/buddy/SendLegacyChatCommands.h"

#include "core/ModuleType.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettingsKeys.h"
#include "support/QueuedDispatcher.h"
#include "support/RecordingAccountSender.h"
#include "support/TestUserSettings.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using ChatLogic::ChatManager;
using ChatLogic::ChatManagerTypes::ChatRecipient;

constexpr uint32_t kAnn = 100;
constexpr uint32_t kBob = 200;
constexpr uint32_t kAnnMachine = 300000300;

std::shared_ptr<ChatLogic::LegacyBuddyListAccessFuncs> Account(uint32_t id, const std::wstring& name)
{
    auto access = std::make_shared<ChatLogic::LegacyBuddyListAccessFuncs>();
    access->GetOwnAccountInfo = [id, name](ChatLogic::OwnAccountInfo& info) {
        info = {id, 0, name, name + L"@example.test"};
        return true;
    };
    return access;
}

TEST(LegacyChatRoundTripTest, AnnsCommandsRaiseBobsEventsInOrder)
{
    rdhelper::SetModuleType(1);
    const auto settings = std::make_shared<rdtest::TestUserSettings>();
    rdshared::UserSettingsInstance.Set(settings);
    settings->SetProperty(rdclientbase::ClientSettingsKeys::kClientIdOfSession, int32_t(kAnnMachine), false,
                          rdhelper::ChangedByLogic);

    // Ann's chat 77 (the process table) and the chat 12 Bob already holds with her.
    const ChatRecipient ann(kAnn, kAnnMachine, 0, L"Ann", L"");
    const auto annChats = ChatManager::GetInstance();
    annChats->CreateChat({ann, {kBob, 0, 0, L"Bob", L""}}, 77);
    annChats->SetOwnRecipient(77, ann);
    const auto bobChats = std::make_shared<ChatManager>();
    bobChats->CreateChat({{kAnn, 0, 0, L"", L""}, {kBob, 0, 0, L"", L""}}, 12);

    const auto annAccess = Account(kAnn, L"Ann");
    const auto bobAccess = Account(kBob, L"Bob");
    const auto recorder = std::make_shared<rdtest::RecordingAccountSender>();
    const auto sender = ChatLogic::SendLegacyChatCommands::Create(annAccess, recorder);
    std::vector<std::wstring> events;
    const auto receiver = ChatLogic::ReceiveLegacyChatCommands::Create(
        bobAccess,
        [&](ChatLogic::eLegacyChatEvent event, const void* record) {
            using namespace ChatLogic;
            switch (event) {
            case ChatIDChanged: {
                const auto* r = static_cast<const ChatManagerTypes::sChatIDChangeParam*>(record);
                events.push_back(L"renamed " + std::to_wstring(r->oldChatId) + L" " + std::to_wstring(r->newChatId));
                break;
            }
            case ChatMessage: {
                const auto* r = static_cast<const ChatManagerTypes::sChatMessageParam*>(record);
                events.push_back(L"message " + std::to_wstring(r->chatId) + L" from " +
                                 std::to_wstring(r->sender.accountId) + L" " + r->sender.displayName + L": " + r->text +
                                 L" at " + r->time);
                break;
            }
            case ParticipantJoined: {
                const auto* r = static_cast<const sJoinChatParam*>(record);
                events.push_back(L"joined " + std::to_wstring(r->chatId) + L" " + std::to_wstring(r->member.accountId));
                break;
            }
            default:
                events.push_back(L"event " + std::to_wstring(int(event)));
            }
        },
        bobChats);

    const auto dispatcher = std::make_shared<rdtest::QueuedDispatcher>();
    const auto trackee = std::make_shared<int>(0);
    const auto wrapper = [&] {
        return rdchat::ResultCallbackWrapper::Factory(dispatcher, trackee, [](rdchat::StandardResultCode) {});
    };
    const boost::posix_time::ptime time(boost::gregorian::date(2015, 3, 4), boost::posix_time::time_duration(5, 6, 7));
    sender->SendChatMessage(wrapper(), 77, L"hello", time);
    sender->JoinChat(wrapper(), 77);
    ASSERT_EQ(recorder->requests.size(), 2u);
    for (const auto& request : recorder->requests)
        receiver->ProcessCommand(request.command);

    EXPECT_EQ(events, (std::vector<std::wstring>{L"renamed 12 77", L"message 77 from 100 Ann: hello at 20150304T050607",
                                                 L"joined 77 100"}));
    EXPECT_FALSE(bobChats->HasChat(12));
    EXPECT_EQ(bobChats->GetRecipientSet(77).size(), 2u);

    recorder->Forget();
    dispatcher->RunAll();
    annChats->RemoveChat(77);
    rdshared::UserSettingsInstance.Reset();
}

} // namespace
