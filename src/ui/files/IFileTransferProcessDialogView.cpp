#include "ui/files/IFileTransferProcessDialogView.h"

#include "ui/files/FactoryHolder.h"

namespace rdgui {

namespace {
FactoryHolder<IFileTransferProcessDialogViewFactory> g_processDialogViewFactory;
} // namespace

void IFileTransferProcessDialogViewFactory::Set(std::shared_ptr<IFileTransferProcessDialogViewFactory> factory)
{
    g_processDialogViewFactory.Set(std::move(factory));
}

std::shared_ptr<IFileTransferProcessDialogViewFactory> IFileTransferProcessDialogViewFactory::Get()
{
    return g_processDialogViewFactory.Get();
}

} // namespace rdgui
