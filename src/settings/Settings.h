// The settings object of one settings domain, the machine's or the user's: the properties every
// process has (identity, logging, version, IPC port, proxy and update bookkeeping) in front of a
// property handler, the application of settings sent by other processes, the converters of
// foreign names and the connection of the logging settings to the process logger. The settings
// classes of the other subsystems derive from it and register their own properties.
#pragma once

#include "settings/ISettings.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdhelper {

class PropertyHandler;
class StorageInterface;

class Settings : public ISettings, public ISettingsConverter {
public:
    static constexpr const wchar_t* kClientIC = L"ClientIC";
    static constexpr const wchar_t* kClientID = L"ClientID";
    static constexpr const wchar_t* kLogging = L"Logging";
    static constexpr const wchar_t* kLogLevel = L"Log_Level";
    static constexpr const wchar_t* kLogDirectory = L"Log_Directory";
    static constexpr const wchar_t* kLoggingIsPaused = L"Logging_Is_Paused";
    static constexpr const wchar_t* kMaxLogFileSize = L"MaxLogFileSize"; // MiB
    static constexpr const wchar_t* kVersion = L"Version";
    static constexpr const wchar_t* kGatewayname = L"Gatewayname";
    static constexpr const wchar_t* kProxyType = L"Proxy_Type";
    static constexpr const wchar_t* kProxyIP = L"Proxy_IP";
    static constexpr const wchar_t* kProxyUsername = L"ProxyUsername";
    static constexpr const wchar_t* kIPCPortService = L"IPC_Port_Service";
    static constexpr uint16_t kDefaultIPCPortService = 5939;
    // Key material of the stored-bytes ciphers; the defaults are the shipped bytes, so a machine
    // can replace them without a new build. Never sent to other processes.
    static constexpr const wchar_t* kStoredBytesKey = L"StoredBytesKey";
    static constexpr const wchar_t* kStoredBytesIV = L"StoredBytesIV";
    static constexpr const wchar_t* kStoredBytesKeyNamePepper = L"StoredBytesKeyNamePepper";
    // Moduli of the stored-data master keys as decimal text; the defaults are the shipped keys.
    // Never sent to other processes.
    static constexpr const wchar_t* kStoredDataMasterKey0 = L"StoredDataMasterKey0";
    static constexpr const wchar_t* kStoredDataMasterKey1 = L"StoredDataMasterKey1";
    // The secure channel's root CA certificates (production, test), machine settings only; the
    // defaults are the shipped anchors. Never sent to other processes.
    static constexpr const wchar_t* kRootCertificate = L"SecureNetworkRootCertificate";
    static constexpr const wchar_t* kRootCertificateTest = L"SecureNetworkRootCertificateTest";
    // The two constants of the local IPC's challenge and answer, machine settings only; the
    // defaults are the shipped pair. Never sent to other processes.
    static constexpr const wchar_t* kIPCAuthServiceConstant = L"IPCAuthServiceConstant";
    static constexpr const wchar_t* kIPCAuthClientConstant = L"IPCAuthClientConstant";
    // The public key (DER) that custom configurations must be signed with, machine settings only;
    // the default is the shipped key. Never sent to other processes.
    static constexpr const wchar_t* kCustomConfigurationPublicKey = L"CustomConfigurationPublicKey";
    static constexpr int32_t kDefaultLogLevel = 100;

    // Parameters of the settings-change command.
    static constexpr uint8_t ParamKey = 1;
    static constexpr uint8_t ParamValue = 2;
    static constexpr uint8_t ParamPreviousValue = 4;
    static constexpr uint8_t ParamValueType = 5;
    static constexpr uint8_t ParamPreviousValueType = 6;

    // The domain flags are MachineDomainFlags or UserDomainFlags. The converters are asked after
    // the object's own SettingsConverter, in the given order.
    Settings(const PropertyFlags& domainFlags, const std::vector<std::shared_ptr<ISettingsConverter>>& converters);
    ~Settings() override;
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    using ISettings::ConnectChanged;

