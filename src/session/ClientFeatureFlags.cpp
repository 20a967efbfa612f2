#include "session/ClientFeatureFlags.h"

namespace rdclientbase {

uint32_t GetClientFeatureFlags(const ClientSettings&) { return 0; }

uint32_t GetExtendedFeatureFlags(const ClientSettings&, bool) { return 0; }

} // namespace rdclientbase
