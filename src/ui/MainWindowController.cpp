#include "ui/MainWindowController.h"

#include "core/Logging.h"
#include "ui/CMainThreadCall.h"

namespace rdgui {

MainWindowController::MainWindowController(std::shared_ptr<IMainWindowView> view) : m_view(std::move(view)) {}

MainWindowController::~MainWindowController()
{
    if (m_view) {
        m_view->SetConnectHandler({});
        m_view->SetQuitHandler({});
    }
}

void MainWindowController::OnView(std::function<void(IMainWindowView&)> change)
{
    CMainThreadCall::RunOrPost([view = std::weak_ptr<IMainWindowView>(m_view), change = std::move(change)] {
        if (const auto held = view.lock())
            change(*held);
    });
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
    OnView([text, shown = m_connectionLineShown](IMainWindowView& view) {
        *shown = true;
        view.SetStatusText(text);
    });
}

void MainWindowController::SetConnectionStatus(const std::wstring& text)
{
    OnView([text, shown = m_connectionLineShown](IMainWindowView& view) {
        if (!*shown)
            view.SetStatusText(text);
    });
}

void MainWindowController::PostNotification(const std::wstring& name, const std::wstring& object, const UserInfo&)
{
    if (name == kPasswordDidUpdate)
        OnView([object](IMainWindowView& view) { view.SetPasswordText(object); });
    else if (name == kIdDidUpdate)
        OnView([object](IMainWindowView& view) { view.SetIdText(object); });
}

void MainWindowController::ShowWindow()
{
    OnView([visible = m_visible, number = m_windowNumber](IMainWindowView& view) {
        view.Show();
        visible->store(view.IsVisible());
        number->store(view.WindowNumber());
    });
}

void MainWindowController::BringToFront()
{
    OnView([visible = m_visible](IMainWindowView& view) {
        view.BringToFront();
        visible->store(view.IsVisible());
    });
}

void MainWindowController::Miniaturize()
{
    OnView([](IMainWindowView& view) { view.Miniaturize(); });
}

void MainWindowController::Deminiaturize()
{
    OnView([](IMainWindowView& view) { view.Deminiaturize(); });
}

void MainWindowController::ShowProxyAuthentification(const std::wstring& description, const std::wstring& user,
                                                     const std::wstring& password, ProxyCallback callback)
{
    if (!m_view) {
        RD_LOG(rdhelper::LogLevel::Info, L"MainWindowController: proxy authentication declined, no window to ask in");
        if (callback)
            callback(false, {}, {}, false);
        return;
    }
    // The window comes up first: the dialog belongs to it.
    OnView([description, user, password, callback = std::move(callback), visible = m_visible,
            number = m_windowNumber](IMainWindowView& view) {
        view.Show();
        visible->store(view.IsVisible());
        number->store(view.WindowNumber());
        view.ShowProxyAuthentication(description, user, password, callback);
    });
}

void MainWindowController::CloseProxyAuthentification()
{
    OnView([](IMainWindowView& view) { view.CloseProxyAuthentication(); });
}

} // namespace rdgui
