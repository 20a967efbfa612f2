#include "session/ClientSettings.h"

#include "core/ModuleType.h"
#include "core/PropertyValueEquality.h"
#include "settings/Property.h"
#include "settings/SettingsDomainPersistent.h"
#include "settings/StoragePlistBase.h"
#include "support/MemoryStorage.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

using namespace rdhelper;

namespace clientsettingskeystest {
namespace {

using Text = std::wstring;
using Bytes = ByteArrayTuple;
using TextList = std::vector<std::wstring>;
using IntList = std::vector<int32_t>;
using BytesList = std::vector<ByteArrayTuple>;

enum Store { M, U, N };  // machine domain, user domain, neither

struct KeyRow {
    const wchar_t* key;
    std::optional<PropertyValue> defaultValue;  // none: worked out per edition
    uint32_t flags;
    uint32_t type;
    Store store;
    bool neverWritten;
    bool neverLoaded;
};

const std::optional<PropertyValue> kEditionDefault;

// Every client key in registration order, as the settings files and the service know them.
// "MultiPwdMgmtPwdData" holds password data and is kept encrypted element by element (352).
const std::vector<KeyRow>& Rows()
{
    static const std::vector<KeyRow> rows = {
        {L"ProxyPasswordAES", Text(), 0x4000190D, 136, M, false, false},
        {L"OptionsPasswordAES", Text(), 0x40000009, 136, M, false, false},
        {L"PermanentPassword", Bytes(), 0x40000609, 288, M, false, false},
        {L"MultiPwdMgmtIDs", TextList(), 0x40000609, 72, M, false, false},
        {L"MultiPwdMgmtPwdData", BytesList(), 0x40000609, 352, M, false, false},
        {L"useUDP", true, 0x20000009, 16, M, false, false},
        {L"UDPToRouter", true, 0x40000009, 16, M, false, false},
        {L"CustomRouter", Text(), 0x40000109, 8, M, false, false},
        {L"ServerPasswordAES", Text(), 0x40000009, 136, M, false, false},
        {L"COVPasswordId", Text(), 0x40000028, 8, N, true, false},
        {L"COVPasswordData", Bytes(), 0x40000028, 288, N, true, false},
        {L"CPQPassword", Text(), 0x40000028, 136, N, true, false},
        {L"ACFullAccessOnLoginScreen", false, 0x20000009, 16, M, false, false},
        {L"RemoteAutoQDisableAero", false, 0x40000009, 16, M, false, false},
        {L"General_DirectLAN", false, 0x20000009, 16, M, false, false},
        {L"Security_AcceptIncoming", true, 0x60000009, 16, M, false, false},
        {L"Security_Adminrights", false, 0x20000009, 16, M, false, false},
        {L"CustomID", Text(), 0x80000068, 8, N, true, true},
        {L"VersionInfo", Text(L"2.0"), 0x8000066D, 8, M, true, true},
        {L"UseUDPForLegacyClientsWithSessionReporting", false, 0x40000009, 16, M, false, false},
        {L"AccessControl\\AC_Server_AccessControlType", int32_t(0), 0x20000009, 2, M, false, false},
        {L"AccessControl\\AC_Server_Custom_FileTransferAccess", int32_t(0), 0x20000009, 2, M, false, false},
        {L"AccessControl\\AC_Server_Custom_RemoteControlAccess", int32_t(0), 0x20000009, 2, M, false, false},
        {L"AccessControl\\AC_Server_Custom_DisableRemoteImput", int32_t(0), 0x20000009, 2, M, false, false},
        {L"AccessControl\\AC_Server_Custom_DisableRemoteInputAtStart", false, 0x20000009, 16, M, false, false},
        {L"AccessControl\\AC_Server_Custom_ControlRemoteRD", int32_t(0), 0x20000009, 2, M, false, false},
        {L"AccessControl\\AC_Server_Custom_AllowVPN", int32_t(0), 0x20000009, 2, M, false, false},
        {L"AccessControl\\AC_Server_Custom_AllowPartnerViewDesktop", int32_t(0), 0x20000009, 2, M, false, false},
        {L"AccessControl\\AC_Server_Custom_AllowMeToUploadToFileBox", int32_t(0), 0x20000009, 2, M, false, false},
        {L"AccessControl\\AC_Server_Custom_AllowMeToDownloadFromFileBox", int32_t(0), 0x20000009, 2, M, false, false},
        {L"AccessControl\\AC_Server_Custom_AllowToPrintOnMyPrinters", int32_t(0), 0x20000009, 2, M, false, false},
        {L"AccessControl\\AC_Server_Custom_AllowToPrintOnRemotePrinters", int32_t(0), 0x20000009, 2, M, false, false},
        {L"AccessControl\\AC_Client_Custom_ChangeDirAllowed", int32_t(0), 0x20000002, 2, U, false, false},
        {L"UseWhitelist", false, 0x20000009, 16, M, false, false},
        {L"Blacklist", TextList(), 0x20000009, 72, M, false, false},
        {L"Whitelist", TextList(), 0x20000009, 72, M, false, false},
        {L"BlacklistBuddy", TextList(), 0x20000009, 72, M, false, false},
        {L"WhitelistBuddy", TextList(), 0x20000009, 72, M, false, false},
        {L"BlacklistCompany", TextList(), 0x20000009, 72, M, false, false},
        {L"WhitelistCompany", TextList(), 0x20000009, 72, M, false, false},
        {L"BlacklistBuddyAccountID", IntList(), 0x20000009, 194, M, false, false},
        {L"WhitelistBuddyAccountID", IntList(), 0x20000009, 194, M, false, false},
        {L"BlacklistCompanyID", IntList(), 0x20000009, 322, M, false, false},
        {L"WhitelistCompanyID", IntList(), 0x20000009, 322, M, false, false},
        {L"Apply_Blacklist_Or_Whitelist_On_Meeting", kEditionDefault, 0x20000009, 16, M, false, false},
        {L"LanOnly", false, 0x20000009, 16, M, false, false},
        {L"ForceManualProxy", false, 0x10001129, 16, M, true, false},
        {L"Is_Logged_In", false, 0x4000060C, 16, N, false, false},
        {L"NetworkAvail", true, 0x4000060C, 16, N, false, false},
        {L"ClientIdOfSession", int32_t(0), 0x40000204, 2, N, false, false},
        {L"UsernameOfSession", Text(), 0x40000604, 8, N, false, false},
        {L"ClientIDOfTSUser", int32_t(0), 0x40000206, 2, U, false, false},
        {L"ClientIDOfServer", int32_t(0), 0x40000204, 2, N, false, false},
        {L"UpdateCheckInterval", int32_t(604800), 0x20000009, 2, M, false, false},
        {L"AutoUpdateMode", int32_t(1), 0x20000009, 2, M, false, false},
        {L"UpdateVersion", kEditionDefault, 0x40000609, 72, M, false, false},
        {L"Build_Time", Text(L"Jun  3 2015 15:38:36"), 0x80000009, 8, M, false, false},
        {L"Predefined_Session_Password_Data", Bytes(), 0x40000709, 288, M, false, false},
        {L"Predefined_Session_Password_Text", Text(), 0x40000709, 264, M, false, false},
        {L"Reboot_Autostart_Set", int32_t(0), 0x40001109, 2, M, false, false},
        {L"Restore_Session_Do_Notify", int32_t(0), 0x40001109, 2, M, false, false},
        {L"Restore_Session_Notify_ID", int32_t(0), 0x40001109, 2, M, false, false},
        {L"Restore_Session_Token", int32_t(0), 0x40001109, 2, M, false, false},
        {L"Restore_Session_Token_Time", Text(), 0x40001109, 8, M, false, false},
        {L"Restore_Session_Own_TS_ID", int32_t(0), 0x40001109, 2, M, false, false},
        {L"Restore_Session_WinSession_Id", int32_t(-1), 0x40001109, 2, M, false, false},
        {L"Restore_Session_InstantSupport_Id", int32_t(0), 0x40000109, 2, M, false, false},
        {L"ChatToThisMachine", true, 0x20001109, 16, M, false, false},
        {L"ConnectionHistory", IntList(), 0x40000209, 194, M, false, false},
        {L"Security_PasswordStrength", int32_t(0), 0x20000009, 2, M, false, false},
        {L"Security\\Security_Limit_Authentication_Level", int32_t(5), 0x40000009, 2, M, false, false},
        {L"Security\\Security_DoNotMinimize_ServerControl", false, 0x40000009, 16, M, false, false},
        {L"Security\\Security_CustomText_PermitViewScreen", Text(), 0x40000029, 8, M, true, false},
        {L"DisableRemoteSessionRecord", false, 0x10000029, 16, M, true, false},
        {L"Can_Update", false, 0x40000008, 16, N, false, false},
        {L"Always_Online", false, 0x20000409, 16, M, false, false},
        {L"ActiveSessionCount", int32_t(0), 0x80000008, 2, N, false, false},
        {L"HideOnlineStateOfRD", false, 0x20000009, 16, M, false, false},
        {L"MultiUserSupport", false, 0x40000109, 16, M, false, false},
        {L"LogIncomingConnections", true, 0x20000009, 16, M, false, false},
        {L"LogOutgoingConnections", true, 0x20000009, 16, M, false, false},
        {L"MultiUserSupportActivated", false, 0x4000020C, 16, N, false, false},
        {L"CommunityKeepAlivePortsEnabled", int32_t(0), 0x4000000D, 2, M, false, false},
        {L"Tile_Size2", int32_t(64), 0x10000629, 2, M, true, false},
        {L"ExtCommunicationEnabled", false, 0x40000669, 16, M, true, true},
        {L"AutoLockOnSessionEnd", false, 0x40000008, 16, N, false, false},
        {L"IntroShown", int32_t(0), 0x40000002, 2, U, false, false},
        {L"DefaultSettings\\IntroShown", false, 0x50000029, 16, M, true, false},
        {L"MoveDetection", true, 0x10000629, 16, M, true, false},
        {L"ServerScaling", true, 0x10000629, 16, M, true, false},
        {L"Wol_Mode", int32_t(0), 0x20000609, 2, M, false, false},
        {L"Wol_IP", Text(), 0x20000609, 8, M, false, false},
        {L"Wol_Port", int32_t(0), 0x20000609, 2, M, false, false},
        {L"Wol_Neighbors", IntList(), 0x20000609, 66, M, false, false},
        {L"Wol_AutomaticDetection", false, 0x40000609, 16, M, false, false},
        {L"Wol_ForceUpdate", false, 0x40000609, 16, M, false, false},
        {L"NetworkInfos", TextList(), 0x40000609, 72, M, false, false},
        {L"IsManagedDevice", false, 0x40000008, 16, N, false, false},
        {L"OwningManagerAccountRights", int32_t(0), 0x40000068, 2, N, true, true},
        {L"OwningManagerAccountID", int32_t(0), 0x40000008, 2, N, false, false},
        {L"OwningManagerAccountName", Text(), 0x40000009, 8, M, false, false},
        {L"OwningManagerCompanyName", Text(), 0x40000009, 8, M, false, false},
        {L"RemoteMonitoring_Activated", true, 0x20000009, 16, M, false, false},
        {L"ProMonitoringActive", false, 0x40000009, 16, M, false, false},
        {L"PendingReportAgentInstalled", false, 0x40000009, 16, M, false, false},
        {L"PendingReportAgentUninstalled", false, 0x40000009, 16, M, false, false},
        {L"PendingActivateBasicMonitoring", false, 0x40000009, 16, M, false, false},
        {L"DeactivateSessionRecorderAndPlayer", false, 0x10000029, 16, M, true, false},
        {L"MsgBoxDefaultTimeout", int32_t(30), 0x80001129, 2, M, true, false},
        {L"AutoRecord_IncomingRemoteControl_Enabled", false, 0x40000029, 16, M, true, false},
        {L"AutoRecord_IncomingRemoteControl_StoragePath", Text(), 0x40000029, 8, M, true, false},
        {L"AutoRecord_IncomingRemoteControl_Confirm", false, 0x40000029, 16, M, true, false},
        {L"SRPPasswordMachineIdentifier", Text(), 0x40000709, 264, M, false, false},
        {L"Device_Auto_Assigned_To_Account", false, 0x40000609, 16, M, false, false},
        {L"DumpClipboardFormats", false, 0x10001109, 16, M, false, false},
        {L"CurlVerboseLogging", false, 0x10000609, 16, M, false, false},
        {L"LastGUICrashLogReported", 0.0, 0x40000009, 1, M, false, false},
        {L"LastDesktopCrashLogReported", 0.0, 0x40000009, 1, M, false, false},
        {L"LastServiceCrashLogReported", 0.0, 0x40000009, 1, M, false, false},
        {L"SendAlwaysCrashLogReport", false, 0x40000009, 16, M, false, false},
        {L"AutoUpdateIdleTimer", int32_t(300), 0x10000009, 2, M, false, false},
        {L"AutoUpdateServerURL", Text(), 0x40003109, 8, M, false, false},
        {L"Update_Available", false, 0x40000009, 16, M, false, false},
        {L"AntimalwareActive", false, 0x4000000D, 16, M, false, false},
        {L"EnableDiscovery", kEditionDefault, 0x4000000D, 16, M, false, false},
        {L"Remote_Settings_RDClientSetting_Policy", Text(), 0x40000005, 264, M, false, false},
        {L"Remote_Settings_Antivirus_Policy", Text(), 0x40000005, 264, M, false, false},
    };
    return rows;
}

std::set<std::wstring> KeysOf(const Settings& settings)
{
    std::set<std::wstring> keys;
    settings.ForEachProperty([&](const std::wstring& key, const auto&, const auto&) { keys.insert(key); }, false);
    return keys;
}

bool Encrypted(uint32_t type) { return (type & (PropertyType::StorageMarker128 | PropertyType::StorageMarker256)) != 0; }

// A value of the key's kind that differs from the default, and the form the storage keeps it in.
std::pair<PropertyValue, rdtest::MemoryStorage::Stored> OtherValue(const PropertyValue& value)
{
    return std::visit(
        [](const auto& v) -> std::pair<PropertyValue, rdtest::MemoryStorage::Stored> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                return {!v, int32_t(!v)};
            } else if constexpr (std::is_same_v<T, int32_t>) {
                return {v + 7, v + 7};
            } else if constexpr (std::is_same_v<T, double>) {
                return {v + 1.5, v + 1.5};
            } else if constexpr (std::is_same_v<T, std::wstring>) {
                return {v + L"x", v + L"x"};
            } else if constexpr (std::is_same_v<T, ByteArrayTuple>) {
                ByteArrayTuple bytes = ByteArrayTuple::Allocate(3);
                bytes.data[0] = 0xA5;
                return {bytes, bytes};
            } else if constexpr (std::is_same_v<T, TextList>) {
                TextList list = v;
                list.push_back(L"other");
                return {list, list};
            } else if constexpr (std::is_same_v<T, IntList>) {
                IntList list = v;
                list.push_back(41);
                return {list, list};
            } else if constexpr (std::is_same_v<T, BytesList>) {
                BytesList list = v;
                list.push_back(ByteArrayTuple::Allocate(2));
                return {list, list};
            } else {
                ADD_FAILURE() << "no client key is of this kind";
                return {v, int32_t(0)};
            }
        },
        value);
}

