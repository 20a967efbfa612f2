#include "PipelineCloneCases.h"
#include "PipelineTestItems.h"

#include "media/pipeline/Data.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace MultimediaPipeline;
using rdtest::media::CloneCase;

template <class T>
const T& As(const Data& item)
{
    return dynamic_cast<const T&>(item);
}

void StampHeader(Data& item)
{
    item.SetTimestamp(1234567890123);
    item.SetFrameState(1);
    item.SetSequenceNumber(42);
}

bool HeaderIsZero(const Data& item)
{
    return item.GetTimestamp() == 0 && item.GetFrameState() == 0 && item.GetSequenceNumber() == 0;
}

bool SameHeader(const Data& a, const Data& b)
{
    return a.GetTimestamp() == b.GetTimestamp() && a.GetFrameState() == b.GetFrameState() &&
           a.GetSequenceNumber() == b.GetSequenceNumber();
}

std::vector<CloneCase> PipelineCloneCases()
{
    std::vector<CloneCase> cases = {
        {"SenderStatus", DataKind::SenderStatus, DataTypeId::ControlData, false,
         [] {
             auto item = std::make_shared<ControlDataSenderStatus>();
             item->SetStatus(true);
             StampHeader(*item);
             return item;
         },
         [](const Data& a, const Data& b) { return As<ControlDataSenderStatus>(a).GetStatus() == As<ControlDataSenderStatus>(b).GetStatus(); },
         [](const Data& copy) { return !As<ControlDataSenderStatus>(copy).GetStatus(); }, true},
        // CreateEmpty keeps the reset flag: it is a construction parameter.
        {"Reset", DataKind::Reset, DataTypeId::ControlData, false,
         [] {
             auto item = std::make_shared<ControlDataReset>(true);
             StampHeader(*item);
             return item;
         },
         [](const Data& a, const Data& b) { return As<ControlDataReset>(a).GetFlag() == As<ControlDataReset>(b).GetFlag(); },
         [](const Data& copy) { return As<ControlDataReset>(copy).GetFlag(); }, true},
        {"EndOfStream", DataKind::EndOfStream, DataTypeId::ControlData, false,
         [] {
             auto item = std::make_shared<ControlDataEndOfStream>();
             StampHeader(*item);
             return item;
         },
         [](const Data&, const Data& b) { return b.GetKind() == DataKind::EndOfStream; },
         [](const Data&) { return true; }, false},
        // The parts are not cloned: the copy of a fused item holds none.
        {"Fusion", DataKind::Fusion, DataTypeId::Fusion, false,
         [] {
             auto item = std::make_shared<FusionData>(std::vector<DataPtr>{rdtest::media::Frame(1, 1), rdtest::media::Frame(2, 2)});
             StampHeader(*item);
             return item;
         },
         [](const Data&, const Data& b) { return As<FusionData>(b).GetItems().empty(); },
         [](const Data& copy) { return As<FusionData>(copy).GetItems().empty(); }, false},
    };
    for (const CloneCase& row : rdtest::media::ExtraCloneCases())
        cases.push_back(row);
    return cases;
}

TEST(PipelineData, EveryItemClassClonesAndEmptiesAsItsKindSays)
{
    std::set<int> kinds;
    for (const CloneCase& row : PipelineCloneCases())
        kinds.insert(row.kind);
    // The mute-channel item (3) belongs to the receive stages.
    EXPECT_EQ(kinds, (std::set<int>{DataKind::Fusion, DataKind::SenderStatus, DataKind::Reset, DataKind::EndOfStream,
                                    DataKind::MonoPCMFrame, DataKind::PCMFrame, DataKind::EncodedFrame}));
    for (const CloneCase& row : PipelineCloneCases()) {
        SCOPED_TRACE(row.name);
        const DataPtr original = row.make();
        EXPECT_EQ(original->GetKind(), row.kind);
        EXPECT_EQ(original->GetDataType().GetTypeId(), row.typeId);
        EXPECT_EQ(original->GetDataType().IsStreamData(), row.streamData);

        const DataPtr clone(original->Clone());
        ASSERT_TRUE(clone);
        EXPECT_NE(clone.get(), original.get());
        EXPECT_EQ(clone->GetKind(), row.kind);
        EXPECT_TRUE(row.sameContent(*original, *clone));
        EXPECT_EQ(SameHeader(*clone, *original), row.cloneKeepsHeader);
        if (!row.cloneKeepsHeader)
            EXPECT_TRUE(HeaderIsZero(*clone));

        const DataPtr empty(original->CreateEmpty());
        ASSERT_TRUE(empty);
        EXPECT_EQ(empty->GetKind(), row.kind);
        EXPECT_TRUE(HeaderIsZero(*empty));
        EXPECT_TRUE(row.hasNoContent(*empty));
        // The descriptor belongs to each item, not to a shared instance.
        EXPECT_NE(&clone->GetDataType(), &original->GetDataType());
    }
}

TEST(PipelineData, NewItemsHaveAZeroHeaderAndAnInactiveSender)
{
    const std::vector<std::shared_ptr<Data>> items = {std::make_shared<ControlDataSenderStatus>(),
                                                      std::make_shared<ControlDataReset>(true),
                                                      std::make_shared<ControlDataEndOfStream>(), std::make_shared<FusionData>()};
    for (const auto& item : items)
        EXPECT_TRUE(HeaderIsZero(*item)) << item->GetKind();
    EXPECT_FALSE(ControlDataSenderStatus().GetStatus());
}

TEST(PipelineData, AFusedItemKeepsItsItemsInOrderPastThoseHeldInside)
{
    for (const size_t count : {size_t(0), size_t(2), size_t(8), size_t(9), size_t(20)}) {
        std::vector<DataPtr> items;
        for (size_t i = 0; i < count; ++i)
            items.push_back(rdtest::media::Frame(int32_t(i), int64_t(i)));
        const FusionData fused(items);
        ASSERT_EQ(fused.GetItems().size(), count);
        for (size_t i = 0; i < count; ++i)
            EXPECT_EQ(fused.GetItems()[i], items[i]) << count << " items, item " << i;
    }
}

TEST(PipelineData, CopyFromTakesTheHeaderAndTheFieldsOfTheSameClassOnly)
{
    ControlDataSenderStatus source(true);
    StampHeader(source);
    ControlDataSenderStatus status;
    status.CopyFrom(source);
    EXPECT_TRUE(status.GetStatus());
    EXPECT_TRUE(SameHeader(status, source));

    // Another class gives its header; the flag of the target stays.
    ControlDataReset reset(false);
    reset.CopyFrom(source);
    EXPECT_FALSE(reset.GetFlag());
    EXPECT_TRUE(SameHeader(reset, source));

    ControlDataEndOfStream end;
    end.CopyFrom(source);
    EXPECT_TRUE(HeaderIsZero(end));
}

} // namespace
