// The user properties: key, default, behaviour word and value-type code of each, registered by the
// user settings' constructor after the client properties. The defaults are what every reader sees
// until a stored, received or enforced value replaces them.
#include "settings/UserSettings.h"

#include "core/ModuleType.h"
#include "settings/UserSettingsKeys.h"

#include <variant>
#include <vector>

namespace rdshared {
namespace {

namespace K = UserSettingsKeys;
using rdhelper::PropertyValue;

constexpr uint32_t kInteger = rdhelper::PropertyType::Integer;
constexpr uint32_t kInteger64 = rdhelper::PropertyType::Integer64;
constexpr uint32_t kText = rdhelper::PropertyType::Text;
constexpr uint32_t kBoolean = rdhelper::PropertyType::Boolean;
constexpr uint32_t kByteArray = rdhelper::PropertyType::ByteArray;
constexpr uint32_t kIntegerList = rdhelper::PropertyType::Vector | kInteger;
constexpr uint32_t kTextList = rdhelper::PropertyType::Vector | kText;
// Stored encrypted: with the stored-bytes cipher (128), with a key of the setting's own (256).
constexpr uint32_t kStoredBytesText = rdhelper::PropertyType::StorageMarker128 | kText;
constexpr uint32_t kEncryptedText = rdhelper::PropertyType::StorageMarker256 | kText;
constexpr uint32_t kEncryptedByteArray = rdhelper::PropertyType::StorageMarker256 | kByteArray;

// Defaults that are known only at registration.
struct CopyOf {
    const wchar_t* key;  // registered earlier; its value at registration is the default
};
struct TrueUnlessHostEdition {};
using Default = std::variant<PropertyValue, CopyOf, TrueUnlessHostEdition>;

struct Row {
    const wchar_t* key;
    Default value;
    uint32_t behaviour;
    uint32_t type;
};

std::vector<Row> UserProperties()
{
    return {
        // Behaviour word 0x40000002, 56 properties.
        {K::LastSelectedTab, int32_t(1), 0x40000002, kInteger},
        {K::PreferredMode, int32_t(1), 0x40000002, kInteger},
        {K::ClientWindow_Mode, int32_t(-1), 0x40000002, kInteger},
        {K::ClientScaling_Mode, int32_t(-1), 0x40000002, kInteger},
        {K::ClientScaling_Percent, int32_t(0), 0x40000002, kInteger},
        {K::ClientDpiScaling_Mode, int32_t(0), 0x40000002, kInteger},
        {K::MeetingMode, int32_t(0), 0x40000002, kInteger},
        {K::Buddy_QuickPresExclusions_Version, int32_t(0), 0x40000002, kInteger},
        {K::Buddy_QuickPresPosition, int32_t(10), 0x40000002, kInteger},
        {K::BuddyLoginFlags, int32_t(0), 0x40000002, kInteger},
        {K::ClientControlDontShowAgainButton, int32_t(-1), 0x40000002, kInteger},
        {K::Last_Tel_Conf_Country, int32_t(0), 0x40000002, kInteger},
        {K::MultiMedia_AudioAGCTarget, int32_t(12000), 0x40000002, kInteger},
        {K::MultiMedia_RemoteVideoQuality, int32_t(0), 0x40000002, kInteger},
        {K::MultiMedia_RecordingVolumeV3, int32_t(9), 0x40000002, kInteger},
        {K::MultiMedia_PlaybackVolumeV3, int32_t(9), 0x40000002, kInteger},
        {K::MultiMedia_NoiseGateThresholdV3, int32_t(12), 0x40000002, kInteger},
        {K::MultiMedia_MinNoiseGateThreshold, int32_t(6), 0x40000002, kInteger},
        {K::HostInfoDialog, true, 0x40000002, kBoolean},
        {K::WallpapersReplaced, false, 0x40000002, kBoolean},
        {K::KeyboardSendKeyCombinations, false, 0x40000002, kBoolean},
        {K::KeyboardSendSystemKeyCombinations, false, 0x40000002, kBoolean},
        {K::ClipboardSyncExtended, true, 0x40000002, kBoolean},
        {K::ClipboardSyncPrefill, true, 0x40000002, kBoolean},
        {K::StartRCWithMobileDeviceDirectly, true, 0x40000002, kBoolean},
        {K::Pres_PresentNewApps, true, 0x40000002, kBoolean},
        {K::VideoConfOnly, false, 0x40000002, kBoolean},
        {K::VC_ShareVideo, true, 0x40000002, kBoolean},
        {K::Buddy_ShowPartnerListOnStartup, true, 0x40000002, kBoolean},
        {K::Buddy_HideOnlineStateOfRD, false, 0x40000002, kBoolean},
        {K::BuddyCommentSessionEmbedded, true, 0x40000002, kBoolean},
        {K::Buddy_QuickPresGrantAccess, false, 0x40000002, kBoolean},
        {K::ShowInfo, true, 0x40000002, kBoolean},
        {K::MsgBoxDontShow_BuddyAddSystem, false, 0x40000002, kBoolean},
        {K::MsgBoxDontShow_BuddyAddRemotebuddy, false, 0x40000002, kBoolean},
        {K::MsgBoxDontShow_BuddyAddToBlacklist, false, 0x40000002, kBoolean},
        {K::MsgBoxDontShow_BuddyRegisterAccount, false, 0x40000002, kBoolean},
        {K::MsgBoxDontShow_WantToReconnect, false, 0x40000002, kBoolean},
        {K::MsgBoxDontShow_CloseClientControl, false, 0x40000002, kBoolean},
        {K::MsgBoxDontShow_KeyInfoDialog, false, 0x40000002, kBoolean},
        {K::MsgBoxDontShow_MonitorSwitch, false, 0x40000002, kBoolean},
        {K::Is_Not_First_Run_Without_Connection, false, 0x40000002, kBoolean},
        {K::Is_Not_Running_Test_Connection, false, 0x40000002, kBoolean},
        {K::MultiMedia_AudioAutoNoisegate, true, 0x40000002, kBoolean},
        {K::ForceMailTo, false, 0x40000002, kBoolean},
        {K::Wallpapers, std::wstring(), 0x40000002, kText},
        {K::SessionRecorderDirectory, std::wstring(), 0x40000002, kText},
        {K::FB_Download_Directory, std::wstring(), 0x40000002, kText},
        {K::MultiMedia_VideoSrc_Mac, std::wstring(), 0x40000002, kText},
        {K::MultiMedia_RecordingDeviceMac, std::wstring(), 0x40000002, kText},
        {K::MultiMedia_PlayDeviceMac, std::wstring(), 0x40000002, kText},
        {K::MultiMedia_RecordingDeviceGUID, std::wstring(), 0x40000002, kText},
        {K::MultiMedia_PlayDeviceGUID, std::wstring(), 0x40000002, kText},
        {K::Buddy_QuickPresExclusions, std::vector<std::wstring>(), 0x40000002, kTextList},
        {K::FT_Start_Directories, std::vector<std::wstring>(), 0x40000002, kTextList},
        {K::Last_Account_Connections, std::vector<std::wstring>(), 0x40000002, kTextList},
        // Behaviour word 0x40000000, 8 properties.
        {K::Current_Session_State, int32_t(3), 0x40000000, kInteger},
        {K::Buddy_OnlyPartnersSeeMeAndSendMessages, false, 0x40000000, kBoolean},
        {K::Custom_UseHooks, CopyOf{K::Pres_UseHooks}, 0x40000000, kBoolean},
        {K::Custom_UseAeroGlass, CopyOf{K::Pres_UseAeroGlass}, 0x40000000, kBoolean},
        {K::Custom_DisableGuiAnimations, CopyOf{K::Pres_DisableGuiAnimations}, 0x40000000, kBoolean},
        {K::SessionPasswordText, std::wstring(), 0x40000000, kEncryptedText},
        {K::SessionPasswordData, rdhelper::ByteArrayTuple(), 0x40000000, kEncryptedByteArray},
        {K::MRU_Complete, std::vector<std::wstring>(), 0x40000000, kTextList},
        // Behaviour word 0x40000062, 1 properties.
        {K::ScreenSaverActive, false, 0x40000062, kBoolean},
        // Behaviour word 0x40000082, 2 properties.
        {K::MRU, std::vector<std::wstring>(), 0x40000082, kTextList},
        {K::MRU_Meeting, std::vector<std::wstring>(), 0x40000082, kTextList},
        // Behaviour word 0x40000102, 4 properties.
        {K::COV_LastInstantSupportSessionId, int32_t(0), 0x40000102, kInteger},
        {K::Username, std::wstring(), 0x40000102, kText},
        {K::CM_LastConfigurationId, std::wstring(), 0x40000102, kText},
        {K::COV_DisplayName, std::wstring(), 0x40000102, kText},
        // Behaviour word 0x40000602, 6 properties.
        {K::BuddyLoginTokenID, int32_t(0), 0x40000602, kInteger},
        {K::BuddyLoginName, std::wstring(), 0x40000602, kText},
        {K::BuddyLoginPWAES, std::wstring(), 0x40000602, kStoredBytesText},
        {K::BuddyLoginTokenAES, std::wstring(), 0x40000602, kStoredBytesText},
        {K::BuddyLoginTokenSecretAES, std::wstring(), 0x40000602, kStoredBytesText},
        {K::CM_SupportcaseLastDeleted, std::vector<int32_t>(), 0x40000602, kIntegerList},
        // Behaviour word 0x40000660, 2 properties.
        {K::FileShare_LastAlwaysDoSelection, false, 0x40000660, kBoolean},
        {K::BuddyDisplayName, std::wstring(), 0x40000660, kText},
        // Behaviour word 0x40001102, 1 properties.
        {K::Meeting_UserName, std::wstring(), 0x40001102, kText},
        // Behaviour word 0x20000002, 75 properties.
        {K::Remote_QualityMode, int32_t(0), 0x20000002, kInteger},
        {K::Remote_Colors, int32_t(8), 0x20000002, kInteger},
        {K::Remote_Compression, int32_t(100), 0x20000002, kInteger},
        {K::Pres_QualityMode, int32_t(1), 0x20000002, kInteger},
        {K::Pres_Colors, int32_t(32), 0x20000002, kInteger},
        {K::Pres_Compression, int32_t(90), 0x20000002, kInteger},
        {K::Pres_Monitor, int32_t(0), 0x20000002, kInteger},
        {K::InactiveTime, int32_t(0), 0x20000002, kInteger},
        {K::AudioConference_MainMode, int32_t(2), 0x20000002, kInteger},
        {K::ConferenceSelection, int32_t(1), 0x20000002, kInteger},
        {K::AccessControl_AC_Client_AccessControlType, int32_t(0), 0x20000002, kInteger},
        {K::AccessControl_AC_Client_Custom_FileTransferAccess, int32_t(0), 0x20000002, kInteger},
        {K::AccessControl_AC_Client_Custom_RemoteControlAccess, int32_t(0), 0x20000002, kInteger},
        {K::AccessControl_AC_Client_Custom_DisableRemoteImput, int32_t(0), 0x20000002, kInteger},
        {K::AccessControl_AC_Client_Custom_ControlRemoteRD, int32_t(0), 0x20000002, kInteger},
        {K::AccessControl_AC_Client_Custom_AllowVPN, int32_t(0), 0x20000002, kInteger},
        {K::AccessControl_AC_Client_Custom_AllowPartnerViewDesktop, int32_t(0), 0x20000002, kInteger},
        {K::AccessControl_AC_Client_Custom_ShareMyFiles, int32_t(0), 0x20000002, kInteger},
        {K::AccessControl_AC_Client_Custom_ShareFilesWithMe, int32_t(0), 0x20000002, kInteger},
        {K::AccessControl_AC_Client_Custom_AllowToPrintOnMyPrinters, int32_t(0), 0x20000002, kInteger},
        {K::AccessControl_AC_Client_Custom_AllowToPrintOnRemotePrinters, int32_t(0), 0x20000002, kInteger},
        {K::AccessControl_Meeting_AC_AccessControlType, int32_t(0), 0x20000002, kInteger},
        {K::AccessControl_Meeting_AC_Custom_HostAMeetingAccess, int32_t(0), 0x20000002, kInteger},
        {K::AccessControl_Meeting_AC_Custom_JoinAMeetingAccess, int32_t(0), 0x20000002, kInteger},
        {K::AccessControl_Meeting_AC_Custom_ControlRemoteComputersAccess, int32_t(0), 0x20000002, kInteger},
        {K::AccessControl_Meeting_AC_Custom_ControlThisComputersAccess, int32_t(0), 0x20000002, kInteger},
        {K::AccessControl_Meeting_AC_Custom_RecordMeetingAccess, int32_t(0), 0x20000002, kInteger},
        {K::AccessControl_Meeting_AC_Custom_ShareMyFilesAccess, int32_t(0), 0x20000002, kInteger},
        {K::AccessControl_Meeting_AC_Custom_ShareFilesWithMeAccess, int32_t(0), 0x20000002, kInteger},
        {K::InteractionDefaults_Meeting_ID_InteractionDefaultsType, int32_t(0), 0x20000002, kInteger},
        {K::InteractionDefaults_Meeting_ID_Custom_ChatAccess, int32_t(0), 0x20000002, kInteger},
        {K::InteractionDefaults_Meeting_ID_Custom_VideoAccess, int32_t(0), 0x20000002, kInteger},
        {K::InteractionDefaults_Meeting_ID_Custom_AudioAccess, int32_t(0), 0x20000002, kInteger},
        {K::InteractionDefaults_Meeting_ID_Custom_WhiteboardAccess, int32_t(0), 0x20000002, kInteger},
        {K::InteractionDefaults_Meeting_ID_Custom_MarkerAccess, int32_t(0), 0x20000002, kInteger},
        {K::InteractionDefaults_Meeting_ID_Custom_SeeAllParticipantsAccess, int32_t(0), 0x20000002, kInteger},
        {K::InteractionDefaults_Meeting_ID_Custom_ShareFilesAccess, int32_t(0), 0x20000002, kInteger},
        {K::PreventRemovingAccountAssignment, false, 0x20000002, kBoolean},
        {K::Remote_RemoveWallpaper, true, 0x20000002, kBoolean},
        {K::Remote_DisableGuiAnimations, true, 0x20000002, kBoolean},
        {K::Remote_RemoteCursor, false, 0x20000002, kBoolean},
        {K::ClipboardSync, true, 0x20000002, kBoolean},
        {K::Remote_UseHooks, true, 0x20000002, kBoolean},
        {K::Remote_UseAeroGlass, true, 0x20000002, kBoolean},
        {K::Remote_BlackScreen, false, 0x20000002, kBoolean},
        {K::Remote_PopOutMonitors, true, 0x20000002, kBoolean},
        {K::AutorecordRemoteControl, false, 0x20000002, kBoolean},
        {K::ConfirmRecordingRemoteControl, true, 0x20000002, kBoolean},
        {K::Remote_UseVideoCodec, true, 0x20000002, kBoolean},
        {K::SendWindowsKeys, false, 0x20000002, kBoolean},
        {K::ClientTabs, true, 0x20000002, kBoolean},
        {K::Pres_RemoveWallpaper, true, 0x20000002, kBoolean},
        {K::Pres_DisableGuiAnimations, true, 0x20000002, kBoolean},
        {K::Pres_UseHooks, true, 0x20000002, kBoolean},
        {K::Pres_UseAeroGlass, false, 0x20000002, kBoolean},
        {K::AutorecordPresentation, false, 0x20000002, kBoolean},
        {K::ConfirmRecordingMeeting, true, 0x20000002, kBoolean},
        {K::Pres_UseVideoCodec, true, 0x20000002, kBoolean},
        {K::Buddy_QuickPresEnabled, true, 0x20000002, kBoolean},
        {K::CachePasswords, true, 0x20000002, kBoolean},
        {K::AccessControl_AC_Client_Custom_DisableRemoteInputAtStart, false, 0x20000002, kBoolean},
        {K::AccessControl_AC_AllowOutgoingConnections, true, 0x20000002, kBoolean},
        {K::AccessControl_AC_Pres_ChangeDir, true, 0x20000002, kBoolean},
        {K::AccessControl_AC_Pres_Autostart, true, 0x20000002, kBoolean},
        {K::MsgBoxDontShow_PasswordOnSessionEnd, TrueUnlessHostEdition{}, 0x20000002, kBoolean},
        {K::MultiMedia_RemoteAudioSendEnabled, false, 0x20000002, kBoolean},
        {K::MultiMedia_RemoteAudioReceiveEnabled, true, 0x20000002, kBoolean},
        {K::ChangeDynamicPassword, false, 0x20000002, kBoolean},
        {K::DeactivatedDynamicPassword, false, 0x20000002, kBoolean},
        {K::PresentationPassword, std::wstring(), 0x20000002, kEncryptedText},  // a password: never in the file in clear
        {K::CustomInvitationSubject, std::wstring(), 0x20000002, kText},
        {K::CustomInvitationSubjectP, std::wstring(), 0x20000002, kText},
        {K::CustomInvitationText, std::wstring(), 0x20000002, kText},
        {K::CustomInvitationTextP, std::wstring(), 0x20000002, kText},
        {K::CustomConferenceText, std::wstring(), 0x20000002, kText},
        // Behaviour word 0x10000002, 46 properties.
        {K::MultiMedia_AudioCodec, int32_t(1), 0x10000002, kInteger},
        {K::MultiMedia_AudioPlaybackBuffers, int32_t(6), 0x10000002, kInteger},
        {K::MultiMedia_AudioJitterBufferPackets, int32_t(1), 0x10000002, kInteger},
        {K::MultiMedia_AudioJitterBufferMaxBuffering, int32_t(4), 0x10000002, kInteger},
        {K::MultiMedia_AudioSpxBitrate, int32_t(2048), 0x10000002, kInteger},
        {K::MultiMedia_AudioSpxVbr, int32_t(1), 0x10000002, kInteger},
        {K::MultiMedia_AudioSpxCmplx, int32_t(4), 0x10000002, kInteger},
        {K::MultiMedia_AudioSpxQual, int32_t(5), 0x10000002, kInteger},
        {K::MultiMedia_AudioSpxVad, int32_t(1), 0x10000002, kInteger},
        {K::MultiMedia_AudioSpxDtx, int32_t(1), 0x10000002, kInteger},
        {K::MultiMedia_AudioSpxFpp, int32_t(4), 0x10000002, kInteger},
        {K::MultiMedia_AudioSpxAECTailLength, int32_t(10), 0x10000002, kInteger},
        {K::MultiMedia_AudioAGCMaxGain, int32_t(15), 0x10000002, kInteger},
        {K::MultiMedia_AudioAGCMicOffset, int32_t(-2), 0x10000002, kInteger},
        {K::MultiMedia_AudioAESIterations, int32_t(0), 0x10000002, kInteger},
        {K::MultiMedia_AudioOpusPacketSize, int32_t(20), 0x10000002, kInteger},
        {K::MultiMedia_AudioCodecMaxBitrate, int32_t(30000), 0x10000002, kInteger},
        {K::MultiMedia_AudioNoisegateLogging, int32_t(0), 0x10000002, kInteger},
        {K::MultiMedia_AudioJitterLoggingMode, int32_t(0), 0x10000002, kInteger},
        // The size bound of every jitter trace file, in MiB.
        {K::MultiMedia_AudioJitterTraceMaxMB, int32_t(64), 0x10000002, kInteger},
        {K::MultiMedia_VideoCodec, int32_t(4), 0x10000002, kInteger},
        {K::MultiMedia_VideoFramesAhead, int32_t(6), 0x10000002, kInteger},
        {K::MultiMedia_VideoTheoraQuality, int32_t(32), 0x10000002, kInteger},
        {K::MultiMedia_VideoEncodeCPU_MAX, int32_t(500), 0x10000002, kInteger},
        {K::MultiMedia_VideoEncodeCPU_MIN, int32_t(300), 0x10000002, kInteger},
        {K::MultiMedia_LQVideoEncodeFPS_MAX, int32_t(12), 0x10000002, kInteger},
        {K::LockRemoteComputer, int32_t(2), 0x10000002, kInteger},
        {K::BuddyGrantQuickAccessByDefault, true, 0x10000002, kBoolean},
        {K::Permissions_Partner_Deny_Video, false, 0x10000002, kBoolean},
        {K::Permissions_Partner_Deny_Audio, false, 0x10000002, kBoolean},
        {K::Permissions_Partner_Deny_Chat, false, 0x10000002, kBoolean},
        {K::Permissions_Partner_Deny_Conference, false, 0x10000002, kBoolean},
        {K::Permissions_Partner_Deny_Arrow, false, 0x10000002, kBoolean},
        {K::MultiMedia_AudioAEC, true, 0x10000002, kBoolean},
        {K::MultiMedia_AudioNS, true, 0x10000002, kBoolean},
        {K::MultiMedia_AudioAGC, true, 0x10000002, kBoolean},
        {K::MultiMedia_AudioGainBounder, true, 0x10000002, kBoolean},
        {K::MultiMedia_AudioDisableDMO, false, 0x10000002, kBoolean},
        {K::MultiMedia_AudioNoisegateActive, true, 0x10000002, kBoolean},
        {K::MultiMedia_AudioJBBehaviourLogging, false, 0x10000002, kBoolean},
        {K::MultiMedia_AudioJBModeFewDrops, false, 0x10000002, kBoolean},
        {K::MultiMedia_AudioGainObserverEnabled, true, 0x10000002, kBoolean},
        {K::MultiMedia_AudioVoiceReceiverEnabled, true, 0x10000002, kBoolean},
        {K::MultiMedia_AudioVoiceSenderEnabled, true, 0x10000002, kBoolean},
        {K::MultiMedia_AudioPlaybackSenderAudio, false, 0x10000002, kBoolean},
        {K::MultiMedia_AudioCaptureReceiverAudio, false, 0x10000002, kBoolean},
        // Behaviour word 0x10000022, 18 properties.
        {K::Pres_PointerTimeout, int32_t(4000), 0x10000022, kInteger},
        {K::BuddyNotificationTimeout, int32_t(7000), 0x10000022, kInteger},
        {K::BuddyNotificationThreshold, int32_t(15000), 0x10000022, kInteger},
        {K::BuddyTimeUntilIdle, int32_t(300), 0x10000022, kInteger},
        {K::MultiMedia_RemoteAudioSilenceThreshold, int32_t(10000), 0x10000022, kInteger},
        {K::MultiMedia_RemoteAudioCloseThreshold, int32_t(50), 0x10000022, kInteger},
        {K::MultiMedia_RemoteAudioOpenThreshold, int32_t(40), 0x10000022, kInteger},
        {K::MultiMedia_RemoteAudioAttack, int32_t(60), 0x10000022, kInteger},
        {K::MultiMedia_RemoteAudioReleaseTime, int32_t(1000), 0x10000022, kInteger},
        {K::MultiMedia_RemoteAudioGateSeDistance, int32_t(7), 0x10000022, kInteger},
        {K::MultiMedia_RemoteAudioAttenuation, int32_t(90), 0x10000022, kInteger},
        {K::ConsoleUrlPrefix, int32_t(0), 0x10000022, kInteger},
        {K::MaxCacheSize, int32_t(536870912), 0x10000022, kInteger},
        {K::MultiMedia_RemoteAudioMuteSystemSound, true, 0x10000022, kBoolean},
        {K::MultiMedia_RemoteAudioAutoThreshold, true, 0x10000022, kBoolean},
        {K::MultiMedia_RemoteAudioBypassGate, false, 0x10000022, kBoolean},
        {K::CloudStorageTestWebservice, false, 0x10000022, kBoolean},
        {K::UseLocalCursor, false, 0x10000022, kBoolean},
        // Behaviour word 0x10000222, 7 properties.
        {K::LimitSendAheadByBandwidth, int32_t(1000), 0x10000222, kInteger},
        {K::DelayedUpdateBandwidthLimit, int32_t(500), 0x10000222, kInteger},
        {K::DelayedUpdateBigUpdate, int32_t(33), 0x10000222, kInteger},
        {K::DelayedUpdateVerySmallUpdate, int32_t(10), 0x10000222, kInteger},
        {K::VP8_Threads, int32_t(0), 0x10000222, kInteger},
        {K::VP8_MaxBitRate, int32_t(4000), 0x10000222, kInteger},
        {K::VP8_MinBitRate, int32_t(1000), 0x10000222, kInteger},
        // Behaviour word 0x10000600, 3 properties.
        {K::Tile_Size, int32_t(128), 0x10000600, kInteger},
        {K::Server_Frames_Ahead, int32_t(5), 0x10000600, kInteger},
        {K::Use_Interlacing, true, 0x10000600, kBoolean},
        // Behaviour word 0x80000000, 18 properties.
        {K::ApplicationSelectionPID, int32_t(0), 0x80000000, kInteger},
        {K::ApplicationSelectionOriginX, int32_t(0), 0x80000000, kInteger},
        {K::ApplicationSelectionOriginY, int32_t(0), 0x80000000, kInteger},
        {K::Current_Monitor, int32_t(0), 0x80000000, kInteger},
        {K::CGSIDLabelContent, int32_t(0), 0x80000000, kInteger},
        {K::CGSBuddyOnlineState, int32_t(0), 0x80000000, kInteger},
        {K::CGSTrayState, int32_t(0), 0x80000000, kInteger},
        {K::ParticipantNominatedAsPresenter, int64_t(0), 0x80000000, kInteger64},
        {K::ParticipantStartedDirectionChange, int64_t(0), 0x80000000, kInteger64},
        {K::BuddyLoginState, false, 0x80000000, kBoolean},
        {K::SessionStateChangedOnPresenterChange, false, 0x80000000, kBoolean},
        {K::CGSHideRemoteControlConnectionButton, false, 0x80000000, kBoolean},
        {K::CGSHideMeetingConnectionButton, false, 0x80000000, kBoolean},
        {K::CGSIsConnecting, false, 0x80000000, kBoolean},
        {K::CGSSpontMeetingButtonShown, true, 0x80000000, kBoolean},
        {K::CGSSpontMeetingButtonEnabled, true, 0x80000000, kBoolean},
        {K::GrabExcludeWindowNrList, std::vector<int32_t>(), 0x80000000, kIntegerList},
        {K::CGSComplexStatus, std::vector<std::wstring>(), 0x80000000, kTextList},
        // Behaviour word 0x80000022, 1 properties.
        {K::MultiMedia_RemoteAudioHoldTime, int32_t(1500), 0x80000022, kInteger},
        // Behaviour word 0x80000060, 1 properties.
        {K::PolicyDisableLockWorkstation, false, 0x80000060, kBoolean},
        // Behaviour word 0x80000062, 1 properties.
        {K::PresentationRunning, false, 0x80000062, kBoolean},
        // Behaviour word 0x80000660, 6 properties.
        {K::CM_PartnerAccountID, int32_t(0), 0x80000660, kInteger},
        {K::CM_PartnerTokenId, int32_t(0), 0x80000660, kInteger},
        {K::COV_ChatInitAllowed, false, 0x80000660, kBoolean},
        {K::CM_PartnerToken, std::wstring(), 0x80000660, kText},
        {K::CM_PartnerGroupName, std::wstring(), 0x80000660, kText},
        {K::CM_PartnerInstantSupportGroupName, std::wstring(), 0x80000660, kText},
    };
}

} // namespace

void UserSettings::RegisterUserProperties()
{
    const std::vector<Row> rows = UserProperties();
    auto add = [this](const Row& row, const PropertyValue& value) {
        AddProperty(row.key, value, row.behaviour, row.type);
    };
    for (const Row& row : rows) {
        if (auto* fixed = std::get_if<PropertyValue>(&row.value))
            add(row, *fixed);
        else if (std::holds_alternative<TrueUnlessHostEdition>(row.value))
            add(row, !rdhelper::IsHostModule());
    }
    // After the properties they copy.
    for (const Row& row : rows)
        if (auto* copy = std::get_if<CopyOf>(&row.value))
            add(row, GetBool(copy->key));
}

} // namespace rdshared
