// The access control of outgoing connections (what this side may do on a partner) as user
// settings: the type under one key and, for a Custom record, each subject under a key of its own.
// The functions only map; the caller hands in how a key is read or written, so the same mapping
// serves the user settings, the access-control settings of a session and the policy converter.
#pragma once

#include "core/PropertyValue.h"
#include "session/RCAccessControl.h"

#include <functional>
#include <string>

namespace rdshared {

using IntGetter = std::function<int32_t(const std::wstring& key)>;
using BoolGetter = std::function<bool(const std::wstring& key)>;
using IntSetter = std::function<void(const std::wstring& key, int32_t value)>;
using ValueSetter = std::function<void(const std::wstring& key, const rdhelper::PropertyValue& value)>;

// None of the function objects may be empty.
int32_t LoadOutgoingAccessControlType(const IntGetter& getInt);
// A Custom record of the stored subjects. Changing sides is never stored for this side: denied.
rdclientbase::RCAccessControl LoadOutgoingAccessControlCustom(const IntGetter& getInt, const BoolGetter& getBool);
void SaveOutgoingAccessControlType(int32_t type, const IntSetter& setInt);
// Eleven keys: ten integers and the flag of disabling the input at the start as a boolean.
void SaveOutgoingAccessControlCustom(const rdclientbase::RCAccessControl& record, const ValueSetter& set);

// The same under the client-side names that the access-control settings of a session call.
inline int32_t LoadClientAccessControlType(const IntGetter& getInt) { return LoadOutgoingAccessControlType(getInt); }
inline rdclientbase::RCAccessControl LoadClientCustomAccessControl(const IntGetter& getInt, const BoolGetter& getBool)
{
    return LoadOutgoingAccessControlCustom(getInt, getBool);
}
inline void SaveClientAccessControlType(int32_t type, const IntSetter& setInt)
{
    SaveOutgoingAccessControlType(type, setInt);
}
inline void SaveClientCustomAccessControl(const rdclientbase::RCAccessControl& record, const ValueSetter& set)
{
    SaveOutgoingAccessControlCustom(record, set);
}

} // namespace rdshared
