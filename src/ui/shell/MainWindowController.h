// The window controller of the program's main window on the controller base: besides what the
// base shows, it hands the Full module's Connect (partner-ID and password fields) to the connect
// handler, shows the status lines of the outgoing connection and slides the chat in and out.
#pragma once

#include "ui/shell/MainWindowControllerBase.h"

#include <memory>
#include <string>

namespace rdgui {

class MainWindowController : public MainWindowControllerBase {
public:
    explicit MainWindowController(std::shared_ptr<IMainWindowView> view);
    MainWindowController(std::shared_ptr<IMainWindowView> view, Services services);
    ~MainWindowController() override;

    // On the main thread.
    void SetConnectHandler(IMainWindowView::ConnectHandler handler);
    void SetQuitHandler(IMainWindowView::QuitHandler handler);
    // From any thread. A line of an outgoing connection: such lines keep the status line's text
    // from the first on; the computer's status then changes only its image and indicator.
    void SetStatusText(const std::wstring& text);
    // From any thread: the partner refused the password typed.
    void SelectPartnerPassword();

    void PostNotification(const std::wstring& name, const std::wstring& object, const UserInfo& info) override;
};

} // namespace rdgui
