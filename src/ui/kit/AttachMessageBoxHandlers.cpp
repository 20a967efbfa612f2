#include "ui/kit/AttachMessageBoxHandlers.h"

#include "core/Logging.h"
#include "gui/shell/CRDMessageBoxHandlerGUI.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/InterProcessGUI.h"
#include "gui/shell/IpcMessageBoxCommandHandler.h"

namespace rdgui {

void AttachMessageBoxHandlers(const std::shared_ptr<CRDMessageBoxHandlerGUI>& handler)
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"AttachMessageBoxHandlers");
    const std::shared_ptr<InterProcessGUI> link = InterProcessGUIInstance.Get();
    if (!handler || !link)
        return;
    handler->SetIpcMessageBoxHandler(IpcMessageBoxCommandHandler::Create(link));
}

} // namespace rdgui
