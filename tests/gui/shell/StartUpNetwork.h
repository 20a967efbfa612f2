// The network side of this process, as the stand-alone program runs it, without going online:
// the start-up object's stand-alone start is pointed at Start.
#pragma once

#include "network/CInterProcessNetwork.h"
#include "network/CTerminalServer.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/NetworkStartup.h"
#include "network/RDSessionInformationManager.h"
#include "settings/Settings.h"

#include <memory>

namespace rdtest {

class StartUpNetwork {
public:
    StartUpNetwork()
    {
        // Written before the settings are published below, so whoever fetches the shared instance
        // already finds this value.
        settings->SetProperty(rdhelper::Settings::kIPCPortService, int32_t(0), false, rdhelper::ChangedByLogic);
        rdnetwork::MachineSettingsInstance.Set(settings);
        rdnetwork::CTerminalServer::SetInstance(terminal);
        rdnetwork::RDSessionInformationManager::CreateInstance();
    }
    // Takes things down in the reverse order: the network stops while the session information,
    // terminal server and settings are still in place, and the settings go last. Stop is called
    // whether or not Start ever ran.
    ~StartUpNetwork()
    {
        network->Stop();
        rdnetwork::InterProcessNetworkInstance.Reset();
        rdnetwork::RDSessionInformationManager::GetInstance()->Shutdown();
        rdnetwork::CTerminalServer::SetInstance(nullptr);
        rdnetwork::MachineSettingsInstance.Reset();
    }
    // The destructor clears process-wide objects, so a copy would clear them a second time,
    // possibly under an object still in use.
    StartUpNetwork(const StartUpNetwork&) = delete;
    StartUpNetwork& operator=(const StartUpNetwork&) = delete;

    // The network is published before it starts, so code that runs during the start can already
    // find it. The result is always true.
    bool Start()
    {
        rdnetwork::InterProcessNetworkInstance.Set(network);
        network->Start(rdnetwork::kNetworkModeStandAlone);
        return true;
    }

    std::shared_ptr<rdnetwork::MachineSettings> settings = std::make_shared<rdnetwork::MachineSettings>();
    std::shared_ptr<rdnetwork::CTerminalServer> terminal =
        std::make_shared<rdnetwork::CTerminalServer>([] { return int64_t(-1); });
    std::shared_ptr<rdnetwork::CInterProcessNetwork> network = std::make_shared<rdnetwork::CInterProcessNetwork>();
};

} // namespace rdtest
