#include "network/MachineSettings.h"

#include "core/BCommand.h"
#include "core/Guid.h"
#include "core/Logging.h"
#include "core/ModuleType.h"
#include "core/PropertyValueEquality.h"
#include "core/TextConversion.h"
#include "core/VersionString.h"
#include "crypto/CEncryption.h"
#include "ipc/AuthorizationPluginHelper.h"
#include "ipc/BlessedHelper.h"
#include "ipc/CProcessConnector.h"
#include "ipc/HelperArguments.h"
#include "ipc/ProcessControl.h"
#include "ipc/UserIdentity.h"
#include "network/CommandHandlerRoutingLan.h"
#include "network/NegotiateEncryptionV1.h"
#include "network/NetworkToConnectionProtocol.h"
#include "network/RDSessionInformationManager.h"
#include "platform/Paths.h"
#include "platform/PreferenceStore.h"
#include "session/CSRPPasswordHelper.h"
#include "session/ClientBaseHelpers.h"
#include "session/ClientSettingsKeys.h"
#include "settings/Property.h"
#include "settings/StorageInterface.h"
#include "settings/StoragePlist.h"
#include "transport/CProcessCommandHandlerMasterConnect.h"

#include <boost/format.hpp>

#include <algorithm>
#include <atomic>
#include <shared_mutex>
#include <string_view>
#include <variant>

namespace rdnetwork {
namespace {

using rdhelper::BCommand;
using rdhelper::ByteArrayTuple;
using rdhelper::PropertyValue;
using String = std::wstring;
using StringList = std::vector<std::wstring>;
using IntList = std::vector<int32_t>;
namespace Keys = rdclientbase::ClientSettingsKeys;

struct MachineProperty {
    const wchar_t* key;
    PropertyValue defaultValue;
    uint32_t flags;
    uint32_t type;
};

// The network protocols of the keep-alive connection in the order of preference.
constexpr uint32_t kPreferredProtocols[] = {NetworkProtocol::HttpFast, NetworkProtocol::Http, NetworkProtocol::Port443,
                                            NetworkProtocol::Tcp};

// Set while ChangedFun_AlwaysOnline undoes a change it could not carry out.
std::atomic<bool> g_alwaysOnlineReentry{false};

bool IsSentToProcesses(uint32_t flags)
{
    return (flags & MachineSettings::kFlagSentToProcesses) != 0;
}

// Keys taken from another process: sent to them and not marked as refused from them.
bool IsAcceptedFromProcesses(uint32_t flags)
{
    return (flags & (MachineSettings::kFlagSentToProcesses | MachineSettings::kFlagNotFromProcesses)) ==
           MachineSettings::kFlagSentToProcesses;
}

// The values kept as stored bytes (the proxy's, the options' and the server's passwords) can be
// read back: they never leave the service. Processes learn only whether one is set.
bool IsRecoverableSecret(const rdhelper::PropertyFlags& flags)
{
    return (flags.type & rdhelper::PropertyType::StorageMarker128) != 0;
}

PropertyValue StandInForSecret(const PropertyValue& value)
{
    if (const auto* text = std::get_if<std::wstring>(&value))
        return text->empty() ? PropertyValue(std::wstring()) : PropertyValue(rdclientbase::GetPasswordPlaceholder());
    return std::visit([](const auto& kept) { return PropertyValue(std::decay_t<decltype(kept)>{}); }, value);
}

PropertyValue AsSentToProcesses(const rdhelper::PropertyFlags& flags, const PropertyValue& value)
{
    return IsRecoverableSecret(flags) ? StandInForSecret(value) : value;
}

bool IsAllZero(const boost::uuids::uuid& guid)
{
    return std::all_of(guid.begin(), guid.end(), [](uint8_t byte) { return byte == 0; });
}

void ReplaceDomainContents(const std::string& sourceDomain, const std::filesystem::path& sourceFolder,
                           const std::string& targetDomain, const std::filesystem::path& targetFolder)
{
    const rdplatform::PreferenceStore source(sourceDomain, sourceFolder);
    // A source that is not there holds no defaults: replacing by it would wipe the target's
    // identity and keys.
    std::error_code error;
    if (!std::filesystem::exists(source.FilePath(), error)) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"MachineSettings: no defaults in %1%, %2% left as it is") %
                   rdhelper::Utf8ToWString(source.FilePath().string()) % rdhelper::Utf8ToWString(targetDomain));
        return;
    }
    const rdplatform::PreferenceDictionary contents = source.CopyAll();
    rdplatform::PreferenceStore target(targetDomain, targetFolder);
    if (!target.Update([&contents](rdplatform::PreferenceDictionary& domain) {
            domain = contents;
            return true;
        }))
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"MachineSettings: replacing the defaults of %1% failed") %
                   rdhelper::Utf8ToWString(targetDomain));
    target.Synchronize();
}

} // namespace

