/*
 * Checks the rules behind the video tiles as plain calculations, with no window, camera or event
 * loop. A VideoTileLook is filled with numbers and asked for its proportions, insets and largest
 * size; its Shape then fits proposed sizes to the picture. The button rules are free functions
 * that turn a state into a new state, a message or nothing. Only the announcer remembers anything
 * between calls, so the order of calls matters there.
 */
#include "ui/widgets/VideoTiles.h"

#include <gtest/gtest.h>

#include <string>

namespace rdgui {
namespace {

using Kind = VideoTileLook::Kind;
using State = VideoButtonState;

TEST(VideoTilesTest, TilesWithoutVideoAreSquareAndSizedByTheirPlaceholder)
{
    struct Case {
        Kind kind;
        bool showsVideo, miniaturized;
        float width, height;
        float aspect, contentHeight;
    };
    // Without video the given size does not count: a remote tile of 640 by 480 still gives 1. With
    // video the ratio is width over height, 640 / 360 = 1.78, and a height of 0 falls back to 4:3
    // in place of a division by zero. Minimising halves the remote placeholder from 256 to 128,
    // but the minimised local video keeps 480.
    const Case cases[] = {
        {Kind::Remote, false, false, 640, 480, 1, 256},
        {Kind::Remote, false, true, 640, 480, 1, 128},
        {Kind::Remote, true, false, 640, 360, 640.0f / 360, 480},
        {Kind::Remote, true, false, 640, 0, 4.0f / 3, 480},
        {Kind::Local, false, false, 640, 360, 1, 256},
        {Kind::Local, true, true, 320, 240, 4.0f / 3, 480},
        {Kind::Pending, false, false, 0, 0, 4.0f / 3, 256},
        {Kind::Invite, false, true, 0, 0, 1, 480},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + (c.showsVideo ? ", video" : "") +
                     (c.miniaturized ? ", minimised" : ""));
        // Filled by position: miniaturized comes second here and showsVideo fourth, the reverse of
        // their order in Case. Both are bool, so a swap would still compile.
        VideoTileLook look{c.kind, c.miniaturized, false, c.showsVideo, c.width, c.height};
        EXPECT_FLOAT_EQ(look.AspectRatio(), c.aspect);
        EXPECT_FLOAT_EQ(look.MaximumContentHeight(), c.contentHeight);
    }
}

TEST(VideoTilesTest, DetailsAddInsetsAndTheNameStripToTheLargestVideo)
{
    VideoTileLook look{Kind::Remote, false, true, true, 400, 300};
    EXPECT_EQ(look.HorizontalInset(), 2);
    EXPECT_EQ(look.VideoSpacing(), 27);
    EXPECT_EQ(look.VideoControlsInset(), 12);
    // The width is 480 * 4 / 3 = 640 plus an inset of 2 on either side, 644; the height is 480
    // plus the spacing of 27, 507.
    EXPECT_EQ(look.MaximumVideoSize(), (VideoSize{480 * 4.0f / 3 + 4, 480 + 27}));
    look.miniaturized = true;
    EXPECT_EQ(look.HorizontalInset(), 3);
    EXPECT_EQ(look.VideoControlsInset(), 3);
    look.detailsShown = false;
    EXPECT_EQ(look.HorizontalInset(), 0);
    EXPECT_EQ(look.VideoSpacing(), 0);
    EXPECT_EQ(look.MaximumVideoSize(), (VideoSize{640, 480}));

    // Wider than the picture allows keeps the height; taller keeps the width; beyond the
    // largest video both are clamped first.
    const auto shape = VideoTileLook{Kind::Remote, false, true, true, 400, 300}.Shape();
    // The sizes come from float divisions, so they are compared with a tolerance; each message
    // adds the other dimension.
    const auto near = [](VideoSize got, VideoSize want) {
        EXPECT_NEAR(got.width, want.width, 0.01) << "height " << got.height;
        EXPECT_NEAR(got.height, want.height, 0.01) << "width " << got.width;
    };
    // Of the height 327, 27 is spacing; the 300 left needs 300 * 4 / 3 = 400 of picture, and the
    // insets make that 404.
    near(shape.ConstrainToAspectRatio({500, 327}), {404, 327});
    near(shape.ConstrainToAspectRatio({404, 400}), {404, 327});
    near(shape.ConstrainToAspectRatio({5000, 5000}), shape.maximumVideoSize);
}

TEST(VideoTilesTest, ButtonStatesMapToTheModelsAudioStatesAndBack)
{
    EXPECT_EQ(ButtonStateOfAudio(AudioState::On), State::On);
    EXPECT_EQ(ButtonStateOfAudio(AudioState::Muted), State::Off);
    EXPECT_EQ(ButtonStateOfAudio(AudioState::NotConnected), State::Unavailable);
    // A number outside the three states above must not pass as a live microphone or speaker.
    EXPECT_EQ(ButtonStateOfAudio(static_cast<AudioState>(7)), State::Unavailable);
    EXPECT_EQ(ButtonStateOfAudio(std::nullopt), State::Unavailable);
    EXPECT_EQ(AudioStateOfButton(1), AudioState::On);
    EXPECT_EQ(AudioStateOfButton(0), AudioState::Muted);
    EXPECT_EQ(AudioStateOfButton(-1), std::nullopt);
    EXPECT_EQ(AudioStateOfButton(5), std::nullopt);
    EXPECT_EQ(Toggled(State::Off), State::On);
    EXPECT_EQ(Toggled(State::On), State::Off);
    // An unavailable device has no opposite state, so there is nothing to switch to.
    EXPECT_EQ(Toggled(State::Unavailable), std::nullopt);
}

TEST(VideoTilesTest, DockedControlsHideWithVideoOnTheFullOnesWithAllThreeOn)
{
    // When docked, the last state, the video's, decides alone; the other two may be off or
    // unavailable.
    EXPECT_TRUE(LocalControlsCanHide(true, State::Off, State::Unavailable, State::On));
    EXPECT_FALSE(LocalControlsCanHide(true, State::On, State::On, State::Off));
    EXPECT_TRUE(LocalControlsCanHide(false, State::On, State::On, State::On));
    EXPECT_FALSE(LocalControlsCanHide(false, State::On, State::Off, State::On));
}

TEST(VideoTilesTest, PressingALocalButtonTogglesOrExplainsWhyItCannot)
{
    using Press = LocalButtonPress;
    // Stands for "no text" in the table. The loop maps a null pointer to it, since a std::wstring
    // must not be built from null.
    const std::wstring none;
    struct Case {
        Press got;
        Press::Action action;
        State state;
        std::wstring message, tab;
    };
    // The presses run while the table is being built; the loop below only compares. A true second
    // argument makes the audio button flash the title even though its state could be toggled, and
    // a state outside the enum does nothing.
    const Case cases[] = {
        {PressAudioButton(true, true, State::Off), Press::FlashAudioTitle, State::Unavailable, none, none},
        {PressAudioButton(true, false, State::Off), Press::SetState, State::On, none, none},
        {PressAudioButton(false, false, State::On), Press::SetState, State::Off, none, none},
        {PressAudioButton(true, false, State::Unavailable), Press::ShowMessage, State::Unavailable,
         L"IDS_VIDEO_MICROPHONE_DISABLED_ERROR_MESSAGE", L"PreferenceTabAudioConferencing"},
        {PressAudioButton(false, false, State::Unavailable), Press::ShowMessage, State::Unavailable,
         L"IDS_VIDEO_SPEAKER_DISABLED_ERROR_MESSAGE", L"PreferenceTabAudioConferencing"},
        {PressAudioButton(true, false, static_cast<State>(5)), Press::Nothing, State::Unavailable, none, none},
        {PressVideoButton(true, true, State::Off), Press::SetState, State::On, none, none},
        {PressVideoButton(true, true, State::On), Press::SetState, State::Off, none, none},
        {PressVideoButton(true, false, State::Off), Press::ShowMessage, State::Off, L"IDS_VIDEO_NOT_ALLOWED_TO_SEND",
         none},
        {PressVideoButton(false, true, State::Unavailable), Press::ShowMessage, State::Unavailable,
         L"IDS_VIDEO_PLEASE_CONNECT_CAMERA", L"PreferenceTabVideo"},
    };
    int row = 0;
    for (const auto& c : cases) {
        // The row number is the only clue to a failing case, as the table keeps the result of a
        // press but not its arguments.
        SCOPED_TRACE("row " + std::to_string(row++));
        EXPECT_EQ(c.got.action, c.action);
        EXPECT_EQ(c.got.state, c.state);
        EXPECT_EQ(c.got.message ? std::wstring(c.got.message) : none, c.message);
        EXPECT_EQ(c.got.preferencesTab ? std::wstring(c.got.preferencesTab) : none, c.tab);
    }
}

TEST(VideoTilesTest, SendingIsAnnouncedOnceTheCameraHasAPicture)
{
    // Told false, the announcer waits for the first frame; told true, it announces at once and the
    // first frame adds nothing.
    LocalSendingAnnouncer early;
    EXPECT_FALSE(early.SendingChanged(false));
    EXPECT_TRUE(early.FirstFrameCaptured());
    EXPECT_FALSE(early.FirstFrameCaptured()) << "only once";
    LocalSendingAnnouncer late;
    EXPECT_TRUE(late.SendingChanged(true));
    EXPECT_FALSE(late.FirstFrameCaptured());
}

TEST(VideoTilesTest, TheButtonBarSpacesItsVisibleButtons)
{
    const auto bar = ArrangeButtonBar({40, 60});
    // The first button starts at 20 and ends at 60; a gap of 30 puts the second at 90, it ends at
    // 150, and 20 more make 170.
    EXPECT_EQ(bar.x, (std::vector<float>{20, 90}));
    EXPECT_EQ(bar.width, 170);
    EXPECT_EQ(ArrangeButtonBar({}).width, 20);
}

} // namespace
} // namespace rdgui
