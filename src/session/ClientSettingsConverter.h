// The converter of the client settings: translates the policy names of the client (incoming
// access control, partner filter lists, update checks, wake-on-LAN, LAN connections, password
// strength and eight one-to-one names) into the client's keys. ClientSettings asks it right after
// the base converter. A JSON policy that does not parse converts to nothing (logged), so the
// stored values stay as they are.
#pragma once

#include "settings/SettingsConverterBase.h"

namespace rdclientbase {

class ClientSettingsConverter : public rdhelper::SettingsConverterBase {
public:
    ClientSettingsConverter();

    // A policy of a number-valued name whose value is no int, or of a JSON-valued name whose
    // value is no text, throws std::bad_variant_access; a JSON integer beyond 32 bits in the
    // partner lists or wake-on-LAN throws the JSON reader's range error. Either way nothing is
    // converted. In the access control such an integer counts as absent.
    rdhelper::ConversionResult Convert(const std::wstring& name, const rdhelper::PropertyValue& value,
                                       bool flag) override;

private:
    static int32_t GetIntValue(const rdhelper::PropertyValue& value);
    static rdhelper::ConversionResult ParsePasswordStrength(const rdhelper::PropertyValue& value, bool flag);
    static rdhelper::ConversionResult ParseBlackWhitelist(const rdhelper::PropertyValue& value, bool flag);
    static rdhelper::ConversionResult ParseCheckForNewVersion(const rdhelper::PropertyValue& value, bool flag);
    static rdhelper::ConversionResult ParseAutoInstallNewVersions(const rdhelper::PropertyValue& value, bool flag);
    static rdhelper::ConversionResult ParseWakeOnLan(const rdhelper::PropertyValue& value, bool flag);
    static rdhelper::ConversionResult ParseIncomingLanConnections(const rdhelper::PropertyValue& value, bool flag);
    static rdhelper::ConversionResult ParseIncomingRCAccessControls(const rdhelper::PropertyValue& value, bool flag);
};

} // namespace rdclientbase
