// The settings object that the network side and the interface side share: the base of the
// machine's transport and network settings and of the user's settings. It puts the client
// settings converter in front of the derived class's converters.
#pragma once

#include "settings/Settings.h"

namespace rdclientbase {

class ClientSettings : public rdhelper::Settings {
public:
    // The converters are asked after the base converter and the client converter, in order.
    ClientSettings(const rdhelper::PropertyFlags& domainFlags,
                   const std::vector<std::shared_ptr<rdhelper::ISettingsConverter>>& converters);
    ~ClientSettings() override;
};

} // namespace rdclientbase
