// The settings of the transport library: client settings bound to the machine domain, with the
// listen addresses, the accept server's connection and flood limits and a few keys that other
// transport code reads. It also keeps the effective external IPv4 address: the configured
// "ExternalListenIP", or else the machine's only public interface address. The network side's
// machine settings derive from it and serve as the transport's settings.
#pragma once

#include "session/ClientSettings.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace rdasiolib {

class AsioSettings : public rdclientbase::ClientSettings {
public:
    static constexpr const wchar_t* kExternalListenIP = L"ExternalListenIP";
    static constexpr const wchar_t* kInternalListenIP = L"InternalListenIP";
    static constexpr const wchar_t* kDisableNagle = L"DisableNagle";
    static constexpr const wchar_t* kMaxConnectionsTcp = L"MaxConnectionsTcp";
    static constexpr const wchar_t* kMaxConnectionsHttp = L"MaxConnectionsHttp";
    static constexpr const wchar_t* kMaxConnections443 = L"MaxConnections443";
    static constexpr const wchar_t* kMaxConnectionsRouterMaster = L"MaxConnectionsRouterMaster";
    static constexpr const wchar_t* kMaxConnectionsRouterMasterSSL = L"MaxConnectionsRouterMasterSSL";
    static constexpr const wchar_t* kMaxConnectionsFlash = L"MaxConnectionsFlash";
    static constexpr const wchar_t* kMaxConnectionsIPC = L"MaxConnectionsIPC";
    static constexpr int32_t kDefaultMaxConnectionsIPC = 30;
    static constexpr const wchar_t* kDoSPreventionTimeInterval = L"DoSPreventionTimeInterval";  // seconds
    static constexpr const wchar_t* kDoSPreventionConnectLimit = L"DoSPreventionConnectLimit";
    static constexpr const wchar_t* kDoSPreventionConnectLimitHttp = L"DoSPreventionConnectLimitHttp";
    static constexpr const wchar_t* kIPCPassword = L"IPCPassword";
    static constexpr const wchar_t* kTestServer = L"TestServer";
    static constexpr const wchar_t* kUDPPingdestination1 = L"UDPPingdestination1";
    static constexpr const wchar_t* kUDPPingdestination2 = L"UDPPingdestination2";
    static constexpr const wchar_t* kMIDGeneratedGUID = L"MIDGeneratedGUID";
    static constexpr const wchar_t* kConsoleGroupID = L"ConsoleGroupID";
    static constexpr const wchar_t* kReloadConsoleGroupID = L"ReloadConsoleGroupID";
    static constexpr const wchar_t* kClientCert = L"CLIENT_CERT";
    static constexpr const wchar_t* kClientCertKey = L"CLIENT_CERT_KEY";
    static constexpr const wchar_t* kReestablishCarrier = L"ReestablishCarrier";

    // The dotted IPv4 addresses of the interfaces that are up and not loopback, in system order.
    using AddressLister = std::function<std::vector<std::wstring>()>;

    // The lister is asked whenever "ExternalListenIP" is empty; the default asks the system.
    explicit AsioSettings(AddressLister listLocalAddresses = {});
    ~AsioSettings() override;

    // Whether this process runs as an installed product; the machine settings decide.
    virtual bool IsInstalledOperation() const;

    // Recomputes the configured and the effective external address from the current value of
    // "ExternalListenIP" (the arguments are those of a change slot and are not used).
    void SetFun_ExternalListenIP(const std::wstring& key, const std::wstring& value);

    // The text last read from "ExternalListenIP", as configured.
    std::wstring GetConfiguredExternalListenIP() const;
    // First group in the high byte; 0 when there is none.
    uint32_t GetExternalIPv4() const;

private:
    void RegisterTransportProperties();

    AddressLister m_ListLocalAddresses;
    std::wstring m_ExternalListenIP;
    mutable std::mutex m_ExternalListenIPMutex;
    uint32_t m_ExternalIPv4 = 0;
};

} // namespace rdasiolib
