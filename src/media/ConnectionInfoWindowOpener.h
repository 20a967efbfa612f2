// How back-end code (the session list's entries) opens a session's connection-information window
// without reaching the interface's toolkit: the interface registers the window's factory at
// start-up; a holder keeps the window, and letting go of the last owner of the holder closes it.
// Showing and closing always happen on the main thread, without waiting.
#pragma once

#include "core/SharedInstance.h"

#include <memory>
#include <string>

namespace rdgui {

class CRemoteDesktop;
class CServerClientBaseGUI;

class IConnectionInfoWindow {
public:
    virtual ~IConnectionInfoWindow() = default;
    // Main thread.
    virtual void Show() = 0;
    virtual void Close() = 0;
};

class IConnectionInfoWindowFactory {
public:
    virtual ~IConnectionInfoWindowFactory() = default;
    // Any thread: the window is only made, not shown.
    virtual std::unique_ptr<IConnectionInfoWindow> Create(std::weak_ptr<CServerClientBaseGUI> session,
                                                          std::weak_ptr<CRemoteDesktop> remoteDesktop,
                                                          const std::wstring& partnerName) = 0;
};

extern rdhelper::SharedInstance<IConnectionInfoWindowFactory> ConnectionInfoWindowFactoryInstance;

// The cell that holds one window.
struct ConnectionInfoWindowCell {
    std::unique_ptr<IConnectionInfoWindow> window;
};
using ConnectionInfoWindowHolder = std::shared_ptr<ConnectionInfoWindowCell>;

// An empty holder whose last owner's release closes its window.
ConnectionInfoWindowHolder MakeConnectionInfoWindowHolder();
// Makes the window into the holder (a window it held is closed first); nothing without a factory.
void OpenConnectionInfoWindow(const ConnectionInfoWindowHolder& holder, std::weak_ptr<CServerClientBaseGUI> session,
                              std::weak_ptr<CRemoteDesktop> remoteDesktop, const std::wstring& partnerName);
void ShowConnectionInfoWindow(const ConnectionInfoWindowHolder& holder);
// Takes the window out of the cell and closes and releases it on the main thread.
void CloseConnectionInfoWindow(ConnectionInfoWindowCell* cell);

} // namespace rdgui
