#include "gui/remote/CWidgetManager.h"

namespace rdgui {

namespace {
rdhelper::SharedInstance<CWidgetManager> WidgetManagerInstance;
}

std::shared_ptr<CWidgetManager> CWidgetManager::GetInstance()
{
    return WidgetManagerInstance.Get();
}

void CWidgetManager::SetInstance(std::shared_ptr<CWidgetManager> manager)
{
    WidgetManagerInstance.Set(std::move(manager));
}

} // namespace rdgui