// Which editions load a key: the quick-support and quick-join editions only their own keys, the
// portable edition and module 26 only theirs.
bool EditionLoads(uint32_t module, uint32_t flags)
{
    switch (module) {
    case 2: case 3: return flags & (0x100 | 0x2000);
    case 10: case 11: case 20: return flags & (0x1000 | 0x2000);
    case 5: return flags & 0x800;
    case 26: return flags & 0x4000;
    default: return true;
    }
}

class ClientSettingsKeysTest : public testing::Test {
protected:
    void TearDown() override { SetModuleType(1); }
};

TEST_F(ClientSettingsKeysTest, EveryKeyWithItsDefaultFlagsAndTypeCode)
{
    SetModuleType(1);
    rdclientbase::ClientSettings settings(MachineDomainFlags, {});
    std::set<std::wstring> clientKeys = KeysOf(settings);
    for (const auto& key : KeysOf(Settings(MachineDomainFlags, {})))
        clientKeys.erase(key);

    std::set<std::wstring> rowKeys;
    for (const KeyRow& row : Rows()) {
        SCOPED_TRACE(row.key);
        EXPECT_TRUE(rowKeys.insert(row.key).second) << "listed twice";
        EXPECT_EQ(settings.GetPropertyFlags(row.key), (PropertyFlags{row.flags, row.type}));
        if (row.defaultValue) {
            EXPECT_TRUE(PropertyValuesEqual(settings.GetDefaultValue(row.key), *row.defaultValue));
        }
        // The store marks are what the flags say.
        EXPECT_EQ(row.store == M, (row.flags & 0x1) != 0);
        EXPECT_EQ(row.store == U, (row.flags & 0x2) != 0);
        EXPECT_EQ(row.neverWritten, (row.flags & 0x20) != 0);
        EXPECT_EQ(row.neverLoaded, (row.flags & 0x40) != 0);
    }
    EXPECT_EQ(rowKeys.size(), 127u);
    EXPECT_EQ(clientKeys, rowKeys);
}