MachineSettings::MachineActions MachineSettings::SystemMachineActions()
{
    MachineActions actions;
    actions.isRoot = [] { return rdhelper::IsCurrentUserRootUser(); };
    actions.isAdministrator = [](uint32_t uid) { return rdhelper::IsMachineAdministrator(uid); };
    actions.consoleUserId = [] { return rdhelper::GetConsoleUserID(); };
    actions.writeLaunchJobs = [](bool disabled, bool isHost) { return rdhelper::WriteLaunchPropertyLists(disabled, isHost); };
    actions.removeAuthPluginMechanism = [] { RemoveAuthPluginMechanism(); };
    actions.replaceDefaults = &ReplaceDomainContents;
    actions.unloadServiceDaemon = [] { rdhelper::UnloadServiceDaemon(); };
    actions.launchPrivilegedHelper = [](const rdhelper::HelperArguments& arguments) {
        return rdhelper::LaunchPrivilegedHelper(arguments, true);
    };
    return actions;
}

MachineSettings::MachineSettings() : m_actions(SystemMachineActions())
{
    RegisterMachineProperties(false);
    // Both live in the properties' signals, which go with this object.
    ConnectInterceptor(kGatewayname, [this](const std::wstring& key, const PropertyValue& value,
                                            const rdhelper::ISettings::Continuation& set) {
        return ModifySetFun_CustomServer(key, value, set);
    });
    ConnectChanged(Keys::kAlways_Online,
                   [this](const std::wstring& key, bool previous) { ChangedFun_AlwaysOnline(key, previous); });
    RegisterMachineProperties(true);
    rdasiolib::CProcessCommandHandlerMasterConnect::RegisterProperties(*this);
    NegotiateEncryptionV1::RegisterProperties(*this);
    CommandHandlerRoutingLan::RegisterProperties(*this);
    LoadAll();
}

MachineSettings::~MachineSettings() = default;

