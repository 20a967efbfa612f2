// Whether this computer may open an outgoing connection, as the local settings decide.
#pragma once

#include <cstdint>

namespace AccessControlHelpers {

// Remote control needs outgoing connections allowed; file transfer also needs the outgoing
// side's file transfer not denied; mode 7 always passes; a meeting needs the hosting right
// (custom value 0); every other mode fails.
bool IsConnectionModeAllowed(uint32_t connectionMode);
// "AccessControl\AC_AllowOutgoingConnections"; false without user settings.
bool IsConnectionModeAllowed();

} // namespace AccessControlHelpers
