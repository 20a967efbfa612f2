/*
 * Adds the partner connection and the chat area to the base controller. Handlers are set on the
 * view directly, while status lines, password selection and chat changes go through OnView as
 * closures. Notifications other than the two for chat are left to the base.
 */
#include "ui/shell/MainWindowController.h"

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
    // The view is shared and may live on, so the handlers and whatever they captured are released
    // here.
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
    // The closure carries the text and the shared flag instead of the controller. The flag is set
    // in the same step as the text, before it.
    OnView([text, held = m_statusTextHeld](IMainWindowView& view) {
        *held = true;
        view.SetStatusText(text);
    });
}

void MainWindowController::SelectPartnerPassword()
{
    OnView([](IMainWindowView& view) { view.SelectPartnerPassword(); });
}

void MainWindowController::PostNotification(const std::wstring& name, const std::wstring& object,
                                            const UserInfo& info)
{
    // The chat logic asks for its area from any thread; the window changes on the main thread.
    if (name == kEnableChat || name == kDisableChat) {
        OnView([shown = name == kEnableChat](IMainWindowView& view) { view.SetChatShown(shown); });
        return;
    }
    MainWindowControllerBase::PostNotification(name, object, info);
}

} // namespace rdgui
