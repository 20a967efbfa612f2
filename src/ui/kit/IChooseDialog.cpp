#include "ui/kit/IChooseDialog.h"

#include <mutex>

namespace rdgui {

namespace {

std::mutex g_makerLock;
ChooseDialogMaker g_maker;

} // namespace

void RegisterChooseDialogMaker(ChooseDialogMaker maker)
{
    std::lock_guard held(g_makerLock);
    g_maker = std::move(maker);
}

std::shared_ptr<IChooseDialog> CreateChooseDialog()
{
    ChooseDialogMaker maker;
    {
        std::lock_guard held(g_makerLock);
        maker = g_maker;
    }
    return maker ? maker() : nullptr;
}

} // namespace rdgui
