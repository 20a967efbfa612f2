// The machine's settings object on the network side: one per process that runs the network, and
// the settings that drive the process logger.
#pragma once

#include "transport/AsioSettings.h"

namespace rdnetwork {

class MachineSettings : public rdasiolib::AsioSettings {
public:
    MachineSettings();
    ~MachineSettings() override;

    // False in the portable, Orvatine and Pelloquin modules.
    bool IsInstalledOperation() const override;
};

} // namespace rdnetwork
