#include "gui/remote/IRemoteDesktopPanel.h"

namespace rdgui {

constinit rdhelper::SharedInstance<IRemoteDesktopPanelFactory> RemoteDesktopPanelFactoryInstance;

void RunOrPostOnMainThread(std::function<void()> function)
{
    if (const auto factory = RemoteDesktopPanelFactoryInstance.Get())
        factory->RunOrPost(std::move(function));
    else if (function)
        function();
}

} // namespace rdgui
