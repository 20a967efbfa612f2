/*
 * Decides how a video tile is proportioned, what its audio and video buttons do when pressed, and
 * where the buttons of a bar sit. A VideoTileLook derives its measures from its kind and flags,
 * and Shape bundles them for the grid's layout. The press functions change nothing themselves;
 * they return an action for the caller to carry out. Only LocalSendingAnnouncer keeps state
 * between calls.
 */
#include "ui/widgets/VideoTiles.h"

#include <algorithm>

namespace rdgui {

float VideoTileLook::AspectRatio() const
{
    // A tile without a height yet takes the default ratio, which avoids a division by zero.
    const float own = height > 0 ? width / height : kDefaultAspectRatio;
    switch (kind) {
    case Invite:
        return 1.0f;
    case Local:
    case Remote:
        return showsVideo ? own : 1.0f;
    case Pending:
        return own;
    }
    return own;
}

float VideoTileLook::HorizontalInset() const
{
    if (!detailsShown)
        return 0;
    return miniaturized ? 3 : 2;
}

float VideoTileLook::VideoSpacing() const { return detailsShown ? 27 : 0; }

float VideoTileLook::VideoControlsInset() const { return !miniaturized && detailsShown ? 12 : 3; }

float VideoTileLook::MaximumContentHeight() const
{
    const bool placeholder = kind == Pending || ((kind == Local || kind == Remote) && !showsVideo);
    return placeholder ? PlaceholderHeight() : kMaximumContentHeight;
}

VideoSize VideoTileLook::MaximumVideoSize() const
{
    const float content = MaximumContentHeight();
    // Adds to the picture what ConstrainToAspectRatio takes off again. At a content height of 120,
    // ratio 4/3, inset 3 and spacing 27 this is 166 x 147, and fitting that size returns it
    // unchanged.
    return {content * AspectRatio() + 2 * HorizontalInset(), content + VideoSpacing()};
}

VideoTileShape VideoTileLook::Shape() const
{
    // The order must follow the fields of VideoTileShape; the first three are all floats, so a
    // mix-up would still compile.
    return {AspectRatio(), HorizontalInset(), VideoSpacing(), MaximumVideoSize()};
}

VideoButtonState ButtonStateOfAudio(std::optional<AudioState> state)
{
    // An empty optional equals neither state and so ends as Unavailable.
    if (state == AudioState::On)
        return VideoButtonState::On;
    if (state == AudioState::Muted)
        return VideoButtonState::Off;
    return VideoButtonState::Unavailable;
}

std::optional<AudioState> AudioStateOfButton(int state)
{
    // The state arrives as a plain number, so values outside the enumeration are possible; they
    // give no audio state, just like Unavailable.
    if (state == static_cast<int>(VideoButtonState::On))
        return AudioState::On;
    if (state == static_cast<int>(VideoButtonState::Off))
        return AudioState::Muted;
    return std::nullopt;
}

std::optional<VideoButtonState> Toggled(VideoButtonState state)
{
    switch (state) {
    case VideoButtonState::Off:
        return VideoButtonState::On;
    case VideoButtonState::On:
        return VideoButtonState::Off;
    case VideoButtonState::Unavailable:
        break;
    }
    return std::nullopt;
}

bool LocalControlsCanHide(bool docked, VideoButtonState microphone, VideoButtonState speaker, VideoButtonState video)
{
    const auto on = VideoButtonState::On;
    if (docked)
        return video == on;
    return microphone == on && speaker == on && video == on;
}

LocalButtonPress PressAudioButton(bool microphone, bool phoneConferenceMode, VideoButtonState state)
{
    // Phone conference mode comes first, so even an unavailable button flashes the title there
    // instead of showing a message.
    if (phoneConferenceMode)
        return {LocalButtonPress::FlashAudioTitle};
    if (state == VideoButtonState::Unavailable)
        return {LocalButtonPress::ShowMessage, state,
                microphone ? L"IDS_VIDEO_MICROPHONE_DISABLED_ERROR_MESSAGE" : L"IDS_VIDEO_SPEAKER_DISABLED_ERROR_MESSAGE",
                L"PreferenceTabAudioConferencing"};
    if (const auto next = Toggled(state))
        return {LocalButtonPress::SetState, *next};
    return {};
}

LocalButtonPress PressVideoButton(bool hasCamera, bool sendingAllowed, VideoButtonState state)
{
    if (!hasCamera)
        return {LocalButtonPress::ShowMessage, state, L"IDS_VIDEO_PLEASE_CONNECT_CAMERA", L"PreferenceTabVideo"};
    if (!sendingAllowed)
        return {LocalButtonPress::ShowMessage, state, L"IDS_VIDEO_NOT_ALLOWED_TO_SEND"};
    // Unlike Toggled, this turns an Unavailable button On, once a camera and the permission to
    // send are there.
    return {LocalButtonPress::SetState, state == VideoButtonState::On ? VideoButtonState::Off : VideoButtonState::On};
}

bool LocalSendingAnnouncer::SendingChanged(bool capturedFirstFrame)
{
    if (capturedFirstFrame)
        return true;
    // Several changes before the first frame lead to a single announcement, because
    // FirstFrameCaptured clears the flag as it reports it.
    m_waiting = true;
    return false;
}

bool LocalSendingAnnouncer::FirstFrameCaptured()
{
    const bool announce = m_waiting;
    m_waiting = false;
    return announce;
}

ButtonBarArrangement ArrangeButtonBar(const std::vector<float>& visibleButtonWidths)
{
    constexpr float kMargin = 20;
    constexpr float kGap = 30;
    ButtonBarArrangement arrangement;
    float x = kMargin;
    float right = 0;
    for (const float width : visibleButtonWidths) {
        arrangement.x.push_back(x);
        right = x + width;
        x = right + kGap;
    }
    // Measured from the last button's right edge, without the gap after it: widths 50 and 60 sit
    // at 20 and 100, end at 160 and make a bar of 180.
    arrangement.width = visibleButtonWidths.empty() ? kMargin : right + kMargin;
    return arrangement;
}

} // namespace rdgui