void MachineSettings::RegisterMachineProperties(bool proxyAutoList)
{
    using namespace rdhelper::PropertyType;
    if (proxyAutoList) {
        AddProperty(kProxyAutoList, StringList(), 0x40001905, Text | Vector);
        return;
    }
    const MachineProperty properties[] = {
        {kUsageEnvironment, int32_t(0), 0x40000001, Integer},
        {L"UsageEnvironmentBackup", int32_t(0), 0x40000001, Integer},
        {L"LastRouterPerformance", String(), 0x40000001, Text},
        {kLastKeepalivePerformance, String(), 0x40000001, Text},
        {kPK, ByteArrayTuple(), 0x40000001, ByteArray | StorageMarker128},
        {kSK, ByteArrayTuple(), 0x40000001, ByteArray | StorageMarker128},
        {L"Certificate", ByteArrayTuple(), 0x40000001, ByteArray},
        {L"CertificateKey", ByteArrayTuple(), 0x40000001, ByteArray | StorageMarker256},
        {L"LastAsyncTimestamp", String(), 0x40000001, Text},
        {kMaxPacketSizeWithPriorization, int32_t(2048), 0x40000001, Integer},
        {kMaxHttpPacketSizeWithPriorization, int32_t(16384), 0x40000001, Integer},
        {L"LimitForGetInsteadPost", int32_t(300), 0x40000021, Integer},
        {kForceUseHttp, int32_t(0), 0x40001921, Integer},
        // Passwords an installer leaves behind are kept encrypted, never in the clear.
        {L"Temp\\ProxyPasswordA", String(), 0x40000621, Text | StorageMarker256},
        {L"Temp\\ProxyPasswordW", String(), 0x40000621, Text | StorageMarker256},
        {L"Temp\\OptionsPasswordA", String(), 0x40000621, Text | StorageMarker256},
        {L"Temp\\OptionsPasswordW", String(), 0x40000621, Text | StorageMarker256},
        {kAllowedConnectionProtocols, int32_t(GetAllNetworkProtocols()), 0x40001921, Integer},
        // Its default follows the allowed mask, worked out once that is registered.
        {kConnectionProtocol, int32_t(0), 0x40000661, Integer},
        {kUDPMaxPunches, int32_t(20), 0x40001701, Integer},
        {kLanAcceptServerPort, int32_t(RDSessionInformationManager::kLanPort), 0x40000001, Integer},
        {kUDPPingVersion, int32_t(2), 0x40001921, Integer},
        {L"LastMACUsed", StringList(), 0x40002001, Text | Vector},
        {L"RemoteMonitoring_LastStates", IntList(), 0x40000001, Integer | Vector},
        {L"RemoteMonitoring_AckAccountIDs", IntList(), 0x40000001, Integer | Vector | StorageMarker128},
        {L"RemoteMonitoring_Timestamps", StringList(), 0x40000001, Text | Vector},
        {L"KestrovarAgentInstalledTimeout", int32_t(120), 0x40000625, Integer},
        {kSecurityPasswordExported, String(), 0x40000621, Text | StorageMarker128},
        {L"Temp\\MultiPwdMgmtPWDsExported", StringList(), 0x40000621, Text | Vector | StorageMarker256},
    };
    for (const MachineProperty& p : properties) {
        const bool computed = std::wstring_view(p.key) == kConnectionProtocol;
        AddProperty(p.key, computed ? PropertyValue(GetDefaultConnectionProtocol()) : p.defaultValue, p.flags, p.type);
    }
}

void MachineSettings::SetNetworkLinks(NetworkLinks links)
{
    std::lock_guard lock(m_hooksMutex);
    m_links = std::move(links);
}

void MachineSettings::SetMachineActions(MachineActions actions)
{
    const MachineActions system = SystemMachineActions();
    auto orSystem = [](auto& chosen, const auto& fallback) {
        if (!chosen)
            chosen = fallback;
    };
    orSystem(actions.isRoot, system.isRoot);
    orSystem(actions.isAdministrator, system.isAdministrator);
    orSystem(actions.consoleUserId, system.consoleUserId);
    orSystem(actions.writeLaunchJobs, system.writeLaunchJobs);
    orSystem(actions.removeAuthPluginMechanism, system.removeAuthPluginMechanism);
    orSystem(actions.replaceDefaults, system.replaceDefaults);
    orSystem(actions.unloadServiceDaemon, system.unloadServiceDaemon);
    orSystem(actions.launchPrivilegedHelper, system.launchPrivilegedHelper);
    std::lock_guard lock(m_hooksMutex);
    m_actions = std::move(actions);
}

void MachineSettings::SetStorageFactory(std::function<std::shared_ptr<rdhelper::StorageInterface>()> factory)
{
    std::lock_guard lock(m_hooksMutex);
    m_storageFactory = std::move(factory);
}

MachineSettings::NetworkLinks MachineSettings::Links() const
{
    std::lock_guard lock(m_hooksMutex);
    return m_links;
}

MachineSettings::MachineActions MachineSettings::Actions() const
{
    std::lock_guard lock(m_hooksMutex);
    return m_actions;
}

bool MachineSettings::IsInstalledOperation() const
{
    return !rdhelper::IsPortableModule() && !rdhelper::IsOrvatineModule() && !rdhelper::IsPelloquinModule();
}

int32_t MachineSettings::GetDefaultConnectionProtocol() const
{
    const uint32_t allowed = static_cast<uint32_t>(GetInt(kAllowedConnectionProtocols));
    for (const uint32_t protocol : kPreferredProtocols)
        if (allowed & protocol)
            return static_cast<int32_t>(protocol);
    return static_cast<int32_t>(kPreferredProtocols[0]);
}

