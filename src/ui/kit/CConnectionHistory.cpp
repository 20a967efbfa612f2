#include "ui/kit/CConnectionHistory.h"

#include "core/Logging.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

namespace rdgui {

namespace {

// The whole text must be one decimal number that fits; no blanks, no trailing characters.
std::optional<int32_t> StrictDecimal(const std::wstring& text)
{
    std::string narrow;
    for (const wchar_t c : text) {
        if (c > 0x7f)
            return std::nullopt;
        narrow.push_back(char(c));
    }
    int32_t value = 0;
    const char* end = narrow.data() + narrow.size();
    const auto [at, error] = std::from_chars(narrow.data(), end, value);
    if (narrow.empty() || error != std::errc() || at != end)
        return std::nullopt;
    return value;
}

} // namespace

CConnectionHistory::CConnectionHistory()
{
    const std::shared_ptr<rdshared::UserSettings> settings = rdshared::UserSettingsInstance.Get();
    if (!settings)
        return;
    const rdhelper::PropertyValue accounts = settings->GetValue(rdshared::UserSettingsKeys::Last_Account_Connections);
    const rdhelper::PropertyValue history = settings->GetValue(rdclientbase::ClientSettingsKeys::kConnectionHistory);
    if (const auto* ids = std::get_if<std::vector<int32_t>>(&history)) {
        // A longer stored list keeps its latest partners.
        const std::size_t skipped = ids->size() > kMaxEntries ? ids->size() - kMaxEntries : 0;
        m_connectionHistory.assign(ids->begin() + std::ptrdiff_t(skipped), ids->end());
        if (!m_connectionHistory.empty())
            RD_LOG(rdhelper::LogLevel::Info,
                   boost::wformat(L"CConnectionHistory: %1% partners from earlier runs, the latest %2%") %
                       m_connectionHistory.size() % m_connectionHistory.back());
    }
    if (const auto* texts = std::get_if<std::vector<std::wstring>>(&accounts)) {
        for (const std::wstring& text : *texts) {
            const std::optional<int32_t> id = StrictDecimal(text);
            if (!id) {
                RD_LOG(rdhelper::LogLevel::Error,
                       L"CConnectionHistory::LoadConnectionHistory accounts not a number: \"" + text + L"\"");
                break;
            }
            m_accountConnections.push_back(*id);
        }
    }
}

CConnectionHistory::~CConnectionHistory()
{
    if (m_connectionHistory.empty())
        return;
    if (const std::shared_ptr<rdshared::UserSettings> settings = rdshared::UserSettingsInstance.Get())
        settings->SetValue(rdclientbase::ClientSettingsKeys::kConnectionHistory, m_connectionHistory, false,
                           rdhelper::ChangedByLogic);
}

void CConnectionHistory::Add(int32_t partnerId)
{
    if (partnerId == 0 || Contains(partnerId).first)
        return;
    if (m_connectionHistory.size() >= kMaxEntries)
        m_connectionHistory.erase(m_connectionHistory.begin());
    m_connectionHistory.push_back(partnerId);
}

std::pair<bool, uint32_t> CConnectionHistory::Contains(int32_t partnerId) const
{
    const auto found = std::find(m_connectionHistory.begin(), m_connectionHistory.end(), partnerId);
    return {found != m_connectionHistory.end(), uint32_t(found - m_connectionHistory.begin())};
}

} // namespace rdgui