// Each domain loads only its own keys, never one marked never loaded, and the editions with a
// gate of their own only the keys that carry their bit.
TEST_F(ClientSettingsKeysTest, DomainAndEditionGateTheLoadingOfEveryKey)
{
    for (const uint32_t module : {1u, 2u, 3u, 4u, 5u, 10u, 11u, 20u, 26u}) {
        for (const Store domain : {M, U}) {
            SCOPED_TRACE(testing::Message() << "module " << module << (domain == M ? " machine" : " user"));
            SetModuleType(module);
            rdclientbase::ClientSettings settings(domain == M ? MachineDomainFlags : UserDomainFlags, {});
            auto storage = std::make_shared<rdtest::MemoryStorage>();
            std::map<std::wstring, PropertyValue> stored;
            for (const KeyRow& row : Rows()) {
                auto [value, form] = OtherValue(settings.GetDefaultValue(row.key));
                storage->Put(row.key, form, Encrypted(row.type));
                stored.emplace(row.key, value);
            }
            settings.LoadFromStorage(storage, {});
            for (const KeyRow& row : Rows()) {
                const bool expected = row.store == domain && !row.neverLoaded && EditionLoads(module, row.flags);
                EXPECT_EQ(PropertyValuesEqual(settings.GetValue(row.key), stored.at(row.key)), expected) << row.key;
            }
        }
    }
}

