// What a participant may do in a meeting: a type and eight access values (0 allows, 1 refuses:
// host, join, control remote computers, control this computer, record, share my files, share
// files with me, and an eighth). Built from the preset of its type; the custom type (2) holds
// values set one by one. Handed out as user settings under the "AccessControl\Meeting_AC_" keys.
#pragma once

#include "core/PropertyValue.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

class MeetingAccessControl {
public:
    static constexpr uint8_t MeetingFullAccess = 0;
    static constexpr uint8_t MeetingHostAndJoin = 1;
    static constexpr uint8_t MeetingCustom = 2;
    static constexpr uint8_t MeetingDenyAll = 3;
    static constexpr uint32_t ValueCount = 8;
    // The values that have a settings key: the first seven.
    static constexpr uint32_t StoredValueCount = 7;

    // Type 0 allows all, type 1 hosting and joining only; every other type refuses all.
    explicit MeetingAccessControl(uint8_t accessType);

    // The index must lie in 0-7.
    uint8_t GetValue(uint32_t index) const { return values[index]; }
    // Leaves the type unchanged.
    void SetValue(uint32_t index, uint8_t value) { values[index] = value; }

    // Once, with the type key and the type.
    void SaveType(const std::function<void(const std::wstring&, int32_t)>& save) const;
    // Seven times, with the key of each of the values 0-6 and the value as an integer.
    void SaveValues(const std::function<void(const std::wstring&, const rdhelper::PropertyValue&)>& save) const;

    uint8_t type;
    std::array<uint8_t, ValueCount> values;
};
