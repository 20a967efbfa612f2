#include "network/PacketQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace packetqueuetest {
using rdnetwork::PacketQueue;
using rdnetwork::QueuedPacket;

namespace {

// One Add: id, payload (empty for none), placeholder.
struct Step {
    int32_t id;
    std::string payload;
    bool placeholder;
};

// What the queue holds, in id order: "id:payload" with "?" for a placeholder.
struct Seen {
    std::vector<std::string> entries;
    uint32_t total;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& seen)
{
    for (const std::string& entry : seen.entries)
        out << entry << ' ';
    return out << "total=" << seen.total;
}

Seen Contents(const std::vector<Step>& steps)
{
    PacketQueue queue;
    for (const Step& step : steps)
        queue.Add(step.id, reinterpret_cast<const uint8_t*>(step.payload.data()), uint32_t(step.payload.size()), 136,
                  false, step.placeholder);
    Seen seen{{}, queue.TotalSize()};
    queue.ForEachInRange(INT32_MIN, INT32_MAX, [&seen](const QueuedPacket& entry) {
        const auto* bytes = reinterpret_cast<const char*>(entry.data.get());
        const std::string payload = bytes ? std::string(bytes, entry.length) : "";
        seen.entries.push_back(std::to_string(entry.id) + ":" + (entry.placeholder ? "?" : payload));
    });
    return seen;
}

TEST(PacketQueue, AddKeepsTheFirstRealCopyAndFillsPlaceholdersInPlace)
{
    EXPECT_EQ(Contents({{3, "ccc", false}, {1, "a", false}}), (Seen{{"1:a", "3:ccc"}, 4}));
    EXPECT_EQ(Contents({{1, "first", false}, {1, "second!", false}}), (Seen{{"1:first"}, 5})) << "first copy wins";
    EXPECT_EQ(Contents({{2, "", true}, {2, "bb", false}}), (Seen{{"2:bb"}, 2})) << "placeholder filled";
    EXPECT_EQ(Contents({{2, "", true}, {2, "", true}}), (Seen{{"2:?"}, 0})) << "placeholder refilled";
    EXPECT_EQ(Contents({{2, "bb", false}, {2, "", true}}), (Seen{{"2:bb"}, 2})) << "a real packet is not turned back";
    EXPECT_EQ(Contents({{-5, "", false}, {7, "x", false}}), (Seen{{"-5:", "7:x"}, 1})) << "length 0 adds nothing";
}

TEST(PacketQueue, AddReturnsTheEntryThatHoldsTheId)
{
    PacketQueue queue;
    const uint8_t bytes[] = {1, 2, 3};
    QueuedPacket* placeholder = queue.Add(4, nullptr, 0, 0, false, true);
    EXPECT_EQ(placeholder->data, nullptr);
    QueuedPacket* filled = queue.Add(4, bytes, 3, 72, true, false);
    EXPECT_EQ(filled, placeholder) << "reused in place";
    EXPECT_FALSE(filled->placeholder);
    EXPECT_EQ(filled->sendClass, 72u);
    EXPECT_TRUE(filled->encrypted);
    EXPECT_EQ(queue.Add(4, bytes, 1, 0, false, false), filled);
    EXPECT_EQ(filled->length, 3u);
    EXPECT_EQ(queue.Find(4), filled);
    EXPECT_EQ(queue.Find(5), nullptr);
}

TEST(PacketQueue, EmptyQueueAndPopping)
{
    PacketQueue queue;
    EXPECT_EQ(queue.Front(), nullptr);
    EXPECT_EQ(queue.Back(), nullptr);
    EXPECT_EQ(queue.Find(1), nullptr);
    queue.PopFront();
    EXPECT_EQ(queue.Count(), 0u);

    const uint8_t bytes[] = {9, 9, 9, 9};
    queue.Add(8, bytes, 4, 136, false, false);
    queue.Add(2, bytes, 2, 136, false, false);
    queue.Add(5, nullptr, 0, 0, false, true);
    EXPECT_EQ(queue.Front()->id, 2);
    EXPECT_EQ(queue.Back()->id, 8);
    queue.PopFront();
    EXPECT_EQ(queue.TotalSize(), 4u);
    EXPECT_EQ(queue.Front()->id, 5);
    queue.PopFront();
    queue.PopFront();
    EXPECT_EQ(queue.Count(), 0u);
    EXPECT_EQ(queue.TotalSize(), 0u);
}

// Popped entries' nodes serve later ones: nothing of the earlier packet may show through.
TEST(PacketQueue, AnEntryAfterPopsCarriesOnlyItsOwnPacket)
{
    PacketQueue queue;
    const uint8_t old[] = {7, 7, 7, 7};
    queue.Add(1, old, 4, 72, true, false);
    queue.Add(2, nullptr, 0, 0, false, true);
    queue.PopFront();
    queue.PopFront();

    const uint8_t fresh[] = {5};
    QueuedPacket* real = queue.Add(9, fresh, 1, 136, false, false);
    EXPECT_EQ(real->id, 9);
    EXPECT_FALSE(real->placeholder);
    EXPECT_FALSE(real->encrypted);
    EXPECT_EQ(real->sendClass, 136u);
    ASSERT_EQ(real->length, 1u);
    EXPECT_EQ(real->data[0], 5);
    EXPECT_EQ(queue.Add(9, old, 4, 72, true, false), real) << "a duplicate leaves the first copy";
    EXPECT_EQ(real->length, 1u);

    QueuedPacket* placeholder = queue.Add(3, nullptr, 0, 0, false, true);
    EXPECT_TRUE(placeholder->placeholder);
    EXPECT_EQ(placeholder->data, nullptr);
    EXPECT_EQ(placeholder->length, 0u);
    EXPECT_EQ(queue.Front(), placeholder);
    EXPECT_EQ(queue.Count(), 2u);
    EXPECT_EQ(queue.TotalSize(), 1u);
}

TEST(PacketQueue, LockNestsAroundItsOwnOperations)
{
    PacketQueue queue;
    std::lock_guard held(queue.Mutex());
    queue.Add(1, nullptr, 0, 0, false, true);
    EXPECT_EQ(queue.Count(), 1u);
}

} // namespace
} // namespace packetqueuetest
