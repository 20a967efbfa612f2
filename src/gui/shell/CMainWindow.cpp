#include "gui/shell/CMainWindow.h"

#include "core/Logging.h"

namespace rdgui {

std::shared_ptr<CMainWindow> CMainWindow::Create()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"CMainWindow::Create");
    std::shared_ptr<CMainWindow> window(new CMainWindow);
    window->m_self = window;
    return window;
}

} // namespace rdgui
