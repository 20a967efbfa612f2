// The content of a remote-control tab: the partner's screen in the view of a client view mediator
// made for the tab's remote-desktop link. The window sizes itself to the partner's bitmap (scaled
// down to fit the screen, keeping its aspect ratio). Made by its factory for content type 3.
#pragma once

#include "ui/remote/ClientWindowContentViewController.h"

#include <memory>

namespace rdgui {

class ClientSession;
class ClientViewMediator;

class RemoteControlContentViewController : public ClientWindowContentViewController {
public:
    explicit RemoteControlContentViewController(const ClientWindowContentViewControllerFactoryData& data);
    ~RemoteControlContentViewController() override;

    WindowSize ContentSizeForAvailableSize(const WindowSize& available) const override;
    WindowSize MaximumSizeForAvailableSize(const WindowSize& available) const override;
    WindowSize ContentAspectRatio() const override { return BitmapSize(); }
    void* NativeWidget() override;
    void ViewWillClose() override;

    ClientViewMediator* GetMediator() const { return m_mediator.get(); }
    // Registers the factory with the window's content registry.
    static void Register();

private:
    WindowSize BitmapSize() const;

    // The tab's session object, told when the session drops the remote desktop.
    std::weak_ptr<ClientSession> m_session;
    std::shared_ptr<ClientViewMediator> m_mediator;
};

} // namespace rdgui
