// The video widget with its Qt content: the widget's back end joined with the video widget view
// inside the common frame. The mediator carries the model's tiles, sending state and pictures to
// the view on the main thread; the view's choices come back to the widget. The own camera's
// pictures (the media manager's self-view event) reach the local tile, the newest only, and its
// flags the model. A recording played back shows its video here as well, through the playback
// target: the recorded partners' pictures in their tiles, the recording's own camera in the local
// tile, and no camera of this computer's.
#pragma once

#include "gui/widgets/VideoWidget.h"
#include "media/VideoFrameSink.h"
#include "ui/qt/widgets/QtVideoInvitePopover.h"
#include "ui/qt/widgets/QtWidgetContent.h"
#include "ui/widgets/VideoPicture.h"

#include <QMenu>
#include <QPointer>

class QWidget;

#include <memory>
#include <mutex>
#include <optional>

namespace rdmultimedia {
class CMediaCallbackHandle;
}

namespace rdgui {

class QtVideoWidgetView;

class QtVideoWidget : public VideoWidget, public QtWidgetContent, public rdmultimedia::IVideoPlaybackTarget {
public:
    QtVideoWidget(const std::shared_ptr<IControl>& control, bool collapsed);
    ~QtVideoWidget() override;

    // Registers the class for the video type.
    static void Register();
    static void Unregister();

    void Init() override;
    QWidget* CreateContentWidget() override;
    // Main thread; null before the frame made it and after it went.
    QtVideoWidgetView* View() const { return m_view; }
    void WidgetExpansionStateChanged() override;

    // Not for a playback: the player's session has no partner to show the camera to.
    void StartOwnCamera() override;
    bool IsPlayback() const;

    void ShowVideoFrame(const std::shared_ptr<rdmultimedia::CVideoFrame>& frame,
                        const std::shared_ptr<rdmultimedia::IVideoCodec>& codec, uint64_t participant,
                        bool ownVideo) override;
    void StopVideo(uint64_t participant) override;

    // The invite popover at the button that asked for it; null while none shows.
    QtVideoInvitePopover* InvitePopover() const { return m_popover; }
    // The contacts list's contacts and computers to choose from, at the anchor.
    QMenu* ShowContactChooser(QWidget* anchor);

private:
    void ShowInvitePopover(QWidget* anchor);
    // The video call's invitation with its meeting ID and password, shown in the invite dialog or
    // copied to the clipboard.
    void ComposeInvitation(bool copyToClipboard);
    void ShowCameraFrame(const rdmultimedia::CVideoFrame& frame);
    void OnCameraFlags(int32_t flags);

    QPointer<QtVideoWidgetView> m_view;
    QPointer<QtVideoInvitePopover> m_popover;
    QPointer<QMenu> m_chooser;
    std::unique_ptr<rdmultimedia::CMediaCallbackHandle> m_selfView;
    VideoPictureMaker m_cameraPictures;
    std::mutex m_flagsLock;
    std::optional<int32_t> m_cameraFlags; // the last flags the model was told
};

} // namespace rdgui
