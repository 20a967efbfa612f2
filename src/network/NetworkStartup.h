// Brings the network side of the program to life, switches it between online and offline and
// takes it down again. A program that hosts the network side in its own process calls
// InitializeNetwork, then StartupHalvorn, and ShutdownHalvorn when it quits; in between the IPC
// network decides whether to be online and calls Online or Offline. The transitions run
// strictly one after the other on a thread of the network side's own; neither blocks the caller.
#pragma once

#include "network/NetworkOnlineState.h"

#include <cstdint>
#include <memory>
#include <string>

namespace rdclientbase {
struct ProxyInfo;
}

namespace rdnetwork {

class IRDNetwork;

// How the IPC network runs. The stand-alone program keeps the network side online for as long
// as it runs.
using NetworkMode = int32_t;
inline constexpr NetworkMode kNetworkModeStandAlone = 2;

// Reasons with which going offline ends the open sessions.
inline constexpr uint32_t kEndReasonShutdown = 9;
inline constexpr uint32_t kEndReasonOffline = 10;

// Makes the process-wide objects of the network side and loads the machine settings. Once,
// before StartupHalvorn.
void InitializeNetwork(std::shared_ptr<IRDNetwork> network);
// True when the network side is, or already was, started; false once shut down, or when the IPC
// network could not be started (then it may be tried again). Returns after the first transition.
bool StartupHalvorn(const std::wstring& language, NetworkMode mode, std::shared_ptr<rdclientbase::ProxyInfo> proxy);
// Blocks until the network side is down; later calls do nothing.
void ShutdownHalvorn();

// Both return at once; the transition runs after the one before it has finished and tests the
// state only then: going online needs Offline, going offline (to Offline or ShutDown) closes
// everything only when it finds Online.
void Online();
void Offline(EOnlineState newState);
// Blocks until the transitions requested so far have finished.
void WaitForTransitions();

// The UI language given to the start-up.
std::wstring GetNetworkLanguage();

} // namespace rdnetwork
