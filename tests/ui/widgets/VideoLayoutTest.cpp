#include "ui/widgets/VideoLayout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rdgui {
namespace {

TEST(VideoLayoutTest, DockedColumnsAndRowsFollowTheCountOrTheHint)
{
    struct Case {
        uint32_t hint, videos;
        float containerWidth;
        uint32_t columns, rows;
        float tileWidth;
    };
    const Case cases[] = {
        {0, 3, 400, 2, 2, 200}, {0, 1, 400, 1, 1, 400}, {0, 0, 400, 1, 0, 400},
        {3, 7, 300, 3, 3, 100}, {3, 7, 1200, 3, 3, 400}, {0, 2, 400, 2, 1, 200},
    };
    VideoLayout layout;
    layout.aspectRatio = 4.0f / 3.0f;
    layout.algorithm = &VideoDockedLayout::Instance();
    const VideoRect tallScreen{0, 0, 1920, 100000};
    for (const auto& c : cases) {
        layout.forcedNumberOfColumns = c.hint;
        const auto info = layout.LayoutInfo({c.containerWidth, 600}, c.videos, tallScreen);
        const std::string which = "hint " + std::to_string(c.hint) + ", " + std::to_string(c.videos) + " videos";
        EXPECT_EQ(info.numberOfColumns, c.columns) << which;
        EXPECT_EQ(info.numberOfRows, c.rows) << which;
        EXPECT_FLOAT_EQ(info.videoSize.width, c.tileWidth) << which;
        EXPECT_FLOAT_EQ(info.videoSize.height, c.tileWidth * 3 / 4) << which;
    }
}

TEST(VideoLayoutTest, MoreRowsThanAThirdOfTheScreenTakeRoomForTheScroller)
{
    EXPECT_EQ(VideoDockedLayout::MaximumNumberOfRows({200, 100}, {0, 0, 1440, 900}), 3u);
    const auto& docked = VideoDockedLayout::Instance();
    EXPECT_FALSE(docked.NeedsScrolling({200, 100}, {}, {0, 0, 1440, 900}, 6, 3));
    EXPECT_TRUE(docked.NeedsScrolling({200, 100}, {}, {0, 0, 1440, 900}, 8, 4));

    VideoLayout layout;
    layout.aspectRatio = 2;
    layout.scrollerWidth = 16;
    layout.algorithm = &docked;
    // Two columns of 200 x 100: three rows fit into 900 / 3, four do not.
    EXPECT_EQ(layout.LayoutInfo({400, 500}, 6, {0, 0, 1440, 900}), (VideoLayoutInfo{2, 3, {200, 100}}));
    EXPECT_EQ(layout.LayoutInfo({400, 500}, 8, {0, 0, 1440, 900}), (VideoLayoutInfo{2, 4, {192, 96}}));
}

TEST(VideoLayoutTest, MinimumSizesKeepThePicturesAspectInsideTheInsets)
{
    VideoLayout layout;
    layout.minimumVideoWidth = 170;
    layout.aspectRatio = 4.0f / 3.0f;
    layout.inset = 5;
    layout.spacing = 20;
    layout.scrollerWidth = 16;
    EXPECT_EQ(layout.MinimumVideoSize(), (VideoSize{170, 140}));
    EXPECT_EQ(layout.MinimumVideoSizeWithScroller(), (VideoSize{162, 134}));
    layout.algorithm = nullptr;
    EXPECT_EQ(layout.LayoutInfo({400, 400}, 3, {0, 0, 100, 100}), VideoLayoutInfo{});
}

TEST(VideoLayoutTest, ATileFitsItsPictureByNarrowingOrLowering)
{
    const VideoTileShape shape{4.0f / 3.0f, 5, 10, {200, 150}};
    struct Case {
        VideoSize given, fitted;
    };
    const Case cases[] = {
        {{180, 100}, {130, 100}},     // wider than the picture: the height stays
        {{100, 140}, {100, 77.5f}},   // taller: the width stays
        {{1000, 1000}, {140.0f * 4 / 3 + 10, 150}}, // clamped to the largest, then narrowed
    };
    for (const auto& c : cases) {
        const VideoSize fitted = shape.ConstrainToAspectRatio(c.given);
        EXPECT_FLOAT_EQ(fitted.width, c.fitted.width) << c.given.width << " x " << c.given.height;
        EXPECT_FLOAT_EQ(fitted.height, c.fitted.height) << c.given.width << " x " << c.given.height;
    }
}

TEST(VideoLayoutTest, GridRowsAreCentredFromTheRightAndOnlyTwoCount)
{
    const std::vector<VideoTileShape> five(5, VideoTileShape{1, 0, 0, {1000, 1000}});
    const auto measure = VideoGrid::MeasureTiles(250, 100, five);
    EXPECT_EQ(measure.size, (VideoSize{200, 200}));
    EXPECT_EQ(measure.rowWidths, (std::map<uint32_t, float>{{1, 200}, {2, 200}, {3, 100}}));

    const auto frames = VideoGrid::LayOut({250, 200}, 100, five);
    const std::vector<VideoRect> expected = {
        {125, 100, 100, 100}, {25, 100, 100, 100}, {125, 0, 100, 100}, {25, 0, 100, 100},
        {75, -100, 100, 100}, // below the height the grid reports
    };
    EXPECT_EQ(frames, expected);

    EXPECT_EQ(VideoGrid::MeasureTiles(250, 155, {}).size, (VideoSize{0, 0}));
    EXPECT_TRUE(VideoGrid::LayOut({250, 155}, 155, {}).empty());
}

TEST(VideoLayoutTest, AGridOverNineDropsTheInvitationFirst)
{
    std::vector<std::string> twelve = {"invite"};
    for (int i = 1; i < 12; ++i)
        twelve.push_back("video " + std::to_string(i));
    const std::function<bool(const std::string&)> notInvite = [](const std::string& s) { return s != "invite"; };

    const auto shown = VideoGrid::Overflow(twelve, 9, notInvite);
    ASSERT_EQ(shown.size(), 9u);
    EXPECT_EQ(shown.front(), "video 1");
    EXPECT_EQ(shown.back(), "video 9");

    const std::vector<std::string> nine(twelve.begin(), twelve.begin() + 9);
    EXPECT_EQ(VideoGrid::Overflow(nine, 9, notInvite), nine);
    EXPECT_EQ(VideoGrid::Overflow(twelve, 0, notInvite), twelve);
}

TEST(VideoLayoutTest, TheUndockedWidgetHoldsThreeVideosBesideTheBar)
{
    EXPECT_EQ(UndockedMinimumWidgetSize(400, 27, true), (VideoSize{515, 542}));
    EXPECT_EQ(UndockedMinimumWidgetSize(600, 27, true), (VideoSize{600, 542}));
    EXPECT_EQ(UndockedMinimumWidgetSize(400, 27, false), (VideoSize{515, 27}));
}

} // namespace
} // namespace rdgui
