// What the toolbar, its menus and the client view controller of a remote-control view may do to
// the session and ask of it. ClientViewControllerToolbarActionsAdapter implements it; the menus and
// the toolbar view reach the session only through it. Main thread only.
#pragma once

#include "screen/NSGeometry.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace rdgui {

class CClient;
class CRemoteDesktop;
class ConnectionInfoController;
class ConnectionInfoControllerDelegate;
class DisplayQualitySettings;
class SessionCommentViewController;

class ClientViewControllerToolbarActions {
public:
    // Widget types that openWidget takes (the widget manager's type bits).
    static constexpr uint32_t kWidgetChat = 1;
    static constexpr uint32_t kWidgetAudioConference = 2;
    static constexpr uint32_t kWidgetVideo = 8;
    static constexpr uint32_t kWidgetWhiteboard = 128;
    static constexpr uint32_t kWidgetFileBox = 1024;

    virtual ~ClientViewControllerToolbarActions() = default;

    virtual void setScaled(bool scaled) = 0;
    virtual void sendShowRemoteCursor(bool shown) = 0;
    virtual void sendSingleWindowActive(bool active) = 0;
    virtual void sendAutoLockOnSessionEnd(bool on) = 0;
    virtual void sendRemoteAudioEnabled(bool enabled) = 0;
    // Toggles the partner's input, and the black screen that goes with a disabled input.
    virtual void sendDisableServerInput() = 0;
    virtual void sendShowBlackScreen() = 0;
    // Empty for a negative index or without a session.
    virtual QString nameForMonitorWithIndex(int index) = 0;

    // Whether a side-panel widget of the type can be made (a widget framework that makes it is
    // registered).
    virtual bool canOpenWidgets(uint32_t /*widgetType*/) const { return true; }
    // Whether fileTransfer can open a file-transfer window.
    virtual bool canOpenFileTransfer() const { return true; }
    virtual void openChatWidget() = 0;
    virtual void openAudioConferenceWidget() = 0;
    virtual void openVideoWidget() = 0;
    virtual void openWhiteboardWidget() = 0;
    virtual void openFileShareWidget() = 0;
    virtual void openWidget(uint32_t widgetType) = 0;

    virtual void openFileTransfer() = 0;
    virtual void refreshRemoteScreen() = 0;
    virtual void requestRemoteControl() = 0;
    virtual void requestDirectionChange() = 0;
    virtual void sendRemoteUpdate() = 0;
    virtual void sendCtrlAltDelete() = 0;
    virtual void sendRemoteLogoff() = 0;
    virtual void sendRemoteReboot() = 0;
    virtual void sendRemoteSafeReboot() = 0;
    virtual void sendLockWorkstation() = 0;
    virtual void sendWindowsUIEvent(int event) = 0;

    // False without a session.
    virtual bool isInputAllowed() = 0;
    // A copy of the shown quality, owned by the caller.
    virtual std::unique_ptr<DisplayQualitySettings> qualitySettings() = 0;
    virtual void setQualitySettings(const DisplayQualitySettings& settings) = 0;
    // Owned by the caller; null without a session.
    virtual std::unique_ptr<ConnectionInfoController> newConnectionInfoControllerWithDelegate(
        ConnectionInfoControllerDelegate* delegate) = 0;
    virtual std::unique_ptr<SessionCommentViewController> newSessionCommentViewController() = 0;

    // The view mediator's; the defaults without one.
    virtual std::vector<NSSize> remoteAvailableResolutions() = 0;
    virtual NSSize remoteOriginalResolution() = 0;
    virtual int selectedMonitor() = 0;
    virtual void setSelectedMonitor(int monitor) = 0;
    virtual void changeRemoteScreenResolution(const NSSize& size) = 0;

    // Held only for the caller's use; empty without a session.
    virtual std::shared_ptr<CClient> client() = 0;
    virtual std::shared_ptr<CRemoteDesktop> remoteDesktop() = 0;
};

} // namespace rdgui
