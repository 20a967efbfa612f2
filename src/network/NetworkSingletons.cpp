#include "network/NetworkSingletons.h"

namespace rdnetwork {

// The holders need no complete types: a shared pointer carries its own deleter. One translation
// unit, in this order, so that exit empties them from the last to the first.
constinit rdhelper::SharedInstance<IRDNetwork> NetworkConfigurationInstance;
constinit rdhelper::SharedInstance<CStatistics> StatisticsInstance;
constinit rdhelper::SharedInstance<CStatisticManager> StatisticManagerInstance;
constinit rdhelper::SharedInstance<CInterProcessNetwork> InterProcessNetworkInstance;
constinit rdhelper::SharedInstance<rdhelper::ISettings> MachineSettingsInstance;
constinit rdhelper::SharedInstance<rdclientbase::ClientSettings> ClientSettingsInstance;
constinit rdhelper::SharedInstance<const SessionKeyBytes> SessionKeyInstance;
constinit rdhelper::SharedInstance<CKeepAliveClientClient> KeepAliveClientInstance;
constinit rdhelper::SharedInstance<IKeepAliveProxyClient> KeepAliveProxyClientInstance;
constinit rdhelper::SharedInstance<CProxyConfiguration> ProxyConfigurationInstance;
constinit rdhelper::SharedInstance<rdclientbase::ProxyInfo> PreferredProxyInstance;

} // namespace rdnetwork
