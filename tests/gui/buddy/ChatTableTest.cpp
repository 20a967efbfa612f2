// The chat table and its records: the order and display names of participants, which member is
// the own one, and the table's operations with the bounds a peer cannot push it past.
#include "gui/buddy/ChatManager.h"

#include "core/ModuleType.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettingsKeys.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace chattabletest {
namespace {

using ChatLogic::ChatManager;
using ChatLogic::ChatManagerTypes::ChatRecipient;
using ChatLogic::ChatManagerTypes::ChatRecipientSet;
using rdhelper::SupportSessionIdentifier;

// Checks the chat records first and then the table that holds them. The record tests need no
// fixture: they compare names, order and ownership of recipients built in place. The table tests
// share a fixture that installs user settings for the whole process, because own records take
// their names and ID from there, and takes them out again afterwards. Several table calls create a
// chat as a side effect, so the order of calls within a test is part of what it checks.
ChatRecipient InSession(uint32_t account, int32_t session, uint32_t halvorn)
{
    return ChatRecipient(account, halvorn, 0, L"", L"", SupportSessionIdentifier(session));
}

// Keeps the order of the input, so a comparison with a literal list checks order and names
// together.
std::vector<std::wstring> Names(const std::vector<ChatRecipient>& recipients)
{
    std::vector<std::wstring> names;
    for (const ChatRecipient& r : recipients)
        names.push_back(r.displayName);
    return names;
}

TEST(ChatRecipientTest, DisplayNamesAndOrders)
{
    using ChatLogic::ChatManagerTypes::GetDisplayName;
    // Has no account, so the Halvorn ID is what tells this Ann from another and is put in brackets
    // behind the name when asked for.
    const ChatRecipient ann(0, 123456789, 0, L"Ann", L"fallback");
    EXPECT_EQ(GetDisplayName(ann, true), L"Ann (123456789)");
    EXPECT_EQ(GetDisplayName(ann, false), L"Ann");
    EXPECT_EQ(GetDisplayName(ChatRecipient(0, 123456789, 0, L"", L"fb"), true), L"fb (123456789)");
    // With neither name nor fallback the ID stands alone, without brackets.
    EXPECT_EQ(GetDisplayName(ChatRecipient(0, 123456789, 0, L"", L""), true), L"123456789");
    // A Halvorn ID of 0 adds nothing to the name; with no name either, the result is empty.
    EXPECT_EQ(GetDisplayName(ChatRecipient(4, 0, 0, L"Acc", L""), true), L"Acc");
    EXPECT_EQ(GetDisplayName(ChatRecipient(4, 0, 0, L"", L""), true), L"");
    EXPECT_EQ(GetDisplayName(ChatRecipient(0, 123456789, 0, L"Ann", L"", SupportSessionIdentifier(7)), true), L"Ann")
        << "a session leaves the ID out";

    // Members sort by account (unsigned), then session number (signed), then Halvorn ID.
    const ChatRecipientSet set = {InSession(0xFFFFFFFF, 0, 0), InSession(1, 0, 2), InSession(1, -1, 9),
                                  InSession(1, 0, 1), InSession(0, 5, 0)};
    // Reduces each member to its sort keys. {1, -1, 9} comes before {1, 0, 1} because session -1
    // is below 0, whatever the Halvorn IDs; 0xFFFFFFFF comes last because accounts compare
    // unsigned.
    std::vector<std::tuple<uint32_t, int32_t, uint32_t>> order;
    for (const ChatRecipient& r : set)
        order.emplace_back(r.accountId, r.sessionId.GetNumber(), r.halvornId);
    EXPECT_EQ(order, (std::vector<std::tuple<uint32_t, int32_t, uint32_t>>{
                         {0, 5, 0}, {1, -1, 9}, {1, 0, 1}, {1, 0, 2}, {0xFFFFFFFF, 0, 0}}));
    // The third argument differs too, 3 against 9, so it has no part in equality either.
    EXPECT_EQ(ChatRecipient(1, 2, 3, L"a", L"b"), ChatRecipient(1, 2, 9, L"c", L"d")) << "names take no part";

    // The third entry has an empty name and the fallback "z". It sorts first, so the comparison
    // looks at the display name and not at the fallback.
    std::vector<ChatRecipient> byName = {{1, 0, 0, L"b", L""}, {2, 0, 0, L"ab", L""}, {3, 0, 0, L"", L"z"},
                                         {4, 0, 0, L"B", L""}, {5, 0, 0, L"a", L""}};
    std::sort(byName.begin(), byName.end(), ChatLogic::ChatManagerTypes::CompareByDisplayName);
    // Upper case comes before lower case, so "B" precedes "a": the order is by character value,
    // not alphabetical as a person would sort.
    EXPECT_EQ(Names(byName), (std::vector<std::wstring>{L"", L"B", L"a", L"ab", L"b"}));
}

TEST(ChatRecipientTest, TheOwnMemberIsTheWholeParticipant)
{
    using ChatLogic::ChatManagerTypes::IsOwnMember;
    // One pair of records and whether IsOwnMember must take the second for the first.
    struct Case {
        ChatRecipient own, member;
        bool same;
    };
    // With an own account, a member without a Halvorn ID matches, but one with another ID does
    // not: own {5, 300} accepts {5, 0} and {5, 300} and refuses {5, 301}. Without an own account,
    // the member must have none either and the IDs must be equal.
    const Case cases[] = {
        {{5, 300, 0, L"", L""}, {5, 0, 0, L"x", L""}, true},     // the account as the list names it
        {{5, 300, 0, L"", L""}, {5, 300, 0, L"", L""}, true},    // the account on this machine
        {{5, 300, 0, L"", L""}, {5, 301, 0, L"", L""}, false},   // the account on another machine
        {{5, 300, 0, L"", L""}, InSession(5, 3, 0), false},       // the account in a support session
        {{5, 300, 0, L"", L""}, {0, 300, 0, L"", L""}, false},   // this machine, not the account
        {{0, 300, 0, L"", L""}, {0, 300, 0, L"", L""}, true},
        {{0, 300, 0, L"", L""}, {0, 999, 0, L"", L""}, false},   // the partner's machine stays a partner
        {{0, 300, 0, L"", L""}, {7, 300, 0, L"", L""}, false},   // an account on this machine
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsOwnMember(c.own, c.member), c.same) << c.member.accountId << "/" << c.member.halvornId;
}

// Gives each test an empty table, three ready members and its own settings in the process-wide
// UserSettingsInstance.
class ChatTableTest : public testing::Test {
protected:
    ChatTableTest()
    {
        settings->SetValue(rdshared::UserSettingsKeys::Username, std::wstring(L"pc-user"), true,
                           rdhelper::ChangedByUser);
        settings->SetValue(rdshared::UserSettingsKeys::Meeting_UserName, std::wstring(L"Meeting Me"), true,
                           rdhelper::ChangedByUser);
        settings->SetValue(rdclientbase::ClientSettingsKeys::kClientIdOfSession, 300000001, true,
                           rdhelper::ChangedByUser);
        // The values are stored before the settings are installed, so code that reads the instance
        // finds them complete.
        rdshared::UserSettingsInstance.Set(settings);
    }
    // Settings and module type belong to the whole process, so both are put back here; otherwise a
    // later test would run with this one's names or edition.
    ~ChatTableTest() override
    {
        rdshared::UserSettingsInstance.Reset();
        rdhelper::SetModuleType(m_moduleType);
    }

    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    ChatManager chats;
    const ChatRecipient ann{1, 0, 0, L"Ann", L""};
    const ChatRecipient bob{2, 0, 0, L"Bob", L""};
    // Known by its Halvorn ID alone. With account 0 it sorts ahead of ann and bob.
    const ChatRecipient pc{0, 123456789, 0, L"", L""};

private:
    // Read before the test body can change it. A type of 0 is kept as 1, so the destructor then
    // sets 1.
    const uint32_t m_moduleType = rdhelper::GetModuleType() ? rdhelper::GetModuleType() : 1;
};

TEST_F(ChatTableTest, CreateFindAndMembers)
{
    // A set drops duplicates, so a size of 20 after 20 draws means that no ID came twice.
    std::set<uint32_t> drawn;
    for (int i = 0; i < 20; ++i)
        drawn.insert(chats.CreateChat({ann}, 0));
    EXPECT_EQ(drawn.size(), 20u) << "random, unused IDs";
    EXPECT_EQ(drawn.count(0), 0u);

    // The own record is stored before chat 12 gets its members; CreateChat with that ID must then
    // set the members and leave the record alone.
    chats.SetOwnRecipient(12, ann);
    EXPECT_EQ(chats.CreateChat({bob, pc}, 12), 12u);
    EXPECT_EQ(chats.GetOwnRecipient(12).displayName, L"Ann") << "a chat made again keeps its own record";
    EXPECT_EQ(chats.FindChatByRecipients({pc, bob}), 12u);
    EXPECT_EQ(chats.FindChatByRecipients({bob}), 0u);

    chats.AddRecipient(12, ChatRecipient(2, 0, 0, L"Robert", L""));
    // The added Robert has bob's identity, so the set already holds him and the new name is
    // ignored. Changing a name takes UpdateRecipient, as the next step shows.
    EXPECT_EQ(Names(chats.GetRecipientList(12)), (std::vector<std::wstring>{L"", L"Bob"})) << "insert keeps the first";
    chats.UpdateRecipient(12, ChatRecipient(2, 0, 0, L"Robert", L""));
    EXPECT_EQ(Names(chats.GetRecipientList(12)), (std::vector<std::wstring>{L"", L"Robert"}));
    EXPECT_TRUE(chats.HasRecipient(12, bob));
    // Removal goes by identity, so the different name does not matter.
    chats.RemoveRecipient(12, ChatRecipient(2, 0, 0, L"other", L""));
    EXPECT_FALSE(chats.HasRecipient(12, bob));
    chats.RemoveRecipient(13, bob);
    EXPECT_FALSE(chats.HasChat(13)) << "removing from an unknown chat makes none";
    EXPECT_FALSE(chats.HasRecipient(14, bob));
    EXPECT_FALSE(chats.HasChat(14));

    // GetRecipientSet enters an unknown ID as an empty chat, while GetOwnRecipient returns a
    // default record and enters nothing. Callers that must not create a chat should ask HasChat
    // first.
    EXPECT_TRUE(chats.GetRecipientSet(40).empty());
    EXPECT_TRUE(chats.HasChat(40)) << "reading the members makes the chat";
    EXPECT_EQ(chats.GetOwnRecipient(41).accountId, 0u);
    EXPECT_TRUE(chats.IsUnknownChat(41)) << "reading the own record does not";
    chats.RemoveChat(40);
    EXPECT_FALSE(chats.HasChat(40));
}

TEST_F(ChatTableTest, FindingFollowsEveryChangeOfMembers)
{
    chats.CreateChat({ann, bob}, 20);
    // Made after 20 but with a lower number, so the next lookup shows that the ID decides and not
    // the order of creation.
    chats.CreateChat({ann, bob}, 10);
    EXPECT_EQ(chats.FindChatByRecipients({ann, bob}), 10u) << "the lowest ID of equal chats";
    chats.AddRecipient(10, pc);
    // Chat 10 now has three members, which leaves 20 as the exact match for the pair.
    EXPECT_EQ(chats.FindChatByRecipients({ann, bob}), 20u);
    EXPECT_EQ(chats.FindChatByRecipients({ann, bob, pc}), 10u);
    chats.RemoveRecipient(10, pc);
    EXPECT_EQ(chats.FindChatByRecipients({ann, bob}), 10u);
    chats.RemoveChat(10);
    // A new name leaves the identity unchanged, so the lookup must still find chat 20.
    chats.UpdateRecipient(20, ChatRecipient(1, 0, 0, L"Anna", L""));
    EXPECT_EQ(chats.FindChatByRecipients({ann, bob}), 20u);
    // Replaces the members of an existing chat. The lookup by the old pair must stop finding it,
    // or messages for ann and bob would land in a chat with pc.
    chats.CreateChat({pc}, 20);
    EXPECT_EQ(chats.FindChatByRecipients({ann, bob}), 0u);
    EXPECT_EQ(chats.FindChatByRecipients({pc}), 20u);
    EXPECT_EQ(chats.GetRecipientSet(30).size(), 0u);
    EXPECT_EQ(chats.FindChatByRecipients({}), 30u) << "an empty chat has the empty set";
    // The members of 20 replace the empty set of 30, so neither the old ID nor the empty set leads
    // anywhere afterwards.
    chats.ChangeChatID(20, 30);
    EXPECT_EQ(chats.FindChatByRecipients({pc}), 30u);
    EXPECT_EQ(chats.FindChatByRecipients({}), 0u);
}

TEST_F(ChatTableTest, RenamesAndTheSearchForAnAccount)
{
    chats.CreateChat({ann, bob}, 12);
    chats.SetOwnRecipient(12, ann);
    chats.ChangeChatID(12, 77);
    EXPECT_FALSE(chats.HasChat(12));
    EXPECT_EQ(chats.GetRecipientSet(77), (ChatRecipientSet{ann, bob}));
    // The own record moves along with the members.
    EXPECT_EQ(chats.GetOwnRecipient(77).displayName, L"Ann");
    EXPECT_EQ(chats.FindChatByRecipients({ann, bob}), 77u) << "found under its new ID";

    chats.ChangeChatID(5, 77);
    EXPECT_TRUE(chats.GetRecipientSet(77).empty()) << "from an unknown ID the target is emptied";
    EXPECT_FALSE(chats.HasChat(5));
    chats.CreateChat({ann}, 78);
    // Source and target are the same entry here; emptying the target or erasing the source as for
    // other renames would lose the chat.
    chats.ChangeChatID(78, 78);
    EXPECT_EQ(chats.GetRecipientSet(78).size(), 1u) << "a rename to itself keeps the chat";

    // The second search lets a stored account without machine stand for the given member.
    chats.CreateChat({ann, bob}, 30);
    // Bob's account with machine 55, while chat 30 stores it without one, so the exact search
    // fails. Naming account 2 lets {2, 0} stand for {2, 55}; naming account 3 changes no member
    // and finds nothing.
    const ChatRecipientSet withMachine = {ann, ChatRecipient(2, 55, 0, L"", L"")};
    EXPECT_EQ(chats.FindChatByRecipients(withMachine), 0u);
    EXPECT_EQ(chats.FindChatByRecipientsForAccount(withMachine, 2), 30u);
    EXPECT_EQ(chats.FindChatByRecipientsForAccount(withMachine, 3), 0u);
    EXPECT_EQ(chats.FindChatByRecipientsForAccount({ann, bob}, 3), 30u) << "an exact match first";
}

TEST_F(ChatTableTest, RecordsMadeForThisUser)
{
    EXPECT_EQ(ChatManager::MakeOwnRecipientForId(42).halvornId, 42u);
    EXPECT_EQ(ChatManager::MakeOwnRecipientForId(42).displayName, L"pc-user");
    const ChatRecipient account = ChatManager::MakeAccountRecipient(7, L"Me", L"me@x");
    EXPECT_EQ(std::make_tuple(account.accountId, account.halvornId, account.fallbackName),
              std::make_tuple(7u, 0u, std::wstring(L"me@x")));
    // The ID comes from the kClientIdOfSession setting that the fixture stored.
    EXPECT_EQ(ChatManager::MakeAccountRecipientWithOwnId(7, L"Me", L"").halvornId, 300000001u);

    // Stored without a name. The two reads below differ only in the module type, so the meeting
    // name is filled in when the record is read, not when it is set.
    chats.SetOwnRecipient(9, ChatRecipient(0, 300000001, 0, L"", L""));
    rdhelper::SetModuleType(1);
    EXPECT_EQ(chats.GetOwnRecipient(9).displayName, L"") << "the full edition";
    rdhelper::SetModuleType(2);
    EXPECT_EQ(chats.GetOwnRecipient(9).displayName, L"Meeting Me") << "the quick-support edition";
}

TEST_F(ChatTableTest, BoundsOfTheTableAndOfAChat)
{
    rdtest::LogCapture log;
    // Fills the table to its bound with the IDs from 1 up.
    for (uint32_t id = 1; id <= ChatManager::MaxChats; ++id)
        ASSERT_EQ(chats.CreateChat({ann}, id), id);
    EXPECT_EQ(chats.CreateChat({ann}, 1000), 0u);
    EXPECT_EQ(chats.CreateChat({ann}, 0), 0u);
    chats.AddRecipient(1001, bob);
    chats.SetOwnRecipient(1002, bob);
    // Reading an unknown chat would normally create it. In a full table it returns an empty set
    // and creates nothing.
    EXPECT_TRUE(chats.GetRecipientSet(1003).empty());
    for (uint32_t id : {1000u, 1001u, 1002u, 1003u})
        EXPECT_FALSE(chats.HasChat(id)) << id;
    EXPECT_EQ(chats.CreateChat({bob}, 5), 5u) << "a known chat can still be made again";
    // Gives up ID 5 and takes 2000, so the number of chats stays the same.
    chats.ChangeChatID(5, 2000);
    EXPECT_EQ(chats.GetRecipientSet(2000), (ChatRecipientSet{bob})) << "a rename needs no room";

    // Chat 1 already holds ann, so MaxMembers - 1 further accounts fill it exactly.
    for (uint32_t account = 100; account < 100 + ChatManager::MaxMembers - 1; ++account)
        chats.AddRecipient(1, ChatRecipient(account, 0, 0, L"", L""));
    chats.AddRecipient(1, ChatRecipient(99999, 0, 0, L"", L""));
    EXPECT_EQ(chats.GetRecipientSet(1).size(), ChatManager::MaxMembers);
    EXPECT_FALSE(chats.HasRecipient(1, ChatRecipient(99999, 0, 0, L"", L"")));
    ChatRecipientSet tooMany = chats.GetRecipientSet(1);
    // One member above the bound, offered as a whole set to the existing chat 2.
    tooMany.insert(ChatRecipient(99999, 0, 0, L"", L""));
    EXPECT_EQ(chats.CreateChat(tooMany, 2), 0u);
    EXPECT_EQ(chats.GetRecipientSet(2), (ChatRecipientSet{ann})) << "the refused set changes nothing";

    const auto lines = log.Lines();
    // One line for each refused attempt: IDs 1000, 0, 1001, 1002 and 1003. The HasChat checks add
    // none.
    EXPECT_EQ(rdtest::CountContaining(lines, "chat table full, chat refused"), 5) << "through the limiter";
    EXPECT_GE(rdtest::CountContaining(lines, "chat full, member refused"), 1);

    // A table made with another bound keeps that many.
    ChatManager wider(ChatManager::MaxChats + 2);
    for (uint32_t id = 1; id <= ChatManager::MaxChats + 2; ++id)
        ASSERT_EQ(wider.CreateChat({ann}, id), id);
    EXPECT_EQ(wider.CreateChat({ann}, 0), 0u);
}

} // namespace
} // namespace chattabletest