void MachineSettings::SetProperty(const std::wstring& key, const PropertyValue& value, bool,
                                  rdhelper::PropertyChangedBy changedBy)
{
    const std::shared_ptr<rdhelper::Property> property = FindProperty(key);
    {
        std::unique_lock lock(property->lock);
        if (rdhelper::PropertyValuesEqual(GetValue(key), value))
            return;
    }
    AsioSettings::SetProperty(key, value, false, changedBy);
    if (IsSentToProcesses(property->GetFlags().flags))
        SendSettingToProcesses(key, kAllSessions, kChangedValueProcesses);
}

void MachineSettings::ApplySettingsCommand(const BCommand& command)
{
    RD_LOG(rdhelper::LogLevel::Error,
           boost::wformat(L"MachineSettings::ApplySettingsCommand: '%1%' from an unknown sender ignored") %
               command.GetParamString(ParamKey).value);
}

bool MachineSettings::IsTrustedSender(const rdhelper::CProcessConnector& sender, const std::wstring& key) const
{
    const std::optional<uint32_t> uid = sender.GetVerifiedUserID();
    if (uid && (*uid == 0 || Actions().isAdministrator(*uid)))
        return true;
    RD_LOG(rdhelper::LogLevel::Error,
           boost::wformat(L"MachineSettings::ApplySettingsCommand: '%1%' from user %2%, who is no administrator, ignored") %
               key % (uid ? std::to_wstring(*uid) : std::wstring(L"unknown")));
    return false;
}

void MachineSettings::ApplySettingsCommand(const BCommand& command, const rdhelper::CProcessConnector& sender)
{
    const std::wstring key = command.GetParamString(ParamKey).value;
    if (key.empty() || !IsTrustedSender(sender, key))
        return;
    const std::shared_ptr<rdhelper::Property> property = FindProperty(key);
    std::unique_lock lock(property->lock);
    if (!IsAcceptedFromProcesses(property->GetFlags().flags))
        return;
    PropertyValue received;
    PropertyValue previous;
    try {
        received = command.GetParamAny(ParamValue, ParamValueType).value;
        previous = command.GetParamAny(ParamPreviousValue, ParamPreviousValueType).value;
    } catch (const std::exception& e) {
        lock.unlock();
        rdhelper::LogException(boost::wformat(L"MachineSettings::ApplySettingsCommand: '%1%'") % key, e);
        return;
    }
    // A value of another type than the property's would make every typed read of the key fail.
    const PropertyValue defaultValue = GetDefaultValue(key);
    if (defaultValue.index() != 0 && defaultValue.index() != received.index()) {
        lock.unlock();
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"MachineSettings::ApplySettingsCommand: value of type %1% for '%2%' ignored") %
                   received.index() % key);
        return;
    }
    PropertyValue current = GetValue(key);
    if (IsRecoverableSecret(property->GetFlags())) {
        // The process holds the stand-in, never the value: sending it back changes nothing.
        current = StandInForSecret(current);
        if (rdhelper::PropertyValuesEqual(received, current))
            return;
    }
    bool send = true;
    if (rdhelper::PropertyValuesEqual(received, current))
        send = !rdhelper::PropertyValuesEqual(received, previous);
    const bool apply = rdhelper::PropertyValuesEqual(current, previous);
    lock.unlock();
    if (apply)
        AsioSettings::SetProperty(key, received, false, rdhelper::ChangedByUser);
    if (send)
        SendSettingToProcesses(key, kAllSessions, kChangedValueProcesses);
}

BCommand MachineSettings::SettingsCommandFor(const std::wstring& key, const PropertyValue& value) const
{
    BCommand command(kSettingsCommandType, BCommand::ClassIpcControl);
    command.SetParamString(ParamKey, key);
    command.AddParamAny(ParamValue, value, ParamValueType);
    return command;
}

void MachineSettings::SendSettingToProcesses(const std::wstring& key, int32_t session, uint32_t processMask) const
{
    const std::shared_ptr<rdhelper::Property> property = FindProperty(key);
    PropertyValue value;
    {
        std::shared_lock lock(property->lock);
        value = AsSentToProcesses(property->GetFlags(), GetValue(key));
    }
    const BCommand command = SettingsCommandFor(key, value);
    if (const auto send = Links().sendToProcesses)
        send(command, processMask, session);
}

