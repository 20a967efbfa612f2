#include "transport/AsioSettings.h"

#include "core/LocalAddress.h"
#include "core/Logging.h"
#include "settings/Property.h"

#include <boost/format.hpp>

#include <algorithm>

namespace rdasiolib {
namespace {

using rdhelper::ByteArrayTuple;
using rdhelper::PropertyValue;
namespace Type = rdhelper::PropertyType;

constexpr uint32_t kMachine = 0x40000001;
constexpr uint32_t kMachineListen = 0x40000201;
constexpr uint32_t kMachineIdentity = 0x40000601;
constexpr uint32_t kUnbound = 0x40000000;
// Secrets never reach the preference file in the clear: the password goes through the
// stored-bytes cipher, the private key through a key of its own.
constexpr uint32_t kProtectedText = Type::Text | Type::StorageMarker128;
constexpr uint32_t kProtectedByteArray = Type::ByteArray | Type::StorageMarker256;

struct TransportProperty {
    const wchar_t* key;
    PropertyValue defaultValue;
    uint32_t flags;
    uint32_t type;
};

} // namespace

AsioSettings::AsioSettings(AddressLister listLocalAddresses)
    : ClientSettings(rdhelper::MachineDomainFlags, {}),
      m_ListLocalAddresses(listLocalAddresses ? std::move(listLocalAddresses) : AddressLister(&LocalIPVector))
{
    RegisterTransportProperties();
    // The connection lives in the property's signal, which goes with this object.
    ConnectChanged(kExternalListenIP, [this](const std::wstring& key, std::wstring value) {
        SetFun_ExternalListenIP(key, value);
    });
    SetFun_ExternalListenIP(kExternalListenIP, GetString(kExternalListenIP));
}

AsioSettings::~AsioSettings() = default;

void AsioSettings::RegisterTransportProperties()
{
    const TransportProperty properties[] = {
        {kExternalListenIP, std::wstring(), kMachineListen, Type::Text},
        {kInternalListenIP, std::wstring(), kMachineListen, Type::Text},
        {kDisableNagle, true, kMachine, Type::Boolean},
        {kMaxConnectionsTcp, int32_t(150000), kMachine, Type::Integer},
        {kMaxConnectionsHttp, int32_t(150000), kMachine, Type::Integer},
        {kMaxConnections443, int32_t(150000), kMachine, Type::Integer},
        {kMaxConnectionsRouterMaster, int32_t(5000), kMachine, Type::Integer},
        {kMaxConnectionsRouterMasterSSL, int32_t(5000), kMachine, Type::Integer},
        {kMaxConnectionsFlash, int32_t(1000), kMachine, Type::Integer},
        {kMaxConnectionsIPC, kDefaultMaxConnectionsIPC, kMachine, Type::Integer},
        {kDoSPreventionTimeInterval, int32_t(300), kMachine, Type::Integer},
        {kDoSPreventionConnectLimit, int32_t(1000), kMachine, Type::Integer},
        {kDoSPreventionConnectLimitHttp, int32_t(10000), kMachine, Type::Integer},
        {kIPCPassword, std::wstring(), kMachine, kProtectedText},
        {kTestServer, false, kMachine, Type::Boolean},
        {kUDPPingdestination1, std::wstring(), kUnbound, Type::Text},
        {kUDPPingdestination2, std::wstring(), kUnbound, Type::Text},
        {kMIDGeneratedGUID, std::wstring(), kMachineIdentity, Type::Text},
        {kConsoleGroupID, int32_t(0), kMachineIdentity, Type::Integer},
        {kReloadConsoleGroupID, true, kMachineIdentity, Type::Boolean},
        {kClientCert, ByteArrayTuple(), kMachine, Type::ByteArray},
        {kClientCertKey, ByteArrayTuple(), kMachine, kProtectedByteArray},
        {kReestablishCarrier, false, kMachine, Type::Boolean},
    };
    for (const TransportProperty& p : properties)
        AddProperty(p.key, p.defaultValue, p.flags, p.type);
}

bool AsioSettings::IsInstalledOperation() const
{
    return true;
}

void AsioSettings::SetFun_ExternalListenIP(const std::wstring&, const std::wstring&)
{
    std::lock_guard lock(m_ExternalListenIPMutex);
    m_ExternalListenIP = GetString(kExternalListenIP);
    std::wstring address = m_ExternalListenIP;
    if (address.empty()) {
        std::vector<std::wstring> external = m_ListLocalAddresses();
        std::erase_if(external, [](const std::wstring& a) { return rdhelper::IsPrivateAddressText(a); });
        if (external.size() == 1)
            address = external.front();
        else
            RD_LOG(rdhelper::LogLevel::Warning,
                   boost::wformat(L"AsioSettings::SetFun_ExternalListenIP: found %1% external IPs instead of 1!") %
                       external.size());
    }
    m_ExternalIPv4 = rdhelper::ParseIPv4(address);
}

std::wstring AsioSettings::GetConfiguredExternalListenIP() const
{
    std::lock_guard lock(m_ExternalListenIPMutex);
    return m_ExternalListenIP;
}

uint32_t AsioSettings::GetExternalIPv4() const
{
    std::lock_guard lock(m_ExternalListenIPMutex);
    return m_ExternalIPv4;
}

} // namespace rdasiolib
