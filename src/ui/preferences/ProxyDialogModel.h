// What the proxy settings dialog shows and sends. It is filled from the process's settings (the
// mode, "host:port" split into its parts, the user name; a stored password shows only as its
// placeholder and is never read back) and on OK turns the fields into the proxy-settings command
// for the service: mode 2 with the address, user and password, or mode 0 or 1 with empty texts. A
// password left at its placeholder is not sent, so the service keeps the one it has. The same
// command carries the system's proxies, read from the desktop's proxy environment.
#pragma once

#include "core/BCommand.h"
#include "ui/preferences/PasswordObfuscator.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace rdhelper {
class ISettings;
}

namespace rdgui {

struct ProxySettingsCommand {
    static constexpr uint8_t kCommandType = 15;
    static constexpr uint8_t kParamSystemProxies = 1;
    static constexpr uint8_t kParamMode = 2;
    static constexpr uint8_t kParamAddress = 3;
    static constexpr uint8_t kParamUser = 4;
    static constexpr uint8_t kParamPassword = 5;
    static constexpr int32_t kModeNone = 0;
    static constexpr int32_t kModeSystem = 1;
    static constexpr int32_t kModeManual = 2;
    // What a peer's texts may hold before the command is no proxy setting.
    static constexpr std::size_t kMaxTextLength = 1024;
    static constexpr std::size_t kMaxSystemProxies = 32;

    std::optional<int32_t> mode;
    std::wstring address;
    std::wstring user;
    std::optional<std::wstring> password;
    std::vector<std::wstring> systemProxies;

    rdhelper::BCommand Build() const;
    // None for another command, a mode outside 0 to 2, a manual address without a port from 1 to
    // 65535, or texts past their bounds.
    static std::optional<ProxySettingsCommand> Read(const rdhelper::BCommand& command);
};

// The system's HTTP and HTTPS proxies as "host:port" (or the host alone), without duplicates and
// in character order, from http_proxy/HTTP_PROXY and https_proxy/HTTPS_PROXY of the environment.
std::vector<std::wstring> GetSystemProxyList(const std::function<const char*(const char*)>& getenv = {});

class ProxyDialogModel {
public:
    enum class Field { None, Address, Port };
    struct Outcome {
        // The command to send, or none while the sheet stays open.
        std::optional<rdhelper::BCommand> command;
        Field focus = Field::None;
        // A refusal to show the user, as a string-table key.
        std::wstring messageKey;
    };
    static constexpr const wchar_t* kPortInvalidKey = L"IDS_PROXY_PORT_INVALID";

    void Fill(const rdhelper::ISettings& settings);
    // The OK button; `environment` for the system proxies of mode 1.
    Outcome Ok(const std::function<const char*(const char*)>& getenv = {}) const;

    int32_t selectedTag = 0;
    bool enableCustomSettings() const { return selectedTag == ProxySettingsCommand::kModeManual; }
    std::wstring ip;
    std::wstring port;
    std::wstring username;
    PasswordObfuscator password;
    // A password is known to the service; the field shows the placeholder.
    bool storedPassword = false;
};

} // namespace rdgui
