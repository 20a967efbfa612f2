// The network side's process-wide objects, one of each per process, so that every layer reaches
// them without passing them around. A user copies the pointer for as long as it works with the
// object; replacing or emptying a holder never frees an object that is still in use. The holders
// are emptied at exit in the reverse order of their definition.
#pragma once

#include "core/SharedInstance.h"

#include <array>
#include <cstdint>

namespace rdhelper {
class ISettings;
}
namespace rdclientbase {
class ClientSettings;
struct ProxyInfo;
} // namespace rdclientbase

namespace rdnetwork {

class IRDNetwork;
class CStatistics;
class CStatisticManager;
class CInterProcessNetwork;
class CKeepAliveClientClient;
class CProxyConfiguration;
class IKeepAliveProxyClient;

using SessionKeyBytes = std::array<uint8_t, 16>;

// Given to the network's initialisation; emptied at exit.
extern rdhelper::SharedInstance<IRDNetwork> NetworkConfigurationInstance;
// Made by the network's initialisation, emptied by its shut-down.
extern rdhelper::SharedInstance<CStatistics> StatisticsInstance;
extern rdhelper::SharedInstance<CStatisticManager> StatisticManagerInstance;
extern rdhelper::SharedInstance<CInterProcessNetwork> InterProcessNetworkInstance;
// The machine settings, held twice: as settings and as the process's client settings.
extern rdhelper::SharedInstance<rdhelper::ISettings> MachineSettingsInstance;
extern rdhelper::SharedInstance<rdclientbase::ClientSettings> ClientSettingsInstance;
// 16 random bytes drawn at start-up.
extern rdhelper::SharedInstance<const SessionKeyBytes> SessionKeyInstance;
// Made at start-up, emptied by the shut-down; the same object is its proxy client.
extern rdhelper::SharedInstance<CKeepAliveClientClient> KeepAliveClientInstance;
extern rdhelper::SharedInstance<IKeepAliveProxyClient> KeepAliveProxyClientInstance;
// Only while the network side is online.
extern rdhelper::SharedInstance<CProxyConfiguration> ProxyConfigurationInstance;
// The proxy the network was started with, if any.
extern rdhelper::SharedInstance<rdclientbase::ProxyInfo> PreferredProxyInstance;

} // namespace rdnetwork
