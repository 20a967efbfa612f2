#include "network/CProxyConfiguration.h"

#include "core/BCommand.h"
#include "core/LocalAddress.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "crypto/StoredBytesAES.h"
#include "ipc/Base64.h"
#include "network/IKeepAliveProxyClient.h"
#include "network/NetworkSingletons.h"
#include "session/ClientSettingsKeys.h"
#include "session/HelperFuncs.h"
#include "settings/ISettings.h"
#include "settings/Settings.h"

#include <boost/format.hpp>

#include <algorithm>
#include <utility>
#include <variant>

namespace rdnetwork {

namespace {

using rdclientbase::ProxyInfo;
using rdclientbase::ProxyType;
namespace Keys = rdclientbase::ClientSettingsKeys;

constexpr wchar_t kFieldSeparator = L';';
// The stored-bytes cipher's own key, not one derived from a value.
constexpr uint32_t kStoredBytesKeyValue = 0;
// Hosts and stored elements in log lines; a host is at most kMaxHostLength.
constexpr std::size_t kProxyLoggedTextLength = CProxyConfiguration::kMaxHostLength + 2;
constexpr std::size_t kProxyLoggedElementLength = 300;

std::wstring ProxyLoggedText(const std::wstring& host)
{
    return rdclientbase::HelperFuncs::LogField(host, kProxyLoggedTextLength);
}

bool IsProxyHostCharacter(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'.' ||
           c == L'-' || c == L'_';
}

bool IsProxyBracketedCharacter(wchar_t c)
{
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F') || c == L':' ||
           c == L'.';
}

std::vector<std::wstring> SplitFields(const std::wstring& element)
{
    std::vector<std::wstring> fields(1);
    for (const wchar_t c : element) {
        if (c == kFieldSeparator)
            fields.emplace_back();
        else
            fields.back().push_back(c);
    }
    return fields;
}

// The characters as 32-bit little-endian units with the terminating zero, encrypted, in Base64.
std::wstring EncryptPassword(const std::wstring& password)
{
    std::vector<uint8_t> plain((password.size() + 1) * 4, 0);
    for (size_t i = 0; i < password.size(); ++i) {
        const auto unit = static_cast<uint32_t>(password[i]);
        for (int b = 0; b < 4; ++b)
            plain[4 * i + b] = static_cast<uint8_t>(unit >> (8 * b));
    }
    auto length = static_cast<uint32_t>(plain.size());
    const std::shared_ptr<uint8_t[]> cipher = rdhelper::EncryptStoredBytes(plain.data(), length, kStoredBytesKeyValue);
    std::fill(plain.begin(), plain.end(), 0);
    if (!cipher)
        return {};
    return rdhelper::Utf8ToWString(rdhelper::Base64Encode(cipher.get(), length));
}

std::wstring DecryptPassword(const std::wstring& stored)
{
    const std::string cipher = rdhelper::Base64Decode(rdhelper::WStringToUtf8(stored));
    const auto length = static_cast<uint32_t>(cipher.size());
    if (length == 0 || length % 4 != 0)
        return {};
    const std::shared_ptr<uint8_t[]> plain =
        rdhelper::DecryptStoredBytes(reinterpret_cast<const uint8_t*>(cipher.data()), length, kStoredBytesKeyValue);
    if (!plain)
        return {};
    std::fill(plain.get() + length - 4, plain.get() + length, 0);
    std::wstring password;
    for (uint32_t at = 0; at + 4 <= length; at += 4) {
        const uint32_t unit = uint32_t(plain[at]) | uint32_t(plain[at + 1]) << 8 | uint32_t(plain[at + 2]) << 16 |
                              uint32_t(plain[at + 3]) << 24;
        if (unit == 0)
            break;
        password.push_back(static_cast<wchar_t>(unit));
    }
    std::fill(plain.get(), plain.get() + length, 0);
    return password;
}

// The element without its credentials, for the log.
std::wstring WithoutCredentials(const std::wstring& element)
{
    const size_t separator = element.find(kFieldSeparator);
    return rdclientbase::HelperFuncs::LogField(
        separator == std::wstring::npos ? element : element.substr(0, separator) + L";...", kProxyLoggedElementLength);
}

bool Matches(const ProxyInfo& candidate, const ProxyInfo& info)
{
    return candidate.type == info.type && candidate.host == info.host && candidate.port == info.port;
}

} // namespace

CProxyConfiguration::CProxyConfiguration(std::shared_ptr<rdhelper::ISettings> settings)
    : m_settings(std::move(settings)), m_position(m_candidates.end())
{
    ReadExplicitProxy();
    ReadFoundProxies();
    if (const std::shared_ptr<ProxyInfo> preferred = PreferredProxyInstance.Get()) {
        preferred->type = ProxyType::Preferred;
        RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"ProxyConfiguration: preferred proxy ip=%1%:%2%, user=%3%") %
                                             ProxyLoggedText(preferred->host) % preferred->port %
                                             ProxyLoggedText(preferred->user.value_or(L"")));
        std::lock_guard lock(m_mutex);
        m_candidates.push_front(preferred);
    }
    std::lock_guard lock(m_mutex);
    m_position = m_candidates.begin();
}

