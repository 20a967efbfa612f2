#include "session/ClientSettings.h"

#include "core/VersionString.h"

#include "core/Logging.h"
#include "core/ModuleType.h"
#include "session/ClientSettingsConverter.h"
#include "session/ClientSettingsKeys.h"

#include <algorithm>
#include <variant>

namespace rdclientbase {
namespace {

using rdhelper::ByteArrayTuple;
using rdhelper::PropertyValue;

using Text = std::wstring;
using TextList = std::vector<std::wstring>;
using IntList = std::vector<int32_t>;
using BytesList = std::vector<ByteArrayTuple>;

struct ClientProperty {
    const wchar_t* key;
    PropertyValue defaultValue;
    uint32_t flags;
    uint32_t type;
};

std::vector<std::shared_ptr<rdhelper::ISettingsConverter>>
WithClientConverter(const std::vector<std::shared_ptr<rdhelper::ISettingsConverter>>& converters)
{
    std::vector<std::shared_ptr<rdhelper::ISettingsConverter>> all{std::make_shared<ClientSettingsConverter>()};
    all.insert(all.end(), converters.begin(), converters.end());
    return all;
}

} // namespace

ClientSettings::ClientSettings(const rdhelper::PropertyFlags& domainFlags,
                               const std::vector<std::shared_ptr<rdhelper::ISettingsConverter>>& converters)
    : Settings(domainFlags, WithClientConverter(converters))
{
    RegisterClientProperties();
    // Dropping the connection leaves the rule attached for the life of the object.
    ConnectInterceptor(ClientSettingsKeys::kMsgBoxDefaultTimeout, &ClientSettings::ModifySetFun_MsgBoxDefaultTimeout);
}

ClientSettings::~ClientSettings() = default;

void ClientSettings::RegisterClientProperties()
{
    using namespace ClientSettingsKeys;
    // Key, default, flags, type code; the defaults that depend on the edition are worked out now.
    const ClientProperty properties[] = {
        {kProxyPasswordAES, Text(), 0x4000190D, 136},
        {kOptionsPasswordAES, Text(), 0x40000009, 136},
        {kPermanentPassword, ByteArrayTuple(), 0x40000609, 288},
        {kMultiPwdMgmtIDs, TextList(), 0x40000609, 72},
        // Password data: each element kept with the stored-data cipher, like the other passwords.
        {kMultiPwdMgmtPwdData, BytesList(), 0x40000609, 352},
        {kUseUDP, true, 0x20000009, 16},
        {kUDPToRouter, true, 0x40000009, 16},
        {kCustomRouter, Text(), 0x40000109, 8},
        {kServerPasswordAES, Text(), 0x40000009, 136},
        {kCOVPasswordId, Text(), 0x40000028, 8},
        {kCOVPasswordData, ByteArrayTuple(), 0x40000028, 288},
        {kCPQPassword, Text(), 0x40000028, 136},
        {kACFullAccessOnLoginScreen, false, 0x20000009, 16},
        {kRemoteAutoQDisableAero, false, 0x40000009, 16},
        {kGeneral_DirectLAN, false, 0x20000009, 16},
        {kSecurity_AcceptIncoming, true, 0x60000009, 16},
        {kSecurity_Adminrights, false, 0x20000009, 16},
        {kCustomID, Text(), 0x80000068, 8},
        {kVersionInfo, Text(L"2.0"), 0x8000066D, 8},
        {kUseUDPForLegacyClientsWithSessionReporting, false, 0x40000009, 16},
        {kAccessControl_AC_Server_AccessControlType, int32_t(0), 0x20000009, 2},
        {kAccessControl_AC_Server_Custom_FileTransferAccess, int32_t(0), 0x20000009, 2},
        {kAccessControl_AC_Server_Custom_RemoteControlAccess, int32_t(0), 0x20000009, 2},
        {kAccessControl_AC_Server_Custom_DisableRemoteImput, int32_t(0), 0x20000009, 2},
        {kAccessControl_AC_Server_Custom_DisableRemoteInputAtStart, false, 0x20000009, 16},
        {kAccessControl_AC_Server_Custom_ControlRemoteRD, int32_t(0), 0x20000009, 2},
        {kAccessControl_AC_Server_Custom_AllowVPN, int32_t(0), 0x20000009, 2},
        {kAccessControl_AC_Server_Custom_AllowPartnerViewDesktop, int32_t(0), 0x20000009, 2},
        {kAccessControl_AC_Server_Custom_AllowMeToUploadToFileBox, int32_t(0), 0x20000009, 2},
        {kAccessControl_AC_Server_Custom_AllowMeToDownloadFromFileBox, int32_t(0), 0x20000009, 2},
        {kAccessControl_AC_Server_Custom_AllowToPrintOnMyPrinters, int32_t(0), 0x20000009, 2},
        {kAccessControl_AC_Server_Custom_AllowToPrintOnRemotePrinters, int32_t(0), 0x20000009, 2},
        {kAccessControl_AC_Client_Custom_ChangeDirAllowed, int32_t(0), 0x20000002, 2},
        {kUseWhitelist, false, 0x20000009, 16},
        {kBlacklist, TextList(), 0x20000009, 72},
        {kWhitelist, TextList(), 0x20000009, 72},
        {kBlacklistBuddy, TextList(), 0x20000009, 72},
        {kWhitelistBuddy, TextList(), 0x20000009, 72},
        {kBlacklistCompany, TextList(), 0x20000009, 72},
        {kWhitelistCompany, TextList(), 0x20000009, 72},
        {kBlacklistBuddyAccountID, IntList(), 0x20000009, 194},
        {kWhitelistBuddyAccountID, IntList(), 0x20000009, 194},
        {kBlacklistCompanyID, IntList(), 0x20000009, 322},
        {kWhitelistCompanyID, IntList(), 0x20000009, 322},
        {kApply_Blacklist_Or_Whitelist_On_Meeting, rdhelper::IsHostModule(), 0x20000009, 16},
        {kLanOnly, false, 0x20000009, 16},
        {kForceManualProxy, false, 0x10001129, 16},
        {kIs_Logged_In, false, 0x4000060C, 16},
        {kNetworkAvail, true, 0x4000060C, 16},
        {kClientIdOfSession, int32_t(0), 0x40000204, 2},
        {kUsernameOfSession, Text(), 0x40000604, 8},
        {kClientIDOfTSUser, int32_t(0), 0x40000206, 2},
        {kClientIDOfServer, int32_t(0), 0x40000204, 2},
        {kUpdateCheckInterval, int32_t(604800), 0x20000009, 2},
        {kAutoUpdateMode, int32_t(1), 0x20000009, 2},
        {kUpdateVersion, TextList{rdhelper::GetVersionString()}, 0x40000609, 72},
        {kBuild_Time, Text(L"Jun  3 2015 15:38:36"), 0x80000009, 8},
        {kPredefined_Session_Password_Data, ByteArrayTuple(), 0x40000709, 288},
        {kPredefined_Session_Password_Text, Text(), 0x40000709, 264},
        {kReboot_Autostart_Set, int32_t(0), 0x40001109, 2},
        {kRestore_Session_Do_Notify, int32_t(0), 0x40001109, 2},
        {kRestore_Session_Notify_ID, int32_t(0), 0x40001109, 2},
        {kRestore_Session_Token, int32_t(0), 0x40001109, 2},
        {kRestore_Session_Token_Time, Text(), 0x40001109, 8},
        {kRestore_Session_Own_TS_ID, int32_t(0), 0x40001109, 2},
        {kRestore_Session_WinSession_Id, int32_t(-1), 0x40001109, 2},
        {kRestore_Session_InstantSupport_Id, int32_t(0), 0x40000109, 2},
        {kChatToThisMachine, true, 0x20001109, 16},
        {kConnectionHistory, IntList(), 0x40000209, 194},
        {kSecurity_PasswordStrength, int32_t(0), 0x20000009, 2},
        {kSecurity_Security_Limit_Authentication_Level, int32_t(5), 0x40000009, 2},
        {kSecurity_Security_DoNotMinimize_ServerControl, false, 0x40000009, 16},
        {kSecurity_Security_CustomText_PermitViewScreen, Text(), 0x40000029, 8},
        {kDisableRemoteSessionRecord, false, 0x10000029, 16},
        {kCan_Update, false, 0x40000008, 16},
        {kAlways_Online, false, 0x20000409, 16},
        {kActiveSessionCount, int32_t(0), 0x80000008, 2},
        {kHideOnlineStateOfRD, false, 0x20000009, 16},
        {kMultiUserSupport, false, 0x40000109, 16},
        {kLogIncomingConnections, true, 0x20000009, 16},
        {kLogOutgoingConnections, true, 0x20000009, 16},
        {kMultiUserSupportActivated, false, 0x4000020C, 16},
        {kCommunityKeepAlivePortsEnabled, int32_t(0), 0x4000000D, 2},
        {kTile_Size2, int32_t(64), 0x10000629, 2},
        {kExtCommunicationEnabled, false, 0x40000669, 16},
        {kAutoLockOnSessionEnd, false, 0x40000008, 16},
        {kIntroShown, int32_t(0), 0x40000002, 2},
        {kDefaultSettings_IntroShown, false, 0x50000029, 16},
        {kMoveDetection, true, 0x10000629, 16},
        {kServerScaling, true, 0x10000629, 16},
        {kWol_Mode, int32_t(0), 0x20000609, 2},
        {kWol_IP, Text(), 0x20000609, 8},
        {kWol_Port, int32_t(0), 0x20000609, 2},
        {kWol_Neighbors, IntList(), 0x20000609, 66},
        {kWol_AutomaticDetection, false, 0x40000609, 16},
        {kWol_ForceUpdate, false, 0x40000609, 16},
        {kNetworkInfos, TextList(), 0x40000609, 72},
        {kIsManagedDevice, false, 0x40000008, 16},
        {kOwningManagerAccountRights, int32_t(0), 0x40000068, 2},
        {kOwningManagerAccountID, int32_t(0), 0x40000008, 2},
        {kOwningManagerAccountName, Text(), 0x40000009, 8},
        {kOwningManagerCompanyName, Text(), 0x40000009, 8},
        {kRemoteMonitoring_Activated, true, 0x20000009, 16},
        {kProMonitoringActive, false, 0x40000009, 16},
        {kPendingReportAgentInstalled, false, 0x40000009, 16},
        {kPendingReportAgentUninstalled, false, 0x40000009, 16},
        {kPendingActivateBasicMonitoring, false, 0x40000009, 16},
        {kDeactivateSessionRecorderAndPlayer, false, 0x10000029, 16},
        {kMsgBoxDefaultTimeout, int32_t(30), 0x80001129, 2},
        {kAutoRecord_IncomingRemoteControl_Enabled, false, 0x40000029, 16},
        {kAutoRecord_IncomingRemoteControl_StoragePath, Text(), 0x40000029, 8},
        {kAutoRecord_IncomingRemoteControl_Confirm, false, 0x40000029, 16},
        {kSRPPasswordMachineIdentifier, Text(), 0x40000709, 264},
        {kDevice_Auto_Assigned_To_Account, false, 0x40000609, 16},
        {kDumpClipboardFormats, false, 0x10001109, 16},
        {kCurlVerboseLogging, false, 0x10000609, 16},
        {kLastGUICrashLogReported, 0.0, 0x40000009, 1},
        {kLastDesktopCrashLogReported, 0.0, 0x40000009, 1},
        {kLastServiceCrashLogReported, 0.0, 0x40000009, 1},
        {kSendAlwaysCrashLogReport, false, 0x40000009, 16},
        {kAutoUpdateIdleTimer, int32_t(300), 0x10000009, 2},
        {kAutoUpdateServerURL, Text(), 0x40003109, 8},
        {kUpdate_Available, false, 0x40000009, 16},
        {kAntimalwareActive, false, 0x4000000D, 16},
        {kEnableDiscovery, !rdhelper::IsPelloquinModule() && !rdhelper::IsOrvatineModule(), 0x4000000D, 16},
        {kRemote_Settings_RDClientSetting_Policy, Text(), 0x40000005, 264},
        {kRemote_Settings_Antivirus_Policy, Text(), 0x40000005, 264},
    };
    for (const auto& property : properties)
        AddProperty(property.key, property.defaultValue, property.flags, property.type);
}

bool ClientSettings::ModifySetFun_MsgBoxDefaultTimeout(const std::wstring& key, const PropertyValue& proposed,
                                                       const rdhelper::ISettings::Continuation& setter)
{
    try {
        const int32_t value = std::get<int32_t>(proposed);
        setter(key, std::clamp(value, kMinMsgBoxTimeout, kMaxMsgBoxTimeout));
    } catch (const std::bad_variant_access& e) {
        if (rdhelper::GetLogLevel() <= rdhelper::LogLevel::Error)
            rdhelper::LogException(L"ClientSettings::ModifySetFun_MsgBoxDefaultTimeout", e);
    }
    return false;
}

} // namespace rdclientbase
