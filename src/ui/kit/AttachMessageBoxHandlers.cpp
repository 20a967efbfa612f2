#include "ui/kit/AttachMessageBoxHandlers.h"

#include "core/Logging.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/shell/CRDMessageBoxHandlerGUI.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/InterProcessGUI.h"
#include "gui/shell/IpcMessageBoxCommandHandler.h"
#include "gui/shell/QuickAccessMessageBoxCommandHandler.h"
#include "session/IMessageBox.h"
#include "ui/kit/CMessageBoxImpl.h"

namespace rdgui {

namespace attachmessageboxhandlers {
namespace {

std::shared_ptr<rdshared::IMessageBox> NewBox()
{
    return CMessageBoxImpl().GetBox();
}

uint32_t LoggedInAccount()
{
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    return root ? root->GetLoggedInAccountID() : 0;
}

} // namespace
} // namespace attachmessageboxhandlers

void AttachMessageBoxHandlers(const std::shared_ptr<CRDMessageBoxHandlerGUI>& handler)
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"AttachMessageBoxHandlers");
    const std::shared_ptr<InterProcessGUI> link = InterProcessGUIInstance.Get();
    if (!handler || !link)
        return;
    handler->SetIpcMessageBoxHandler(IpcMessageBoxCommandHandler::Create(link, attachmessageboxhandlers::NewBox));
    handler->SetQuickAccessMessageBoxHandler(QuickAccessMessageBoxCommandHandler::Create(
        link, attachmessageboxhandlers::LoggedInAccount, attachmessageboxhandlers::NewBox));
}

} // namespace rdgui
