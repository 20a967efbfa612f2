/*
 * Gives the view the functions behind its Connect and quit actions, takes them off again on
 * destruction, and sends status lines to the view through OnView.
 */
#include "ui/MainWindowController.h"

namespace rdgui {

MainWindowController::MainWindowController(std::shared_ptr<IMainWindowView> view)
    : MainWindowController(std::move(view), Services{})
{
}

MainWindowController::MainWindowController(std::shared_ptr<IMainWindowView> view, Services services)
    : MainWindowControllerBase(std::move(view), std::move(services))
{
}

MainWindowController::~MainWindowController()
{
    // The view is shared and can outlive the controller; emptied handlers keep it from calling
    // them afterwards.
    if (m_view) {
        m_view->SetConnectHandler({});
        m_view->SetQuitHandler({});
    }
}

void MainWindowController::SetConnectHandler(IMainWindowView::ConnectHandler handler)
{
    if (m_view)
        m_view->SetConnectHandler(std::move(handler));
}

void MainWindowController::SetQuitHandler(IMainWindowView::QuitHandler handler)
{
    if (m_view)
        m_view->SetQuitHandler(std::move(handler));
}

void MainWindowController::SetStatusText(const std::wstring& text)
{
    // The flag and the text are set in the same step.
    OnView([text, held = m_statusTextHeld](IMainWindowView& view) {
        *held = true;
        view.SetStatusText(text);
    });
}

} // namespace rdgui
