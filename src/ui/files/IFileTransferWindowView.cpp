#include "ui/files/IFileTransferWindowView.h"

#include "ui/files/FactoryHolder.h"

namespace rdgui {

namespace {
FactoryHolder<IFileTransferWindowFactory> g_factory;
} // namespace

void IFileTransferWindowFactory::Set(std::shared_ptr<IFileTransferWindowFactory> factory)
{
    g_factory.Set(std::move(factory));
}

std::shared_ptr<IFileTransferWindowFactory> IFileTransferWindowFactory::Get()
{
    return g_factory.Get();
}

} // namespace rdgui
