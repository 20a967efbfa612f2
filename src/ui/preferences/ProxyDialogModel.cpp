#include "ui/preferences/ProxyDialogModel.h"

#include "core/LocalAddress.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "session/ClientSettingsKeys.h"
#include "settings/ISettings.h"
#include "settings/Settings.h"

#include <cstdlib>
#include <cwctype>
#include <set>

namespace rdgui {

namespace {

const wchar_t* const kPlaceholder = L"********";

// 1 to 65535 in decimal digits, nothing else.
std::optional<uint16_t> PortNumber(const std::wstring& text)
{
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    uint32_t value = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - L'0');
    }
    if (value < 1 || value > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

// "http://user:pw@host:port/" → "host:port"; the credentials never leave this function.
std::wstring ProxyAddressOf(const std::string& value)
{
    std::string text = value;
    if (const auto scheme = text.find("://"); scheme != std::string::npos)
        text = text.substr(scheme + 3);
    if (const auto at = text.rfind('@'); at != std::string::npos)
        text = text.substr(at + 1);
    if (const auto slash = text.find('/'); slash != std::string::npos)
        text = text.substr(0, slash);
    return rdhelper::Utf8ToWString(text);
}

} // namespace

rdhelper::BCommand ProxySettingsCommand::Build() const
{
    rdhelper::BCommand command(kCommandType, rdhelper::BCommand::ClassIpcControl);
    if (!systemProxies.empty())
        command.AddParamVector(kParamSystemProxies, systemProxies,
                               [](const std::wstring& text) { return rdhelper::WStringToUtf16Buffer(text, false); });
    if (mode) {
        command.SetParamInt32(kParamMode, *mode);
        command.SetParamString(kParamAddress, address);
        command.SetParamString(kParamUser, user);
        if (password)
            command.SetParamString(kParamPassword, *password);
    }
    return command;
}

std::optional<ProxySettingsCommand> ProxySettingsCommand::Read(const rdhelper::BCommand& command)
{
    if (command.GetType() != kCommandType)
        return std::nullopt;
    ProxySettingsCommand read;
    const auto mode = command.GetParamInt32(kParamMode);
    if (mode.length == 4) {
        if (mode.value < kModeNone || mode.value > kModeManual)
            return std::nullopt;
        read.mode = mode.value;
        read.address = command.GetParamString(kParamAddress).value;
        read.user = command.GetParamString(kParamUser).value;
        if (command.HasParam(kParamPassword))
            read.password = command.GetParamString(kParamPassword).value;
        const auto tooLong = [](const std::wstring& text) { return text.size() > kMaxTextLength; };
        if (tooLong(read.address) || tooLong(read.user) || (read.password && tooLong(*read.password)))
            return std::nullopt;
        if (*read.mode == kModeManual &&
            (rdhelper::GetHostPart(read.address).empty() ||
             !PortNumber(read.address.substr(read.address.rfind(L':') == std::wstring::npos
                                                 ? read.address.size()
                                                 : read.address.rfind(L':') + 1))))
            return std::nullopt;
    }
    read.systemProxies = command.GetParamVectorOfString(kParamSystemProxies).value;
    if (read.systemProxies.size() > kMaxSystemProxies)
        return std::nullopt;
    for (const auto& proxy : read.systemProxies)
        if (proxy.size() > kMaxTextLength)
            return std::nullopt;
    return read;
}

std::vector<std::wstring> GetSystemProxyList(const std::function<const char*(const char*)>& getenv)
{
    const auto get = getenv ? getenv : [](const char* name) -> const char* { return std::getenv(name); };
    std::set<std::wstring> found;
    for (const auto& [lower, upper] : {std::pair{"http_proxy", "HTTP_PROXY"}, std::pair{"https_proxy", "HTTPS_PROXY"}}) {
        const char* value = get(lower);
        if (!value || !*value)
            value = get(upper);
        if (!value || !*value)
            continue;
        const std::wstring address = ProxyAddressOf(value);
        if (!rdhelper::GetHostPart(address).empty())
            found.insert(address);
    }
    return {found.begin(), found.end()};
}

void ProxyDialogModel::Fill(const rdhelper::ISettings& settings)
{
    const int32_t type = settings.GetInt(rdhelper::Settings::kProxyType);
    selectedTag = type >= 0 && type <= 2 ? type : 0;
    const std::wstring address = settings.GetString(rdhelper::Settings::kProxyIP);
    ip = rdhelper::GetHostPart(address);
    const std::optional<uint16_t> number =
        address.find(L':') == std::wstring::npos ? std::nullopt : GetPortFromIP(address);
    port = number && *number != 0 ? std::to_wstring(*number) : std::wstring();
    username = settings.GetString(rdhelper::Settings::kProxyUsername);
    storedPassword = !settings.GetString(rdclientbase::ClientSettingsKeys::kProxyPasswordAES).empty();
    password = PasswordObfuscator::passwordObfuscatorWithPrivatePassword(storedPassword ? kPlaceholder : L"");
}

ProxyDialogModel::Outcome ProxyDialogModel::Ok(const std::function<const char*(const char*)>& getenv) const
{
    ProxySettingsCommand settings;
    Outcome outcome;
    switch (selectedTag) {
    case ProxySettingsCommand::kModeManual: {
        if (ip.empty()) {
            outcome.focus = Field::Address;
            return outcome;
        }
        if (port.empty()) {
            outcome.focus = Field::Port;
            return outcome;
        }
        if (!PortNumber(port)) {
            outcome.focus = Field::Port;
            outcome.messageKey = kPortInvalidKey;
            return outcome;
        }
        settings.mode = ProxySettingsCommand::kModeManual;
        settings.address = ip + L":" + std::to_wstring(*PortNumber(port));
        settings.user = username;
        if (!(storedPassword && password.privatePassword() == kPlaceholder))
            settings.password = password.privatePassword();
        break;
    }
    case ProxySettingsCommand::kModeSystem: {
        settings.mode = ProxySettingsCommand::kModeSystem;
        const std::vector<std::wstring> system = GetSystemProxyList(getenv);
        if (system.empty())
            RD_LOG(rdhelper::LogLevel::Warning, L"Check BrowserProxy configuration; no ip found");
        else if (system.front().find(L':') == std::wstring::npos)
            RD_LOG(rdhelper::LogLevel::Warning, L"Check BrowserProxy configuration; no port found");
        settings.password = std::wstring();
        break;
    }
    default:
        settings.mode = ProxySettingsCommand::kModeNone;
        settings.password = std::wstring();
        break;
    }
    outcome.command = settings.Build();
    return outcome;
}

} // namespace rdgui
