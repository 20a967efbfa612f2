// The whiteboard widget of the side panel: the view half joined with the whiteboard model. It
// decides whether this computer draws into its own overlay or onto the partner's screen, keeps
// the local renderer, selects tools with their rights checks, keeps the widget state (1 on, 2 off,
// 0 where this user may not create an overlay) in step with the partner, and draws what partners
// send. A partner's command is checked against what this side knows of its sender: drawn only
// from a registered participant with the drawing right (in remote control, from the partner),
// state and tool-reset commands only from the remote-control partner, and none of them changes
// the state or rights of anyone.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "core/ParticipantIdentifier.h"
#include "gui/widgets/RDWidgetViewBridge.h"
#include "ui/sessionwidgets/IRDWidgetWhiteboard.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace rdgui {

class IWhiteboardWidgetMediator;

class CRDWidgetWhiteboard : public RDWidgetViewBridge, public IRDWidgetWhiteboard {
public:
    enum State : int { StateNoOverlay = 0, StateOn = 1, StateOff = 2 };
    // No X screen reaches beyond this coordinate; a partner's point further out is refused.
    static constexpr int32_t kMaxCoordinate = 32767;
    // Partners' commands wait for the main thread in one queue, at most this many and this many
    // bytes; a flood beyond them is dropped with a line.
    static constexpr std::size_t kMaxPendingCommands = 1024;
    static constexpr uint64_t kMaxPendingCommandBytes = 8 * 1024 * 1024;

    CRDWidgetWhiteboard(const std::shared_ptr<IControl>& control, const CRect& monitorRect, const CPoint& monitorOffset,
                        bool collapsed);
    ~CRDWidgetWhiteboard() override;

    std::shared_ptr<IRDWidgetView> GetView() const override { return LockViewSelf(); }
    // Registers for the new-participant and stream-right events.
    void Init() override;
    void OnAllSessionsRemoved(bool) override;
    int SetSCBType(int side) override;

    void SetWidgetState(int state);
    void OnWidgetStateChanged() override;
    void HideWidget(bool rememberState) override;
    void UnhideWidget(bool restoreState) override;
    void InitializeOnFirstShow() override;
    void OnWidgetMenuItem(uint32_t identifier) override;

    void SetTool(Whiteboard::Tool tool);
    void SetDrawLocally(bool local) override;
    void OnScreenshotReceived(const std::shared_ptr<rdhelper::BCommand>& command) override;
    // Queued for the main thread, where HandleReceivedCommand runs in order.
    void OnWhiteboardCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;
    void HandleEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties) override;

    // Main thread.
    void HandleReceivedCommand(const std::shared_ptr<rdhelper::BCommand>& command);
    bool HasLocalRenderer() const { return m_localRenderer != nullptr; }

protected:
    // The refusal of a tool choice, as a box with the text of the key.
    virtual void ShowWhiteboardMessage(const wchar_t* key);
    // Whether an incoming meeting session runs on this computer.
    virtual bool IsIncomingMeetingRunning() const;

private:
    IWhiteboardWidgetMediator* WhiteboardMediator() const;
    std::shared_ptr<CRDWidgetWhiteboard> LockSelf() const;
    void PostToSelf(std::function<void(CRDWidgetWhiteboard&)> call) const;
    // The partner's identifier in a remote-control session; the zero identifier elsewhere.
    rdhelper::ParticipantIdentifier RemoteControlPartner() const;
    bool MayDraw(const rdhelper::ParticipantIdentifier& sender) const;
    void Refuse(const wchar_t* line, const rdhelper::ParticipantIdentifier& sender);
    // Main thread: handles what waits, in order.
    void HandlePendingCommands();

    std::shared_ptr<ICommandRenderer> m_localRenderer; // main thread
    // Main thread: the state being applied is the partner's, which may withdraw but grants nothing.
    bool m_applyingReceivedState = false;
    rdhelper::LogRepeatLimiter m_refusals;
    std::mutex m_pendingLock; // guards the waiting commands
    std::deque<std::shared_ptr<rdhelper::BCommand>> m_pending;
    uint64_t m_pendingBytes = 0;
    bool m_pendingPosted = false;
};

} // namespace rdgui
