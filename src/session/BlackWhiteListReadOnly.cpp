/*
 * Builds the list in use from the settings and tests a partner's IDs against it. ActiveEntries
 * merges partner IDs, accounts and companies into one vector, and both other methods walk that
 * vector. Nothing is kept between calls, so a changed setting counts from the next check on.
 */
#include "session/BlackWhiteListReadOnly.h"

#include "session/CConnectParam.h"
#include "session/ClientSettingsKeys.h"
#include "settings/ISettings.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <cwctype>
#include <optional>
#include <variant>

namespace rdshared {

namespace keys = rdclientbase::ClientSettingsKeys;

namespace bwlist {

std::vector<std::wstring> Texts(const rdhelper::ISettings& settings, const wchar_t* key)
{
    // A value of any other type than a list of strings is treated as an empty list.
    const rdhelper::PropertyValue value = settings.GetValue(key);
    if (const auto* list = std::get_if<std::vector<std::wstring>>(&value))
        return *list;
    return {};
}

std::vector<int32_t> Numbers(const rdhelper::ISettings& settings, const wchar_t* key)
{
    const rdhelper::PropertyValue value = settings.GetValue(key);
    if (const auto* list = std::get_if<std::vector<int32_t>>(&value))
        return *list;
    return {};
}

// A partner ID as the list shows it: digits, grouped with blanks or not.
std::optional<uint32_t> PartnerIDOf(const std::wstring& text)
{
    // Blanks are skipped, so "12 345" gives 12345, while any other character that is not a digit
    // rejects the whole text. The range test after each digit keeps the 64-bit value from
    // overflowing: 4294967295 passes, 4294967296 does not.
    uint64_t value = 0;
    bool digits = false;
    for (const wchar_t c : text) {
        if (std::iswspace(static_cast<wint_t>(c)))
            continue;
        if (c < L'0' || c > L'9')
            return std::nullopt;
        value = value * 10 + uint32_t(c - L'0');
        if (value > UINT32_MAX)
            return std::nullopt;
        digits = true;
    }
    // Text of blanks alone is no ID, rather than the ID 0.
    if (!digits)
        return std::nullopt;
    return uint32_t(value);
}

void AddNamed(std::vector<BlackWhiteListEntry>& entries, const std::vector<int32_t>& ids,
              const std::vector<std::wstring>& names, int32_t kind)
{
    // IDs and names are paired by position, and the shorter list is filled up with 0 or an empty
    // name. With the IDs {5} and the names {"A", "B"} the second entry is made from 0 and "B", and
    // its validity decides whether it stays.
    const std::size_t count = std::max(ids.size(), names.size());
    for (std::size_t i = 0; i < count; ++i) {
        BlackWhiteListEntry entry(i < ids.size() ? uint32_t(ids[i]) : 0, i < names.size() ? names[i] : L"", kind);
        if (entry.GetValidity() != BlackWhiteListEntry::Invalid)
            entries.push_back(entry);
    }
}

// The tests for 0 keep a partner whose account or company is unknown from matching an entry that
// has no ID either.
bool Matches(const BlackWhiteListEntry& entry, uint32_t partnerID, uint32_t accountID, uint32_t companyID)
{
    switch (entry.GetKind()) {
    case BlackWhiteListEntry::PartnerID:
        return partnerID != 0 && entry.GetPartnerID() == partnerID;
    case BlackWhiteListEntry::Account:
        return accountID != 0 && entry.GetAccountID() == accountID;
    case BlackWhiteListEntry::Company:
        return companyID != 0 && entry.GetCompanyID() == companyID;
    default:
        return false;
    }
}

} // namespace bwlist

std::vector<BlackWhiteListEntry> BlackWhiteListReadOnly::ActiveEntries(const rdhelper::ISettings& settings)
{
    // One flag picks the keys of all three parts, so black and white entries are never mixed.
    const bool white = settings.GetBool(keys::kUseWhitelist);
    std::vector<BlackWhiteListEntry> entries;
    // Texts that are not a partner ID, or that give 0, are dropped without a message.
    for (const std::wstring& text : bwlist::Texts(settings, white ? keys::kWhitelist : keys::kBlacklist))
        if (const auto id = bwlist::PartnerIDOf(text); id && *id != 0)
            entries.emplace_back(*id);
    bwlist::AddNamed(entries, bwlist::Numbers(settings, white ? keys::kWhitelistBuddyAccountID : keys::kBlacklistBuddyAccountID),
             bwlist::Texts(settings, white ? keys::kWhitelistBuddy : keys::kBlacklistBuddy), BlackWhiteListEntry::Account);
    bwlist::AddNamed(entries, bwlist::Numbers(settings, white ? keys::kWhitelistCompanyID : keys::kBlacklistCompanyID),
             bwlist::Texts(settings, white ? keys::kWhitelistCompany : keys::kBlacklistCompany), BlackWhiteListEntry::Company);
    return entries;
}

// The name is accepted but plays no part in the decision.
bool BlackWhiteListReadOnly::IsAllowed(uint32_t mode, uint32_t partnerID, uint32_t accountID, const std::wstring&,
                                       uint32_t companyID)
{
    const auto settings = UserSettingsInstance.Get();
    if (!settings)
        return true;
    if (mode == CConnectParam::ModeMeeting && !settings->GetBool(keys::kApply_Blacklist_Or_Whitelist_On_Meeting))
        return true;
    bool matched = false;
    for (const BlackWhiteListEntry& entry : ActiveEntries(*settings))
        matched = matched || bwlist::Matches(entry, partnerID, accountID, companyID);
    // An empty list therefore has opposite effects: as a white list it lets nobody through, as a
    // black list it stops nobody.
    return settings->GetBool(keys::kUseWhitelist) ? matched : !matched;
}

bool BlackWhiteListReadOnly::HasAccountOrCompanyEntries()
{
    const auto settings = UserSettingsInstance.Get();
    if (!settings)
        return false;
    // Entries with the ID 0 do not count, since Matches could never accept them.
    for (const BlackWhiteListEntry& entry : ActiveEntries(*settings))
        if ((entry.GetKind() == BlackWhiteListEntry::Account && entry.GetAccountID() != 0) ||
            (entry.GetKind() == BlackWhiteListEntry::Company && entry.GetCompanyID() != 0))
            return true;
    return false;
}

} // namespace rdshared
