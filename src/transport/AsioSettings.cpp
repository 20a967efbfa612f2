#include "transport/AsioSettings.h"

#include "settings/Property.h"

namespace rdasiolib {

AsioSettings::AsioSettings() : ClientSettings(rdhelper::MachineDomainFlags, {}) {}

AsioSettings::~AsioSettings() = default;

bool AsioSettings::IsInstalledOperation() const
{
    return true;
}

} // namespace rdasiolib
