#include "ui/remote/IClientView.h"

#include <mutex>

namespace rdgui {

namespace {

std::mutex g_factoryLock;

IClientView::Factory& RegisteredFactory()
{
    static IClientView::Factory factory;
    return factory;
}

} // namespace

void IClientView::RegisterFactory(Factory factory)
{
    std::lock_guard lock(g_factoryLock);
    RegisteredFactory() = std::move(factory);
}

std::shared_ptr<IClientView> IClientView::Make(const NSRect& frame, bool wantsAutolayout)
{
    Factory factory;
    {
        std::lock_guard lock(g_factoryLock);
        factory = RegisteredFactory();
    }
    return factory ? factory(frame, wantsAutolayout) : nullptr;
}

} // namespace rdgui
