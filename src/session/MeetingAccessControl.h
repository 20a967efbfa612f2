// What a participant may do in a meeting: a type and eight access values (0 allows, 1 refuses:
// host, join, control remote computers, control this computer, record, share my files, share
// files with me, and an eighth). Built from the preset of its type, or read from the nested
// type-16 command in which it travels inside another command's parameter. Handed out as user
// settings under the "AccessControl\Meeting_AC_" keys.
#pragma once

#include "core/PropertyValue.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rdhelper {
class BCommand;
}

class MeetingAccessControl {
public:
    static constexpr uint8_t MeetingFullAccess = 0;
    static constexpr uint8_t MeetingHostAndJoin = 1;
    static constexpr uint8_t MeetingCustom = 2;
    static constexpr uint8_t MeetingDenyAll = 3;
    static constexpr uint32_t ValueCount = 8;
    // The values that have a settings key: the first seven.
    static constexpr uint32_t StoredValueCount = 7;

    // The nested command: its type, and the parameter of value 0 (the others follow).
    static constexpr uint8_t InnerCommandType = 16;
    static constexpr uint8_t FirstValueParam = 100;

    // Type 0 allows all, type 1 hosting and joining only; every other type refuses all.
    explicit MeetingAccessControl(uint8_t accessType);
    // Read from the nested command under `paramId` (ReadFromBCommand); an empty pointer reads as
    // a command without it.
    MeetingAccessControl(uint8_t paramId, const rdhelper::BCommand& command);
    MeetingAccessControl(uint8_t paramId, const std::shared_ptr<rdhelper::BCommand>& command);

    // Refuses all, then takes each value the nested command carries as one byte; the type becomes
    // FullAccess or HostAndJoin when the values are that preset, Custom otherwise. A missing or
    // malformed nested command leaves everything refused (a malformed one is logged).
    void ReadFromBCommand(uint8_t paramId, const rdhelper::BCommand& command);
    // Stores the nested command with the eight values under `paramId`, replacing what was there.
    void WriteToBCommand(uint8_t paramId, rdhelper::BCommand& command) const;

    // An index outside 0-7 is logged: reading it refuses (1), setting it does nothing.
    uint8_t GetValue(uint32_t index) const;
    // Leaves the type unchanged.
    void SetValue(uint32_t index, uint8_t value);

    // This computer's profile from the user settings: the type "AccessControl\Meeting_AC_AccessControlType"
    // with its preset values, or for the custom type the seven custom settings over type 0's values.
    static void LoadLocalProfile(MeetingAccessControl& profile);
    static void LoadCustomProfile(MeetingAccessControl& profile);
    // The local profile as the nested command under `paramId` (the controlling side's login uses 20).
    static void WriteLocalProfile(uint8_t paramId, rdhelper::BCommand& command);
    static MeetingAccessControl MakeProfile(uint8_t accessType) { return MeetingAccessControl(accessType); }

    // A Custom record whose values equal the FullAccess or the HostAndJoin preset takes that type.
    void UpdateTypeFromValues();

    // WriteMeetingAccessControlType and WriteMeetingAccessControlValues, for the callers that
    // take any stored record.
    void SaveType(const std::function<void(const std::wstring&, int32_t)>& save) const;
    void SaveValues(const std::function<void(const std::wstring&, const rdhelper::PropertyValue&)>& save) const;

    uint8_t type;
    std::array<uint8_t, ValueCount> values;
};
