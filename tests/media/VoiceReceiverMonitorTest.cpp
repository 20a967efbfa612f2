/*
 * Feeds frames and control items to a playback level monitor and checks which levels reach the
 * media manager's callbacks. Reports wait in a main-thread loop until the fixture runs it, so a
 * test sees them only through Reports(). The monitor counts frames, measures and reports on the
 * fifth, then starts again; an inactive sender does the same early with a level of 0. Frames go in
 * through OnData or through the slot from GetDataSlot, and both drive the same counter.
 */
#include "media/voip/VoiceReceiverMonitor.h"

#include "media/CMediaManager.h"
#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/pipeline/Data.h"
#include "ui/kit/CMainThreadCall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace voicereceivermonitortest {
namespace {

using MultimediaPipeline::DataPtr;
using rdmultimedia::CallbackDescriptor;
using rdmultimedia::VoiceReceiverMonitor;

class VoiceReceiverMonitorTest : public ::testing::Test {
protected:
    VoiceReceiverMonitorTest()
    {
        // The loop is global, so it is installed before any frame is sent and removed in the
        // destructor; otherwise later tests would post to this one's loop.
        rdgui::CMainThreadCall::SetLoop(loop);
        handle.SetCallback([this](const CallbackDescriptor& d) {
            // The media manager is shared by the process, so callbacks of other types are ignored.
            if (d.type == CallbackDescriptor::kPlaybackLevel)
                reports.push_back(d.FloatValue());
        });
    }
    ~VoiceReceiverMonitorTest() override { rdgui::CMainThreadCall::SetLoop(nullptr); }

    // What reached the main thread since the last call.
    std::vector<float> Reports()
    {
        loop->RunPending();
        return std::exchange(reports, {});
    }

    static DataPtr Frame(uint32_t samples, bool fullScale = false)
    {
        auto frame = rdmultimedia::AudioFrameMonoPCMInt16::Create(16000, samples);
        // The sign alternates with each sample, so the level comes from the swing and the mean
        // stays at or near zero.
        for (uint32_t i = 0; i < samples; ++i)
            frame->SampleData()[i] = fullScale ? (i % 2 ? 32767 : -32768) : int16_t(i % 2 ? 3000 : -3000);
        return frame;
    }

    const std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    rdmultimedia::CMediaCallbackHandle handle{rdmultimedia::CMediaManager::GetInstance()};
    std::vector<float> reports;
    const std::shared_ptr<VoiceReceiverMonitor> monitor = VoiceReceiverMonitor::Create();
};

TEST_F(VoiceReceiverMonitorTest, EveryFifthFrameIsMeasuredAndReported)
{
    const auto slot = monitor->GetDataSlot();
    for (int i = 0; i < 4; ++i)
        slot(Frame(320));
    EXPECT_EQ(monitor->GetFrameCounter(), 4u);
    EXPECT_TRUE(Reports().empty());
    // The fifth frame alone has been measured: 320 samples do not fill the 534 of the window.
    slot(Frame(320));
    EXPECT_EQ(Reports(), std::vector<float>{0.0f});
    EXPECT_EQ(monitor->GetFrameCounter(), 0u);
    // Another report brings the window past full: ±3000 is about 69.5 dB.
    for (int i = 0; i < 5; ++i)
        slot(Frame(320));
    const auto second = Reports();
    ASSERT_EQ(second.size(), 1u);
    // Frames 5 and 10 give 640 samples, enough for the window of 534. The expected level is 69.5 /
    // 90.35, about 0.77.
    EXPECT_NEAR(second[0], 20.0f * std::log10(2988.0f) / 90.35f, 0.01f);
    // A fifth frame without samples reports 0 and starts the count again.
    for (int i = 0; i < 4; ++i)
        slot(Frame(320));
    slot(Frame(0));
    EXPECT_EQ(Reports(), std::vector<float>{0.0f});
    EXPECT_EQ(monitor->GetFrameCounter(), 0u);
}

TEST_F(VoiceReceiverMonitorTest, SenderStatusAndOtherItems)
{
    monitor->OnData(Frame(320));
    monitor->OnData(Frame(320));
    // Other kinds neither count nor report; an active sender changes nothing.
    monitor->OnData(std::make_shared<MultimediaPipeline::ControlDataReset>(true));
    monitor->OnData(std::make_shared<MultimediaPipeline::ControlDataSenderStatus>(true));
    // A null item must be tolerated and leaves the count at 2.
    monitor->OnData(nullptr);
    EXPECT_EQ(monitor->GetFrameCounter(), 2u);
    EXPECT_TRUE(Reports().empty());
    // An inactive sender reports 0 at once and starts the count again.
    monitor->OnData(std::make_shared<MultimediaPipeline::ControlDataSenderStatus>(false));
    EXPECT_EQ(Reports(), std::vector<float>{0.0f});
    EXPECT_EQ(monitor->GetFrameCounter(), 0u);
}

TEST_F(VoiceReceiverMonitorTest, FullScaleStaysJustBelowOneAndTheSlotEndsWithTheMonitor)
{
    // A monitor of its own, because the fixture's is const and cannot be released midway.
    auto owned = VoiceReceiverMonitor::Create();
    const auto slot = owned->GetDataSlot();
    for (int i = 0; i < 20; ++i)
        slot(Frame(320, true));
    const auto levels = Reports();
    // 20 frames at one report per five.
    ASSERT_EQ(levels.size(), 4u);
    // Only the last level is checked against 0.99, since the first report comes before the window
    // is full.
    EXPECT_GT(levels.back(), 0.99f);
    // The bound is 90.31 / 90.35, about 0.9995, so full scale never reaches 1.
    for (float level : levels)
        EXPECT_LE(level, 20.0f * std::log10(32768.0f) / 90.35f);
    // The slot outlives its monitor: five more frames, enough for a report, must then do nothing.
    owned.reset();
    for (int i = 0; i < 5; ++i)
        slot(Frame(320, true));
    EXPECT_TRUE(Reports().empty());
}

} // namespace
} // namespace voicereceivermonitortest
