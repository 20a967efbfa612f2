// The records the account server's list data and list changes are read into, and from which the
// list root builds its items. Every field the data does not give is 0, empty or absent.
#pragma once

#include "core/ByteArrayTuple.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace rdgui {

// The names of the list (groups, contacts, their logins and display names) are held this far: a
// longer one from the server is cut where it is read, so that no name costs a window more.
constexpr std::size_t kMaxListNameLength = 256;

inline std::wstring ListName(std::wstring name)
{
    if (name.size() > kMaxListNameLength)
        name.resize(kMaxListNameLength);
    return name;
}

// The eleven connection properties groups, buddies and machines carry, in their fixed order.
struct tConnectionProperties {
    static constexpr uint8_t kIds[11] = {57, 58, 60, 61, 62, 70, 63, 64, 68, 69, 59};
    // The order in which the root takes them.
    static constexpr uint8_t kApplyOrder[11] = {57, 68, 69, 58, 59, 60, 61, 62, 70, 63, 64};

    // The position of a property ID in the block; -1 for an ID that is none.
    static constexpr int IndexOf(uint8_t id)
    {
        for (int i = 0; i < 11; ++i)
            if (kIds[i] == id)
                return i;
        return -1;
    }

    std::array<int32_t, 11> values{};

    bool operator==(const tConnectionProperties&) const = default;
};

struct tGroupRecord {
    static constexpr uint32_t kDefaultExpandState = 2;

    uint32_t groupId = 0;
    std::wstring name;
    uint32_t expandState = kDefaultExpandState;
    tConnectionProperties connectionProperties;
    bool isShared = false;
    bool flag80 = false;
    uint32_t sharedGroupPermission = 0;
    uint32_t value81 = 0;
    std::wstring text82;
    uint32_t value111 = 0;
    uint32_t value112 = 0;
    rdhelper::ByteArrayTuple groupKey;
};

struct tBuddyRecord {
    uint32_t BuddyId = 0;
    uint32_t GroupId = 0;
    uint32_t HalvornId = 0;
    // 0 makes the buddy a computer.
    uint32_t AccountId = 0;
    std::wstring BuddyAlias;
    std::optional<uint32_t> SupportedFeatures;
    std::optional<uint32_t> SupportedFeatures2;
    uint32_t ClientType = 0;
    bool HadConnection = false;
    uint32_t AccountType = 0;
    tConnectionProperties connectionProperties;
    uint32_t AccountFeatures = 0;
    std::string PictureURL;
    std::wstring BuddyLogin;
    std::optional<std::wstring> DisplayName;
    uint32_t State = 0;
    bool EncryptedWithGroupKey = false;
    rdhelper::ByteArrayTuple Password;
    rdhelper::ByteArrayTuple Note;
    uint32_t SmartAccessRightsIncoming = 0;
    uint32_t SmartAccessRightsOutgoing = 0;
};

struct tMachineRecord {
    uint32_t BuddyId = 0;
    uint32_t HalvornId = 0;
    uint32_t BuddySessionId = 0;
    std::optional<uint32_t> SupportedFeatures;
    std::optional<uint32_t> SupportedFeatures2;
    bool IsCompleteList = false;
    uint32_t ClientType = 0;
    tConnectionProperties connectionProperties;
    std::optional<uint32_t> OnlineState;
};

} // namespace rdgui
