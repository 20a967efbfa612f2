#include "ui/remote/IClientScrollView.h"

#include <mutex>

namespace rdgui {
namespace {

std::mutex factoryMutex;
IClientScrollView::Factory registeredFactory;

} // namespace

void IClientScrollView::RegisterFactory(Factory factory)
{
    std::lock_guard lock(factoryMutex);
    registeredFactory = std::move(factory);
}

std::shared_ptr<IClientScrollView> IClientScrollView::Make(void* documentWidget)
{
    Factory factory;
    {
        std::lock_guard lock(factoryMutex);
        factory = registeredFactory;
    }
    return factory && documentWidget ? factory(documentWidget) : nullptr;
}

} // namespace rdgui
