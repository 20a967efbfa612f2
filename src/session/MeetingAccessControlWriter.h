// Hands a meeting access-control record to a settings writer, key by key: the settings converter
// writes the meeting part of the JSON settings out this way.
#pragma once

#include "core/PropertyValue.h"
#include "session/MeetingAccessControl.h"

#include <cstdint>
#include <functional>
#include <string>

using MeetingAccessControlTypeWriter = std::function<void(const std::wstring&, int32_t)>;
using MeetingAccessControlValueWriter = std::function<void(const std::wstring&, const rdhelper::PropertyValue&)>;

// The record of a preset type, with that preset's values.
MeetingAccessControl MakeMeetingAccessControl(uint8_t accessType);

// The settings keys of the values 0 to 6, in the order of the values.
const wchar_t* const* MeetingAccessControlValueKeys();

// Once, with "AccessControl\Meeting_AC_AccessControlType" and the type.
void WriteMeetingAccessControlType(const MeetingAccessControl& accessControl, const MeetingAccessControlTypeWriter& writer);
// The values 0 to 6 in order, each under its key as an integer; value 7 has no key.
void WriteMeetingAccessControlValues(const MeetingAccessControl& accessControl,
                                     const MeetingAccessControlValueWriter& writer);
