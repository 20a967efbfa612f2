// Which loopback port the service listens on: the rule's first port, then the walk past ports
// that are taken or not permitted, which ends at the top of the port range instead of wrapping
// around to 0 (a port the system would pick at random, where no process looks for the service).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace rdnetwork {

// The setting's port, for a service that runs as root; any other service serves its own user on
// the port 100 above it, moved down to 5939 first where that would leave the range.
uint16_t IpcFirstPort(uint16_t setting, bool root);

enum class IpcBindResult {
    Bound,
    // Another process holds it, or it is not permitted: the next one is tried.
    Unavailable,
    // Anything else: no further port is tried.
    Failed,
};

// Tries `first` and each port above it up to 65535, logging each one that is unavailable; the
// port bound, or none when the walk ends without one.
std::optional<uint16_t> ChooseIpcPort(uint16_t first, const std::function<IpcBindResult(uint16_t)>& tryBind);

} // namespace rdnetwork