void MachineSettings::SendMatching(const std::shared_ptr<rdhelper::CProcessConnector>& connector, uint32_t mask,
                                   bool secrets) const
{
    // The process gets the settings when its own IPC initialisation arrives.
    if (!connector || connector->GetIPCAuthStatus() != rdhelper::CProcessConnector::IPCAuthAuthenticated)
        return;
    ForEachProperty(
        [&](const std::wstring& key, const std::shared_ptr<rdhelper::Property>& property, const PropertyValue& value) {
            const rdhelper::PropertyFlags flags = property->GetFlags();
            if ((flags.flags & mask) != kFlagSentToProcesses)
                return;
            if (!secrets && (flags.type & rdhelper::PropertyType::StorageMarker256))
                return;
            connector->SendBCommand(SettingsCommandFor(key, AsSentToProcesses(flags, value)));
        },
        true);
}

void MachineSettings::SendAllMachineSettings(const std::shared_ptr<rdhelper::CProcessConnector>& connector) const
{
    // Every process gets these as its link starts, whatever its type and OS session: the values
    // kept enciphered (a demo machine's session password) are not among them.
    SendMatching(connector, kFlagSentToProcesses, false);
}

void MachineSettings::SynchroniseAllInternalMachineSettings(
    const std::shared_ptr<rdhelper::CProcessConnector>& connector) const
{
    SendMatching(connector, kFlagSentToProcesses | kFlagNotSynchronised, true);
}

bool MachineSettings::LoadMachineSettings(uint32_t flagsMask, uint32_t typeMask)
{
    std::function<std::shared_ptr<rdhelper::StorageInterface>()> factory;
    {
        std::lock_guard lock(m_hooksMutex);
        factory = m_storageFactory;
    }
    const std::shared_ptr<rdhelper::StorageInterface> storage = factory ? factory() : rdhelper::CreatePlistStorage(1);
    const bool loaded = LoadFromStorage(storage, rdhelper::PropertyFlags{flagsMask, typeMask});
    if (rdhelper::IsPortableModule()) {
        SetProperty(kLogging, false, false, rdhelper::ChangedByUser);
    } else {
        SetInstallerTempSettings(storage);
        // One-time: neither the store nor this process keeps the exported password.
        AsioSettings::SetProperty(kSecurityPasswordExported, String(), false, rdhelper::ChangedByLogic);
        try {
            storage->DeleteValue(kSecurityPasswordExported);
        } catch (const std::exception& e) {
            rdhelper::LogException(L"MachineSettings::LoadMachineSettings: removing SecurityPasswordExported", e);
        }
    }
    // The protocol's default was worked out from the mask's default, before the stored mask was
    // read: a machine whose settings forbid that protocol starts from the first one they allow.
    if ((static_cast<uint32_t>(GetInt(kAllowedConnectionProtocols)) &
         static_cast<uint32_t>(GetInt(kConnectionProtocol))) == 0)
        SetProperty(kConnectionProtocol, GetDefaultConnectionProtocol(), false, rdhelper::ChangedByLogic);
    // A master that the stored settings name is a custom one, as a name set later makes it (the
    // store keeps the name only).
    const std::wstring server = GetString(kGatewayname);
    SetProperty(kUsesCustomServer,
                !server.empty() && server != kBuiltInMasterHostName && server != kBuiltInTestMasterHostName, false,
                rdhelper::ChangedByLogic);
    SetProperty(kVersion, rdhelper::GetVersionString(), false, rdhelper::ChangedByUser);
    EnsureClientIC();
    SetPrivateKeysFromSettings();
    return loaded;
}

void MachineSettings::SetInstallerTempSettings(const std::shared_ptr<rdhelper::StorageInterface>& storage)
{
    try {
        if (!storage || !storage->HasValue(kSecurityPasswordExported))
            return;
    } catch (const std::exception& e) {
        rdhelper::LogException(L"MachineSettings::SetInstallerTempSettings SecurityPasswordExported", e);
        return;
    }
    RD_LOG(rdhelper::LogLevel::Info, L"MachineSettings::SetInstallerTempSettings: importing permanent password");
    ByteArrayTuple verifier;
    try {
        verifier = rdclientbase::CSRPPasswordHelper::StorePassword(GetString(kSecurityPasswordExported), *this);
    } catch (const std::exception& e) {
        rdhelper::LogException(L"MachineSettings::SetInstallerTempSettings SecurityPasswordExported", e);
    }
    if (verifier.empty()) {
        RD_LOG(rdhelper::LogLevel::Error, L"MachineSettings::SetInstallerTempSettings: permanent password invalid");
        return;
    }
    SetProperty(Keys::kPermanentPassword, verifier, false, rdhelper::ChangedByUser);
}