// Each domain writes only its own keys, never one marked never written, and a key with a storage
// marker only in encrypted form.
TEST_F(ClientSettingsKeysTest, DomainDecidesWhatIsWrittenAndPasswordsOnlyEncrypted)
{
    rdtest::ScopedConfigFolders folders;
    // Root's processes keep no user settings of their own; run as an ordinary user.
    SettingsDomainPersistent::SetRootUserTestForTesting([] { return false; });
    SetModuleType(1);
    for (const Store domain : {M, U}) {
        rdclientbase::ClientSettings settings(domain == M ? MachineDomainFlags : UserDomainFlags, {});
        auto storage = std::make_shared<rdtest::MemoryStorage>();
        settings.LoadFromStorage(storage, {});
        for (const KeyRow& row : Rows()) {
            if (row.key == std::wstring(L"MsgBoxDefaultTimeout"))
                continue;  // its modify-on-set rule stores a clamped value; never written anyway
            settings.SetProperty(row.key, OtherValue(settings.GetDefaultValue(row.key)).first, false, ChangedByUser);
        }
        for (const KeyRow& row : Rows()) {
            SCOPED_TRACE(testing::Message() << row.key << (domain == M ? " machine" : " user"));
            const auto* entry = storage->Find(row.key);
            EXPECT_EQ(entry != nullptr, row.store == domain && !row.neverWritten);
            if (entry) {
                EXPECT_EQ(entry->encrypted, Encrypted(row.type));
            }
        }
    }
    SettingsDomainPersistent::SetRootUserTestForTesting(nullptr);
}

