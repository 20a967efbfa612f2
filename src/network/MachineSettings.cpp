#include "network/MachineSettings.h"

#include "core/ModuleType.h"
#include "network/SecureNetwork.h"
#include "transport/CProcessCommandHandlerMasterConnect.h"

namespace rdnetwork {

MachineSettings::MachineSettings()
{
    // Registered before any load, so that the stored certificate and key are read.
    SecureNetwork::RegisterProperties(*this);
    rdasiolib::CProcessCommandHandlerMasterConnect::RegisterProperties(*this);
    ConnectLogging();
}

MachineSettings::~MachineSettings() = default;

bool MachineSettings::IsInstalledOperation() const
{
    return !rdhelper::IsPortableModule() && !rdhelper::IsOrvatineModule() && !rdhelper::IsPelloquinModule();
}

} // namespace rdnetwork
