#include "gui/ads/AdDisplay.h"

#include "core/Logging.h"
#include "core/PercentEncoding.h"
#include "gui/ads/CAdHandler.h"

#include <boost/format.hpp>

namespace rdgui {

namespace {

constexpr int kVerbose = rdhelper::LogLevel::Verbose;

} // namespace

AdDisplay::AdDisplay(uint32_t id, const std::wstring& url, int32_t displayPosition)
    : m_id(id), m_displayPosition(displayPosition)
{
    const std::size_t query = url.find(L'?');
    m_parts.push_back(url.substr(0, query));
    if (query != std::wstring::npos) {
        std::size_t start = query + 1;
        while (true) {
            const std::size_t end = url.find(L'&', start);
            m_parts.push_back(url.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
            if (end == std::wstring::npos)
                break;
            start = end + 1;
        }
    }
    m_url = BuildUrl();
}

AdDisplay::~AdDisplay() = default;

std::wstring AdDisplay::BuildUrl() const
{
    std::lock_guard lock(m_urlLock);
    std::wstring url;
    for (std::size_t i = 0; i < m_parts.size(); ++i) {
        if (i == 1)
            url += L'?';
        else if (i > 1)
            url += L'&';
        url += m_parts[i];
    }
    return url;
}

void AdDisplay::SetUrlParameter(std::wstring key, const std::wstring& value)
{
    if (key.empty() || key.back() != L'=')
        key += L'=';
    // The value is encoded, so that it cannot add parameters of its own.
    const std::wstring part = key + rdhelper::PercentEncodeWide(value);
    {
        std::lock_guard lock(m_urlLock);
        bool matched = false;
        // Part 0 is the base: a key never replaces it.
        for (std::size_t i = 1; i < m_parts.size(); ++i)
            if (m_parts[i].compare(0, key.size(), key) == 0) {
                m_parts[i] = part;
                matched = true;
            }
        if (!matched && m_parts.size() >= 2)
            m_parts.push_back(part);
    }
    const std::wstring url = BuildUrl();
    std::lock_guard lock(m_urlLock);
    m_url = url;
}

void AdDisplay::SetCallback(int32_t key, Callback callback)
{
    std::lock_guard lock(m_lock);
    m_callbacks[key] = std::move(callback);
}

bool AdDisplay::Show(bool show)
{
    RD_LOG(kVerbose, boost::wformat(L"VAZ: Show DP=%1%, %2%") % m_displayPosition % m_id);
    std::lock_guard lock(m_lock);
    return DoShow(show);
}

bool AdDisplay::LoadAndShow(Callback callback)
{
    RD_LOG(kVerbose, boost::wformat(L"VAZ: LoadAndShow DP=%1%, %2%") % m_displayPosition % m_id);
    std::lock_guard lock(m_lock);
    if (m_toBeDeleted)
        return false;
    if (IsLoaded())
        return true;
    if (const auto handler = CAdHandler::GetInstance())
        handler->SetDisplayPositionOpened(m_displayPosition, true);
    if (m_loaded && m_showable)
        return DoShow(true);
    if (m_loadPending) {
        m_loadPending = m_toBeDeleted;
        return false;
    }
    m_completion = std::move(callback);
    const bool accepted = DoLoadAndShow(true);
    DoShow(false);
    return accepted;
}

void AdDisplay::SetToBeDeleted()
{
    RD_LOG(kVerbose, boost::wformat(L"VAZ: SetToBeDeleted DP=%1%, %2%") % m_displayPosition % m_id);
    m_toBeDeleted = true;
}

bool AdDisplay::IsToBeDeleted() const { return m_toBeDeleted; }

bool AdDisplay::IsLoaded()
{
    if (m_loaded)
        return true;
    if (!m_loader || !m_loader->IsReady())
        return false;
    m_loader->Complete();
    return m_loader->IsReady();
}

std::wstring AdDisplay::GetUrl() const
{
    std::lock_guard lock(m_urlLock);
    return m_url;
}

std::vector<std::wstring> AdDisplay::GetUrlParts() const
{
    std::lock_guard lock(m_urlLock);
    return m_parts;
}

std::shared_ptr<AdDisplay> CreateAdDisplay(uint32_t, const std::wstring&, int32_t) { return nullptr; }

} // namespace rdgui
