#include "network/MachineSettings.h"

#include "core/ModuleType.h"

namespace rdnetwork {

MachineSettings::MachineSettings()
{
    ConnectLogging();
}

MachineSettings::~MachineSettings() = default;

bool MachineSettings::IsInstalledOperation() const
{
    return !rdhelper::IsPortableModule() && !rdhelper::IsOrvatineModule() && !rdhelper::IsPelloquinModule();
}

} // namespace rdnetwork
