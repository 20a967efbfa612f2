/*
 * Keeps the process-wide list of content factories behind one mutex and finds the one for a
 * content type by asking each in turn, so the earlier registration wins when two accept the same
 * type.
 */
#include "ui/remote/ClientWindowContentViewController.h"

#include <mutex>
#include <vector>

namespace rdgui {
namespace {

struct FactoryRegistry {
    std::mutex mutex;
    std::vector<std::shared_ptr<ClientWindowContentViewControllerFactory>> factories;
};

FactoryRegistry& Registry()
{
    // Built on first use, so registering during static initialization works in any order.
    static FactoryRegistry registry;
    return registry;
}

} // namespace

void ClientWindowContentViewControllerAbstractFactory::RegisterClass(
    std::shared_ptr<ClientWindowContentViewControllerFactory> factory)
{
    if (!factory)
        return;
    auto& registry = Registry();
    std::lock_guard lock(registry.mutex);
    registry.factories.push_back(std::move(factory));
}

std::shared_ptr<ClientWindowContentViewControllerFactory>
ClientWindowContentViewControllerAbstractFactory::ViewFactoryForContentViewType(unsigned type)
{
    auto& registry = Registry();
    std::lock_guard lock(registry.mutex);
    // The factories are asked under the non-recursive mutex, so CanCreateContentViewForContentType
    // must not call back into the registry.
    for (const auto& factory : registry.factories)
        if (factory->CanCreateContentViewForContentType(type))
            return factory;
    return nullptr;
}

void ClientWindowContentViewControllerAbstractFactory::ResetRegistry()
{
    auto& registry = Registry();
    std::lock_guard lock(registry.mutex);
    registry.factories.clear();
}

} // namespace rdgui
