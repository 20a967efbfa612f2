/*
 * Checks that a sink passes frames and stops on to its playback target with the participant and
 * own-video flag it was built with, and that it does not keep that target alive. A recording
 * target stands at the far end.
 */
#include "media/VideoFrameSink.h"

#include "media/video/CVideoFrame.h"

#include <gtest/gtest.h>

#include <vector>

namespace videoframesinktest {
namespace {

using rdmultimedia::CVideoFrame;
using rdmultimedia::IVideoCodec;

struct Target : rdmultimedia::IVideoPlaybackTarget {
    void ShowVideoFrame(const std::shared_ptr<CVideoFrame>& frame, const std::shared_ptr<IVideoCodec>&,
                        uint64_t participant, bool ownVideo) override
    {
        shown.push_back({frame.get(), participant, ownVideo});
    }
    void StopVideo(uint64_t participant) override { stopped.push_back(participant); }

    struct Shown {
        // Kept for comparing identity only; the pointer owns nothing, so the test must hold the
        // frame itself.
        const CVideoFrame* frame;
        uint64_t participant;
        bool ownVideo;
        // Lets EXPECT_EQ compare whole vectors of records.
        bool operator==(const Shown&) const = default;
    };
    std::vector<Shown> shown;
    std::vector<uint64_t> stopped;
};

TEST(VideoFrameSinkTest, TheSessionPlayerSinkReachesItsTargetOnlyWhileTheTargetLives)
{
    auto target = std::make_shared<Target>();
    rdmultimedia::CVideoFrameSinkToSessionPlayer sink(target, 77, true);
    EXPECT_EQ(sink.GetSession(), nullptr);
    auto frame = std::make_shared<CVideoFrame>(rdmultimedia::RDC_RGB_32);
    sink.OnVideoFrame(frame, nullptr);
    sink.OnVideoStopped();
    EXPECT_EQ(target->shown, (std::vector<Target::Shown>{{frame.get(), 77, true}}));
    EXPECT_EQ(target->stopped, std::vector<uint64_t>{77});

    // If the sink held a strong reference, the target would survive the reset and this pointer
    // would not expire. The two calls after the reset must find no target and do nothing.
    const std::weak_ptr<Target> gone = target;
    target.reset();
    sink.OnVideoFrame(frame, nullptr);
    sink.OnVideoStopped();
    EXPECT_TRUE(gone.expired());
}

} // namespace
} // namespace videoframesinktest
