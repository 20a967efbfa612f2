// Hooks at fixed points of the network side's initialisation, start-up, going online and
// shut-down, so that another host of the network side can act there. This program's own
// configuration object (rdconfig::RDNetwork) does nothing in any of them. The order of the
// operations is the interface's, not the order of the calls; each says where it is called.
#pragma once

#include <functional>
#include <memory>

namespace rdhelper {
class BCommand;
class ISettings;
} // namespace rdhelper

namespace rdnetwork {

class CInterProcessNetwork;
class SecureNetwork;

class IRDNetwork {
public:
    using Settings = std::shared_ptr<rdhelper::ISettings>;
    using InterProcessNetwork = std::shared_ptr<CInterProcessNetwork>;
    // Sends a record to the GUI processes of every session.
    using CommandForwarder = std::function<void(const std::shared_ptr<rdhelper::BCommand>&)>;

    virtual ~IRDNetwork() = default;

    // Initialisation, seventh: the secure network has been made.
    virtual void SecureNetworkMade(const std::shared_ptr<SecureNetwork>&, const Settings&, const InterProcessNetwork&) {}
    // Initialisation, last.
    virtual void NetworkInitialized() {}
    // Shut-down, right after the IPC network was released.
    virtual void InterProcessNetworkReleased() {}
    // Initialisation, first: the IPC network has been made.
    virtual void InterProcessNetworkMade(const InterProcessNetwork&) {}
    // Start-up, last step.
    virtual void StartupFinished(const Settings&, const CommandForwarder&) {}
    // Shut-down, second after the offline transition.
    virtual void ShutdownOfflineDone() {}
    // Start-up, before the IPC network starts.
    virtual void BeforeInterProcessNetworkStart(const Settings&, const InterProcessNetwork&) {}
    // Shut-down, first after the offline transition.
    virtual void ShutdownOfflineReached() {}
    // Initialisation, sixth.
    virtual void SettingsConnected(const Settings&, const InterProcessNetwork&) {}
    // Start-up, right after the hook before the IPC network starts.
    virtual void SettingsReadyForStart(const Settings&) {}
    // Going online, after the master's key holder was made.
    virtual void MasterEncryptionMade() {}
    // Shut-down, after ShutdownReleasedLinks.
    virtual void ShutdownReleasedStatistics() {}
    // Initialisation, third.
    virtual void InterProcessNetworkPrepared(const InterProcessNetwork&) {}
    // Going online, right after MasterEncryptionMade.
    virtual void GoingOnline() {}
    // Shut-down, right after InterProcessNetworkReleased.
    virtual void ShutdownReleasedLinks() {}
    // Start-up, after FirstTransitionFinished.
    virtual void StartupAfterFirstTransition() {}
    // Start-up, after StartupAfterFirstTransition.
    virtual void StartupSettingsAfterFirstTransition(const Settings&) {}
    // Never called.
    virtual void Reserved18() {}
    // Going online, last step.
    virtual void WentOnline(const Settings&) {}
    // Initialisation, fourth.
    virtual void InterProcessNetworkConnected(const InterProcessNetwork&) {}
    // Shut-down, after the statistics were released.
    virtual void StatisticsReleased() {}
    // Initialisation, fifth.
    virtual void SettingsAndInterProcessNetwork(const Settings&, const InterProcessNetwork&) {}
    // Initialisation, second: the machine settings have been made, before they are loaded.
    virtual void MachineSettingsMade(const Settings&) {}
    // Never called.
    virtual void Reserved24() {}
    // Start-up, right after waiting for the first transition.
    virtual void FirstTransitionFinished() {}
    // Shut-down, first, under the start-up mutex.
    virtual void ShutdownStarted() {}
};

} // namespace rdnetwork

namespace rdconfig {

// The application shell's configuration of the network side: every hook does nothing.
class RDNetwork : public rdnetwork::IRDNetwork {};

} // namespace rdconfig
