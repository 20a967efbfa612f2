// The network side's settings object: the machine-wide keys of the keep-alive client, the master
// login, the transport and the proxy code on top of the transport settings; the load of the
// machine store with its one-time imports (an installer's password, the machine's private keys);
// the compare-and-set synchronisation of settings with the product's other processes; and the
// reactions to a custom master server, always-online, LAN-only and direct-LAN operation.
#pragma once

#include "transport/AsioSettings.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace rdhelper {
class BCommand;
class CProcessConnector;
class HelperArguments;
class StorageInterface;
} // namespace rdhelper

namespace rdnetwork {

class MachineSettings : public rdasiolib::AsioSettings {
public:
    static constexpr const wchar_t* kUsageEnvironment = L"UsageEnvironment";
    static constexpr const wchar_t* kLastKeepalivePerformance = L"LastKeepalivePerformance";
    static constexpr const wchar_t* kPK = L"PK";
    static constexpr const wchar_t* kSK = L"SK";
    static constexpr const wchar_t* kMaxPacketSizeWithPriorization = L"MaxPacketSizeWithPriorization";
    static constexpr const wchar_t* kMaxHttpPacketSizeWithPriorization = L"MaxHttpPacketSizeWithPriorization";
    static constexpr const wchar_t* kForceUseHttp = L"ForceUseHttp";
    static constexpr const wchar_t* kAllowedConnectionProtocols = L"AllowedConnectionProtocols";
    static constexpr const wchar_t* kConnectionProtocol = L"ConnectionProtocol";
    static constexpr const wchar_t* kUDPMaxPunches = L"UDPMaxPunches";
    static constexpr const wchar_t* kUDPPingVersion = L"UDPPingVersion";
    static constexpr const wchar_t* kSecurityPasswordExported = L"Temp\\SecurityPasswordExported";
    static constexpr const wchar_t* kProxyAutoList = L"ProxyAutoList";
    static constexpr const wchar_t* kUsesCustomServer = L"Uses_CustomServer";
    static constexpr const wchar_t* kUseTestMasterKeys = L"UseTestMasterKeys";
    static constexpr const wchar_t* kMIDAttractionGUID = L"MIDAttractionGUID";
    static constexpr const wchar_t* kMIDAttractionGUIDBackup = L"MIDAttractionGUIDBackup";
    // The port of direct LAN connections (5938), listened on and connected to; another value lets
    // tests run both sides beside a running service.
    static constexpr const wchar_t* kLanAcceptServerPort = L"LanAcceptServerPort";

    // Bits of a property's flags word that the synchronisation acts on.
    static constexpr uint32_t kFlagSentToProcesses = 0x8;
    static constexpr uint32_t kFlagNotFromProcesses = 0x4;
    static constexpr uint32_t kFlagNotSynchronised = 0x20000000;

    // The settings command (IPC control class).
    static constexpr uint8_t kSettingsCommandType = 3;
    // Receivers of a changed value: GUI, desktop and 512 processes; of a custom server: GUI and desktop.
    static constexpr uint32_t kChangedValueProcesses = 0x206;
    static constexpr uint32_t kCustomServerProcesses = 6;
    static constexpr uint32_t kGUIProcesses = 2;
    static constexpr int32_t kAllSessions = -1;
    // Control commands to the GUI processes when the machine stops being always online.
    static constexpr uint8_t kControlUnloadAgents = 110;
    static constexpr uint8_t kControlStartAppAfterService = 111;

    // Exported private keys must be shorter than this.
    static constexpr uint32_t kPrivateKeyExportBuffer = 1000;
    // Usage statistic set while the LAN accept server listens.
    static constexpr uint32_t kStatisticListenOnPort5938 = 15;

    // The production and the test master's default names: a custom server of either name is none.
    static constexpr const wchar_t* kBuiltInMasterHostName = L"master.rondelmark.invalid";
    static constexpr const wchar_t* kBuiltInTestMasterHostName = L"master-test.rondelmark.invalid";

    // What the settings reach of the rest of the network side. The start-up installs them; an
    // empty function stands for an object that does not exist, and its step is left out.
    struct NetworkLinks {
        // The IPC network's send to the connected processes of the mask in the OS session (-1 all).
        std::function<bool(const rdhelper::BCommand&, uint32_t processMask, int32_t session)> sendToProcesses;
        // The IPC network decides again whether the network side is to be online.
        std::function<void()> updateOnlineState;
        // Rebuilds the process-wide master encryption with the test or the production keys.
        std::function<void(bool useTestKeys)> initMasterEncryption;
        // The keep-alive client reconnects and logs in to the master again.
        std::function<void()> reconnectKeepAlive;
        // The keep-alive client's session starts (true) or stops (false).
        std::function<void(bool run)> runKeepAlive;
        // Opens (port 5938 on all addresses) or closes the LAN accept server.
        std::function<void(bool open)> lanAcceptServer;
        std::function<void(uint32_t statistic, int32_t value)> setStatistic;
        // The online-notification dispatcher connects its own setting.
        std::function<void()> connectOnlineNotification;
    };

