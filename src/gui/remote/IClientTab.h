// The client tab of a session in the remote-control window and the window that holds it, as the
// back end drives them: the session updates its tabs and hands them their content mode, and a
// remote desktop shows its tab once its first display parameters are applied. The window side
// implements both; until it exists, tests give fakes.
#pragma once

#include <cstdint>
#include <memory>

namespace rdgui {

class IClientTab;

class IClientWindow {
public:
    virtual ~IClientWindow() = default;
    virtual bool HasShownTab() const = 0;
    virtual bool IsVisible() const = 0;
    virtual bool IsMiniaturized() const = 0;
    virtual void ShowWindow() = 0;
    virtual void AttachTab(const std::shared_ptr<IClientTab>& tab) = 0;
};

class IClientTab : public std::enable_shared_from_this<IClientTab> {
public:
    virtual ~IClientTab() = default;
    virtual std::shared_ptr<IClientWindow> GetOwnerWindow() const = 0;
    virtual bool IsShown() const = 0;
    virtual void OnRemoteDisplayReady() = 0;
    // Refreshes what the tab shows of the session.
    virtual void Update() = 0;
    virtual void SetContentMode(int32_t contentMode) = 0;
};

} // namespace rdgui
