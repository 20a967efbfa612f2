// The main window's status line as the outgoing logins report to it: the connection-status command
// (class 1, type 7) names a text key and up to two texts that fill its placeholders. A retry text
// that the window's password question showed stays until the next connection: the login's failure
// that follows the unanswered question would only hide why it failed.
#pragma once

#include "ipc/IpcCommandHandlerBase.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rdgui {

class ConnectionStatusLine : public rdinterprocessbase::IpcCommandHandlerBase {
public:
    static constexpr uint8_t kTypeStatusText = 7;
    static constexpr uint8_t kParamKey = 1;
    static constexpr uint8_t kParamFirst = 3;
    static constexpr uint8_t kParamSecond = 4;
    static constexpr const wchar_t* kFailureAfterRetry = L"IDS_STATUS_AUTHENTICATIONFAILED";

    // Where the line's texts go; called on the link's thread (the window posts to its own).
    using Show = std::function<void(const std::wstring& text)>;

    explicit ConnectionStatusLine(Show show);

    // The localised text of the key, "%1%" and "%2%" filled with the two texts in one pass.
    static std::wstring Text(const std::wstring& key, const std::wstring& first, const std::wstring& second);

    // A new connection from the window: its statuses are shown again.
    void ConnectionStarted();
    // The partner asked for the password again: its retry text is shown and kept.
    void ShowRetry(const std::wstring& retryKey);

    void GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table) override;
    bool HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;

private:
    const Show m_show;
    std::atomic<bool> m_retryShown{false};
};

} // namespace rdgui
