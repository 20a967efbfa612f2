// The video widget of a session's side panel, without its Qt half: it follows the sessions'
// participants (a tile for each other participant, through the event hub), the own participant's
// right to send video, and switches outgoing video per session. Outgoing video changes only by the
// user's choice or a lost right: hiding the widget leaves it as it is and never switches the
// camera on. Switching on sends control 65 = 1 once per session (while the session's video
// channel is off); switching off always tells the partner with command 42. Decoded pictures are
// handed to the mediator by a direct call; each participant's are dropped until its key frame.
#pragma once

#include "core/BCommand.h"
#include "gui/remote/IRDWidgetVideo.h"
#include "gui/widgets/RDWidgetModel.h"
#include "gui/widgets/RDWidgetViewBridge.h"
#include "session/EventType.h"

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdhelper {
class LogRepeatLimiter;
}

namespace rdshared {
class CEventProperties;
}

namespace rdmultimedia {
class CCamera;
class CameraCapture;
class CVideoFrame;
class IVideoCodec;
} // namespace rdmultimedia

namespace rdgui {

class CBListItem;
class VideoWidgetMediator;

class VideoWidget : public RDWidgetModel, public RDWidgetViewBridge, public IRDWidgetVideo {
public:
    static constexpr uint32_t kType = IRDWidgetVideo::kType;
    // The stream kind of video in a meeting's rights, and the right's bit.
    static constexpr uint32_t kVideoRightKind = 4;
    static constexpr uint32_t kVideoRightBit = 2;
    // The camera's flags: bit 2 not ready, bit 4 no device.
    static constexpr uint32_t kCameraNotReady = 2;
    static constexpr uint32_t kCameraMissing = 4;

    VideoWidget(const std::shared_ptr<IControl>& control, bool collapsed);
    ~VideoWidget() override;

    // The hooks of the widget manager.
    uint32_t GetWidgetType() const override { return kType; }
    void Init() override;
    void OnAllSessionsRemoved(bool all) override;
    void OnSessionAdded(const SessionWeak& session) override;
    void OnSessionRemoved(const SessionWeak& session) override;
    void OnSessionNotification(const SessionWeak& session) override;

    // The view half.
    std::shared_ptr<RDWidgetMediator> CreateMediator() override;
    std::shared_ptr<VideoWidgetMediator> GetVideoMediator() const;
    // The view half, as the windows that open the widget reach it to show its panel.
    std::shared_ptr<IRDWidgetView> GetView() const override { return LockViewSelf(); }
    void HideWidget(bool rememberState) override;

    // The event hub's events of types 1000, 1001, 1006, 1018 and 1060; any thread.
    void HandleEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties);

    // A partner's decoded picture, on the decoder's thread.
    void NewFrame(const std::shared_ptr<rdmultimedia::CVideoFrame>& frame,
                  const std::shared_ptr<rdmultimedia::IVideoCodec>& codec, uint64_t participant);
    // What the frame sinks call: a partner's pictures, its tile, the end of its video; and the
    // user's own choice to show the camera.
    void ShowParticipantFrame(const std::shared_ptr<rdmultimedia::CVideoFrame>& frame,
                              const std::shared_ptr<rdmultimedia::IVideoCodec>& codec,
                              const std::shared_ptr<CServerClientBaseGUI>& session, uint64_t participant) override;
    void AddParticipantTile(uint64_t participant) override;
    void StopParticipantVideo(uint64_t participant) override;
    void StartOwnCamera() override { SetSendingTriggered(true); }

    // A partner's video command or control; what is not a whole notice is dropped with a line.
    void OnPartnerVideoCommand(uint64_t participant, const rdhelper::BCommand& command);
    void OnPartnerVideoControl(uint64_t participant, uint32_t code, uint64_t value);

