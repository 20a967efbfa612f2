/*
 * Decides which content types can be shown as a remote screen and assembles the controller for
 * them. It finds the tab's session, has the view mediator made from the client and link, and hands
 * both to the controller along with a new control mediator. Registration puts one shared factory
 * instance into the window's registry.
 */
#include "ui/remote/ClientViewControllerFactory.h"

#include "gui/client/ClientTabRemoteDesktopLink.h"
#include "ui/remote/ClientControlMediator.h"
#include "ui/remote/ClientSession.h"
#include "ui/remote/ClientTab.h"
#include "ui/remote/ClientViewController.h"
#include "ui/remote/ClientViewMediator.h"
#include "ui/remote/ClientWindowContentViewTypes.h"

namespace rdgui {

bool ClientViewControllerFactory::CanCreateContentViewForContentType(unsigned contentType) const
{
    return contentType == ClientWindowContentViewTypes::kMeeting ||
           contentType == ClientWindowContentViewTypes::kRemoteControl ||
           contentType == ClientWindowContentViewTypes::kRemoteSupport;
}

std::shared_ptr<ClientWindowContentViewController> ClientViewControllerFactory::NewControllerWithData(
    const ClientWindowContentViewControllerFactoryData& data, bool wantsAutolayout)
{
    const auto& link = data.remoteDesktopLink;
    std::weak_ptr<ClientSession> session;
    // Without a link, or with a tab of another class, the cast yields null and the controller
    // starts with an empty session reference.
    if (const auto tab = std::dynamic_pointer_cast<ClientTab>(link ? link->GetClientTab() : nullptr))
        session = tab->GetSessionObject();
    auto mediator = ClientViewMediator::Create(data.client, link, wantsAutolayout);
    return std::make_shared<ClientViewController>(std::move(mediator), data.contentType, wantsAutolayout,
                                                  std::move(session),
                                                  std::make_shared<ClientControlMediator>(data.client));
}

void RegisterClientViewFactories()
{
    ClientWindowContentViewControllerAbstractFactory::RegisterClass(std::make_shared<ClientViewControllerFactory>());
}

} // namespace rdgui