void CProxyConfiguration::ReadExplicitProxy()
{
    if (!m_settings)
        return;
    const std::wstring address = m_settings->GetString(rdhelper::Settings::kProxyIP);
    const auto type = static_cast<uint32_t>(m_settings->GetInt(rdhelper::Settings::kProxyType));
    const std::optional<uint16_t> port = address.empty() ? std::nullopt : ::GetPortFromIP(address);
    const bool usable = address.empty() ? type <= 2 : (type < 2 || (type == 2 && port));
    if (!usable)
        return;
    SetExplicitProxy(static_cast<int>(type), rdhelper::GetHostPart(address), port.value_or(0),
                     m_settings->GetString(rdhelper::Settings::kProxyUsername),
                     m_settings->GetString(Keys::kProxyPasswordAES));
}

void CProxyConfiguration::ReadFoundProxies()
{
    if (!m_settings)
        return;
    const rdhelper::PropertyValue stored = m_settings->GetValue(kProxyAutoList);
    const auto* elements = std::get_if<std::vector<std::wstring>>(&stored);
    if (!elements)
        return;
    // A list written before its bound held is read only up to it: what lies beyond is neither
    // taken nor logged.
    const std::size_t count = std::min(elements->size(), kMaxFoundProxies);
    for (std::size_t i = 0; i < count; ++i) {
        std::optional<ProxyInfo> found = FromStoredForm((*elements)[i]);
        if (!found)
            continue;
        std::lock_guard lock(m_mutex);
        m_candidates.push_back(std::make_shared<ProxyInfo>(std::move(*found)));
    }
}

std::wstring CProxyConfiguration::StoredForm(const ProxyInfo& info)
{
    std::wstring element = info.host + L":" + std::to_wstring(info.port) + kFieldSeparator;
    if (info.storeCredentials && info.user && !info.user->empty())
        element += *info.user;
    element += kFieldSeparator;
    if (info.storeCredentials && info.password && !info.password->empty())
        element += EncryptPassword(*info.password);
    return element;
}

std::optional<ProxyInfo> CProxyConfiguration::FromStoredForm(const std::wstring& element)
{
    const std::vector<std::wstring> fields = SplitFields(element);
    if (fields.size() != 3) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"CProxyConfiguration::CProxyConfiguration() invalid stored value %1%") %
                   WithoutCredentials(element));
        return std::nullopt;
    }
    // Only what a found proxy may be: the list is the machine's, and its hosts reach the log.
    const auto address = FoundProxyAddress(fields[0]);
    if (!address)
        return std::nullopt;
    const std::wstring password = fields[2].empty() ? std::wstring() : DecryptPassword(fields[2]);
    ProxyInfo info(ProxyType::AutoDetected, address->first, address->second, fields[1], password);
    info.storeCredentials = !fields[1].empty() || !password.empty();
    return info;
}

