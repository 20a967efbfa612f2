#include "ui/files/IFileTransferProcessDialogView.h"

#include <mutex>

namespace rdgui {

namespace {
std::mutex g_processDialogViewFactoryLock;
std::shared_ptr<IFileTransferProcessDialogViewFactory> g_processDialogViewFactory;
} // namespace

void IFileTransferProcessDialogViewFactory::Set(std::shared_ptr<IFileTransferProcessDialogViewFactory> factory)
{
    std::lock_guard lock(g_processDialogViewFactoryLock);
    g_processDialogViewFactory = std::move(factory);
}

std::shared_ptr<IFileTransferProcessDialogViewFactory> IFileTransferProcessDialogViewFactory::Get()
{
    std::lock_guard lock(g_processDialogViewFactoryLock);
    return g_processDialogViewFactory;
}

} // namespace rdgui
