// What the remote-control window asks of the content it shows for a session (the remote screen,
// a waiting room, a video call): its sizing rules, its widget, and the calls the window makes as
// it shows, resizes and closes it. Factories make contents by content type; the registry
// (ClientWindowContentViewControllerAbstractFactory) holds them in registration order.
#pragma once

#include "ui/remote/WindowGeometry.h"

#include <functional>
#include <memory>

namespace rdgui {

class CClient;
class ClientTabRemoteDesktopLink;

struct ClientWindowContentViewControllerFactoryData {
    unsigned contentType = 0;
    std::shared_ptr<CClient> client;
    std::shared_ptr<ClientTabRemoteDesktopLink> remoteDesktopLink;
};

class ClientWindowContentViewController {
public:
    virtual ~ClientWindowContentViewController() = default;

    virtual WindowSize ContentSizeForAvailableSize(const WindowSize& available) const = 0;
    virtual WindowSize MaximumSizeForAvailableSize(const WindowSize& available) const = 0;
    virtual bool HasToolbar() const { return false; }
    // Zero: the ratio is free.
    virtual WindowSize ContentAspectRatio() const { return {}; }
    virtual WindowSize MaximumSize() const { return {}; }
    virtual WindowSize MinimumSize() const { return {}; }
    // The content's widget for the platform view (a QWidget in the Qt window); may be null.
    virtual void* NativeWidget() = 0;
    // Zero: no size of its own to start with.
    virtual WindowSize InitialViewSize() const { return {}; }

    virtual void SetupViewController() {}
    virtual void TeardownViewController() {}
    virtual void NotifyRemoteForServerSideScalingChangedByUser(bool) {}
    virtual void ViewWillEnterFullscreen() {}
    virtual void ViewWillExitFullscreen() {}
    virtual void ViewWillClose() {}
    virtual void ViewDidBecomeKey() {}
    virtual void ViewDidResignKey() {}

    // Installed by the window while it shows the content: the content's frame rules changed (size,
    // minimum, maximum or aspect ratio), or the content wants the window closed.
    void SetInvalidateViewFrameCallback(std::function<void()> callback) { m_invalidateViewFrame = std::move(callback); }
    void SetViewWillCloseCallback(std::function<void()> callback) { m_viewWillClose = std::move(callback); }

protected:
    void InvalidateViewFrame()
    {
        if (m_invalidateViewFrame)
            m_invalidateViewFrame();
    }
    void RequestWindowClose()
    {
        if (m_viewWillClose)
            m_viewWillClose();
    }

private:
    std::function<void()> m_invalidateViewFrame;
    std::function<void()> m_viewWillClose;
};

class ClientWindowContentViewControllerFactory {
public:
    virtual ~ClientWindowContentViewControllerFactory() = default;
    virtual bool CanCreateContentViewForContentType(unsigned contentType) const = 0;
    virtual std::shared_ptr<ClientWindowContentViewController> NewControllerWithData(
        const ClientWindowContentViewControllerFactoryData& data, bool wantsAutolayout) = 0;
};

class ClientWindowContentViewControllerAbstractFactory {
public:
    static void RegisterClass(std::shared_ptr<ClientWindowContentViewControllerFactory> factory);
    // The first registered factory for the type; empty when none is.
    static std::shared_ptr<ClientWindowContentViewControllerFactory> ViewFactoryForContentViewType(unsigned type);
    static void ResetRegistry();
};

} // namespace rdgui