void CProxyConfiguration::SetExplicitProxy(int type, const std::wstring& host, uint16_t port,
                                           const std::wstring& user, const std::wstring& password)
{
    std::shared_ptr<ProxyInfo> candidate;
    switch (static_cast<ProxyType>(type)) {
    case ProxyType::Manual:
        candidate = std::make_shared<ProxyInfo>(ProxyType::Manual, host, port, user, password);
        break;
    case ProxyType::Automatic:
        candidate = std::make_shared<ProxyInfo>(rdclientbase::AutomaticProxyInfo);
        break;
    case ProxyType::NoProxy:
        candidate = std::make_shared<ProxyInfo>(rdclientbase::NoProxyInfo);
        break;
    default:
        RD_LOG(rdhelper::LogLevel::Critical,
               boost::wformat(L"CProxyConfiguration::SetExplicitProxy: invalid proxy type %1%") % type);
        return;
    }

    std::lock_guard lock(m_mutex);
    for (auto it = m_candidates.begin(); it != m_candidates.end(); ++it) {
        if ((*it)->type != ProxyType::AutoDetected && (*it)->type != ProxyType::Preferred) {
            m_candidates.erase(it);
            break;
        }
    }
    if (candidate->type != ProxyType::Automatic)
        m_explicit = candidate;
    m_candidates.push_front(candidate);
    m_position = m_candidates.begin();
    NotifyKeepAliveClient();
}

void CProxyConfiguration::NotifyKeepAliveClient() const
{
    const std::shared_ptr<IKeepAliveProxyClient> client = KeepAliveProxyClientInstance.Get();
    if (!client)
        return;
    const ProxyInfo& current = *m_candidates.front();
    client->SetProxy(rdhelper::ProxyOptions(current.host, current.port, current.user, current.password));
    client->Reconnect(false);
}

void CProxyConfiguration::HandleProxySettingsCommand(const rdhelper::BCommand& command)
{
    const auto explicitType = command.GetParamInt32(ParamExplicitType);
    if (explicitType.length == 4) {
        const std::wstring address = command.GetParamString(ParamExplicitAddress).value;
        const std::wstring user = command.GetParamString(ParamExplicitUser).value;
        // Without the parameter the GUI left the password as it was: the stored one stays.
        const std::wstring password = command.HasParam(ParamExplicitPassword) || !m_settings
                                          ? command.GetParamString(ParamExplicitPassword).value
                                          : m_settings->GetString(Keys::kProxyPasswordAES);
        const std::wstring host = rdhelper::GetHostPart(address);
        const std::optional<uint16_t> port = ::GetPortFromIP(address);
        if (!host.empty() && !port)
            return;
        if (m_settings) {
            m_settings->SetProperty(rdhelper::Settings::kProxyType, explicitType.value, false, rdhelper::ChangedByLogic);
            m_settings->SetProperty(rdhelper::Settings::kProxyIP, address, false, rdhelper::ChangedByLogic);
            m_settings->SetProperty(rdhelper::Settings::kProxyUsername, user, false, rdhelper::ChangedByLogic);
            m_settings->SetProperty(Keys::kProxyPasswordAES, password, false, rdhelper::ChangedByLogic);
        }
        SetExplicitProxy(explicitType.value, host, port.value_or(0), user, password);
        return;
    }

    bool appended = false;
    std::size_t malformed = 0;
    std::size_t overBound = 0;
    {
        std::lock_guard lock(m_mutex);
        std::size_t found = CountFound();
        for (const std::wstring& text : command.GetParamVectorOfString(ParamFoundProxies).value) {
            const auto address = FoundProxyAddress(text);
            if (!address) {
                ++malformed;
                continue;
            }
            if (HasFound(address->first, address->second))
                continue;
            if (found >= kMaxFoundProxies) {
                ++overBound;
                continue;
            }
            m_candidates.push_back(
                std::make_shared<ProxyInfo>(ProxyType::AutoDetected, address->first, address->second, L"", L""));
            ++found;
            appended = true;
        }
    }
    if (malformed != 0 || overBound != 0)
        RD_LOG_LIMITED(m_refusalLog, L"found proxies refused", rdhelper::LogLevel::Error,
                       boost::wformat(L"CProxyConfiguration: %1% found proxies of no proxy's form and %2% beyond the "
                                      L"bound of %3% refused") %
                           malformed % overBound % kMaxFoundProxies);
    if (appended)
        StoreFoundProxies();
}

