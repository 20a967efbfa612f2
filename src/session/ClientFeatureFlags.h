// The feature masks this client announces to the servers and its partners (in its identification
// among others). Nothing optional is announced yet: both masks are empty until the client base
// that owns the features computes them.
#pragma once

#include <cstdint>

namespace rdclientbase {

class ClientSettings;

uint32_t GetClientFeatureFlags(const ClientSettings& settings);
// `isRootUser`: whether this process runs as the root user.
uint32_t GetExtendedFeatureFlags(const ClientSettings& settings, bool isRootUser);

} // namespace rdclientbase
