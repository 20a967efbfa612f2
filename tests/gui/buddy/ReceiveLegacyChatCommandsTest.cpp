// Received chat commands against a chat table of the test's own: which commands are taken, the
// events they raise and in what order, what a sender who is not a member may change, the filter
// for commands addressed to this machine and the bound on chats that incoming commands open.
#include "gui/buddy/ReceiveLegacyChatCommands.h"

#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettingsKeys.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace receivelegacychatcommandstest {
namespace {

using ChatLogic::ChatManager;
using ChatLogic::ReceiveLegacyChatCommands;
using ChatLogic::ChatManagerTypes::ChatRecipient;
using rdhelper::BCommand;
namespace Keys = rdclientbase::ClientSettingsKeys;

constexpr uint32_t kOwnAccount = 4711;
constexpr uint32_t kOwnId = 300000001;
constexpr uint32_t kFull = 1, kHost = 4, kQuickSupport = 2;

const std::wstring kMarker = L"\u0020\u00A0\u00AD\u00A0\u00AD\u00AD\u00AD\u00AD\u00A0\u00A0\u00A0\u00AD\u00A0\u00AD\u00A0\u00AD";

void PutU32(std::vector<uint8_t>& bytes, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(uint8_t(value >> shift));
}

void PutName(std::vector<uint8_t>& bytes, const std::wstring& name)
{
    bytes.push_back(uint8_t(name.size()));
    bytes.push_back(uint8_t(name.size() >> 8));
    for (const wchar_t c : name) {
        bytes.push_back(uint8_t(c));
        bytes.push_back(uint8_t(uint32_t(c) >> 8));
    }
}

// The member list as the wire has it: each element after its length.
std::vector<uint8_t> MemberList(const std::vector<ChatRecipient>& members)
{
    std::vector<uint8_t> list;
    for (const ChatRecipient& m : members) {
        std::vector<uint8_t> element;
        PutU32(element, m.accountId);
        PutU32(element, m.halvornId);
        PutU32(element, m.auxiliaryId);
        PutName(element, m.displayName);
        PutName(element, m.fallbackName);
        PutU32(element, m.tailValue);
        PutU32(list, uint32_t(element.size()));
        list.insert(list.end(), element.begin(), element.end());
    }
    return list;
}

struct Command {
    uint32_t kind = 1;
    uint32_t chat = 77;
    uint32_t senderAccount = 2;
    uint32_t senderId = 0;
    std::vector<std::pair<uint32_t, uint32_t>> to = {{kOwnAccount, 0}};
    std::wstring text = L"hi";
    std::vector<ChatRecipient> members;
    std::set<uint8_t> omitted;

    BCommand Make() const
    {
        BCommand command(31, BCommand::ClassAccount);
        std::vector<uint8_t> accounts, ids;
        for (const auto& [a, h] : to) {
            PutU32(accounts, a);
            PutU32(ids, h);
        }
        command.SetParamU32(7, kind);
        command.SetParamU32(13, chat);
        command.SetParamU32(1, senderAccount);
        command.SetParamU32(3, senderId);
        command.SetParam(4, accounts.data(), uint32_t(accounts.size()), true);
        command.SetParam(6, ids.data(), uint32_t(ids.size()), true);
        command.SetParamString(8, text);
        command.SetParamString(10, L"20150304T050607");
        command.SetParamString(12, L"Bert " + std::to_wstring(senderAccount));
        if (!members.empty()) {
            const std::vector<uint8_t> list = MemberList(members);
            command.SetParam(14, list.data(), uint32_t(list.size()), true);
        }
        BCommand without(31, BCommand::ClassAccount);
        for (uint8_t id = 1; id < 20; ++id)
            if (command.HasParam(id) && !omitted.count(id)) {
                const auto param = command.GetParam(id);
                without.SetParam(id, param.data.get(), param.length, true);
            }
        return without;
    }
};

ChatRecipient Account(uint32_t accountId) { return ChatRecipient(accountId, 0, 0, L"", L""); }
ChatRecipient Machine(uint32_t halvornId) { return ChatRecipient(0, halvornId, 0, L"", L""); }

class ReceiveLegacyChatTest : public testing::Test {
protected:
    ReceiveLegacyChatTest()
    {
        rdhelper::SetModuleType(kFull);
        rdshared::UserSettingsInstance.Set(settings);
        settings->SetProperty(Keys::kClientIdOfSession, int32_t(kOwnId), false, rdhelper::ChangedByLogic);
        settings->SetProperty(Keys::kChatToThisMachine, true, false, rdhelper::ChangedByLogic);
        access->GetOwnAccountInfo = [this](ChatLogic::OwnAccountInfo& info) {
            if (!signedIn)
                return false;
            info = {kOwnAccount, 0, L"Anna", L"anna@example.org"};
            return true;
        };
    }
    ~ReceiveLegacyChatTest() override
    {
        rdshared::UserSettingsInstance.Reset();
        rdhelper::SetModuleType(kFull);
    }

