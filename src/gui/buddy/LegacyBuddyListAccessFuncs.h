// How the legacy chat learns the signed-in account it speaks for: the sender stamps it on what it
// writes and the receiver recognises it among the recipients. Owners that have no account to
// offer pass an empty pointer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace ChatLogic {

struct OwnAccountInfo {
    uint32_t accountId = 0;
    uint32_t auxiliaryId = 0;
    std::wstring displayName;
    std::wstring fallbackName;
};

struct LegacyBuddyListAccessFuncs {
    // Fills the record and gives true, or gives false while no account is available.
    std::function<bool(OwnAccountInfo&)> GetOwnAccountInfo;
};

} // namespace ChatLogic
