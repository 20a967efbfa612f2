#include "ui/kit/IDialogViews.h"

#include <mutex>
#include <utility>

namespace rdgui {

namespace {

std::mutex& ViewsLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<IDialogViews>& ViewsSlot()
{
    static std::shared_ptr<IDialogViews> views;
    return views;
}

} // namespace

void IDialogViews::Register(std::shared_ptr<IDialogViews> views)
{
    std::lock_guard lock(ViewsLock());
    ViewsSlot() = std::move(views);
}

std::shared_ptr<IDialogViews> IDialogViews::Registered()
{
    std::lock_guard lock(ViewsLock());
    return ViewsSlot();
}

bool RunSavePanel(const std::wstring& defaultName, const std::wstring& directory,
                  const std::vector<std::wstring>& fileTypes, std::wstring& chosenPath)
{
    const std::shared_ptr<IDialogViews> views = IDialogViews::Registered();
    if (!views)
        return false;
    const std::optional<std::wstring> chosen = views->RunSavePanel(defaultName, directory, fileTypes);
    if (!chosen)
        return false;
    chosenPath = *chosen;
    return true;
}

} // namespace rdgui