    // Each event as one comparable line.
    void Record(ChatLogic::eLegacyChatEvent event, const void* record)
    {
        using namespace ChatLogic;
        const auto who = [](const ChatRecipient& r) { return std::to_string(r.accountId) + "/" + std::to_string(r.halvornId); };
        switch (event) {
        case NewChat: {
            const auto& p = *static_cast<const sNewChatParam*>(record);
            events.push_back("new " + std::to_string(p.chatId) + " of " + std::to_string(p.recipients.size()) +
                             " as " + who(p.own));
            break;
        }
        case ChatMessage: {
            const auto& p = *static_cast<const ChatManagerTypes::sChatMessageParam*>(record);
            events.push_back("message " + std::to_string(p.chatId) + " from " + who(p.sender) +
                             (p.text == L"hi" && p.time == L"20150304T050607" ? "" : " (other text)"));
            break;
        }
        case ParticipantJoined: {
            const auto& p = *static_cast<const sJoinChatParam*>(record);
            events.push_back(std::string(p.joinNotice ? "joined " : "listed ") + std::to_string(p.chatId) + " " +
                             who(p.member));
            break;
        }
        case ParticipantLeft: {
            const auto& p = *static_cast<const ChatManagerTypes::sLeaveChatParam*>(record);
            events.push_back("left " + std::to_string(p.chatId) + " " + who(p.member));
            break;
        }
        case Invitation: {
            const auto& p = *static_cast<const sInvitationParam*>(record);
            events.push_back("invited " + std::to_string(p.chatId) + " by " + who(p.inviter) + " with " +
                             std::to_string(p.members.size()) + " for " + std::to_string(p.answerTimeoutSeconds));
            break;
        }
        case ChatIDChanged: {
            const auto& p = *static_cast<const ChatManagerTypes::sChatIDChangeParam*>(record);
            events.push_back("renamed " + std::to_string(p.oldChatId) + " to " + std::to_string(p.newChatId));
            break;
        }
        }
    }

    std::vector<std::string> Receive(const Command& command) { return Receive(command.Make()); }
    std::vector<std::string> Receive(const BCommand& command)
    {
        events.clear();
        EXPECT_NO_THROW(receiver->ProcessCommand(command));
        return events;
    }
    std::set<ChatRecipient> Members(uint32_t chatId) { return chats->HasChat(chatId) ? chats->GetRecipientSet(chatId) : std::set<ChatRecipient>{}; }
    int Logged(const std::string& text) { return rdtest::CountContaining(log.Lines(), text); }