std::optional<std::pair<std::wstring, uint16_t>> CProxyConfiguration::FoundProxyAddress(const std::wstring& address)
{
    const size_t colon = address.rfind(L':');
    if (colon == std::wstring::npos)
        return std::nullopt;
    const std::wstring host = address.substr(0, colon);
    const std::wstring port = address.substr(colon + 1);
    if (host.empty() || host.size() > kMaxHostLength || port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
        return std::nullopt;
    const unsigned long number = std::stoul(port);
    if (number == 0 || number > 65535)
        return std::nullopt;
    const bool bracketed = host.size() > 2 && host.front() == L'[' && host.back() == L']';
    const bool wellFormed = bracketed ? std::all_of(host.begin() + 1, host.end() - 1, IsProxyBracketedCharacter)
                                      : std::all_of(host.begin(), host.end(), IsProxyHostCharacter);
    if (!wellFormed)
        return std::nullopt;
    return std::make_pair(host, static_cast<uint16_t>(number));
}

std::size_t CProxyConfiguration::CountFound() const
{
    return static_cast<std::size_t>(std::count_if(m_candidates.begin(), m_candidates.end(), [](const auto& candidate) {
        return candidate->type == ProxyType::AutoDetected;
    }));
}

bool CProxyConfiguration::HasFound(const std::wstring& host, uint16_t port) const
{
    for (const auto& candidate : m_candidates)
        if (candidate->type == ProxyType::AutoDetected && candidate->host == host && candidate->port == port)
            return true;
    return false;
}

void CProxyConfiguration::StoreFoundProxies()
{
    std::lock_guard lock(m_mutex);
    std::vector<std::wstring> elements;
    for (const auto& candidate : m_candidates)
        if (candidate->type == ProxyType::AutoDetected)
            elements.push_back(StoredForm(*candidate));
    if (m_settings)
        m_settings->SetProperty(kProxyAutoList, elements, false, rdhelper::ChangedByLogic);
}

void CProxyConfiguration::NextProxy()
{
    std::lock_guard lock(m_mutex);
    m_position = m_position == m_candidates.end() ? m_candidates.begin() : std::next(m_position);
}

ProxyInfo CProxyConfiguration::GetCurrentProxy() const
{
    const bool forced = m_settings && m_settings->GetBool(Keys::kForceManualProxy);
    const int32_t explicitType = m_settings ? m_settings->GetInt(rdhelper::Settings::kProxyType) : -1;
    std::lock_guard lock(m_mutex);
    if (forced && (explicitType == 0 || explicitType == 2))
        // A stored host without a port made no explicit candidate: nothing to force.
        return m_explicit ? *m_explicit : rdclientbase::UndefinedProxyInfo;
    if (m_position == m_candidates.end())
        return rdclientbase::UndefinedProxyInfo;
    return **m_position;
}

std::optional<rdhelper::ProxyOptions> CProxyConfiguration::GetCurrentProxyOptions() const
{
    return GetCurrentProxy().GetProxyOptions();
}

CProxyConfiguration::Candidates::iterator CProxyConfiguration::FindMatch(const ProxyInfo& info)
{
    for (auto it = m_candidates.begin(); it != m_candidates.end(); ++it)
        if (Matches(**it, info))
            return it;
    return m_candidates.end();
}

void CProxyConfiguration::UpdateWorkingProxy(const ProxyInfo& info)
{
    {
        std::lock_guard lock(m_mutex);
        const auto found = FindMatch(info);
        if (found != m_candidates.end())
            m_candidates.splice(m_candidates.begin(), m_candidates, found);
        else
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"CProxyConfiguration::UpdateWorkingProxy couldn't find proxy %1%:%2% (type %3%), "
                                  L"cannot store updated credentials") %
                       ProxyLoggedText(info.host) % info.port % static_cast<int>(info.type));
        m_position = m_candidates.begin();
    }
    StoreFoundProxies();
}

void CProxyConfiguration::UpdateProxy(const ProxyInfo& info)
{
    std::lock_guard lock(m_mutex);
    const auto found = FindMatch(info);
    if (found == m_candidates.end()) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"CProxyConfiguration::UpdateProxy couldn't find proxy %1%:%2% (type %3%), cannot "
                              L"store updated credentials") %
                   ProxyLoggedText(info.host) % info.port % static_cast<int>(info.type));
        return;
    }
    (*found)->storeCredentials = info.storeCredentials;
    (*found)->user = info.user;
    (*found)->password = info.password;
}

std::vector<ProxyInfo> CProxyConfiguration::GetCandidates() const
{
    std::lock_guard lock(m_mutex);
    std::vector<ProxyInfo> copies;
    for (const auto& candidate : m_candidates)
        copies.push_back(*candidate);
    return copies;
}

} // namespace rdnetwork
