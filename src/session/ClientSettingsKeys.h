// The keys of the client settings, the settings that the machine settings of the service and the
// user settings of the interface share. Code reads and writes them by these names through either
// settings object; the backslash separates a group from the key inside it.
#pragma once

namespace rdclientbase::ClientSettingsKeys {

inline constexpr const wchar_t* kProxyPasswordAES = L"ProxyPasswordAES";
inline constexpr const wchar_t* kOptionsPasswordAES = L"OptionsPasswordAES";
inline constexpr const wchar_t* kPermanentPassword = L"PermanentPassword";
inline constexpr const wchar_t* kMultiPwdMgmtIDs = L"MultiPwdMgmtIDs";
inline constexpr const wchar_t* kMultiPwdMgmtPwdData = L"MultiPwdMgmtPwdData";
inline constexpr const wchar_t* kUseUDP = L"useUDP";
inline constexpr const wchar_t* kUDPToRouter = L"UDPToRouter";
inline constexpr const wchar_t* kCustomRouter = L"CustomRouter";
inline constexpr const wchar_t* kServerPasswordAES = L"ServerPasswordAES";
inline constexpr const wchar_t* kCOVPasswordId = L"COVPasswordId";
inline constexpr const wchar_t* kCOVPasswordData = L"COVPasswordData";
inline constexpr const wchar_t* kCPQPassword = L"CPQPassword";
inline constexpr const wchar_t* kACFullAccessOnLoginScreen = L"ACFullAccessOnLoginScreen";
inline constexpr const wchar_t* kRemoteAutoQDisableAero = L"RemoteAutoQDisableAero";
inline constexpr const wchar_t* kGeneral_DirectLAN = L"General_DirectLAN";
inline constexpr const wchar_t* kSecurity_AcceptIncoming = L"Security_AcceptIncoming";
inline constexpr const wchar_t* kSecurity_Adminrights = L"Security_Adminrights";
inline constexpr const wchar_t* kCustomID = L"CustomID";
inline constexpr const wchar_t* kVersionInfo = L"VersionInfo";
inline constexpr const wchar_t* kUseUDPForLegacyClientsWithSessionReporting =
    L"UseUDPForLegacyClientsWithSessionReporting";
inline constexpr const wchar_t* kAccessControl_AC_Server_AccessControlType =
    L"AccessControl\\AC_Server_AccessControlType";
inline constexpr const wchar_t* kAccessControl_AC_Server_Custom_FileTransferAccess =
    L"AccessControl\\AC_Server_Custom_FileTransferAccess";
inline constexpr const wchar_t* kAccessControl_AC_Server_Custom_RemoteControlAccess =
    L"AccessControl\\AC_Server_Custom_RemoteControlAccess";
inline constexpr const wchar_t* kAccessControl_AC_Server_Custom_DisableRemoteImput =
    L"AccessControl\\AC_Server_Custom_DisableRemoteImput";
inline constexpr const wchar_t* kAccessControl_AC_Server_Custom_DisableRemoteInputAtStart =
    L"AccessControl\\AC_Server_Custom_DisableRemoteInputAtStart";
inline constexpr const wchar_t* kAccessControl_AC_Server_Custom_ControlRemoteRD =
    L"AccessControl\\AC_Server_Custom_ControlRemoteRD";
inline constexpr const wchar_t* kAccessControl_AC_Server_Custom_AllowVPN = L"AccessControl\\AC_Server_Custom_AllowVPN";
inline constexpr const wchar_t* kAccessControl_AC_Server_Custom_AllowPartnerViewDesktop =
    L"AccessControl\\AC_Server_Custom_AllowPartnerViewDesktop";
inline constexpr const wchar_t* kAccessControl_AC_Server_Custom_AllowMeToUploadToFileBox =
    L"AccessControl\\AC_Server_Custom_AllowMeToUploadToFileBox";
inline constexpr const wchar_t* kAccessControl_AC_Server_Custom_AllowMeToDownloadFromFileBox =
    L"AccessControl\\AC_Server_Custom_AllowMeToDownloadFromFileBox";
inline constexpr const wchar_t* kAccessControl_AC_Server_Custom_AllowToPrintOnMyPrinters =
    L"AccessControl\\AC_Server_Custom_AllowToPrintOnMyPrinters";
inline constexpr const wchar_t* kAccessControl_AC_Server_Custom_AllowToPrintOnRemotePrinters =
    L"AccessControl\\AC_Server_Custom_AllowToPrintOnRemotePrinters";
inline constexpr const wchar_t* kAccessControl_AC_Client_Custom_ChangeDirAllowed =
    L"AccessControl\\AC_Client_Custom_ChangeDirAllowed";
inline constexpr const wchar_t* kUseWhitelist = L"UseWhitelist";
inline constexpr const wchar_t* kBlacklist = L"Blacklist";
inline constexpr const wchar_t* kWhitelist = L"Whitelist";
inline constexpr const wchar_t* kBlacklistBuddy = L"BlacklistBuddy";
inline constexpr const wchar_t* kWhitelistBuddy = L"WhitelistBuddy";
inline constexpr const wchar_t* kBlacklistCompany = L"BlacklistCompany";
inline constexpr const wchar_t* kWhitelistCompany = L"WhitelistCompany";
inline constexpr const wchar_t* kBlacklistBuddyAccountID = L"BlacklistBuddyAccountID";
inline constexpr const wchar_t* kWhitelistBuddyAccountID = L"WhitelistBuddyAccountID";
inline constexpr const wchar_t* kBlacklistCompanyID = L"BlacklistCompanyID";
inline constexpr const wchar_t* kWhitelistCompanyID = L"WhitelistCompanyID";
inline constexpr const wchar_t* kApply_Blacklist_Or_Whitelist_On_Meeting = L"Apply_Blacklist_Or_Whitelist_On_Meeting";
inline constexpr const wchar_t* kLanOnly = L"LanOnly";
inline constexpr const wchar_t* kForceManualProxy = L"ForceManualProxy";
inline constexpr const wchar_t* kIs_Logged_In = L"Is_Logged_In";
inline constexpr const wchar_t* kNetworkAvail = L"NetworkAvail";
inline constexpr const wchar_t* kClientIdOfSession = L"ClientIdOfSession";
inline constexpr const wchar_t* kUsernameOfSession = L"UsernameOfSession";
inline constexpr const wchar_t* kClientIDOfTSUser = L"ClientIDOfTSUser";
inline constexpr const wchar_t* kClientIDOfServer = L"ClientIDOfServer";
inline constexpr const wchar_t* kUpdateCheckInterval = L"UpdateCheckInterval";
inline constexpr const wchar_t* kAutoUpdateMode = L"AutoUpdateMode";
inline constexpr const wchar_t* kUpdateVersion = L"UpdateVersion";
inline constexpr const wchar_t* kBuild_Time = L"Build_Time";
inline constexpr const wchar_t* kPredefined_Session_Password_Data = L"Predefined_Session_Password_Data";
inline constexpr const wchar_t* kPredefined_Session_Password_Text = L"Predefined_Session_Password_Text";
inline constexpr const wchar_t* kReboot_Autostart_Set = L"Reboot_Autostart_Set";
inline constexpr const wchar_t* kRestore_Session_Do_Notify = L"Restore_Session_Do_Notify";
inline constexpr const wchar_t* kRestore_Session_Notify_ID = L"Restore_Session_Notify_ID";
inline constexpr const wchar_t* kRestore_Session_Token = L"Restore_Session_Token";
inline constexpr const wchar_t* kRestore_Session_Token_Time = L"Restore_Session_Token_Time";
inline constexpr const wchar_t* kRestore_Session_Own_TS_ID = L"Restore_Session_Own_TS_ID";
inline constexpr const wchar_t* kRestore_Session_WinSession_Id = L"Restore_Session_WinSession_Id";
inline constexpr const wchar_t* kRestore_Session_InstantSupport_Id = L"Restore_Session_InstantSupport_Id";
inline constexpr const wchar_t* kChatToThisMachine = L"ChatToThisMachine";
inline constexpr const wchar_t* kConnectionHistory = L"ConnectionHistory";
inline constexpr const wchar_t* kSecurity_PasswordStrength = L"Security_PasswordStrength";
inline constexpr const wchar_t* kSecurity_Security_Limit_Authentication_Level =
    L"Security\\Security_Limit_Authentication_Level";
inline constexpr const wchar_t* kSecurity_Security_DoNotMinimize_ServerControl =
    L"Security\\Security_DoNotMinimize_ServerControl";
inline constexpr const wchar_t* kSecurity_Security_CustomText_PermitViewScreen =
    L"Security\\Security_CustomText_PermitViewScreen";
inline constexpr const wchar_t* kDisableRemoteSessionRecord = L"DisableRemoteSessionRecord";
inline constexpr const wchar_t* kCan_Update = L"Can_Update";
inline constexpr const wchar_t* kAlways_Online = L"Always_Online";
inline constexpr const wchar_t* kActiveSessionCount = L"ActiveSessionCount";
inline constexpr const wchar_t* kHideOnlineStateOfRD = L"HideOnlineStateOfRD";
inline constexpr const wchar_t* kMultiUserSupport = L"MultiUserSupport";
inline constexpr const wchar_t* kLogIncomingConnections = L"LogIncomingConnections";
inline constexpr const wchar_t* kLogOutgoingConnections = L"LogOutgoingConnections";
inline constexpr const wchar_t* kMultiUserSupportActivated = L"MultiUserSupportActivated";
inline constexpr const wchar_t* kCommunityKeepAlivePortsEnabled = L"CommunityKeepAlivePortsEnabled";
inline constexpr const wchar_t* kTile_Size2 = L"Tile_Size2";
inline constexpr const wchar_t* kExtCommunicationEnabled = L"ExtCommunicationEnabled";
inline constexpr const wchar_t* kAutoLockOnSessionEnd = L"AutoLockOnSessionEnd";
inline constexpr const wchar_t* kIntroShown = L"IntroShown";
inline constexpr const wchar_t* kDefaultSettings_IntroShown = L"DefaultSettings\\IntroShown";
inline constexpr const wchar_t* kMoveDetection = L"MoveDetection";
inline constexpr const wchar_t* kServerScaling = L"ServerScaling";
inline constexpr const wchar_t* kWol_Mode = L"Wol_Mode";
inline constexpr const wchar_t* kWol_IP = L"Wol_IP";
inline constexpr const wchar_t* kWol_Port = L"Wol_Port";
inline constexpr const wchar_t* kWol_Neighbors = L"Wol_Neighbors";
inline constexpr const wchar_t* kWol_AutomaticDetection = L"Wol_AutomaticDetection";
inline constexpr const wchar_t* kWol_ForceUpdate = L"Wol_ForceUpdate";
inline constexpr const wchar_t* kNetworkInfos = L"NetworkInfos";
inline constexpr const wchar_t* kIsManagedDevice = L"IsManagedDevice";
inline constexpr const wchar_t* kOwningManagerAccountRights = L"OwningManagerAccountRights";
inline constexpr const wchar_t* kOwningManagerAccountID = L"OwningManagerAccountID";
inline constexpr const wchar_t* kOwningManagerAccountName = L"OwningManagerAccountName";
inline constexpr const wchar_t* kOwningManagerCompanyName = L"OwningManagerCompanyName";
inline constexpr const wchar_t* kRemoteMonitoring_Activated = L"RemoteMonitoring_Activated";
inline constexpr const wchar_t* kProMonitoringActive = L"ProMonitoringActive";
inline constexpr const wchar_t* kPendingReportAgentInstalled = L"PendingReportAgentInstalled";
inline constexpr const wchar_t* kPendingReportAgentUninstalled = L"PendingReportAgentUninstalled";
inline constexpr const wchar_t* kPendingActivateBasicMonitoring = L"PendingActivateBasicMonitoring";
inline constexpr const wchar_t* kDeactivateSessionRecorderAndPlayer = L"DeactivateSessionRecorderAndPlayer";
inline constexpr const wchar_t* kMsgBoxDefaultTimeout = L"MsgBoxDefaultTimeout";
inline constexpr const wchar_t* kAutoRecord_IncomingRemoteControl_Enabled = L"AutoRecord_IncomingRemoteControl_Enabled";
inline constexpr const wchar_t* kAutoRecord_IncomingRemoteControl_StoragePath =
    L"AutoRecord_IncomingRemoteControl_StoragePath";
inline constexpr const wchar_t* kAutoRecord_IncomingRemoteControl_Confirm = L"AutoRecord_IncomingRemoteControl_Confirm";
inline constexpr const wchar_t* kSRPPasswordMachineIdentifier = L"SRPPasswordMachineIdentifier";
inline constexpr const wchar_t* kDevice_Auto_Assigned_To_Account = L"Device_Auto_Assigned_To_Account";
inline constexpr const wchar_t* kDumpClipboardFormats = L"DumpClipboardFormats";
inline constexpr const wchar_t* kCurlVerboseLogging = L"CurlVerboseLogging";
inline constexpr const wchar_t* kLastGUICrashLogReported = L"LastGUICrashLogReported";
inline constexpr const wchar_t* kLastDesktopCrashLogReported = L"LastDesktopCrashLogReported";
inline constexpr const wchar_t* kLastServiceCrashLogReported = L"LastServiceCrashLogReported";
inline constexpr const wchar_t* kSendAlwaysCrashLogReport = L"SendAlwaysCrashLogReport";
inline constexpr const wchar_t* kAutoUpdateIdleTimer = L"AutoUpdateIdleTimer";
inline constexpr const wchar_t* kAutoUpdateServerURL = L"AutoUpdateServerURL";
inline constexpr const wchar_t* kUpdate_Available = L"Update_Available";
inline constexpr const wchar_t* kAntimalwareActive = L"AntimalwareActive";
inline constexpr const wchar_t* kEnableDiscovery = L"EnableDiscovery";
inline constexpr const wchar_t* kRemote_Settings_RDClientSetting_Policy = L"Remote_Settings_RDClientSetting_Policy";
inline constexpr const wchar_t* kRemote_Settings_Antivirus_Policy = L"Remote_Settings_Antivirus_Policy";

} // namespace rdclientbase::ClientSettingsKeys
