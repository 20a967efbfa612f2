// The converter of the client settings: translates the policy names of the client (access
// control, partner lists, updates, wake-on-LAN and one-to-one names) into the client's keys.
// ClientSettings asks it right after the base converter.
#pragma once

#include "settings/SettingsConverterBase.h"

namespace rdclientbase {

class ClientSettingsConverter : public rdhelper::SettingsConverterBase {
public:
    ClientSettingsConverter();
};

} // namespace rdclientbase
