#include "PipelinePools.h"
#include "PipelineTestItems.h"

#include "media/pipeline/DistributionPipe.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace MultimediaPipeline;
using rdtest::media::CountOf;
using rdtest::media::Frame;
using rdtest::media::RecordingFilter;
using rdtest::media::RunHandlers;

struct DistributionFixture : testing::Test {
    std::shared_ptr<ThreadPool> pool = rdtest::media::ManualPool();
    std::shared_ptr<DistributionPipe> pipe = DistributionPipe::Create(pool);
    std::shared_ptr<PipeInputPort> port = pipe->CreateInputPort();

    std::vector<std::shared_ptr<RecordingFilter>> Attach(int count)
    {
        std::vector<std::shared_ptr<RecordingFilter>> filters;
        for (int index = 0; index < count; ++index) {
            filters.push_back(std::make_shared<RecordingFilter>());
            pipe->AddFilter(filters.back());
        }
        RunHandlers(pool);
        return filters;
    }
};

TEST_F(DistributionFixture, ThreeFiltersGetThePushedItemAndTwoClonesTheFirstInOwnershipOrderTheItemItself)
{
    rdtest::LogCapture log;
    auto filters = Attach(3);
    // A filter passed to SetOutput is not attached.
    auto ignored = std::make_shared<RecordingFilter>();
    pipe->SetOutput(ignored);

    for (int count = 0; count < 3; ++count) {
        const DataPtr item = Frame(7, count, 1000 + count);
        port->Push(item);
        RunHandlers(pool);
        std::set<const Data*> objects;
        int originals = 0;
        for (const auto& filter : filters) {
            ASSERT_EQ(filter->Count(), std::size_t(count + 1));
            const DataPtr got = filter->Items().back();
            objects.insert(got.get());
            originals += got.get() == item.get();
            EXPECT_EQ(CountOf(got), count);
            EXPECT_EQ(got->GetTimestamp(), 1000 + count);
        }
        EXPECT_EQ(objects.size(), 3u);
        EXPECT_EQ(originals, 1);
    }
    // The map orders by ownership, as std::owner_less does.
    std::vector<std::shared_ptr<RecordingFilter>> ordered = filters;
    std::sort(ordered.begin(), ordered.end(), std::owner_less<std::shared_ptr<RecordingFilter>>());
    const DataPtr last = Frame(7, 9);
    port->Push(last);
    RunHandlers(pool);
    EXPECT_EQ(ordered.front()->Items().back().get(), last.get());
    EXPECT_EQ(ignored->Count(), 0u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Distribution pipe: Filter 0x"), 3);
}

TEST_F(DistributionFixture, WithoutFiltersItemsAreDroppedAndARemovalOfAStrangerChangesNothing)
{
    rdtest::LogCapture log;
    port->Push(Frame(0, 0));
    RunHandlers(pool);
    auto filters = Attach(1);
    pipe->RemoveFilter(std::make_shared<RecordingFilter>());
    RunHandlers(pool);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), " removed"), 1);
    port->Push(Frame(0, 1));
    RunHandlers(pool);
    ASSERT_EQ(filters[0]->Count(), 1u);
    EXPECT_EQ(CountOf(filters[0]->Items()[0]), 1);
}

TEST_F(DistributionFixture, AFilterGetsExactlyTheItemsPushedBetweenItsAdditionAndItsRemoval)
{
    auto kept = Attach(1)[0];
    auto leaving = std::make_shared<RecordingFilter>();
    port->Push(Frame(0, 0));
    pipe->AddFilter(leaving);
    port->Push(Frame(0, 1));
    port->Push(Frame(0, 2));
    pipe->RemoveFilter(leaving);
    port->Push(Frame(0, 3));
    // Everything is queued: the removal runs after the items before it were distributed, and
    // their handlers still reach the removed filter.
    RunHandlers(pool);
    ASSERT_EQ(leaving->Count(), 2u);
    EXPECT_EQ(CountOf(leaving->Items()[0]), 1);
    EXPECT_EQ(CountOf(leaving->Items()[1]), 2);
    EXPECT_EQ(kept->Count(), 4u);
}

TEST_F(DistributionFixture, AFilterAttachedTwiceStillGetsEachItemOnceAndTheExtraFiltersGetWhatCloneMakes)
{
    auto filters = Attach(2);
    pipe->AddFilter(filters[0]);
    RunHandlers(pool);
    auto fused = std::make_shared<FusionData>(std::vector<DataPtr>{Frame(1, 1)});
    port->Push(fused);
    RunHandlers(pool);
    ASSERT_EQ(filters[0]->Count(), 1u);
    ASSERT_EQ(filters[1]->Count(), 1u);
    // One of the two holds the fused item itself, the other the empty clone.
    std::size_t parts = 0;
    for (const auto& filter : filters)
        parts += static_cast<const FusionData&>(*filter->Items()[0]).GetItems().size();
    EXPECT_EQ(parts, 1u);
}

} // namespace
