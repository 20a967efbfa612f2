// What a participant may do in a meeting: a type and eight access values (0 allows, 1 refuses:
// host, join, control remote computers, control this computer, record, share my files, share
// files with me, and an eighth). Built from the preset of its type; the custom type (2) holds
// values set one by one.
#pragma once

#include <array>
#include <cstdint>

class MeetingAccessControl {
public:
    static constexpr uint8_t MeetingFullAccess = 0;
    static constexpr uint8_t MeetingHostAndJoin = 1;
    static constexpr uint8_t MeetingCustom = 2;
    static constexpr uint8_t MeetingDenyAll = 3;
    static constexpr uint32_t ValueCount = 8;

    // Type 0 allows all, type 1 hosting and joining only; every other type refuses all.
    explicit MeetingAccessControl(uint8_t accessType);

    // The index must lie in 0-7.
    uint8_t GetValue(uint32_t index) const { return values[index]; }
    // Leaves the type unchanged.
    void SetValue(uint32_t index, uint8_t value) { values[index] = value; }

    uint8_t type;
    std::array<uint8_t, ValueCount> values;
};
