// The least window controller of the main window: it shows what the main window logic posts (the
// ID, the session password) and the status lines of the outgoing connection in its view, always
// on the main thread, hands the view's Connect to the connect handler, and asks for proxy
// credentials in the view's dialog. The visibility it
// answers from any thread is what it last did to the view on the main thread.
#pragma once

#include "ui/IMainWindowController.h"
#include "ui/IMainWindowView.h"

#include <atomic>
#include <memory>
#include <string>

namespace rdgui {

class MainWindowController : public IMainWindowController {
public:
    explicit MainWindowController(std::shared_ptr<IMainWindowView> view);
    ~MainWindowController() override;
    MainWindowController(const MainWindowController&) = delete;
    MainWindowController& operator=(const MainWindowController&) = delete;

    // On the main thread.
    void SetConnectHandler(IMainWindowView::ConnectHandler handler);
    void SetQuitHandler(IMainWindowView::QuitHandler handler);
    // From any thread. A line of an outgoing connection: such lines keep the status line from
    // the first on.
    void SetStatusText(const std::wstring& text);
    // From any thread. The computer's connection status, shown until a connection's first line.
    void SetConnectionStatus(const std::wstring& text) override;

    void PostNotification(const std::wstring& name, const std::wstring& object, const UserInfo& info) override;
    void ShowWindow() override;
    void BringToFront() override;
    void Miniaturize() override;
    void Deminiaturize() override;
    bool IsVisible() const override { return m_visible->load(); }
    int32_t WindowNumber() const override { return m_windowNumber->load(); }
    void ShowProxyAuthentification(const std::wstring& description, const std::wstring& user,
                                   const std::wstring& password, ProxyCallback callback) override;
    void CloseProxyAuthentification() override;

    const std::shared_ptr<IMainWindowView>& View() const { return m_view; }

private:
    // Runs the change on the main thread while the view exists.
    void OnView(std::function<void(IMainWindowView&)> change);

    std::shared_ptr<IMainWindowView> m_view;
    std::shared_ptr<std::atomic<bool>> m_visible = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int32_t>> m_windowNumber = std::make_shared<std::atomic<int32_t>>(0);
    // Read and written on the main thread, in the order of the lines.
    std::shared_ptr<bool> m_connectionLineShown = std::make_shared<bool>(false);
};

} // namespace rdgui
