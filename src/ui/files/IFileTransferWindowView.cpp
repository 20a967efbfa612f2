#include "ui/files/IFileTransferWindowView.h"

#include <mutex>

namespace rdgui {

namespace {
std::mutex g_factoryLock;
std::shared_ptr<IFileTransferWindowFactory> g_factory;
} // namespace

void IFileTransferWindowFactory::Set(std::shared_ptr<IFileTransferWindowFactory> factory)
{
    std::lock_guard lock(g_factoryLock);
    g_factory = std::move(factory);
}

std::shared_ptr<IFileTransferWindowFactory> IFileTransferWindowFactory::Get()
{
    std::lock_guard lock(g_factoryLock);
    return g_factory;
}

} // namespace rdgui
