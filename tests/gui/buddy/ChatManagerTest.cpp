// The chat table: chats found by exactly their members, members known by their identity
// (account, session and Halvorn ID) whatever their names, updates only in the chat named.
#include "gui/buddy/ChatManager.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace chatmanagertest {
namespace {

using ChatLogic::ChatManager;
using ChatLogic::ChatManagerTypes::ChatRecipient;

// Builds chats 7 and 3 with overlapping members in one table, then looks them up, renames a member
// and asks for chats that do not exist. Lookups pass recipients in another order and under other
// names, since only the whole set of identities has to match. The own record of chat 7 is set
// before the update, because the update must reach it as well as the member list.
TEST(ChatManagerTest, ChatsAreFoundByTheirExactMembersAndUpdatedByIdentity)
{
    ChatManager chats;
    const ChatRecipient ann(1, 0, 0, L"Ann", L"");
    const ChatRecipient bob(2, 0, 0, L"Bob", L"");
    // Bob's account again, but with a Halvorn ID, which makes it a different member from bob.
    const ChatRecipient bobsMachine(2, 300000001, 0, L"Bob's PC", L"");
    const uint32_t pair = chats.CreateChat({ann, bob}, 7);
    chats.CreateChat({ann, bob, bobsMachine}, 3);
    EXPECT_EQ(pair, 7u);
    EXPECT_NE(chats.CreateChat({bobsMachine}, 0), 0u);

    EXPECT_EQ(chats.FindChatByRecipients({ChatRecipient(2, 0, 0, L"other name", L""), ann}), 7u);
    EXPECT_EQ(chats.FindChatByRecipients({ann}), 0u);
    // Both belong to chat 3, but bob is in it too, so a subset finds nothing.
    EXPECT_EQ(chats.FindChatByRecipients({ann, bobsMachine}), 0u);

    chats.SetOwnRecipient(7, ann);
    chats.UpdateRecipient(7, ChatRecipient(1, 0, 0, L"Anna", L"A."));
    const auto members = chats.GetRecipientSet(7);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members.find(ann)->displayName, L"Anna");
    EXPECT_EQ(members.find(ann)->fallbackName, L"A.");
    EXPECT_EQ(members.find(bob)->displayName, L"Bob");
    EXPECT_EQ(chats.GetOwnRecipient(7).displayName, L"Anna");
    EXPECT_EQ(chats.GetRecipientSet(3).find(ann)->displayName, L"Ann") << "only the chat named";

    chats.UpdateRecipient(99, ann);
    EXPECT_FALSE(chats.HasChat(99)) << "an unknown chat is not made";
    EXPECT_EQ(chats.GetOwnRecipient(98).accountId, 0u);
    EXPECT_FALSE(chats.HasChat(98));
}

} // namespace
} // namespace chatmanagertest
