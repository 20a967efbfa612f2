// The back-monitor widget (type 64), the half the back end reaches: the side-panel miniature of this
// computer's screen as the meeting session sends it, with the presenter's controls. The session's
// recorder keeps the screen copy (ILocalDesktop) and tells the widget its format and which
// rectangles changed; the widget shows it and sends the presenter's choices: the sending state and
// the quality to the desktop process (type 16, class 1), the preview size (type 24, class 2).
//
// Only a meeting session (connection mode 9) is attached, and only while no other attached one
// lives. What reaches other processes and sessions goes through the protected seams below.
#pragma once

#include "desktop/BackMonitorCommands.h"
#include "gui/widgets/RDWidgetModel.h"
#include "screen/CRect.h"
#include "session/TQualitySettingsStruct.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace rdhelper {
class BCommand;
}

namespace rdshared {
class CServerClientBase;
}

namespace rdgui {

class IRDWidgetBackmonitor : public RDWidgetModel {
public:
    using Commands = rdshared::BackMonitorCommands;
    static constexpr uint32_t kType = 64;
    // Screen sending states.
    static constexpr uint32_t kSending = Commands::kSending;
    static constexpr uint32_t kPaused = Commands::kPaused;
    static constexpr uint32_t kStopped = Commands::kStopped;
    // What goes to the desktop process.
    static constexpr uint32_t kDesktopProcess = 4;
    static constexpr uint8_t kTypeScreenControl = Commands::kTypeScreenControl;
    static constexpr uint8_t kTypePreviewSize = Commands::kTypeImageSize;
    static constexpr uint8_t kParamSendingState = Commands::kParamSendingState;
    // The pseudo-socket control that tells the incoming sessions the quality mode.
    static constexpr uint32_t kControlQualityMode = 57;
    static constexpr uint32_t kMeetingConnectionMode = 9;

    using BaseSession = std::shared_ptr<rdshared::CServerClientBase>;
    using BaseSessionWeak = std::weak_ptr<rdshared::CServerClientBase>;

    uint32_t GetWidgetType() const override { return kType; }
    bool IsSkippedOnRestore() const override { return true; }
    void OnSessionNotification(const SessionWeak&) override {}
    // An incoming session with a known screen and a recorder: the recorder pushes the format.
    void OnSessionAdded(const SessionWeak& session) override;

    // The recorder's calls, from its threads. `announced` is not read.
    virtual void OnScreenParameters(uint32_t width, uint32_t height, uint32_t bitsPerPixel, bool announced,
                                    bool sendSize) = 0;
    virtual void InvalidateRect(const CRect& rect, bool flush) = 0;
    virtual void InvalidateAll() = 0;
    virtual CRect GetVisibleRect() const = 0;
    virtual void OnRecorderStateChanged() = 0;
    // The format of the screen copy is known or changed: attaches the session when it may, and
    // when it is the attached one shows the new format whole.
    void OnDisplayParameters(uint32_t width, uint32_t height, uint32_t bitsPerPixel, const BaseSessionWeak& session);

    virtual void AttachSession(const BaseSessionWeak& session);
    virtual void DetachSession();
    BaseSessionWeak GetAttachedSession() const;
    bool CanAttachSession(const BaseSessionWeak& session) const;
    bool IsAttachedSession(const BaseSessionWeak& session) const;

    // 1 sending, 2 paused, 3 stopped: to the desktop process for an incoming session; a
    // controlling session's own participant becomes the presenter for 1.
    void SendScreenSendingState(uint32_t state);
    // The first session's (smallest ID) quality, or the defaults.
    rdshared::TQualitySettingsStruct PullQualitySettings() const;
    // To every session of the widget, the mode to every incoming session, all of it to the
    // desktop process when it is connected.
    void PushQualitySettings(const rdshared::TQualitySettingsStruct& quality);

    // The preview's size to the desktop process, for the session.
    void SendPreviewSize(uint32_t width, uint32_t height, uint32_t sessionId);

    // The names the session recorder was written with.
    void SetDesktopSize(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t announced, int32_t sendSize)
    {
        OnScreenParameters(uint32_t(width), uint32_t(height), uint32_t(bitsPerPixel), announced != 0, sendSize != 0);
    }
    void UpdateRect(const CRect& rect, bool /*whole*/, bool flush) { InvalidateRect(rect, flush); }
    void DesktopResized(uint32_t width, uint32_t height, uint32_t bitsPerPixel, const BaseSessionWeak& session)
    {
        OnDisplayParameters(width, height, bitsPerPixel, session);
    }
    void ResetDesktop() { DetachSession(); }
    void RecordingStateChanged() { OnRecorderStateChanged(); }

protected:
    virtual void OnAttachedSessionChanged() {}

    virtual bool IsMeetingSession(const BaseSession& session) const;
    virtual bool IsIncomingSession(const BaseSession& session) const;
    virtual bool IsControllingSession(const BaseSession& session) const;
    virtual void SendToDesktop(rdhelper::BCommand& command);
    virtual bool IsDesktopConnected() const;
    virtual BaseSession FindSession(uint32_t sessionId) const;
    virtual void SendControlToIncomingSessions(uint32_t code, uint64_t value);
    virtual void NominatePresenter(const BaseSession& session);
    virtual void PushScreenParameters(const SessionPtr& session);

private:
    mutable std::mutex m_attachedLock;
    BaseSessionWeak m_attached;
};

} // namespace rdgui
