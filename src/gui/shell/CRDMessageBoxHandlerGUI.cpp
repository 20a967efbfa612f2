#include "gui/shell/CRDMessageBoxHandlerGUI.h"

namespace rdgui {

CRDMessageBoxHandlerGUI::~CRDMessageBoxHandlerGUI()
{
    m_ipcHandler.reset();
    m_quickAccessHandler.reset();
}

void CRDMessageBoxHandlerGUI::SetIpcMessageBoxHandler(std::shared_ptr<IpcMessageBoxCommandHandler> handler)
{
    m_ipcHandler = std::move(handler);
}

void CRDMessageBoxHandlerGUI::SetQuickAccessMessageBoxHandler(
    std::shared_ptr<QuickAccessMessageBoxCommandHandler> handler)
{
    m_quickAccessHandler = std::move(handler);
}

} // namespace rdgui
