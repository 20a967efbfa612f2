// Makes the content of a remote-screen tab: a ClientViewController with its view mediator for the
// tab's remote-desktop link. Registered with the client window's content registry at start-up.
#pragma once

#include "ui/remote/ClientWindowContentViewController.h"

namespace rdgui {

class ClientViewControllerFactory : public ClientWindowContentViewControllerFactory {
public:
    // A meeting's screen, remote control and remote support; no other type.
    bool CanCreateContentViewForContentType(unsigned contentType) const override;
    std::shared_ptr<ClientWindowContentViewController> NewControllerWithData(
        const ClientWindowContentViewControllerFactoryData& data, bool wantsAutolayout) override;
};

// Registers the factories of the client window's contents, in their order.
void RegisterClientViewFactories();

} // namespace rdgui
