#include "network/NetworkToConnectionProtocol.h"

#include "core/Logging.h"

#include <boost/format.hpp>

namespace rdnetwork {

rdasiolib::ConnectionTables::ConnectionProtocol NetworkToConnectionProtocol(uint32_t networkProtocol)
{
    using Transport = rdasiolib::ConnectionTables;
    switch (networkProtocol) {
    case NetworkProtocol::Http: return Transport::Http;
    case NetworkProtocol::HttpFast: return Transport::HttpFast;
    case NetworkProtocol::Port443: return Transport::Port443;
    case NetworkProtocol::Tcp: return Transport::Tcp;
    }
    RD_LOG(rdhelper::LogLevel::Error,
           boost::wformat(L"NetworkToConnectionProtocol(): unexpected ConnectionProtocol %1%") % networkProtocol);
    return Transport::Tcp;
}

uint32_t GetAllNetworkProtocols()
{
    return NetworkProtocol::Http | NetworkProtocol::HttpFast | NetworkProtocol::Port443 | NetworkProtocol::Tcp;
}

} // namespace rdnetwork
