#include "transport/PriorizedCommmand.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <queue>
#include <vector>

using rdasiolib::PriorizedCommmand;
using rdasiolib::PriorizedCommmandCompare;
using rdhelper::CCommand;

namespace {

std::shared_ptr<PriorizedCommmand> Record(int32_t priority, uint32_t sequence, const CCommand& command = CCommand(1))
{
    return std::make_shared<PriorizedCommmand>(command, priority, sequence, false, 7, 3, nullptr, nullptr);
}

struct Tag : rdhelper::CCommandAttachment {
    explicit Tag(int v) : value(v) {}
    std::shared_ptr<rdhelper::CCommandAttachment> Clone() const override { return std::make_shared<Tag>(value); }
    int value;
};

} // namespace

TEST(PriorizedCommmandTest, ComparatorOrdersByPriorityThenAge)
{
    struct Case {
        int32_t priorityA;
        uint32_t sequenceA;
        int32_t priorityB;
        uint32_t sequenceB;
        bool aBeforeB;  // a leaves first: b < a
    };
    const Case cases[] = {
        {5, 100, 3, 1, true},           // priority decides whatever the age
        {0, 9, -1, 1, true},            // signed priorities
        {-2147483647 - 1, 1, 2147483647, 2, false},
        {4, 7, 4, 8, true},             // equal priority: the older first
        {4, 1, 4, 4294967295u, true},   // no wrap-around arithmetic
        {255, 0, 255, 1, true},
    };
    const PriorizedCommmandCompare less;
    for (const Case& c : cases) {
        const auto a = Record(c.priorityA, c.sequenceA);
        const auto b = Record(c.priorityB, c.sequenceB);
        EXPECT_EQ(less(b, a), c.aBeforeB) << c.priorityA << "/" << c.sequenceA;
        EXPECT_EQ(less(a, b), !c.aBeforeB) << c.priorityA << "/" << c.sequenceA;
    }
    // Equal in both fields: neither is less.
    EXPECT_FALSE(less(Record(3, 3), Record(3, 3)));
}

TEST(PriorizedCommmandTest, HeapHandsOutHighestPriorityFirstAndFifoWithinOne)
{
    std::priority_queue<std::shared_ptr<PriorizedCommmand>, std::deque<std::shared_ptr<PriorizedCommmand>>,
                        PriorizedCommmandCompare>
        queue;
    const std::pair<int32_t, uint32_t> pushed[] = {{1, 1}, {5, 2}, {1, 3}, {-1, 4}, {5, 5}, {3, 6}, {5, 7}};
    for (const auto& [priority, sequence] : pushed)
        queue.push(Record(priority, sequence));
    std::vector<uint32_t> order;
    for (; !queue.empty(); queue.pop())
        order.push_back(queue.top()->m_SequenceNumber);
    EXPECT_EQ(order, (std::vector<uint32_t>{2, 5, 7, 6, 1, 3, 4}));
}

TEST(PriorizedCommmandTest, RecordHoldsAnIndependentCopyAndItsHandlers)
{
    const uint8_t bytes[] = {1, 2, 3, 4};
    auto command = std::make_unique<CCommand>(uint16_t(42), bytes, uint32_t(sizeof bytes));
    command->SetAttachment(std::make_shared<Tag>(9));
    const rdhelper::CCommandAttachment* original = command->GetAttachment().get();
    int completions = 0;
    int acknowledgements = 0;
    const PriorizedCommmand record(
        *command, 200, 11, true, 77, 2, [&](const boost::system::error_code&) { ++completions; },
        [&](const boost::system::error_code&) { ++acknowledgements; });

    command->GetData()[0] = 0xFF;
    command.reset();
    EXPECT_EQ(record.m_Command.GetType(), 42);
    ASSERT_EQ(record.m_Command.GetLength(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(record.m_Command.GetData(), record.m_Command.GetData() + 4),
              (std::vector<uint8_t>{1, 2, 3, 4}));
    ASSERT_TRUE(record.m_Command.GetAttachment());
    EXPECT_NE(record.m_Command.GetAttachment().get(), original);
    EXPECT_EQ(static_cast<const Tag&>(*record.m_Command.GetAttachment()).value, 9);

    EXPECT_EQ(record.m_Priority, 200);
    EXPECT_EQ(record.m_SequenceNumber, 11u);
    EXPECT_TRUE(record.m_StreamFlag);
    EXPECT_EQ(record.m_StreamId, 77u);
    EXPECT_EQ(record.m_CommandVersion, 2);
    EXPECT_FALSE(record.m_OnDequeued);
    record.m_CompletionHandler({});
    record.m_AcknowledgeHandler({});
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(acknowledgements, 1);

    const auto withoutHandlers = Record(0, 1);
    EXPECT_FALSE(withoutHandlers->m_CompletionHandler);
    EXPECT_FALSE(withoutHandlers->m_AcknowledgeHandler);
}
