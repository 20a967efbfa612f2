// What the main window logic (rdgui::CMainWindow) asks of the window controller: the named
// notifications it posts (the password and ID to show, chat, recently used partners), and the few
// window messages it sends. Notifications may come on any thread; the controller moves what it
// shows to the main thread. The window messages are sent on the main thread.
#pragma once

#include "core/PropertyValue.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <variant>

namespace rdgui {

class IMainWindowController {
public:
    using InfoValue = std::variant<std::wstring, uint32_t, double>;
    using UserInfo = std::map<std::wstring, InfoValue>;
    // The proxy sheet's answer: accepted, user name, password, save the credentials.
    using ProxyCallback =
        std::function<void(bool accepted, const std::wstring& user, const std::wstring& password, bool save)>;

    static constexpr const wchar_t* kPasswordDidUpdate = L"MainWindowPasswordDidUpdateNotification";
    static constexpr const wchar_t* kIdDidUpdate = L"MainWindowIdDidUpdateNotification";
    static constexpr const wchar_t* kEnableChat = L"MainWindowEnableChatNotification";
    static constexpr const wchar_t* kDisableChat = L"MainWindowDisableChatNotification";
    static constexpr const wchar_t* kAddMostRecentlyUsedItemRemoteControl =
        L"MainWindowAddMostRecentlyUsedItemRemoteControlNotification";
    static constexpr const wchar_t* kAddMostRecentlyUsedItemMeeting =
        L"MainWindowAddMostRecentlyUsedItemMeetingNotification";
    static constexpr const wchar_t* kMostRecentlyUsedIdKey = L"MainWindowAddMostRecentlyUsedItemNotificationIdKey";
    static constexpr const wchar_t* kMostRecentlyUsedModeKey = L"MainWindowAddMostRecentlyUsedItemNotificationModeKey";

    virtual ~IMainWindowController() = default;

    virtual void PostNotification(const std::wstring& name, const std::wstring& object, const UserInfo& info) = 0;

    virtual void ShowWindow() = 0;
    virtual void BringToFront() = 0;
    virtual void Miniaturize() = 0;
    virtual void Deminiaturize() = 0;
    virtual bool IsVisible() const = 0;
    virtual int32_t WindowNumber() const = 0;
    virtual void ShowProxyAuthentification(const std::wstring& description, const std::wstring& user,
                                           const std::wstring& password, ProxyCallback callback) = 0;
    // Ends the open proxy dialog, if any, as a refusal.
    virtual void CloseProxyAuthentification() {}
    // From any thread. The whole value of "CGSComplexStatus" (the state, then the status text); a
    // window without a status line ignores it.
    virtual void ComplexStatusChanged(const rdhelper::PropertyValue&) {}
};

} // namespace rdgui
