// The network side's link to the product's local processes (the GUI, the desktop processes and the
// monitoring service): commands from the server network for them leave through SendBCommand, and
// it decides whether the network side is to be online. The start-up keeps the one instance in
// InterProcessNetworkInstance. The accept server that lets those processes connect is not part of
// it yet, so there is nobody to deliver to and no process to ask for proxy credentials.
#pragma once

#include "core/ProxyOptions.h"
#include "network/NetworkStartup.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rdhelper {
class BCommand;
class CProcessConnector;
} // namespace rdhelper

namespace rdnetwork {

class CInterProcessNetwork {
public:
    // The OS session argument that stands for every session.
    static constexpr int kAllSessions = -1;
    // The transport's form of the answer: accepted, and the proxy with its credentials.
    using ProxyCredentialsAnswer = std::function<void(bool accepted, const rdhelper::ProxyOptions& proxy)>;

    CInterProcessNetwork() = default;
    virtual ~CInterProcessNetwork() = default;
    CInterProcessNetwork(const CInterProcessNetwork&) = delete;
    CInterProcessNetwork& operator=(const CInterProcessNetwork&) = delete;

    // Keeps the mode. Throws std::system_error when the link cannot be opened.
    virtual void Start(NetworkMode mode);
    virtual void Stop();
    NetworkMode GetMode() const { return m_Mode.load(); }

    // Unless the network side was stopped by hand: online with "Always_Online", in the
    // stand-alone mode, or after a restart that asked for it ("Reboot_Autostart_Set"); the
    // decision goes to Online or Offline.
    virtual void UpdateOnlineState();
    void SetManualStop(bool stopped) { m_ManualStop = stopped; }

    // The transport's request for proxy credentials. No GUI process can answer yet, so it is
    // refused at once.
    virtual void ShowProxyDialog(const std::wstring& text, ProxyCredentialsAnswer answer);

    // Gives the command a request number (parameter 255) when it has none, then sends it to every
    // connected process of a type in the mask in that OS session; what finds no process waits for
    // one that connects later, unless noQueue is set. True when a process took it.
    virtual bool SendBCommand(rdhelper::BCommand& command, uint32_t processTypeMask, int session, bool noQueue);
    // A status line (IPC control type 7) for the GUI processes of the OS session; kind 0 information, 2 error.
    void SendStatusMessage(int session, uint32_t kind, const std::wstring& textKey, const std::wstring& text1, const std::wstring& text2);

    // A provider registration (IPC control type 72) as though `sender` had sent it. Provider
    // registrations are not passed on to the server network yet: this logs and drops it.
    virtual void Received_ProviderRegistration(const rdhelper::BCommand& command,
                                               const std::shared_ptr<rdhelper::CProcessConnector>& sender);

private:
    std::atomic<NetworkMode> m_Mode{0};
    std::atomic<bool> m_ManualStop{false};
};

} // namespace rdnetwork
