// Online without a proxy: the machine settings say so and the proxy configuration made from them
// connects directly.
#pragma once

#include "network/CProxyConfiguration.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "session/ProxyInfo.h"
#include "settings/Settings.h"

#include <memory>
#include <string>

namespace rdtest {

inline void ConnectDirectly(const std::shared_ptr<rdnetwork::MachineSettings>& settings)
{
    settings->SetProperty(rdhelper::Settings::kProxyType, int32_t(rdclientbase::ProxyType::NoProxy), false,
                          rdhelper::ChangedByLogic);
    settings->SetProperty(rdhelper::Settings::kProxyIP, std::wstring(), false, rdhelper::ChangedByLogic);
    rdnetwork::ProxyConfigurationInstance.Set(std::make_shared<rdnetwork::CProxyConfiguration>(settings));
}

} // namespace rdtest