// Every key that holds a password, a password's data or a verifier is of an encrypted kind; the
// keys that only name or rate a password are not secrets.
TEST_F(ClientSettingsKeysTest, EveryPasswordKeyIsOfAnEncryptedKind)
{
    const std::set<std::wstring> notSecret = {L"MultiPwdMgmtIDs", L"COVPasswordId", L"Security_PasswordStrength"};
    size_t passwords = 0;
    for (const KeyRow& row : Rows()) {
        const std::wstring key = row.key;
        const bool namesPassword = key.find(L"Password") != std::wstring::npos || key.find(L"Pwd") != std::wstring::npos;
        if (!namesPassword || notSecret.count(key))
            continue;
        ++passwords;
        EXPECT_TRUE(Encrypted(row.type)) << key;
    }
    EXPECT_EQ(passwords, 10u);
}

// Through the preference file: the password data list is written as ciphers, element by element,
// and read back whole by the next settings object.
TEST_F(ClientSettingsKeysTest, PasswordDataListIsStoredAsCiphersAndReadBack)
{
    rdtest::ScopedConfigFolders folders;
    SetModuleType(1);
    auto open = [] {
        return std::make_shared<StoragePlistBase>("org.example.ClientKeys", PreferenceUser::CurrentUser,
                                                  PreferenceHost::AnyHost);
    };
    ByteArrayTuple first = ByteArrayTuple::Allocate(20);
    for (uint32_t i = 0; i < first.length; ++i)
        first.data[i] = static_cast<uint8_t>(0x30 + i);
    const BytesList plain = {first, ByteArrayTuple::Allocate(1)};
    {
        rdclientbase::ClientSettings settings(MachineDomainFlags, {});
        auto storage = open();
        settings.LoadFromStorage(storage, {});
        settings.SetProperty(L"MultiPwdMgmtPwdData", plain, false, ChangedByUser);
        storage->Synchronize();
    }
    auto raw = open();
    raw->BeginLoad();
    const auto ciphers = raw->ReadByteArrayVector(L"MultiPwdMgmtPwdData");
    ASSERT_TRUE(ciphers);
    ASSERT_EQ(ciphers->size(), 2u);
    for (size_t i = 0; i < plain.size(); ++i) {
        EXPECT_EQ((*ciphers)[i].length % 16, 0u);
        EXPECT_FALSE(PropertyValuesEqual((*ciphers)[i], plain[i])) << i;
    }

    rdclientbase::ClientSettings reloaded(MachineDomainFlags, {});
    reloaded.LoadFromStorage(open(), {});
    EXPECT_TRUE(PropertyValuesEqual(reloaded.GetValue(L"MultiPwdMgmtPwdData"), plain));
}

} // namespace
} // namespace clientsettingskeystest