void MachineSettings::SetPrivateKeysFromSettings()
{
    const ByteArrayTuple pk = GetByteArray(kPK);
    const ByteArrayTuple sk = GetByteArray(kSK);
    if (!pk.empty() && !sk.empty()) {
        try {
            if (rdhelper::CEncryption::SetPrivateKeys(pk.data.get(), pk.length, sk.data.get(), sk.length))
                return;
        } catch (const std::exception& e) {
            rdhelper::LogException(L"MachineSettings::SetPrivateKeysFromSettings", e);
        }
    }
    GenerateNewPrivateKeys(*this);
}

void MachineSettings::GenerateNewPrivateKeys(rdhelper::ISettings& settings)
{
    rdhelper::CEncryption::GeneratePrivateKeys();
    const std::pair<int, const wchar_t*> keys[] = {{0, kPK}, {rdhelper::CEncryption::KeyKindSignature, kSK}};
    for (const auto& [kind, key] : keys) {
        ByteArrayTuple exported = ByteArrayTuple::Allocate(kPrivateKeyExportBuffer);
        uint32_t length = kPrivateKeyExportBuffer;
        if (!rdhelper::CEncryption::SavePrivateKey(kind, exported.data.get(), length))
            continue;
        exported.length = length;
        settings.SetProperty(key, exported, false, rdhelper::ChangedByLogic);
    }
}

bool MachineSettings::ModifySetFun_CustomServer(const std::wstring& key, const PropertyValue& newValue,
                                                const rdhelper::ISettings::Continuation& setFunction)
{
    std::wstring server;
    try {
        server = std::get<std::wstring>(newValue);
    } catch (const std::bad_variant_access& e) {
        rdhelper::LogException(L"MachineSettings::ModifySetFun_CustomServer", e);
        return false;
    }
    if (server == kBuiltInMasterHostName || server == kBuiltInTestMasterHostName)
        server.clear();
    if (server == GetString(kGatewayname))
        return false;
    setFunction(key, server);
    SendSettingToProcesses(key, kAllSessions, kCustomServerProcesses);
    SetProperty(kUsesCustomServer, !server.empty(), false, rdhelper::ChangedByUser);
    SetProperty(kConnectionProtocol, GetDefaultConnectionProtocol(), false, rdhelper::ChangedByUser);
    const NetworkLinks links = Links();
    if (links.initMasterEncryption)
        links.initMasterEncryption(GetBool(kUseTestMasterKeys));
    if (links.reconnectKeepAlive)
        links.reconnectKeepAlive();
    return false;
}

void MachineSettings::ChangedFun_AlwaysOnline(const std::wstring&, bool previous)
{
    if (const auto update = Links().updateOnlineState)
        update();
    if (!rdhelper::IsFullVersionModule())
        return;
    const bool alwaysOnline = GetBool(Keys::kAlways_Online);
    if (alwaysOnline == previous)
        return;
    const bool host = rdhelper::IsHostModule();
    if (Actions().isRoot())
        SwitchAlwaysOnlineAsRoot(alwaysOnline, host);
    else if (!g_alwaysOnlineReentry)
        SwitchAlwaysOnlineThroughHelper(alwaysOnline, previous, host);
}

