#include "ui/remote/IClientViewToolbar.h"

#include <mutex>

namespace rdgui {

namespace {

std::mutex g_toolbarFactoryLock;

IClientViewToolbar::Factory& RegisteredToolbarFactory()
{
    static IClientViewToolbar::Factory factory;
    return factory;
}

} // namespace

void IClientViewToolbar::RegisterFactory(Factory factory)
{
    std::lock_guard lock(g_toolbarFactoryLock);
    RegisteredToolbarFactory() = std::move(factory);
}

std::unique_ptr<IClientViewToolbar> IClientViewToolbar::Make(const std::shared_ptr<ClientViewMediator>& mediator,
                                                             void* contentWidget, Callbacks callbacks)
{
    Factory factory;
    {
        std::lock_guard lock(g_toolbarFactoryLock);
        factory = RegisteredToolbarFactory();
    }
    return factory ? factory(mediator, contentWidget, std::move(callbacks)) : nullptr;
}

} // namespace rdgui
