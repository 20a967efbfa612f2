#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/audio/AudioFramePCMInt16.h"
#include "media/pipeline/TapFilter.h"

#include "CollectingPort.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

namespace {

using namespace MultimediaPipeline;
using rdmultimedia::AudioFrameMonoPCMInt16;
using rdmultimedia::AudioFramePCMInt16;
using rdmultimedia::DataTypeAudioFramePCM;

class TapFilterTest : public ::testing::Test {
protected:
    TapFilterTest() { tap->SetOutput(out.port); }

    rdtest::CollectingPort out;
    std::shared_ptr<TapFilter> tap = std::make_shared<TapFilter>();
    std::shared_ptr<IDataSupplier> supplier = tap;
};

TEST_F(TapFilterTest, WithoutReceiversItemsPassUnchanged)
{
    const DataPtr frame = std::make_shared<AudioFrameMonoPCMInt16>(16000, 320);
    tap->Process(frame);
    EXPECT_EQ(out.items, (std::vector<DataPtr>{frame}));
}

TEST_F(TapFilterTest, ReceiversShareOneCopyAndTheItemGoesOnUntouched)
{
    auto frame = std::make_shared<AudioFrameMonoPCMInt16>(16000, 4);
    std::iota(frame->SampleData(), frame->SampleData() + 4, int16_t(1));
    frame->SetSequenceNumber(9);
    std::vector<DataPtr> first;
    std::vector<DataPtr> second;
    supplier->Connect([&](const DataPtr& copy) {
        first.push_back(copy);
        static_cast<AudioFrameMonoPCMInt16&>(*copy).SampleData()[0] = -1;
        EXPECT_TRUE(out.items.empty()); // receivers run before the item goes on
    });
    supplier->Connect([&](const DataPtr& copy) { second.push_back(copy); });

    tap->Process(frame);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first, second);
    EXPECT_NE(first[0], DataPtr(frame));
    EXPECT_EQ(first[0]->GetSequenceNumber(), 9);
    EXPECT_EQ(frame->SampleData()[0], 1);
    EXPECT_EQ(out.items, (std::vector<DataPtr>{frame}));
}

TEST_F(TapFilterTest, AReceiverThatDisconnectsItselfHearsNoMore)
{
    int calls = 0;
    boost::signals2::connection self;
    self = supplier->Connect([&](const DataPtr&) {
        ++calls;
        self.disconnect();
    });
    tap->Process(std::make_shared<ControlDataReset>(true));
    tap->Process(std::make_shared<ControlDataReset>(true));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(out.items.size(), 2u);
}

TEST_F(TapFilterTest, AReceiverWhoseTrackedOwnerIsGoneIsSkipped)
{
    auto owner = std::make_shared<std::vector<DataPtr>>();
    std::vector<DataPtr>* heard = owner.get();
    tap->ConnectSlot(TapFilter::DataSignal::slot_type([heard](const DataPtr& copy) { heard->push_back(copy); })
                         .track_foreign(owner));
    tap->Process(std::make_shared<ControlDataReset>(true));
    EXPECT_EQ(heard->size(), 1u);
    owner.reset();
    // Calling it now would write to freed memory (AddressSanitizer).
    tap->Process(std::make_shared<ControlDataReset>(true));
    EXPECT_EQ(out.items.size(), 2u);
}

TEST_F(TapFilterTest, ControlItemsAndMultiChannelFramesAreCopiedWhole)
{
    std::vector<DataPtr> copies;
    supplier->Connect([&](const DataPtr& copy) { copies.push_back(copy); });

    tap->Process(std::make_shared<ControlDataReset>(true));
    DataTypeAudioFramePCM stereo;
    stereo.SetSampleRate(48000);
    stereo.SetBytesPerSample(2);
    stereo.SetFrameDuration(20);
    stereo.SetChannels(2);
    auto frame = std::make_shared<AudioFramePCMInt16>(stereo);
    std::iota(frame->SampleData(), frame->SampleData() + frame->GetSampleCount(), int16_t(-960));
    frame->SetTimestamp(31);
    tap->Process(frame);

    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0]->GetKind(), DataKind::Reset);
    EXPECT_TRUE(static_cast<const ControlDataReset&>(*copies[0]).GetFlag());
    const auto& copy = dynamic_cast<const AudioFramePCMInt16&>(*copies[1]);
    EXPECT_EQ(copy.GetAudioType(), stereo);
    EXPECT_EQ(copy.GetTimestamp(), 31);
    ASSERT_EQ(copy.GetSampleCount(), 1920u);
    EXPECT_TRUE(std::equal(copy.SampleData(), copy.SampleData() + 1920, frame->SampleData()));
    EXPECT_NE(copy.SampleData(), frame->SampleData());
    EXPECT_EQ(out.items.back(), DataPtr(frame));
}

} // namespace
