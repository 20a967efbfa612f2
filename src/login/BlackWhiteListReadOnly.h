// The incoming side's reading of the black or white list in the settings: which list is in use,
// its entries, and whether a partner passes it. The admission checks of the incoming login make
// one on the stack and ask it; it never changes the lists.
#pragma once

#include "login/BlackWhiteListEntry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rdhelper {
class ISettings;
}

namespace rdshared {

using BlackWhiteListItem = BlackWhiteListEntry;

class BlackWhiteListReadOnly {
public:
    // The list argument of GetItems: this value names the white list, any other the black list.
    static constexpr int kWhitelist = 1;
    static constexpr int kBlacklist = 0;

    BlackWhiteListReadOnly() = default;
    virtual ~BlackWhiteListReadOnly();

    // From the process's user settings; false, and no entries, without them.
    bool UseWhitelist() const;
    bool UseBlacklist() const;
    bool IsAppliedOnMeeting() const;
    // Partner IDs first, then accounts, then companies, each in the settings' order. Malformed
    // IDs and name lists whose length differs from their ID list are logged and left out.
    std::vector<BlackWhiteListItem> GetItems(int list) const;

    // In a meeting true unless the lists apply to meetings; otherwise with the white list true
    // exactly when a complete entry matches, with the black list false exactly when one matches. An
    // entry matches by partner, account or company ID, each only when it is not 0.
    bool IsAllowed(uint32_t mode, uint32_t partnerID, uint32_t accountID, const std::wstring& partnerText,
                   uint32_t companyID) const;
    // Whether the list in use holds any account or company ID.
    bool HasAccountOrCompanyEntries() const;

    // The same reading from the given settings.
    static std::vector<BlackWhiteListItem> ReadItems(const rdhelper::ISettings& settings, int list);
    // A partner ID entry as the lists keep it: decimal digits only, over the whole unsigned range.
    static std::optional<uint32_t> ParsePartnerID(const std::wstring& text);
};

} // namespace rdshared