    boost::signals2::connection ConnectInterceptor(const std::wstring& key, const InterceptorSlot& slot) override;
    boost::signals2::connection ConnectChanged(const std::wstring& key, const ChangedSlot& slot) override;
    boost::signals2::connection ConnectChanged(const std::wstring& key, const IntChangedSlot& slot) override;
    boost::signals2::connection ConnectChanged(const std::wstring& key, const BoolChangedSlot& slot) override;
    // Commands without a key, with a malformed value, for an unknown key or with a value of
    // another type than the property's are logged (but the keyless one) and dropped.
    void ApplySettingsCommand(const BCommand& command) override;
    // Connects once; later calls do nothing. The current values are not pushed.
    void ConnectLogging() override;
    boost::signals2::connection ConnectChanged(const std::wstring& key, const StringChangedSlot& slot) override;
    boost::signals2::connection ConnectEnforcedChanged(const std::wstring& key,
                                                       const EnforcedChangedSlot& slot) override;
    void SetProperty(const std::wstring& key, const PropertyValue& value, bool doNotStore,
                     PropertyChangedBy changedBy) override;
    PropertyValue GetDefaultValue(const std::wstring& key) const override;
    PropertyFlags GetPropertyFlags(const std::wstring& key) const override;
    PropertyValue GetValue(const std::wstring& key) const override;
    std::wstring GetString(const std::wstring& key) const override;
    int32_t GetInt(const std::wstring& key) const override;
    int64_t GetInt64(const std::wstring& key) const override;
    double GetDouble(const std::wstring& key) const override;
    bool GetBool(const std::wstring& key) const override;
    ByteArrayTuple GetByteArray(const std::wstring& key) const override;
    bool HasProperty(const std::wstring& key) const override;
    bool IsEnforced(const std::wstring& key) const override;
    void ForEachProperty(const PropertyCallback& callback, bool lockEach) const override;
    std::wstring GetDomainName() const override;
    int32_t GetClientID() const override;
    std::wstring GetVersion() const override;
    bool HasEnforcedDomains() const override;
    // Sets each received value that differs from the current one; the same checks as
    // ApplySettingsCommand apply per key.
    void ReceivedSetPropertyContainer(const SettingsIPCContainer& container) override;
    // The first converter with a non-empty answer wins.
    ConversionResult Convert(const std::wstring& name, const PropertyValue& value, bool flag) override;

    // Registers a property; a second registration of a key replaces the first.
    void AddProperty(const std::wstring& key, const PropertyValue& defaultValue, uint32_t flags, uint32_t type);
    std::shared_ptr<Property> FindProperty(const std::wstring& key) const;
    // Loads the persistent layer and installs the storage; false for an empty storage.
    bool LoadFromStorage(const std::shared_ptr<StorageInterface>& storage, const PropertyFlags& excludeMask);
    void SetStorage(const std::shared_ptr<StorageInterface>& storage);
    void SetPropertyValueInStorage(const std::wstring& key, const PropertyValue& value,
                                   const std::shared_ptr<StorageInterface>& storage, const PropertyFlags& mask,
                                   bool doNotStore, PropertyChangedBy changedBy);
    // Gives "ClientIC" a random non-zero value when it is 0, through the virtual SetProperty.
    // Throws when the system's random source fails.
    void EnsureClientIC();
    // Whether LoadFromStorage was ever called.
    bool IsLoaded() const { return m_loaded.load(); }

private:
    struct Caches;

    void RegisterBaseProperties();
    void ConnectCaches();
    void ConnectStoredBytesKey();
    void ConnectStoredDataMasterKeys();
    void ConnectRootCertificates();
    void ConnectIpcAuthConstants();
    void ConnectConfigurationPublicKey();
    // Whether a value received from another process may be applied to the key; logs why not.
    bool IsApplicable(const wchar_t* context, const std::wstring& key, const PropertyValue& value) const;

    std::shared_ptr<PropertyHandler> m_handler;
    std::shared_ptr<Caches> m_caches;
    std::atomic<bool> m_loaded{false};
    std::vector<std::shared_ptr<ISettingsConverter>> m_converters;
    std::once_flag m_loggingConnected;
};

// The service's IPC port: the machine preference file's "IPC_Port_Service" when it holds a port,
// else the holder's setting, else 5939 (a stored number that is no port counts as absent); 0 when
// neither the file nor a holder answers.
uint16_t GetIPCPortService(const std::weak_ptr<ISettings>& holder);
// Hands the port the service listens on to the machine's other processes: into the machine
// preference file that GetIPCPortService reads first, and into the holder's value (when there is
// a holder). The file is written directly because the editions whose settings neither load nor
// store this key would otherwise leave the configured port there.
void StoreIPCPortService(const std::shared_ptr<ISettings>& holder, uint16_t port);

} // namespace rdhelper
