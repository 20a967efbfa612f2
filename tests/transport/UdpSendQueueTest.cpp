#include "transport/UdpSendQueue.h"

#include "support/FakeUdpCmdBuffer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

using rdasiolib::UdpSendQueue;
using rdtest::FakeUdpCmdBuffer;

namespace {

// One pushed entry per character: upper case a normal buffer, lower case a buffer with the
// priority mark, '-' an entry without a buffer. Buffers are 100 bytes each.
UdpSendQueue Filled(const std::string& pushes)
{
    UdpSendQueue queue;
    for (char c : pushes) {
        if (c == '-') {
            queue.Push({});
            continue;
        }
        const bool priority = std::islower(static_cast<unsigned char>(c));
        queue.Push({FakeUdpCmdBuffer::Make(std::string(1, c), 100, {.resend = priority}), {}});
    }
    return queue;
}

std::string Name(const UdpSendQueue::SendQueueEntry& entry)
{
    return entry.buffer ? static_cast<const FakeUdpCmdBuffer&>(*entry.buffer).name : "-";
}

std::string PopAll(UdpSendQueue& queue)
{
    std::string order;
    while (!queue.IsEmpty())
        order += Name(queue.PopFront());
    return order;
}

std::string WalkNormal(const UdpSendQueue& queue)
{
    std::string order;
    for (auto entry = queue.NormalBegin(); entry != queue.NormalEnd(); ++entry)
        order += Name(*entry);
    return order;
}

// What the queue reports right after the pushes.
struct QueueState {
    uint32_t count;
    uint32_t bytes;
    bool priority;
    std::string normalWalk;
    std::string popOrder;
    bool operator==(const QueueState&) const = default;
};

QueueState StateAfter(const std::string& pushes)
{
    UdpSendQueue queue = Filled(pushes);
    QueueState state{queue.GetCount(), queue.GetTotalBytes(), queue.HasPriorityEntries(), WalkNormal(queue), ""};
    state.popOrder = PopAll(queue);
    return state;
}

} // namespace

TEST(UdpSendQueueTest, PriorityEntriesLeaveFirstAndEachLevelKeepsItsOrder)
{
    EXPECT_EQ(StateAfter("AbC"), (QueueState{3, 300, true, "AC", "bAC"}));
    EXPECT_EQ(StateAfter("ABcd"), (QueueState{4, 400, true, "AB", "cdAB"}));
    EXPECT_EQ(StateAfter("AB"), (QueueState{2, 200, false, "AB", "AB"}));
    EXPECT_EQ(StateAfter("ab"), (QueueState{2, 200, true, "", "ab"}));
    // An entry without a buffer is normal, counts, and has no bytes.
    EXPECT_EQ(StateAfter("A-b"), (QueueState{3, 200, true, "A-", "bA-"}));
    EXPECT_EQ(StateAfter(""), (QueueState{0, 0, false, "", ""}));
}

TEST(UdpSendQueueTest, BytesFollowWhatIsPushedAndPopped)
{
    UdpSendQueue queue;
    auto first = FakeUdpCmdBuffer::Make("A", 100);
    queue.Push({first, {}});
    queue.Push({FakeUdpCmdBuffer::Make("B", 200), {}});
    EXPECT_EQ(queue.GetTotalBytes(), 300u);
    queue.Push({});
    EXPECT_EQ(queue.GetTotalBytes(), 300u);

    const UdpSendQueue::SendQueueEntry popped = queue.PopFront();
    EXPECT_EQ(popped.buffer, first);
    EXPECT_EQ(queue.GetTotalBytes(), 200u);
    queue.PopFront();
    queue.PopFront();
    EXPECT_EQ(queue.GetTotalBytes(), 0u);
    EXPECT_TRUE(queue.IsEmpty());
}

TEST(UdpSendQueueTest, AnEntryLeavesWithItsOwnHandlers)
{
    UdpSendQueue queue;
    std::vector<std::string> ran;
    UdpSendQueue::SendQueueEntry entry{FakeUdpCmdBuffer::Make("A"), {[&](const auto&) { ran.push_back("first"); },
                                                                    [&](const auto&) { ran.push_back("second"); }}};
    queue.Push(entry);
    entry.handlers.clear();  // the queue holds a copy

    for (const auto& handler : queue.PopFront().handlers)
        handler({});
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
}

TEST(UdpSendQueueTest, MovingIntoAnotherQueueSortsByTheMarkAgain)
{
    UdpSendQueue from = Filled("AbC");
    UdpSendQueue to = Filled("Dx");
    while (!from.IsEmpty())
        to.Push(from.PopFront());
    EXPECT_EQ(from.GetTotalBytes(), 0u);
    EXPECT_EQ(to.GetTotalBytes(), 500u);
    EXPECT_EQ(PopAll(to), "xbDAC");
}
