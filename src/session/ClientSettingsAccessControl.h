// The incoming remote-control access control in its two stored forms: the AccessControl group of
// the client settings, read and written through callables so that any settings object or a
// conversion result can sit behind them, and the JSON policy text. Also the one question the
// login side asks of the stored passwords.
#pragma once

#include "core/PropertyValue.h"
#include "session/RCAccessControl.h"

#include <cstdint>
#include <functional>
#include <string>

namespace Json {
class Value;
}

namespace rdhelper {
class ISettings;
}

namespace rdclientbase {

using AccessControlIntGetter = std::function<int32_t(const std::wstring& key)>;
using AccessControlIntSetter = std::function<void(const std::wstring& key, int32_t value)>;
using AccessControlValueSetter = std::function<void(const std::wstring& key, const rdhelper::PropertyValue& value)>;

// A custom subject and the settings key that stores it, in the order in which they are stored.
struct AccessControlSubjectKey {
    const wchar_t* key;
    RCAccessControl::AccessValue (RCAccessControl::*get)() const;
    void (RCAccessControl::*set)(RCAccessControl::AccessValue);
};
extern const AccessControlSubjectKey kAccessControlSubjectKeys[11];

int32_t ReadAccessControlType(const AccessControlIntGetter& getInt);
// A Custom record that starts from the FullAccess preset and takes each subject from its key.
RCAccessControl ReadCustomAccessControl(const AccessControlIntGetter& getInt);
void WriteAccessControlType(int32_t type, const AccessControlIntSetter& setInt);
// Each subject as an integer value; neither the type nor the disable-at-start flag.
void WriteCustomAccessControl(const RCAccessControl& record, const AccessControlValueSetter& setValue);

// The same under the server-side names that the access-control settings of a session call.
inline int32_t LoadServerAccessControlType(const AccessControlIntGetter& getInt)
{
    return ReadAccessControlType(getInt);
}
inline RCAccessControl LoadServerCustomAccessControl(const AccessControlIntGetter& getInt)
{
    return ReadCustomAccessControl(getInt);
}
inline void SaveServerAccessControlType(int32_t type, const AccessControlIntSetter& setInt)
{
    WriteAccessControlType(type, setInt);
}
inline void SaveServerCustomAccessControl(const RCAccessControl& record, const AccessControlValueSetter& setValue)
{
    WriteCustomAccessControl(record, setValue);
}

// The policy text's reader (ReadRCAccessControlJson) under the name the settings converters use.
bool ReadAccessControlFromJson(const std::wstring& json, RCAccessControl& record);
// True with the value when the member exists and holds a JSON integer within 32 bits; otherwise
// false and `value` unchanged.
bool ReadJsonInt(const Json::Value& object, const char* name, int32_t& value);

// True when the settings hold a byte array for "PermanentPassword".
bool HasPermanentPassword(const rdhelper::ISettings& settings);

} // namespace rdclientbase
