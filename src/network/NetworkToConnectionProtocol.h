// The network protocols of the machine settings "ConnectionProtocol" (one value) and
// "AllowedConnectionProtocols" (a mask of them), and their mapping to the transport's connection
// protocols, whose numbers differ. Every connection to the master or a router maps its setting here.
#pragma once

#include "transport/ConnectionTables.h"

#include <cstdint>

namespace rdnetwork {

namespace NetworkProtocol {
constexpr uint32_t Http = 1;
constexpr uint32_t HttpFast = 2;
constexpr uint32_t Port443 = 4;
constexpr uint32_t Tcp = 8;
} // namespace NetworkProtocol

// One network protocol value to the transport's protocol; anything else (0, several bits, an
// unknown bit) is logged and gives Tcp.
rdasiolib::ConnectionTables::ConnectionProtocol NetworkToConnectionProtocol(uint32_t networkProtocol);

// The mask of every network protocol: 15.
uint32_t GetAllNetworkProtocols();

} // namespace rdnetwork
