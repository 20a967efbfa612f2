// What a video tile shows and how it sizes, without the toolkit: the tile's aspect ratio by its
// kind and whether it shows video, the insets and the name strip by its details and size, the
// largest video it may draw, the local controls' button states and when they may hide, and the
// button bar's arrangement. The Qt tiles place and draw what these say.
#pragma once

#include "gui/widgets/RDWidgetAudioConferenceModel.h"
#include "ui/widgets/VideoLayout.h"

#include <optional>
#include <vector>

namespace rdgui {

// The buttons' states: the camera or audio device is missing, off or on.
enum class VideoButtonState : int { Unavailable = -1, Off = 0, On = 1 };

struct VideoTileLook {
    enum Kind { Invite, Local, Remote, Pending };
    static constexpr float kMaximumContentHeight = 480;
    static constexpr float kDefaultAspectRatio = 4.0f / 3.0f;

    Kind kind = Remote;
    bool miniaturized = true;
    bool detailsShown = false;
    // A local tile whose camera sends, a remote tile whose partner's video runs.
    bool showsVideo = false;
    // The picture's size; 0 while there is none.
    float width = 0;
    float height = 0;

    // The picture's ratio, 4/3 without a height; a tile without video shows its square picture.
    float AspectRatio() const;
    float HorizontalInset() const;
    // The name strip below the video.
    float VideoSpacing() const;
    float VideoControlsInset() const;
    float PlaceholderHeight() const { return miniaturized ? 128 : 256; }
    float MaximumContentHeight() const;
    VideoSize MaximumVideoSize() const;
    VideoTileShape Shape() const;
};

using AudioState = RDWidgetAudioConferenceModel::AudioState;

// The model's audio states as buttons show them, and a button's new state back; values that are
// neither off nor on change nothing.
VideoButtonState ButtonStateOfAudio(std::optional<AudioState> state);
std::optional<AudioState> AudioStateOfButton(int state);
// The next state a pressed button asks for, none while the device is missing.
std::optional<VideoButtonState> Toggled(VideoButtonState state);

// Docked controls show only the video button and may hide while video is on; the full controls
// hide only with all three on.
bool LocalControlsCanHide(bool docked, VideoButtonState microphone, VideoButtonState speaker, VideoButtonState video);

// What pressing one of the local tile's buttons does.
struct LocalButtonPress {
    enum Action { Nothing, SetState, FlashAudioTitle, ShowMessage };
    Action action = Nothing;
    VideoButtonState state = VideoButtonState::Unavailable; // with SetState
    const wchar_t* message = nullptr;                       // with ShowMessage
    // The preferences page the message offers to open; none without.
    const wchar_t* preferencesTab = nullptr;
};
// While the audio widget runs a phone conference it owns the audio, so its title flashes instead.
LocalButtonPress PressAudioButton(bool microphone, bool phoneConferenceMode, VideoButtonState state);
LocalButtonPress PressVideoButton(bool hasCamera, bool sendingAllowed, VideoButtonState state);

// The widget hears of the local tile's sending only once the camera delivered its first picture,
// and then once.
class LocalSendingAnnouncer {
public:
    // Each returns whether to announce now.
    bool SendingChanged(bool capturedFirstFrame);
    bool FirstFrameCaptured();

private:
    bool m_waiting = false;
};

// The button bar: visible buttons from x 20, 30 apart, and 20 after the last.
struct ButtonBarArrangement {
    std::vector<float> x;
    float width = 0;
};
ButtonBarArrangement ArrangeButtonBar(const std::vector<float>& visibleButtonWidths);

} // namespace rdgui
