/*
 * Keeps one window factory behind a lock; a later registration replaces the earlier one.
 */
#include "ui/shell/IMainWindowView.h"

#include <mutex>

namespace rdgui {

namespace {

std::mutex g_lock;

IMainWindowView::Factory& Registered()
{
    static IMainWindowView::Factory factory;
    return factory;
}

} // namespace

void IMainWindowView::RegisterFactory(Factory factory)
{
    std::lock_guard lock(g_lock);
    Registered() = std::move(factory);
}

std::shared_ptr<IMainWindowView> IMainWindowView::Make(bool withPartnerFields)
{
    Factory factory;
    {
        // The lock covers the copying alone: a factory that itself registers or makes a window
        // would otherwise lock g_lock twice on one thread.
        std::lock_guard lock(g_lock);
        factory = Registered();
    }
    return factory ? factory(withPartnerFields) : nullptr;
}

} // namespace rdgui