void MachineSettings::SwitchAlwaysOnlineAsRoot(bool alwaysOnline, bool host)
{
    const MachineActions actions = Actions();
    actions.writeLaunchJobs(!alwaysOnline, host);
    if (alwaysOnline)
        return;
    actions.removeAuthPluginMechanism();
    // The machine domain gets back the defaults an installation left in the machine folder.
    const std::filesystem::path machineFolder = rdplatform::Paths::MachineConfigFolder();
    actions.replaceDefaults(rdhelper::StoragePlist::DomainName(rdhelper::StoragePlist::kMajorVersion, false),
                            machineFolder,
                            rdhelper::StoragePlist::DomainName(rdhelper::StoragePlist::kMajorVersion, true),
                            machineFolder);
    if (const auto send = Links().sendToProcesses) {
        send(BCommand(kControlStartAppAfterService, BCommand::ClassIpcControl), kGUIProcesses, kAllSessions);
        BCommand unload(kControlUnloadAgents, BCommand::ClassIpcControl);
        unload.SetParamU32(1, 0);
        send(unload, kGUIProcesses, kAllSessions);
    }
    actions.unloadServiceDaemon();
}

void MachineSettings::SwitchAlwaysOnlineThroughHelper(bool alwaysOnline, bool previous, bool host)
{
    const MachineActions actions = Actions();
    actions.replaceDefaults(rdhelper::StoragePlist::DomainName(rdhelper::StoragePlist::kMajorVersion, true),
                            rdplatform::Paths::MachineConfigFolder(),
                            rdhelper::StoragePlist::DomainName(rdhelper::StoragePlist::kMajorVersion, false),
                            rdplatform::Paths::UserConfigFolder());
    rdhelper::HelperArguments arguments;
    arguments.flags.deleteOverrides = true;
    arguments.flags.updateLaunchPropertyLists = true;
    arguments.flags.launchPropertyListValue = !alwaysOnline;
    arguments.flags.loadDaemon = true;
    arguments.flags.host = host;
    arguments.flags.addAuthPluginMechanism = alwaysOnline;
    arguments.flags.removeAuthPluginMechanism = !alwaysOnline;
    if (actions.launchPrivilegedHelper(arguments)) {
        if (const auto send = Links().sendToProcesses) {
            BCommand unload(kControlUnloadAgents, BCommand::ClassIpcControl);
            unload.SetParamU32(1, 0);
            send(unload, kGUIProcesses, static_cast<int32_t>(actions.consoleUserId()));
        }
        return;
    }
    g_alwaysOnlineReentry = true;
    SetProperty(Keys::kAlways_Online, previous, false, rdhelper::ChangedByUser);
    g_alwaysOnlineReentry = false;
}

void MachineSettings::ConnectNetworkCallbacks()
{
    for (const wchar_t* key : {Keys::kLanOnly, Keys::kGeneral_DirectLAN})
        ConnectChanged(key, [this](const std::wstring&, bool) { UpdateLanAcceptServer(); });
    ConnectChanged(Keys::kLanOnly, [this](const std::wstring& key, bool previous) { ChangedFun_LanOnly(key, previous); });
    if (const auto connect = Links().connectOnlineNotification)
        connect();
}

void MachineSettings::ChangedFun_LanOnly(const std::wstring&, bool previous)
{
    const auto run = Links().runKeepAlive;
    const bool lanOnly = GetBool(Keys::kLanOnly);
    if (!run || lanOnly == previous)
        return;
    run(!lanOnly);
}

void MachineSettings::UpdateLanAcceptServer()
{
    const bool open = GetBool(Keys::kGeneral_DirectLAN) || GetBool(Keys::kLanOnly);
    const NetworkLinks links = Links();
    std::lock_guard lock(m_LanServerMutex);
    if (open && links.setStatistic)
        links.setStatistic(kStatisticListenOnPort5938, 1);
    if (links.lanAcceptServer)
        links.lanAcceptServer(open);
}

void MachineSettings::RestoreAttractionGUIDFromBackup()
{
    const boost::uuids::uuid main = rdhelper::StringToGuid(GetString(kMIDAttractionGUID));
    const boost::uuids::uuid backup = rdhelper::StringToGuid(GetString(kMIDAttractionGUIDBackup));
    if (IsAllZero(backup))
        return;
    if (IsAllZero(main))
        SetProperty(kMIDAttractionGUID, rdhelper::GuidToString(backup, rdhelper::GuidBraced), false,
                    rdhelper::ChangedByUser);
    SetProperty(kMIDAttractionGUIDBackup, String(), false, rdhelper::ChangedByUser);
}

} // namespace rdnetwork