    rdtest::LogCapture log{0};
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<ChatLogic::LegacyBuddyListAccessFuncs> access = std::make_shared<ChatLogic::LegacyBuddyListAccessFuncs>();
    bool signedIn = true;
    std::shared_ptr<ChatManager> chats = std::make_shared<ChatManager>();
    std::vector<std::string> events;
    std::shared_ptr<ReceiveLegacyChatCommands> receiver = ReceiveLegacyChatCommands::Create(
        access, [this](ChatLogic::eLegacyChatEvent event, const void* record) { Record(event, record); }, chats);
};

// A message to chat 77 from the members of known chat 12 renames 12 first, then shows.
TEST_F(ReceiveLegacyChatTest, ARenameComesBeforeTheMessage)
{
    chats->CreateChat({Account(kOwnAccount), Account(2)}, 12);
    EXPECT_EQ(Receive(Command{}), (std::vector<std::string>{"renamed 12 to 77", "message 77 from 2/0"}));
    EXPECT_FALSE(chats->HasChat(12));
    EXPECT_EQ(Members(77), (std::set<ChatRecipient>{Account(kOwnAccount), Account(2)}));
    EXPECT_EQ(Receive(Command{}), (std::vector<std::string>{"message 77 from 2/0"})) << "known now";
}

// Names are the peer's to choose, and the table keeps them for every member: what is kept of one
// is bounded, the sender's as the members'.
TEST_F(ReceiveLegacyChatTest, NamesAreKeptUpToABound)
{
    const std::wstring huge(65535, L'n');
    const std::wstring kept(ReceiveLegacyChatCommands::kMaxNameLength, L'n');
    BCommand message = Command{}.Make();
    message.SetParamString(12, huge);
    message.SetParamString(17, huge);
    Receive(message);
    Command list;
    list.kind = 4;
    list.members = {ChatRecipient(9, 0, 0, huge, huge)};
    EXPECT_EQ(Receive(list), (std::vector<std::string>{"listed 77 9/0"}));
    const auto members = Members(77);
    for (const ChatRecipient& who : {Account(2), Account(9)}) {
        const auto found = members.find(who);
        ASSERT_NE(found, members.end()) << who.accountId;
        EXPECT_EQ(found->displayName, kept) << who.accountId;
        EXPECT_EQ(found->fallbackName, kept) << who.accountId;
    }
}

// A new chat is announced in the full and the host edition only, with the own record it got; in
// the full edition without the own account no chat is made.
TEST_F(ReceiveLegacyChatTest, NewChatsByEdition)
{
    struct Case {
        uint32_t module;
        bool signedIn;
        std::vector<std::string> events;
        bool made;
    };
    const std::string own = std::to_string(kOwnAccount) + "/" + std::to_string(kOwnId);
    for (const Case& c : {Case{kFull, true, {"new 5 of 2 as " + own, "message 5 from 2/0"}, true},
                          Case{kHost, true, {"new 5 of 2 as " + own, "message 5 from 2/0"}, true},
                          Case{kQuickSupport, true, {"message 5 from 2/0"}, true},
                          Case{kQuickSupport, false, {"message 5 from 2/0"}, true},
                          Case{kFull, false, {"message 5 from 2/0"}, false}}) {
        chats->RemoveChat(5);
        rdhelper::SetModuleType(c.module);
        signedIn = c.signedIn;
        Command command;
        command.chat = 5;
        EXPECT_EQ(Receive(command), c.events) << c.module << " " << c.signedIn;
        EXPECT_EQ(chats->HasChat(5), c.made) << c.module << " " << c.signedIn;
    }
    EXPECT_EQ(Logged("ReceiveLegacyChatCommands::FullList: error accessing legacyBuddyListAccessFuncs"), 1);
}

TEST_F(ReceiveLegacyChatTest, ChatZeroGetsANewRandomChatEachTime)
{
    Command command;
    command.chat = 0;
    const std::vector<std::string> first = Receive(command);
    const std::vector<std::string> second = Receive(command);
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_NE(first[0], second[0]);
    EXPECT_EQ(first[1], "message " + first[0].substr(4, first[0].find(' ', 4) - 4) + " from 2/0")
        << "the message goes to the chat made for it";
}

TEST_F(ReceiveLegacyChatTest, JoinInvitationMemberListAndLeave)
{
    chats->CreateChat({Account(kOwnAccount), Account(2)}, 77);
    Command join;
    join.kind = 3;
    join.senderAccount = 3;
    join.to = {{kOwnAccount, 0}, {2, 0}};
    EXPECT_EQ(Receive(join), (std::vector<std::string>{"joined 77 3/0"}));
    EXPECT_EQ(Members(77).size(), 3u);

    // Kind 4 is the member list: only those not known yet, never the own record.
    Command list;
    list.kind = 4;
    list.members = {Account(2), Account(5), ChatRecipient(kOwnAccount, kOwnId, 0, L"me", L""), Machine(123456789)};
    EXPECT_EQ(Receive(list), (std::vector<std::string>{"listed 77 5/0", "listed 77 0/123456789"}));
    EXPECT_EQ(Receive(list), (std::vector<std::string>{})) << "all known";

    // Kind 7 is a leave: the sender goes while three or more remain, and is told in any case.
    Command leave;
    leave.kind = 7;
    EXPECT_EQ(Receive(leave), (std::vector<std::string>{"left 77 2/0"}));
    EXPECT_FALSE(chats->HasRecipient(77, Account(2)));
    chats->CreateChat({Account(kOwnAccount), Account(9)}, 40);
    leave.chat = 40;
    leave.senderAccount = 9;
    EXPECT_EQ(Receive(leave), (std::vector<std::string>{"left 40 9/0"}));
    EXPECT_EQ(Members(40).size(), 2u) << "a chat of two keeps both";

    Command invite;
    invite.kind = 2;
    invite.chat = 90;
    invite.senderAccount = 8;
    invite.members = {Account(8), Account(6)};
    const std::string own = std::to_string(kOwnAccount) + "/" + std::to_string(kOwnId);
    BCommand invitation = invite.Make();
    invitation.SetParamU32(36, 45);
    EXPECT_EQ(Receive(invitation), (std::vector<std::string>{"new 90 of 2 as " + own, "invited 90 by 8/0 with 2 for 45"}));
    EXPECT_TRUE(chats->HasRecipient(90, Account(8)));
}

// What the reader refuses, or what is not for this program, shows nothing and throws nothing.
TEST_F(ReceiveLegacyChatTest, RefusedCommandsShowNothing)
{
    struct Case {
        const char* name;
        std::function<void(BCommand&)> change;
        const char* line;  // logged, when not empty
    };
    const auto drop = [](uint8_t id) {
        return [id](BCommand& c) {
            Command without;
            without.omitted = {id};
            c = without.Make();
        };
    };
    const auto put = [](uint8_t id, std::vector<uint8_t> bytes) {
        return [id, bytes](BCommand& c) { c.SetParam(id, bytes.data(), uint32_t(bytes.size()), true); };
    };
    const Case cases[] = {
        {"no sender ID", drop(3), ""},
        {"no account list", drop(4), ""},
        {"no ID list", drop(6), ""},
        {"no kind", drop(7), ""},
        {"no chat", drop(13), ""},
        {"unequal lists", put(6, {1, 0, 0, 0, 2, 0, 0, 0}), "GetRecipients halvornIDs != accountIDs"},
        {"member list too short", put(14, {1, 2, 3}), "malformed"},
        {"member longer than the list", put(14, {100, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), "malformed"},
        {"upgrade notification", [](BCommand& c) { c.SetParamString(8, L"hi" + kMarker); }, "filtered rd legacy"},
        {"text over 64 KiB", [](BCommand& c) { c.SetParamString(8, std::wstring(32769, L'x')); }, "text of 65540 bytes"},
        {"neither ID", put(4, {0, 0, 0, 0}), ""},
    };
    for (const Case& c : cases) {
        BCommand command = Command{}.Make();
        c.change(command);
        const int before = *c.line ? Logged(c.line) : 0;
        const std::vector<std::string> seen = Receive(command);
        if (std::string(c.name) == "neither ID") {
            // The entry is an error; the sender alone is the recipient of a new chat.
            EXPECT_EQ(Logged("no halvorn or account id"), 1);
            continue;
        }
        EXPECT_TRUE(seen.empty()) << c.name;
        EXPECT_FALSE(chats->HasChat(77)) << c.name;
        if (*c.line) {
            EXPECT_EQ(Logged(c.line), before + 1) << c.name;
        }
    }
    // A flood of them costs a few lines, not one each.
    ASSERT_EQ(std::string(cases[5].name), "unequal lists");
    for (int i = 0; i < 50; ++i) {
        BCommand unequal = Command{}.Make();
        cases[5].change(unequal);
        Receive(unequal);
    }
    EXPECT_LT(Logged("GetRecipients halvornIDs != accountIDs"), 10);

    Command longest;
    longest.text = std::wstring(32768, L'x');
    EXPECT_EQ(Receive(longest).back(), "message 77 from 2/0 (other text)");
    chats->RemoveChat(77);

    // A kind no handler takes reaches here only when called directly.
    Command odd;
    odd.kind = 5;
    EXPECT_TRUE(Receive(odd).size() <= 1u);
    EXPECT_EQ(Logged("ReceiveLegacyChatCommands::ProcessCommand: Command not handled!"), 1);
}

// A sender is self-declared: one who is not a member of a known chat changes nothing there.
TEST_F(ReceiveLegacyChatTest, ANonMemberChangesNothingInAKnownChat)
{
    const std::set<ChatRecipient> members{Account(kOwnAccount), Account(2), Account(3)};
    chats->CreateChat(members, 12);
    Command list;
    list.kind = 4;
    list.chat = 12;
    list.senderAccount = 66;
    list.members = {Account(66), Account(67)};
    Command leave = list;
    leave.kind = 7;
    leave.senderAccount = 66;
    EXPECT_EQ(Receive(list), (std::vector<std::string>{}));
    EXPECT_EQ(Receive(leave), (std::vector<std::string>{}));
    EXPECT_EQ(Members(12), members);
    EXPECT_EQ(Logged("is not a member of chat 12"), 2);

    // Its message naming the others of chat 12 does not rename 12: it opens a chat of its own.
    Command rename;
    rename.chat = 77;
    rename.senderAccount = 66;
    rename.to = {{kOwnAccount, 0}, {2, 0}, {3, 0}};
    const std::vector<std::string> seen = Receive(rename);
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen.back(), "message 77 from 66/0");
    EXPECT_EQ(Members(12), members);
    EXPECT_EQ(Members(77).size(), 4u);
}

// With ChatToThisMachine off, what reaches this user only by this machine's ID is dropped, also
// an entry that pairs another account with this machine's ID.
TEST_F(ReceiveLegacyChatTest, TheFilterForThisMachine)
{
    settings->SetProperty(Keys::kChatToThisMachine, false, false, rdhelper::ChangedByLogic);
    struct Case {
        std::vector<std::pair<uint32_t, uint32_t>> to;
        bool shown;
    };
    uint32_t chat = 100;
    for (const Case& c : {Case{{{0, kOwnId}}, false}, Case{{{9, kOwnId}}, false}, Case{{{kOwnAccount, 0}}, true},
                          Case{{{kOwnAccount, 0}, {0, kOwnId}}, true}}) {
        Command command;
        command.chat = ++chat;
        command.to = c.to;
        EXPECT_EQ(!Receive(command).empty(), c.shown) << chat;
        EXPECT_EQ(chats->HasChat(chat), c.shown) << chat;
    }
    settings->SetProperty(Keys::kChatToThisMachine, true, false, rdhelper::ChangedByLogic);
    Command toMachine;
    toMachine.chat = 200;
    toMachine.to = {{0, kOwnId}};
    EXPECT_EQ(Receive(toMachine).back(), "message 200 from 2/0");
}

// An entry that pairs another account with this machine's ID is this machine, not that account:
// without an own account the chat's own record, which the quick-support edition sends as, must
// not take the other account's ID.
TEST_F(ReceiveLegacyChatTest, AnOwnRecordMatchedByTheMachineIdIsThisMachine)
{
    rdhelper::SetModuleType(kQuickSupport);
    signedIn = false;
    Command command;
    command.to = {{999, kOwnId}};
    EXPECT_EQ(Receive(command), (std::vector<std::string>{"message 77 from 2/0"}));
    const ChatRecipient own = chats->GetOwnRecipient(77);
    EXPECT_EQ(own.accountId, 0u);
    EXPECT_EQ(own.halvornId, kOwnId);

    // Signed in, such an entry stands for the own account, as before.
    rdhelper::SetModuleType(kFull);
    signedIn = true;
    command.chat = 78;
    command.senderAccount = 3;
    Receive(command);
    EXPECT_EQ(chats->GetOwnRecipient(78).accountId, kOwnAccount);
}

// Incoming commands hold at most 32 chats open at once; more are refused through a limiter, and
// closing one makes room.
TEST_F(ReceiveLegacyChatTest, IncomingCommandsOpenAtMost32Chats)
{
    for (uint32_t i = 1; i <= 40; ++i) {
        Command command;
        command.chat = 1000 + i;
        command.senderAccount = 5000 + i;
        Receive(command);
    }
    for (uint32_t i = 1; i <= 40; ++i)
        EXPECT_EQ(chats->HasChat(1000 + i), i <= ReceiveLegacyChatCommands::kMaxIncomingChats) << i;
    const int refused = Logged("chats opened by incoming commands are open");
    EXPECT_GE(refused, 1);
    EXPECT_LE(refused, 5) << "through the limiter";

    Command known;
    known.chat = 1001;
    known.senderAccount = 5001;
    EXPECT_EQ(Receive(known), (std::vector<std::string>{"message 1001 from 5001/0"})) << "known chats go on";
    // Without the own account a join makes its chat itself; it counts the same.
    signedIn = false;
    Command join;
    join.kind = 3;
    join.chat = 3000;
    EXPECT_EQ(Receive(join), (std::vector<std::string>{}));
    EXPECT_FALSE(chats->HasChat(3000));
    signedIn = true;
    chats->RemoveChat(1001);
    Command next;
    next.chat = 2000;
    next.senderAccount = 7000;
    EXPECT_EQ(Receive(next).back(), "message 2000 from 7000/0");
    EXPECT_TRUE(chats->HasChat(2000));
}

// Commands that show nothing (a leave, a member list, a join, an invitation) still open chats; no
// window ever closes those, so they must not keep messages out for good.
TEST_F(ReceiveLegacyChatTest, ChatsNothingShowsDoNotKeepMessagesOut)
{
    rdhelper::SetModuleType(kHost);
    for (uint32_t i = 1; i <= 40; ++i) {
        Command command;
        command.kind = i % 2 ? 7 : 4;
        command.chat = 1000 + i;
        command.senderAccount = 5000 + i;
        Receive(command);
    }
    Command message;
    message.chat = 2000;
    message.senderAccount = 7000;
    const auto events = Receive(message);
    ASSERT_FALSE(events.empty()) << "refused";
    EXPECT_EQ(events.back(), "message 2000 from 7000/0");
    uint32_t open = 0;
    for (uint32_t chatId = 1001; chatId <= 1040; ++chatId)
        open += chats->HasChat(chatId);
    EXPECT_EQ(open + 1, ReceiveLegacyChatCommands::kMaxIncomingChats);
    EXPECT_FALSE(chats->HasChat(1001)) << "the oldest goes first";
    EXPECT_TRUE(chats->HasChat(1040));
    // One the user took into a window is not dropped for a newcomer: the next oldest goes.
    std::vector<uint32_t> held;
    for (uint32_t chatId = 1001; chatId <= 1040; ++chatId)
        if (chats->HasChat(chatId))
            held.push_back(chatId);
    ASSERT_GE(held.size(), 2u);
    receiver->MarkShown(held[0]);
    message.chat = 2001;
    message.senderAccount = 7001;
    Receive(message);
    EXPECT_TRUE(chats->HasChat(held[0]));
    EXPECT_FALSE(chats->HasChat(held[1]));

    // Chats with messages stay: the bound holds again once every open chat shows one.
    for (uint32_t chatId = 3000; chatId < 3000 + ReceiveLegacyChatCommands::kMaxIncomingChats; ++chatId) {
        message.chat = chatId;
        message.senderAccount = chatId;
        Receive(message);
    }
    EXPECT_TRUE(chats->HasChat(2000));
    EXPECT_FALSE(chats->HasChat(3000 + ReceiveLegacyChatCommands::kMaxIncomingChats - 1));
}

} // namespace
} // namespace receivelegacychatcommandstest
