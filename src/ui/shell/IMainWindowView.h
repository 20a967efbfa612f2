// The main window as its controller drives it: the computer's ID, the session password with its
// context menu, and a status line with the online image and indicator, the update button and the
// beta mark; in the full edition a partner-ID field, a password field and a Connect button; in the
// quick-support edition the instant-support content and the chat area.
// The interface registers a factory at start-up (the Qt window); tests register fakes. Every call
// is made on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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
    // After a refused password: the partner-password field takes the focus with its text selected,
    // so that the next one typed replaces the refused one instead of growing it.
    virtual void SelectPartnerPassword() {}
    virtual void SetQuitHandler(QuitHandler) {}
    // The status line's image by name and the indicator's colour (0xAARRGGBB; none: no colour).
    virtual void SetStatusImage(const std::wstring&) {}
    virtual void SetStatusColor(std::optional<uint32_t>) {}
    virtual void SetBetaLogoHidden(bool) {}
    virtual void SetUpdateButtonHidden(bool) {}
    // The update button, pressed.
    using UpdateHandler = std::function<void()>;
    virtual void SetUpdateHandler(UpdateHandler) {}
    // Takes the window off the screen without closing it.
    virtual void OrderOut() {}
    // The own password's context menu, by item in menu order: new random password, deactivate
    // the random password, copy it, set a predefined password. Only that field has this menu.
    using PasswordActionHandler = std::function<void(int item)>;
    virtual void SetPasswordActionHandler(PasswordActionHandler) {}

    // The quick-support window's content below the own ID and password: none more, or instant
    // support without fields, with a name field, or with name and problem-description fields.
    enum class ContentView { Plain, InstantSupport, InstantSupportWithName, InstantSupportWithNameAndDescription };
    virtual void ShowContentView(ContentView) {}
    // The instant-support fields: what they show, and the person's edits (the name as typed; the
    // description's update action with its text).
    virtual void SetInstantSupportName(const std::wstring&) {}
    virtual void SetInstantSupportDescription(const std::wstring&) {}
    // The customer's session code beside the own ID, grouped as the supporter types it
    // ("s12-345-678"); empty while the case has none.
    virtual void SetInstantSupportCode(const std::wstring&) {}
    using NameEditedHandler = std::function<void(const std::wstring& name)>;
    virtual void SetNameEditedHandler(NameEditedHandler) {}
    using UpdateInfoHandler = std::function<void(const std::wstring& description)>;
    virtual void SetUpdateInfoHandler(UpdateInfoHandler) {}
    // The chat area below the content: whether the chat view is in it, and sliding it in or out.
    virtual bool ChatViewShown() const { return false; }
    virtual void SetChatShown(bool) {}
    // The quick-support window's header buttons, pressed.
    enum class HeaderButton { Preferences, Refresh, Link };
    using HeaderButtonHandler = std::function<void(HeaderButton)>;
    virtual void SetHeaderButtonHandler(HeaderButtonHandler) {}
    // The person closes the window.
    using CloseHandler = std::function<void()>;
    virtual void SetCloseHandler(CloseHandler) {}

    virtual void Show() = 0;
    virtual void BringToFront() = 0;
    virtual void Miniaturize() = 0;
    virtual void Deminiaturize() = 0;
    // On screen: shown and not minimised.
    virtual bool IsVisible() const = 0;
    virtual int32_t WindowNumber() const = 0;
    // The window shown, hidden, minimised or restored by anyone (the window manager too), with
    // whether it is now on screen.
    using VisibilityHandler = std::function<void(bool visible)>;
    virtual void SetVisibilityHandler(VisibilityHandler) {}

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