    // The sending state: allowed follows the own participant's right, triggered the user's choice.
    bool IsSendingAllowed() const { return m_allowed.load(); }
    void SetSendingAllowed(bool allowed);
    bool IsSendingTriggered() const { return m_triggered.load(); }
    void SetSendingTriggered(bool triggered);
    // Whether the widget's sessions carry outgoing video.
    bool IsVideoSending() const;
    // On for every session of the widget (only while allowed), or off.
    void SetVideoSending(bool on);
    // The user's toggle of outgoing video.
    void OnSendingStateChanged() { SetVideoSending(!IsVideoSending()); }
    void StopSendingIfNotAllowed();
    // The camera's flags word (the media manager's camera event).
    void OnCameraStatus(uint32_t flags);
    // The button bar's screen sharing: an organizer who does not present yet becomes the presenter.
    void ShareScreen();

    // Invitations, on the main thread. A contact (its computers other than this one) or a
    // computer of the contacts list, invited: a join request and the pending tile of its IDs,
    // which goes when the request is withdrawn or times out. The request's number, 0 for none.
    uint32_t InviteContact(const CBListItem& item);
    // The pending tile of a contacts-list item invited with that request.
    void InviteBuddyListItem(const CBListItem& item, uint32_t requestId);
    // Withdraws the request from each ID and takes their pending tiles away.
    void CancelInvitations(const std::vector<uint32_t>& ids, uint32_t requestId);
    // The user ended a pending tile's call: its request, from every ID it invited.
    void CancelInvitation(uint32_t requestId);
    // A controlling session's widget offers to fill a tab of the session's window; a widget shown
    // there already has no menu of its own.
    static constexpr uint32_t kMenuShowInTab = 7;
    std::vector<RDWidgetMenuItem> GetWidgetMenuItems() override;
    void OnWidgetMenuItem(uint32_t identifier) override;

    // An invitation ended unanswered or refused: the partner's pending tile goes from every
    // session's video widget. Main thread.
    static void RemovePendingParticipantOfAllWidgets(uint32_t id);

protected:
    using Command = rdhelper::BCommand;
    // What reaches a session; tests record it.
    virtual void SendToSession(const SessionPtr& session, Command& command, uint32_t sendClass);
    virtual void SendControl(const SessionPtr& session, uint32_t code, uint64_t value);
    // The process camera's capture runs only while video is sent.
    virtual void StartCapture();
    virtual void StopCapture();
    // The running capture takes the video quality that the user's setting names now.
    virtual void SetCaptureQuality(int32_t quality);
    virtual void ReportMessage(const std::wstring& text);
    // Whether the session's partner announced that it takes video.
    virtual bool PartnerTakesVideo(const SessionPtr& session) const;

private:
    class EventHandler;

    void RegisterEvents();
    // A tile for the participant, with the account the session's participant list names.
    void AddTileOfParticipant(const SessionPtr& session, uint64_t participant);
    void UnregisterEvents();
    void SetVideoForSession(const SessionPtr& session, bool on);
    void StartVideoForSession(const SessionPtr& session);
    void StopVideoForSession(const SessionPtr& session);
    void PublishSendingState();
    // While the camera runs it follows the video quality setting, as the preferences change it.
    void FollowQualitySetting(bool follow);
    bool OwnRightToSend() const;
    static bool IsSession(const std::shared_ptr<RDWidgetModel>& widget, uint32_t id);

    std::shared_ptr<EventHandler> m_events;
    std::atomic<bool> m_allowed{false};
    std::atomic<bool> m_triggered{false};
    std::atomic<bool> m_capturing{false};
    std::unique_ptr<rdhelper::LogRepeatLimiter> m_log;
    std::mutex m_cameraLock; // guards the camera and its capture
    std::shared_ptr<rdmultimedia::CCamera> m_camera;
    std::shared_ptr<rdmultimedia::CameraCapture> m_capture;
    boost::signals2::scoped_connection m_qualityFollowed;
};

} // namespace rdgui