    // What always-online operation changes on the machine. Defaults act on the system; tests
    // replace single entries.
    struct MachineActions {
        std::function<bool()> isRoot;
        std::function<bool(uint32_t uid)> isAdministrator;
        std::function<int64_t()> consoleUserId;
        std::function<bool(bool disabled, bool isHost)> writeLaunchJobs;
        std::function<void()> removeAuthPluginMechanism;
        // Replaces the contents of the target domain's file by those of the source domain's.
        std::function<void(const std::string& sourceDomain, const std::filesystem::path& sourceFolder,
                           const std::string& targetDomain, const std::filesystem::path& targetFolder)>
            replaceDefaults;
        std::function<void()> unloadServiceDaemon;
        // The root helper; on its success the launch agents are loaded. False when it could not run.
        std::function<bool(const rdhelper::HelperArguments&)> launchPrivilegedHelper;
    };
    static MachineActions SystemMachineActions();

    MachineSettings();
    ~MachineSettings() override;

    void SetNetworkLinks(NetworkLinks links);
    void SetMachineActions(MachineActions actions);
    // The machine store; the default opens the plist storage of the machine domain.
    void SetStorageFactory(std::function<std::shared_ptr<rdhelper::StorageInterface>()> factory);

    // False in the portable, Orvatine and Pelloquin modules.
    bool IsInstalledOperation() const override;

    // Sets through the base without its flag and, for a key sent to other processes, sends the
    // new value to them. A value equal to the current one changes and sends nothing.
    void SetProperty(const std::wstring& key, const rdhelper::PropertyValue& value, bool doNotStore,
                     rdhelper::PropertyChangedBy changedBy) override;
    // Machine-wide values are only taken from a sender the kernel vouches for: a command without
    // its connector is dropped.
    void ApplySettingsCommand(const rdhelper::BCommand& command) override;
    // A settings command another process sent, as compare-and-set: applied only when the sender's
    // previous value (4/6) is the current one; the value that then holds is sent to every process,
    // unless nothing changed. Only root or an administrator (by the kernel's user ID) may send.
    void ApplySettingsCommand(const rdhelper::BCommand& command, const rdhelper::CProcessConnector& sender);

    // Loads the machine store, imports the installer's password (and removes it from the store),
    // sets the version and the client IC and installs the private keys. The result of the load.
    bool LoadMachineSettings(uint32_t flagsMask, uint32_t typeMask);
    void SetInstallerTempSettings(const std::shared_ptr<rdhelper::StorageInterface>& storage);
    void SetPrivateKeysFromSettings();
    static void GenerateNewPrivateKeys(rdhelper::ISettings& settings);

    // Every key with the send bit but those kept enciphered, to a connector whose IPC
    // authentication has finished.
    void SendAllMachineSettings(const std::shared_ptr<rdhelper::CProcessConnector>& connector) const;
    // The same, without the keys left out of the internal synchronisation.
    void SynchroniseAllInternalMachineSettings(const std::shared_ptr<rdhelper::CProcessConnector>& connector) const;
    void SendSettingToProcesses(const std::wstring& key, int32_t session, uint32_t processMask) const;

    void ConnectNetworkCallbacks();
    void RestoreAttractionGUIDFromBackup();
    void UpdateLanAcceptServer();

    // The first of HTTP fast, HTTP, port 443 and TCP that the allowed mask holds; HTTP fast when none.
    int32_t GetDefaultConnectionProtocol() const;

    bool ModifySetFun_CustomServer(const std::wstring& key, const rdhelper::PropertyValue& newValue,
                                   const rdhelper::ISettings::Continuation& setFunction);
    void ChangedFun_AlwaysOnline(const std::wstring& key, bool previous);
    void ChangedFun_LanOnly(const std::wstring& key, bool previous);

private:
    void RegisterMachineProperties(bool proxyAutoList);
    rdhelper::BCommand SettingsCommandFor(const std::wstring& key, const rdhelper::PropertyValue& value) const;
    // secrets: also the values kept enciphered.
    void SendMatching(const std::shared_ptr<rdhelper::CProcessConnector>& connector, uint32_t mask, bool secrets) const;
    bool IsTrustedSender(const rdhelper::CProcessConnector& sender, const std::wstring& key) const;
    void SwitchAlwaysOnlineAsRoot(bool alwaysOnline, bool host);
    void SwitchAlwaysOnlineThroughHelper(bool alwaysOnline, bool previous, bool host);
    NetworkLinks Links() const;
    MachineActions Actions() const;

    std::mutex m_LanServerMutex;
    mutable std::mutex m_hooksMutex;
    NetworkLinks m_links;
    MachineActions m_actions;
    std::function<std::shared_ptr<rdhelper::StorageInterface>()> m_storageFactory;
};

} // namespace rdnetwork
