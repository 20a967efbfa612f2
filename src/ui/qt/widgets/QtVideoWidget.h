// The video widget of a session behind the least video view: partners' decoded pictures from the
// frame sinks and the own camera's pictures (the media manager's self-view event) are converted
// to images on the thread that delivers them and handed to the view on the main thread, the
// newest only. This computer's camera runs only by its user's choice (the view's camera button or
// the toolbar's entry), never because the partner's video opened the view; closing the view stops
// the widget: the camera's video to the session ends, the self view is unsubscribed and pictures
// still on their way are dropped.
#pragma once

#include "gui/remote/CWidgetManager.h"
#include "gui/remote/IRDWidgetVideo.h"
#include "media/VideoFrameSink.h"
#include "ui/kit/LatestHandOff.h"

#include <QImage>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace rdmultimedia {
class CMediaCallbackHandle;
class VideoWidgetCamera;
} // namespace rdmultimedia

namespace rdgui {

class QtVideoView;

// The 32-bit RGB image of a picture of any layout the converters take; a null image when none does.
QImage ImageOfVideoFrame(const rdmultimedia::CVideoFrame& frame);
// The same through the caller's RGB_32 surface, which a stream of pictures of one size allocates
// once.
QImage ImageOfVideoFrame(const rdmultimedia::CVideoFrame& frame, rdmultimedia::CVideoFrame& rgb);

// A playback's recorded video reaches the same view through its playback target: the recording's
// own camera in the self view's tile, each partner's in its own.
class QtVideoWidget : public IRDWidgetVideo,
                      public rdmultimedia::IVideoPlaybackTarget,
                      public std::enable_shared_from_this<QtVideoWidget> {
public:
    // On the main thread, with the camera off; `stopped` runs there once the view was closed.
    static std::shared_ptr<QtVideoWidget> Create(const std::shared_ptr<CServerClientBaseGUI>& session,
                                                 std::function<void()> stopped);
    ~QtVideoWidget() override;

    uint32_t GetType() const override { return kType; }
    void ShowView() override;
    void Activate(uint32_t flags) override;
    void BringWindowToFront() override { Activate(0); }

    void ShowParticipantFrame(const std::shared_ptr<rdmultimedia::CVideoFrame>& frame,
                              const std::shared_ptr<rdmultimedia::IVideoCodec>& codec,
                              const std::shared_ptr<CServerClientBaseGUI>& session, uint64_t participant) override;
    void AddParticipantTile(uint64_t participant) override;
    void RemoveParticipantTile(uint64_t participant) override;
    // Not for a playback: the player's session has no partner to show the camera to.
    void StartOwnCamera() override;

    void ShowVideoFrame(const std::shared_ptr<rdmultimedia::CVideoFrame>& frame,
                        const std::shared_ptr<rdmultimedia::IVideoCodec>& codec, uint64_t participant,
                        bool ownVideo) override;
    void StopVideo(uint64_t participant) override;

    // Main thread: the camera's video to the session ends; the view stays.
    void StopOwnCamera();
    bool IsCameraRunning() const { return m_camera != nullptr; }

    // Main thread; null once the view has gone.
    QtVideoView* View() const { return m_view; }
    // Any thread: the own camera's picture for the self view.
    void ShowSelfFrame(const rdmultimedia::CVideoFrame& frame);
    // Once the view was closed; a stopped widget is not shown again.
    bool IsStopped() const;

private:
    using HandOff = LatestHandOff<QImage>;

    QtVideoWidget(const std::shared_ptr<CServerClientBaseGUI>& session, std::function<void()> stopped);
    void Start();
    void Stop();
    void ShowImage(uint64_t tile, const rdmultimedia::CVideoFrame& frame);
    void OnCameraFlags(int32_t flags);
    bool IsPlayback() const;
    std::shared_ptr<HandOff> HandOffFor(uint64_t participant);

    const std::function<void()> m_stopped;
    const std::weak_ptr<CServerClientBaseGUI> m_session;
    QPointer<QtVideoView> m_view;
    std::unique_ptr<rdmultimedia::CMediaCallbackHandle> m_selfView;
    // Made and stopped on the main thread.
    std::unique_ptr<rdmultimedia::VideoWidgetCamera> m_camera;
    mutable std::mutex m_lock; // guards the hand-offs, the surfaces and the stopped flag
    std::map<uint64_t, std::shared_ptr<HandOff>> m_handOffs;
    // Each tile's conversion surface: pictures of several partners come on one thread, and one
    // surface for all of them would be allocated anew at every change of size.
    struct Surface;
    std::map<uint64_t, std::shared_ptr<Surface>> m_surfaces;
    bool m_isStopped = false;
    std::optional<int32_t> m_cameraFlags; // the last flags the view was told, under the lock
};

// Makes and keeps the sessions' video widgets; every other type goes to the side-panel widget
// manager, which makes the widgets of the classes that exist.
class QtVideoWidgetManager : public CWidgetManager, public std::enable_shared_from_this<QtVideoWidgetManager> {
public:
    // Without another manager, the process's side-panel widget manager.
    explicit QtVideoWidgetManager(std::shared_ptr<CWidgetManager> others = {});

    WidgetPtr FindWidget(uint32_t type, const SessionPtr& session) override;
    WidgetPtr RequestClientWidget(uint32_t type, const SessionPtr& session, uint8_t a, uint8_t b, uint8_t c,
                                  uint8_t d) override;
    std::vector<WidgetPtr> GetSessionWidgets(const SessionPtr& session, uint32_t typeMask) override;
    void ActivateWidget(const WidgetPtr& widget, uint32_t flags) override;
    bool MakesWidgets(uint32_t type) const override;
    WidgetPtr QueryServerWidget(uint32_t type, const std::shared_ptr<IControl>& control, const SessionPtr& session,
                                bool activate, bool collapsed, bool reuse, bool inFront, int32_t sessionMask,
                                bool hidden) override;
    void RemoveSessionFromWidgets(uint32_t type, const SessionPtr& session) override;
    void MoveWidget(const WidgetPtr& widget, const SessionPtr& session, const SessionPtr& firstSession) override;
    // The playback view of a session that plays a recording, made when missing; empty for any
    // other session.
    std::shared_ptr<rdmultimedia::IVideoPlaybackTarget> PlaybackTarget(const SessionPtr& session);

private:
    const std::shared_ptr<CWidgetManager> m_others;
    std::mutex m_lock;
    using SessionKey = std::weak_ptr<CServerClientBaseGUI>;
    // A widget does not keep its session alive.
    std::map<SessionKey, std::shared_ptr<QtVideoWidget>, std::owner_less<SessionKey>> m_widgets;
};

} // namespace rdgui
