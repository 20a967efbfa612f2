// The least main window as the controller drives it: the computer's ID, the session password and
// a status line, and in the full edition a partner-ID field, a password field and a Connect button.
// The interface registers a factory at start-up (the Qt window); tests register fakes. Every call
// is made on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rdgui {

class IMainWindowView {
public:
    // The Connect button (or Return) with the partner ID and the password typed.
    using ConnectHandler = std::function<void(const std::wstring& partnerId, const std::wstring& password)>;
    // The window's quit action (Ctrl+Q): the application's quit.
    using QuitHandler = std::function<void()>;

    virtual ~IMainWindowView() = default;

    virtual void SetIdText(const std::wstring& text) = 0;
    virtual void SetPasswordText(const std::wstring& text) = 0;
    virtual void SetStatusText(const std::wstring& text) = 0;
    virtual void SetConnectHandler(ConnectHandler handler) = 0;
    virtual void SetQuitHandler(QuitHandler) {}

    virtual void Show() = 0;
    virtual void BringToFront() = 0;
    virtual void Miniaturize() = 0;
    virtual void Deminiaturize() = 0;
    virtual bool IsVisible() const = 0;
    virtual int32_t WindowNumber() const = 0;

    // The proxy dialog's end: accepted, user name, password, save the credentials.
    using ProxyAnswer =
        std::function<void(bool accepted, const std::wstring& user, const std::wstring& password, bool save)>;
    // The proxy authentication dialog over the window, answered once when it ends. A window
    // without one answers at once, as though it had been cancelled.
    virtual void ShowProxyAuthentication(const std::wstring& description, const std::wstring& user,
                                         const std::wstring& password, ProxyAnswer answer)
    {
        (void)description;
        (void)user;
        (void)password;
        if (answer)
            answer(false, {}, {}, false);
    }
    // Ends the open proxy dialog, if any, as though it had been cancelled.
    virtual void CloseProxyAuthentication() {}

    // Makes the window; withPartnerFields for the full edition.
    using Factory = std::function<std::shared_ptr<IMainWindowView>(bool withPartnerFields)>;
    static void RegisterFactory(Factory factory);
    // No window when none is registered.
    static std::shared_ptr<IMainWindowView> Make(bool withPartnerFields);
};

} // namespace rdgui
