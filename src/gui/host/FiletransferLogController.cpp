#include "gui/host/FiletransferLogController.h"

#include "gui/host/ServerGUIInterface.h"
#include "gui/shell/LocalizedStrings.h"
#include "ui/files/FactoryHolder.h"

namespace rdgui {

namespace {
FactoryHolder<IFiletransferLogWindowFactory> g_factory;
} // namespace

void IFiletransferLogWindowFactory::Set(std::shared_ptr<IFiletransferLogWindowFactory> factory)
{
    g_factory.Set(std::move(factory));
}

std::shared_ptr<IFiletransferLogWindowFactory> IFiletransferLogWindowFactory::Get() { return g_factory.Get(); }

std::shared_ptr<FiletransferLogController> FiletransferLogController::Create()
{
    std::shared_ptr<FiletransferLogController> controller(new FiletransferLogController());
    if (const auto factory = IFiletransferLogWindowFactory::Get())
        controller->m_view = factory->CreateView(controller);
    controller->SetButtonTitle(kStopText);
    if (controller->m_view)
        controller->m_view->StartTimer(kRefreshInterval);
    return controller;
}

void FiletransferLogController::ShowWindowUnlessMinimized()
{
    if (m_view && !m_view->IsVisible() && !m_view->IsMinimized())
        m_view->ShowWindow();
}

void FiletransferLogController::WriteToLog(const std::wstring& text)
{
    if (m_view)
        m_view->AppendText(text);
}

void FiletransferLogController::OnRefreshTimer()
{
    SetButtonTitle(ServerGUIInterface::sharedInstance().isFileTransferRunning() ? kStopText : kCloseText);
}

void FiletransferLogController::OnButtonStop()
{
    if (ServerGUIInterface::sharedInstance().isFileTransferRunning())
        ServerGUIInterface::sharedInstance().stopFileTransfer();
    else if (m_view)
        m_view->Close();
}

void FiletransferLogController::OnButtonMinimize()
{
    if (m_view)
        m_view->Minimize();
}

void FiletransferLogController::SetButtonTitle(const std::wstring& key)
{
    std::wstring title = GetLocalizedWString(key);
    if (title == m_buttonTitle)
        return;
    m_buttonTitle = std::move(title);
    if (m_view)
        m_view->SetButtonTitle(m_buttonTitle);
}

} // namespace rdgui
