#include "login/BlackWhiteListReadOnly.h"

#include "core/Logging.h"
#include "session/CConnectParam.h"
#include "session/ClientSettingsKeys.h"
#include "session/HelperFuncs.h"
#include "settings/ISettings.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

#include <mutex>
#include <variant>

namespace rdshared {

namespace keys = rdclientbase::ClientSettingsKeys;

namespace bwlist {

// Serialises every caller's reading of the list settings.
std::mutex listMutex;

constexpr const wchar_t* kIdNotConverted =
    L"Whitelist / Blacklist registry RDID entry could not be converted into number.";

rdhelper::PropertyValue Read(const rdhelper::ISettings& settings, const wchar_t* key)
{
    const std::lock_guard<std::mutex> lock(listMutex);
    return settings.GetValue(key);
}

bool ReadBool(const rdhelper::ISettings& settings, const wchar_t* key)
{
    const std::lock_guard<std::mutex> lock(listMutex);
    return settings.GetBool(key);
}

std::vector<std::wstring> Texts(const rdhelper::ISettings& settings, const wchar_t* key)
{
    const rdhelper::PropertyValue value = Read(settings, key);
    if (const auto* list = std::get_if<std::vector<std::wstring>>(&value))
        return *list;
    return {};
}

std::vector<int32_t> Numbers(const rdhelper::ISettings& settings, const wchar_t* key)
{
    const rdhelper::PropertyValue value = Read(settings, key);
    if (const auto* list = std::get_if<std::vector<int32_t>>(&value))
        return *list;
    return {};
}

bool IsDigits(const std::wstring& text)
{
    for (const wchar_t c : text)
        if (c < L'0' || c > L'9')
            return false;
    return true;
}

struct ListKeys {
    const wchar_t* ids;
    const wchar_t* accountNames;
    const wchar_t* accountIds;
    const wchar_t* companyNames;
    const wchar_t* companyIds;
};

ListKeys KeysOf(int list)
{
    if (list == BlackWhiteListReadOnly::kWhitelist)
        return {keys::kWhitelist, keys::kWhitelistBuddy, keys::kWhitelistBuddyAccountID, keys::kWhitelistCompany,
                keys::kWhitelistCompanyID};
    return {keys::kBlacklist, keys::kBlacklistBuddy, keys::kBlacklistBuddyAccountID, keys::kBlacklistCompany,
            keys::kBlacklistCompanyID};
}

// One entry per position of the parallel name and ID lists; none when their lengths differ.
void AddNamed(std::vector<BlackWhiteListItem>& items, const std::vector<std::wstring>& names,
              const std::vector<int32_t>& ids, int32_t kind, const wchar_t* unequalText)
{
    if (names.size() != ids.size()) {
        RD_LOG(rdhelper::LogLevel::Warning, unequalText);
        return;
    }
    for (std::size_t i = 0; i < ids.size(); ++i)
        items.emplace_back(static_cast<uint32_t>(ids[i]), names[i], kind);
}

bool Matches(const BlackWhiteListItem& item, uint32_t partnerID, uint32_t accountID, uint32_t companyID)
{
    if (item.GetValidity() != BlackWhiteListItem::Complete)
        return false;
    switch (item.GetKind()) {
    case BlackWhiteListItem::PartnerID:
        return partnerID != 0 && item.GetPartnerID() == partnerID;
    case BlackWhiteListItem::Account:
        return accountID != 0 && item.GetAccountID() == accountID;
    case BlackWhiteListItem::Company:
        return companyID != 0 && item.GetCompanyID() == companyID;
    default:
        return false;
    }
}

} // namespace bwlist

BlackWhiteListReadOnly::~BlackWhiteListReadOnly() = default;

std::optional<uint32_t> BlackWhiteListReadOnly::ParsePartnerID(const std::wstring& text)
{
    if (text.empty() || !bwlist::IsDigits(text))
        return std::nullopt;
    uint64_t value = 0;
    for (const wchar_t c : text) {
        value = value * 10 + uint64_t(c - L'0');
        if (value > UINT32_MAX)
            return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

std::vector<BlackWhiteListItem> BlackWhiteListReadOnly::ReadItems(const rdhelper::ISettings& settings, int list)
{
    const bwlist::ListKeys names = bwlist::KeysOf(list);
    const std::vector<std::wstring> ids = bwlist::Texts(settings, names.ids);
    const std::vector<std::wstring> accountNames = bwlist::Texts(settings, names.accountNames);
    const std::vector<int32_t> accountIds = bwlist::Numbers(settings, names.accountIds);
    const std::vector<std::wstring> companyNames = bwlist::Texts(settings, names.companyNames);
    const std::vector<int32_t> companyIds = bwlist::Numbers(settings, names.companyIds);

    std::vector<BlackWhiteListItem> items;
    for (const std::wstring& text : ids) {
        if (text.empty())
            continue;
        if (!bwlist::IsDigits(text))
            RD_LOG(rdhelper::LogLevel::Warning, bwlist::kIdNotConverted);
        const std::optional<uint32_t> id = ParsePartnerID(text);
        if (!id) {
            RD_LOG(rdhelper::LogLevel::Warning, bwlist::kIdNotConverted);
            continue;
        }
        items.emplace_back(*id);
    }
    bwlist::AddNamed(items, accountNames, accountIds, BlackWhiteListItem::Account,
                     L"Whitelist / Blacklist: AccountID vector unequal size with buddy vector.");
    bwlist::AddNamed(items, companyNames, companyIds, BlackWhiteListItem::Company,
                     L"Whitelist / Blacklist: CompanyID vector unequal size with company name vector.");
    return items;
}

bool BlackWhiteListReadOnly::UseWhitelist() const
{
    const auto settings = UserSettingsInstance.Get();
    return settings && bwlist::ReadBool(*settings, keys::kUseWhitelist);
}

bool BlackWhiteListReadOnly::UseBlacklist() const
{
    return !UseWhitelist();
}

bool BlackWhiteListReadOnly::IsAppliedOnMeeting() const
{
    const auto settings = UserSettingsInstance.Get();
    return settings && bwlist::ReadBool(*settings, keys::kApply_Blacklist_Or_Whitelist_On_Meeting);
}

std::vector<BlackWhiteListItem> BlackWhiteListReadOnly::GetItems(int list) const
{
    const auto settings = UserSettingsInstance.Get();
    return settings ? ReadItems(*settings, list) : std::vector<BlackWhiteListItem>{};
}

bool BlackWhiteListReadOnly::IsAllowed(uint32_t mode, uint32_t partnerID, uint32_t accountID,
                                       const std::wstring& partnerText, uint32_t companyID) const
{
    if (mode == CConnectParam::ModeMeeting && !IsAppliedOnMeeting())
        return true;
    const bool blacklist = UseBlacklist();
    for (const BlackWhiteListItem& item : GetItems(blacklist ? kBlacklist : kWhitelist))
        if (bwlist::Matches(item, partnerID, accountID, companyID))
            return !blacklist;
    if (rdhelper::GetLogLevel() <= rdhelper::LogLevel::Verbose)
        rdhelper::Log(boost::wformat(L"BlackWhiteListReadOnly: No entry for %1% (%2%) black / whitelist item found. "
                                     L"Return value %3%") %
                          partnerID %
                          rdclientbase::HelperFuncs::LogField(partnerText, CConnectParam::kMaxLogFieldLength) %
                          int(blacklist),
                      rdhelper::LogLevel::Verbose);
    return blacklist;
}

bool BlackWhiteListReadOnly::HasAccountOrCompanyEntries() const
{
    const auto settings = UserSettingsInstance.Get();
    if (!settings)
        return false;
    const bwlist::ListKeys names = bwlist::KeysOf(UseWhitelist() ? kWhitelist : kBlacklist);
    return !bwlist::Numbers(*settings, names.accountIds).empty() ||
           !bwlist::Numbers(*settings, names.companyIds).empty();
}

} // namespace rdshared
