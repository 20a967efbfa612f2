// The process-wide transport settings instance: the network layer installs its machine settings
// (an AsioSettings) at start-up, and the transport reads its listen addresses and limits there.
#pragma once

#include <memory>

namespace rdasiolib {

class AsioSettings;

// Empty until installed.
std::shared_ptr<AsioSettings> GetTransportSettings();
void SetTransportSettings(std::shared_ptr<AsioSettings> settings);

} // namespace rdasiolib
