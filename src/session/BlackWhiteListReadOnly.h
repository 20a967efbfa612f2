// The incoming side's reading of the black or white list in the settings: which list is in use,
// its entries, and whether a partner passes it. The admission checks of the incoming login ask it.
#pragma once

#include "session/BlackWhiteListEntry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rdhelper {
class ISettings;
}

namespace rdshared {

class BlackWhiteListReadOnly {
public:
    // The entries of the list in use (the white list when UseWhitelist is set), from the
    // settings; entries that judge invalid are left out.
    static std::vector<BlackWhiteListEntry> ActiveEntries(const rdhelper::ISettings& settings);

    // In a meeting true unless the lists apply to meetings; otherwise with the white list true
    // exactly when an entry matches, with the black list false exactly when one matches. An entry
    // matches by partner, account or company ID, each only when it is not 0. Without settings true.
    static bool IsAllowed(uint32_t mode, uint32_t partnerID, uint32_t accountID, const std::wstring& name,
                          uint32_t companyID);
    static bool HasAccountOrCompanyEntries();
};

} // namespace rdshared
