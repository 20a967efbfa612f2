/*
 * Defines the names under which the user settings are addressed, a table of all of them, and the
 * shared slot for the user settings object. A name serves as the key in SetProperty, in the
 * preference files and in the settings commands sent to other processes, so its text is a contract
 * with stored data and with the peers. Other code refers to the constants, as the policy converter
 * does, instead of repeating the texts. The table All repeats the constants in the order of their
 * definition, so a new key has to be entered in both places. Everything here is initialised at
 * compile time, with no start-up code to run.
 */
#include "settings/UserSettingsKeys.h"

namespace rdshared {
namespace UserSettingsKeys {

// A constexpr variable at namespace scope is visible in its own source file only, unless an
// earlier declaration made it extern. The include at the top must therefore stay ahead of these
// definitions, or other files could not link to them. The constants are pointers: comparing two
// with == compares addresses, so a key has to be compared as a std::wstring. Changing a text,
// unlike changing an identifier, cuts the setting off from values already stored under the old
// name.
constexpr const wchar_t* SessionPasswordData = L"SessionPasswordData";
constexpr const wchar_t* SessionPasswordText = L"SessionPasswordText";
constexpr const wchar_t* LastSelectedTab = L"LastSelectedTab";
constexpr const wchar_t* PreferredMode = L"PreferredMode";
constexpr const wchar_t* MRU = L"MRU";
constexpr const wchar_t* MRU_Complete = L"MRU_Complete";
constexpr const wchar_t* MRU_Meeting = L"MRU_Meeting";
constexpr const wchar_t* HostInfoDialog = L"HostInfoDialog";
// This key and the next are separate from SendWindowsKeys further down, which is the one the
// policy "RemoteControlSendKeyCombinations" sets.
constexpr const wchar_t* KeyboardSendKeyCombinations = L"KeyboardSendKeyCombinations";
constexpr const wchar_t* KeyboardSendSystemKeyCombinations = L"KeyboardSendSystemKeyCombinations";
constexpr const wchar_t* ScreenSaverActive = L"ScreenSaverActive";
constexpr const wchar_t* Wallpapers = L"Wallpapers";
constexpr const wchar_t* WallpapersReplaced = L"WallpapersReplaced";
constexpr const wchar_t* Username = L"Username";
// One of the two keys whose one-to-one policy has the very same name; ClipboardSync is the other.
// Elsewhere the policy name and the key differ, so the mapping in the converter's constructor has
// to be consulted.
constexpr const wchar_t* PreventRemovingAccountAssignment = L"PreventRemovingAccountAssignment";
// The policy "RemoteControlQuality" writes seven of the Remote_ keys at once: mode, colours,
// compression, video codec, hooks, Aero glass and GUI animations. They are not adjacent here, and
// the Remote_ keys between them are not part of that policy.
constexpr const wchar_t* Remote_QualityMode = L"Remote_QualityMode";
// Holds a depth, not the policy's index: the converter turns "Colors" 0, 1, 2, 3 into 4, 8, 16, 32
// before storing.
constexpr const wchar_t* Remote_Colors = L"Remote_Colors";
// Receives the policy's "TrueColorQuality", accepted from 0 to 100. Despite the key's name a
// policy value of 90 arrives as 90, so code reading it must not take it for a compression level
// that runs the other way.
constexpr const wchar_t* Remote_Compression = L"Remote_Compression";
// Has its own policy, "RemoteControlRemoveWallpaper", so a quality policy leaves it untouched.
constexpr const wchar_t* Remote_RemoveWallpaper = L"Remote_RemoveWallpaper";
constexpr const wchar_t* Remote_DisableGuiAnimations = L"Remote_DisableGuiAnimations";
// Set by the policy "RemoteControlShowMouseCursor".
constexpr const wchar_t* Remote_RemoteCursor = L"Remote_RemoteCursor";
// The policy of the same name sets this key alone; the two longer names that follow are settings
// of their own and are not changed with it.
constexpr const wchar_t* ClipboardSync = L"ClipboardSync";
constexpr const wchar_t* ClipboardSyncExtended = L"ClipboardSyncExtended";
constexpr const wchar_t* ClipboardSyncPrefill = L"ClipboardSyncPrefill";
constexpr const wchar_t* Remote_UseHooks = L"Remote_UseHooks";
constexpr const wchar_t* Remote_UseAeroGlass = L"Remote_UseAeroGlass";
// Set by the policy "EnableBlackScreenOnDisabledInput".
constexpr const wchar_t* Remote_BlackScreen = L"Remote_BlackScreen";
constexpr const wchar_t* Remote_PopOutMonitors = L"Remote_PopOutMonitors";
// Set by "RemoteControlAutoRecordSessions". The meeting counterpart is AutorecordPresentation,
// under a different policy, so the two kinds of session are configured separately.
constexpr const wchar_t* AutorecordRemoteControl = L"AutorecordRemoteControl";
// Set by "RemoteControlRecordPartnerVideoAndVoip"; neither the key nor the policy name suggests
// the other.
constexpr const wchar_t* ConfirmRecordingRemoteControl = L"ConfirmRecordingRemoteControl";
constexpr const wchar_t* Remote_UseVideoCodec = L"Remote_UseVideoCodec";
// Set by "RemoteControlSendKeyCombinations", not by a policy with a similar name.
constexpr const wchar_t* SendWindowsKeys = L"SendWindowsKeys";
// Set by "RemoteControlUseTabs". This key has special treatment in UserSettings: with every change
// the service is also told a numbered value, ValueIdClientTabs, so code that changes the tabs has
// to go through SetProperty for the service to hear of it.
constexpr const wchar_t* ClientTabs = L"ClientTabs";
constexpr const wchar_t* ClientWindow_Mode = L"ClientWindow_Mode";
constexpr const wchar_t* ClientScaling_Mode = L"ClientScaling_Mode";
constexpr const wchar_t* ClientScaling_Percent = L"ClientScaling_Percent";
constexpr const wchar_t* ClientDpiScaling_Mode = L"ClientDpiScaling_Mode";
constexpr const wchar_t* StartRCWithMobileDeviceDirectly = L"StartRCWithMobileDeviceDirectly";
constexpr const wchar_t* Pres_PresentNewApps = L"Pres_PresentNewApps";
constexpr const wchar_t* Pres_PointerTimeout = L"Pres_PointerTimeout";
// The policy "MeetingQuality" fills the Pres_ counterparts of the seven remote control quality
// keys, with the same reader and the same ranges. Pres_Monitor, Pres_RemoveWallpaper and the
// pointer and application keys are outside it.
constexpr const wchar_t* Pres_QualityMode = L"Pres_QualityMode";
// Stored as a depth of 4, 8, 16 or 32 when it comes from the policy, like Remote_Colors.
constexpr const wchar_t* Pres_Colors = L"Pres_Colors";
constexpr const wchar_t* Pres_Compression = L"Pres_Compression";
// Set by "MeetingRemoveWallpaper" and not by the meeting quality policy.
constexpr const wchar_t* Pres_RemoveWallpaper = L"Pres_RemoveWallpaper";
constexpr const wchar_t* Pres_DisableGuiAnimations = L"Pres_DisableGuiAnimations";
constexpr const wchar_t* Pres_UseHooks = L"Pres_UseHooks";
constexpr const wchar_t* Pres_Monitor = L"Pres_Monitor";
constexpr const wchar_t* Pres_UseAeroGlass = L"Pres_UseAeroGlass";
// Set by the policy "MeetingPasswordForInstantMeeting". The older word presentation in a key and
// the word meeting in a policy name refer to the same setting here.
constexpr const wchar_t* PresentationPassword = L"PresentationPassword";
constexpr const wchar_t* VideoConfOnly = L"VideoConfOnly";
// Set by "MeetingAutoRecord", with ConfirmRecordingMeeting below set by
// "MeetingRecordParticipantVideoAndVoip".
constexpr const wchar_t* AutorecordPresentation = L"AutorecordPresentation";
constexpr const wchar_t* ConfirmRecordingMeeting = L"ConfirmRecordingMeeting";
constexpr const wchar_t* Pres_UseVideoCodec = L"Pres_UseVideoCodec";
constexpr const wchar_t* MeetingMode = L"MeetingMode";
constexpr const wchar_t* VC_ShareVideo = L"VC_ShareVideo";
constexpr const wchar_t* Buddy_ShowPartnerListOnStartup = L"Buddy_ShowPartnerListOnStartup";
constexpr const wchar_t* Buddy_OnlyPartnersSeeMeAndSendMessages = L"Buddy_OnlyPartnersSeeMeAndSendMessages";
constexpr const wchar_t* Buddy_HideOnlineStateOfRD = L"Buddy_HideOnlineStateOfRD";
constexpr const wchar_t* BuddyNotificationTimeout = L"BuddyNotificationTimeout";
constexpr const wchar_t* BuddyNotificationThreshold = L"BuddyNotificationThreshold";
constexpr const wchar_t* BuddyCommentSessionEmbedded = L"BuddyCommentSessionEmbedded";
constexpr const wchar_t* Buddy_QuickPresGrantAccess = L"Buddy_QuickPresGrantAccess";
constexpr const wchar_t* Buddy_QuickPresEnabled = L"Buddy_QuickPresEnabled";
constexpr const wchar_t* Buddy_QuickPresExclusions = L"Buddy_QuickPresExclusions";
constexpr const wchar_t* Buddy_QuickPresExclusions_Version = L"Buddy_QuickPresExclusions_Version";
constexpr const wchar_t* Buddy_QuickPresPosition = L"Buddy_QuickPresPosition";
// The invitation keys come in two pairs. Those without a suffix take subject and message from
// "RemoteControlInvitation", those ending in P take them from "MeetingInvitation". The pairs are
// interleaved here, subjects first, so mixing them up is easy; the converter passes subject and
// text key of one pair together.
constexpr const wchar_t* CustomInvitationSubject = L"CustomInvitationSubject";
constexpr const wchar_t* CustomInvitationSubjectP = L"CustomInvitationSubjectP";
constexpr const wchar_t* CustomInvitationText = L"CustomInvitationText";
constexpr const wchar_t* CustomInvitationTextP = L"CustomInvitationTextP";
// Set by the policy "TempSaveConnectionPasswords".
constexpr const wchar_t* CachePasswords = L"CachePasswords";
constexpr const wchar_t* SessionRecorderDirectory = L"SessionRecorderDirectory";
// Set by the policy "InactiveSessionTimeout", whose value the converter class does not parse or
// scale itself.
constexpr const wchar_t* InactiveTime = L"InactiveTime";
constexpr const wchar_t* BuddyLoginFlags = L"BuddyLoginFlags";
constexpr const wchar_t* BuddyLoginName = L"BuddyLoginName";
// Defining a name here does not make a setting secret. UserSettings::IsSecretKey decides that by
// key, and with it whether a change goes to the service alone and stays out of the full
// announcement, so a new password or token key has to be considered there too.
constexpr const wchar_t* BuddyLoginPWAES = L"BuddyLoginPWAES";
constexpr const wchar_t* BuddyLoginTokenAES = L"BuddyLoginTokenAES";
constexpr const wchar_t* BuddyLoginTokenSecretAES = L"BuddyLoginTokenSecretAES";
constexpr const wchar_t* BuddyLoginTokenID = L"BuddyLoginTokenID";
constexpr const wchar_t* BuddyDisplayName = L"BuddyDisplayName";
constexpr const wchar_t* BuddyGrantQuickAccessByDefault = L"BuddyGrantQuickAccessByDefault";
constexpr const wchar_t* BuddyTimeUntilIdle = L"BuddyTimeUntilIdle";
constexpr const wchar_t* BuddyLoginState = L"BuddyLoginState";
constexpr const wchar_t* AudioConference_MainMode = L"AudioConference_MainMode";
// Holds 0, 1 or 2 when it comes from the policy "ConferenceCall", which writes
// CustomConferenceText along with it. The text belongs to selection 2; for the other two the
// policy stores an empty one.
constexpr const wchar_t* ConferenceSelection = L"ConferenceSelection";
constexpr const wchar_t* CustomConferenceText = L"CustomConferenceText";
// From here on some texts contain a backslash, written as two in the literal. An identifier cannot
// hold one, so it has an underscore in its place. The identifier alone does not show which
// underscores stand for a backslash: here it is the first one, while those after it belong to the
// text.
constexpr const wchar_t* AccessControl_AC_Client_AccessControlType = L"AccessControl\\AC_Client_AccessControlType";
constexpr const wchar_t* AccessControl_AC_Client_Custom_FileTransferAccess = L"AccessControl\\AC_Client_Custom_FileTransferAccess";
constexpr const wchar_t* AccessControl_AC_Client_Custom_RemoteControlAccess = L"AccessControl\\AC_Client_Custom_RemoteControlAccess";
// Text and identifier both read Imput, while the next key reads Input. Keys are matched as
// written, so the spelling is part of the name under which the value is stored and sent.
constexpr const wchar_t* AccessControl_AC_Client_Custom_DisableRemoteImput = L"AccessControl\\AC_Client_Custom_DisableRemoteImput";
constexpr const wchar_t* AccessControl_AC_Client_Custom_DisableRemoteInputAtStart = L"AccessControl\\AC_Client_Custom_DisableRemoteInputAtStart";
constexpr const wchar_t* AccessControl_AC_Client_Custom_ControlRemoteRD = L"AccessControl\\AC_Client_Custom_ControlRemoteRD";
constexpr const wchar_t* AccessControl_AC_Client_Custom_AllowVPN = L"AccessControl\\AC_Client_Custom_AllowVPN";
constexpr const wchar_t* AccessControl_AC_Client_Custom_AllowPartnerViewDesktop = L"AccessControl\\AC_Client_Custom_AllowPartnerViewDesktop";
// The policy "AccessControlOutgoing" derives this switch from the whole access record instead of
// reading it from a member: false if the record denies all connections, true otherwise. It sits
// among the AC_Client_ keys but lacks their prefix.
constexpr const wchar_t* AccessControl_AC_AllowOutgoingConnections = L"AccessControl\\AC_AllowOutgoingConnections";
constexpr const wchar_t* AccessControl_AC_Client_Custom_ShareMyFiles = L"AccessControl\\AC_Client_Custom_ShareMyFiles";
constexpr const wchar_t* AccessControl_AC_Client_Custom_ShareFilesWithMe = L"AccessControl\\AC_Client_Custom_ShareFilesWithMe";
constexpr const wchar_t* AccessControl_AC_Client_Custom_AllowToPrintOnMyPrinters = L"AccessControl\\AC_Client_Custom_AllowToPrintOnMyPrinters";
constexpr const wchar_t* AccessControl_AC_Client_Custom_AllowToPrintOnRemotePrinters = L"AccessControl\\AC_Client_Custom_AllowToPrintOnRemotePrinters";
constexpr const wchar_t* AccessControl_AC_Pres_ChangeDir = L"AccessControl\\AC_Pres_ChangeDir";
// Set on its own by "MeetingAutoStartScreenSharing", through a one-to-one mapping and not by the
// structured policy for meeting access, although it shares the AccessControl prefix.
constexpr const wchar_t* AccessControl_AC_Pres_Autostart = L"AccessControl\\AC_Pres_Autostart";
// Meeting access has a type key and single permission keys, as outgoing access has above, told
// apart by Meeting_AC_ in place of AC_Client_. The converter writes the meeting values whatever
// the type, but the outgoing ones for a custom type only, so the stored single values may not
// match a type that is not custom on the outgoing side.
constexpr const wchar_t* AccessControl_Meeting_AC_AccessControlType = L"AccessControl\\Meeting_AC_AccessControlType";
constexpr const wchar_t* AccessControl_Meeting_AC_Custom_HostAMeetingAccess = L"AccessControl\\Meeting_AC_Custom_HostAMeetingAccess";
constexpr const wchar_t* AccessControl_Meeting_AC_Custom_JoinAMeetingAccess = L"AccessControl\\Meeting_AC_Custom_JoinAMeetingAccess";
constexpr const wchar_t* AccessControl_Meeting_AC_Custom_ControlRemoteComputersAccess = L"AccessControl\\Meeting_AC_Custom_ControlRemoteComputersAccess";
constexpr const wchar_t* AccessControl_Meeting_AC_Custom_ControlThisComputersAccess = L"AccessControl\\Meeting_AC_Custom_ControlThisComputersAccess";
constexpr const wchar_t* AccessControl_Meeting_AC_Custom_RecordMeetingAccess = L"AccessControl\\Meeting_AC_Custom_RecordMeetingAccess";
constexpr const wchar_t* AccessControl_Meeting_AC_Custom_ShareMyFilesAccess = L"AccessControl\\Meeting_AC_Custom_ShareMyFilesAccess";
constexpr const wchar_t* AccessControl_Meeting_AC_Custom_ShareFilesWithMeAccess = L"AccessControl\\Meeting_AC_Custom_ShareFilesWithMeAccess";
// The type of the meeting interaction defaults; the keys with Custom in their name hold the single
// choices. The policy "MeetingParticipantInteraction" writes the single choices for the custom
// type only, so they can keep earlier values while another type is in force. Readers should look
// at the type first.
constexpr const wchar_t* InteractionDefaults_Meeting_ID_InteractionDefaultsType = L"InteractionDefaults\\Meeting_ID_InteractionDefaultsType";
constexpr const wchar_t* InteractionDefaults_Meeting_ID_Custom_ChatAccess = L"InteractionDefaults\\Meeting_ID_Custom_ChatAccess";
constexpr const wchar_t* InteractionDefaults_Meeting_ID_Custom_VideoAccess = L"InteractionDefaults\\Meeting_ID_Custom_VideoAccess";
constexpr const wchar_t* InteractionDefaults_Meeting_ID_Custom_AudioAccess = L"InteractionDefaults\\Meeting_ID_Custom_AudioAccess";
constexpr const wchar_t* InteractionDefaults_Meeting_ID_Custom_WhiteboardAccess = L"InteractionDefaults\\Meeting_ID_Custom_WhiteboardAccess";
constexpr const wchar_t* InteractionDefaults_Meeting_ID_Custom_MarkerAccess = L"InteractionDefaults\\Meeting_ID_Custom_MarkerAccess";
constexpr const wchar_t* InteractionDefaults_Meeting_ID_Custom_SeeAllParticipantsAccess = L"InteractionDefaults\\Meeting_ID_Custom_SeeAllParticipantsAccess";
constexpr const wchar_t* InteractionDefaults_Meeting_ID_Custom_ShareFilesAccess = L"InteractionDefaults\\Meeting_ID_Custom_ShareFilesAccess";
constexpr const wchar_t* FT_Start_Directories = L"FT_Start_Directories";
constexpr const wchar_t* FB_Download_Directory = L"FB_Download_Directory";
constexpr const wchar_t* FileShare_LastAlwaysDoSelection = L"FileShare_LastAlwaysDoSelection";
// Two backslashes in these texts, after Permissions and after Partner; the underscore behind Deny
// is a real one.
constexpr const wchar_t* Permissions_Partner_Deny_Video = L"Permissions\\Partner\\Deny_Video";
constexpr const wchar_t* Permissions_Partner_Deny_Audio = L"Permissions\\Partner\\Deny_Audio";
constexpr const wchar_t* Permissions_Partner_Deny_Chat = L"Permissions\\Partner\\Deny_Chat";
constexpr const wchar_t* Permissions_Partner_Deny_Conference = L"Permissions\\Partner\\Deny_Conference";
constexpr const wchar_t* Permissions_Partner_Deny_Arrow = L"Permissions\\Partner\\Deny_Arrow";
constexpr const wchar_t* ShowInfo = L"ShowInfo";
constexpr const wchar_t* MsgBoxDontShow_BuddyAddSystem = L"MsgBoxDontShow\\BuddyAddSystem";
constexpr const wchar_t* MsgBoxDontShow_BuddyAddRemotebuddy = L"MsgBoxDontShow\\BuddyAddRemotebuddy";
constexpr const wchar_t* MsgBoxDontShow_BuddyAddToBlacklist = L"MsgBoxDontShow\\BuddyAddToBlacklist";
constexpr const wchar_t* MsgBoxDontShow_BuddyRegisterAccount = L"MsgBoxDontShow\\BuddyRegisterAccount";
// The sense is negative: true hides the box at the end of a session. The policy
// "RandomPasswordAfterSession" stores true for choices 0, 1 and 3 and false for choice 2, together
// with ChangeDynamicPassword and DeactivatedDynamicPassword.
constexpr const wchar_t* MsgBoxDontShow_PasswordOnSessionEnd = L"MsgBoxDontShow\\PasswordOnSessionEnd";
constexpr const wchar_t* MsgBoxDontShow_WantToReconnect = L"MsgBoxDontShow\\WantToReconnect";
constexpr const wchar_t* MsgBoxDontShow_CloseClientControl = L"MsgBoxDontShow\\CloseClientControl";
constexpr const wchar_t* MsgBoxDontShow_KeyInfoDialog = L"MsgBoxDontShow\\KeyInfoDialog";
constexpr const wchar_t* MsgBoxDontShow_MonitorSwitch = L"MsgBoxDontShow\\MonitorSwitch";
constexpr const wchar_t* Is_Not_First_Run_Without_Connection = L"Is_Not_First_Run_Without_Connection";
constexpr const wchar_t* Is_Not_Running_Test_Connection = L"Is_Not_Running_Test_Connection";
constexpr const wchar_t* Last_Account_Connections = L"Last_Account_Connections";
constexpr const wchar_t* Last_Tel_Conf_Country = L"Last_Tel_Conf_Country";
// Has no MsgBoxDontShow prefix in its text, unlike the message box keys above, so code that
// selects those by prefix does not find it.
constexpr const wchar_t* ClientControlDontShowAgainButton = L"ClientControlDontShowAgainButton";
// The texts of this long group share the prefix MultiMedia and a backslash. In most of them that
// is the sole backslash; later underscores, as in VideoEncodeCPU_MAX, are part of the name.
constexpr const wchar_t* MultiMedia_AudioCodec = L"MultiMedia\\AudioCodec";
constexpr const wchar_t* MultiMedia_AudioPlaybackBuffers = L"MultiMedia\\AudioPlaybackBuffers";
constexpr const wchar_t* MultiMedia_AudioJitterBufferPackets = L"MultiMedia\\AudioJitterBufferPackets";
constexpr const wchar_t* MultiMedia_AudioJitterBufferMaxBuffering = L"MultiMedia\\AudioJitterBufferMaxBuffering";
constexpr const wchar_t* MultiMedia_AudioSpxBitrate = L"MultiMedia\\AudioSpxBitrate";
constexpr const wchar_t* MultiMedia_AudioSpxVbr = L"MultiMedia\\AudioSpxVbr";
constexpr const wchar_t* MultiMedia_AudioSpxCmplx = L"MultiMedia\\AudioSpxCmplx";
constexpr const wchar_t* MultiMedia_AudioSpxQual = L"MultiMedia\\AudioSpxQual";
constexpr const wchar_t* MultiMedia_AudioSpxVad = L"MultiMedia\\AudioSpxVad";
constexpr const wchar_t* MultiMedia_AudioSpxDtx = L"MultiMedia\\AudioSpxDtx";
constexpr const wchar_t* MultiMedia_AudioSpxFpp = L"MultiMedia\\AudioSpxFpp";
constexpr const wchar_t* MultiMedia_AudioSpxAECTailLength = L"MultiMedia\\AudioSpxAECTailLength";
constexpr const wchar_t* MultiMedia_AudioAEC = L"MultiMedia\\AudioAEC";
constexpr const wchar_t* MultiMedia_AudioNS = L"MultiMedia\\AudioNS";
constexpr const wchar_t* MultiMedia_AudioAGC = L"MultiMedia\\AudioAGC";
constexpr const wchar_t* MultiMedia_AudioAGCTarget = L"MultiMedia\\AudioAGCTarget";
constexpr const wchar_t* MultiMedia_AudioAGCMaxGain = L"MultiMedia\\AudioAGCMaxGain";
constexpr const wchar_t* MultiMedia_AudioAGCMicOffset = L"MultiMedia\\AudioAGCMicOffset";
constexpr const wchar_t* MultiMedia_AudioAESIterations = L"MultiMedia\\AudioAESIterations";
constexpr const wchar_t* MultiMedia_AudioGainBounder = L"MultiMedia\\AudioGainBounder";
constexpr const wchar_t* MultiMedia_AudioDisableDMO = L"MultiMedia\\AudioDisableDMO";
constexpr const wchar_t* MultiMedia_AudioOpusPacketSize = L"MultiMedia\\AudioOpusPacketSize";
constexpr const wchar_t* MultiMedia_AudioCodecMaxBitrate = L"MultiMedia\\AudioCodecMaxBitrate";
constexpr const wchar_t* MultiMedia_AudioAutoNoisegate = L"MultiMedia\\AudioAutoNoisegate";
constexpr const wchar_t* MultiMedia_AudioNoisegateActive = L"MultiMedia\\AudioNoisegateActive";
constexpr const wchar_t* MultiMedia_AudioNoisegateLogging = L"MultiMedia\\AudioNoisegateLogging";
constexpr const wchar_t* MultiMedia_AudioJitterLoggingMode = L"MultiMedia\\AudioJitterLoggingMode";
constexpr const wchar_t* MultiMedia_AudioJBBehaviourLogging = L"MultiMedia\\AudioJBBehaviourLogging";
constexpr const wchar_t* MultiMedia_AudioJBModeFewDrops = L"MultiMedia\\AudioJBModeFewDrops";
constexpr const wchar_t* MultiMedia_AudioJitterTraceMaxMB = L"MultiMedia\\AudioJitterTraceMaxMB";
constexpr const wchar_t* MultiMedia_AudioGainObserverEnabled = L"MultiMedia\\AudioGainObserverEnabled";
constexpr const wchar_t* MultiMedia_AudioVoiceReceiverEnabled = L"MultiMedia\\AudioVoiceReceiverEnabled";
constexpr const wchar_t* MultiMedia_AudioVoiceSenderEnabled = L"MultiMedia\\AudioVoiceSenderEnabled";
constexpr const wchar_t* MultiMedia_AudioPlaybackSenderAudio = L"MultiMedia\\AudioPlaybackSenderAudio";
constexpr const wchar_t* MultiMedia_AudioCaptureReceiverAudio = L"MultiMedia\\AudioCaptureReceiverAudio";
constexpr const wchar_t* MultiMedia_VideoCodec = L"MultiMedia\\VideoCodec";
constexpr const wchar_t* MultiMedia_VideoFramesAhead = L"MultiMedia\\VideoFramesAhead";
constexpr const wchar_t* MultiMedia_VideoTheoraQuality = L"MultiMedia\\VideoTheoraQuality";
// The one key of this group with a second backslash, in front of Mac. RecordingDeviceMac and
// PlayDeviceMac below carry the word without a separator.
constexpr const wchar_t* MultiMedia_VideoSrc_Mac = L"MultiMedia\\VideoSrc\\Mac";
constexpr const wchar_t* MultiMedia_RemoteVideoQuality = L"MultiMedia\\RemoteVideoQuality";
constexpr const wchar_t* MultiMedia_VideoEncodeCPU_MAX = L"MultiMedia\\VideoEncodeCPU_MAX";
constexpr const wchar_t* MultiMedia_VideoEncodeCPU_MIN = L"MultiMedia\\VideoEncodeCPU_MIN";
constexpr const wchar_t* MultiMedia_LQVideoEncodeFPS_MAX = L"MultiMedia\\LQVideoEncodeFPS_MAX";
// The Mac and GUID device names are separate keys, and both are defined on every platform. No key
// here depends on a platform condition, which keeps the table below the same length everywhere.
constexpr const wchar_t* MultiMedia_RecordingDeviceMac = L"MultiMedia\\RecordingDeviceMac";
constexpr const wchar_t* MultiMedia_PlayDeviceMac = L"MultiMedia\\PlayDeviceMac";
constexpr const wchar_t* MultiMedia_RecordingDeviceGUID = L"MultiMedia\\RecordingDeviceGUID";
constexpr const wchar_t* MultiMedia_PlayDeviceGUID = L"MultiMedia\\PlayDeviceGUID";
// The suffix V3 belongs to the stored name. A value saved under the name without it is a different
// setting and is not found through this key.
constexpr const wchar_t* MultiMedia_RecordingVolumeV3 = L"MultiMedia\\RecordingVolumeV3";
constexpr const wchar_t* MultiMedia_PlaybackVolumeV3 = L"MultiMedia\\PlaybackVolumeV3";
constexpr const wchar_t* MultiMedia_NoiseGateThresholdV3 = L"MultiMedia\\NoiseGateThresholdV3";
constexpr const wchar_t* MultiMedia_MinNoiseGateThreshold = L"MultiMedia\\MinNoiseGateThreshold";
constexpr const wchar_t* MultiMedia_RemoteAudioSilenceThreshold = L"MultiMedia\\RemoteAudioSilenceThreshold";
// Set by the meeting policy "MeetingShareSound", while RemoteAudioReceiveEnabled on the next line
// is set by the remote control policy "RemoteControlPlaySounds". The two directions of sound
// therefore come from policies for different kinds of session.
constexpr const wchar_t* MultiMedia_RemoteAudioSendEnabled = L"MultiMedia\\RemoteAudioSendEnabled";
constexpr const wchar_t* MultiMedia_RemoteAudioReceiveEnabled = L"MultiMedia\\RemoteAudioReceiveEnabled";
constexpr const wchar_t* MultiMedia_RemoteAudioMuteSystemSound = L"MultiMedia\\RemoteAudioMuteSystemSound";
constexpr const wchar_t* MultiMedia_RemoteAudioAutoThreshold = L"MultiMedia\\RemoteAudioAutoThreshold";
constexpr const wchar_t* MultiMedia_RemoteAudioBypassGate = L"MultiMedia\\RemoteAudioBypassGate";
constexpr const wchar_t* MultiMedia_RemoteAudioCloseThreshold = L"MultiMedia\\RemoteAudioCloseThreshold";
constexpr const wchar_t* MultiMedia_RemoteAudioOpenThreshold = L"MultiMedia\\RemoteAudioOpenThreshold";
constexpr const wchar_t* MultiMedia_RemoteAudioAttack = L"MultiMedia\\RemoteAudioAttack";
constexpr const wchar_t* MultiMedia_RemoteAudioHoldTime = L"MultiMedia\\RemoteAudioHoldTime";
constexpr const wchar_t* MultiMedia_RemoteAudioReleaseTime = L"MultiMedia\\RemoteAudioReleaseTime";
constexpr const wchar_t* MultiMedia_RemoteAudioGateSeDistance = L"MultiMedia\\RemoteAudioGateSeDistance";
constexpr const wchar_t* MultiMedia_RemoteAudioAttenuation = L"MultiMedia\\RemoteAudioAttenuation";
constexpr const wchar_t* Current_Monitor = L"Current_Monitor";
constexpr const wchar_t* GrabExcludeWindowNrList = L"GrabExcludeWindowNrList";
constexpr const wchar_t* ApplicationSelectionPID = L"ApplicationSelectionPID";
constexpr const wchar_t* ApplicationSelectionOriginX = L"ApplicationSelectionOriginX";
constexpr const wchar_t* ApplicationSelectionOriginY = L"ApplicationSelectionOriginY";
// A third set of hooks, Aero glass and animation keys beside the Remote_ and Pres_ ones. Neither
// quality policy writes these, and the underscore after Custom is not a separator.
constexpr const wchar_t* Custom_UseHooks = L"Custom_UseHooks";
constexpr const wchar_t* Custom_UseAeroGlass = L"Custom_UseAeroGlass";
constexpr const wchar_t* Custom_DisableGuiAnimations = L"Custom_DisableGuiAnimations";
constexpr const wchar_t* Current_Session_State = L"Current_Session_State";
constexpr const wchar_t* SessionStateChangedOnPresenterChange = L"SessionStateChangedOnPresenterChange";
constexpr const wchar_t* LimitSendAheadByBandwidth = L"LimitSendAheadByBandwidth";
constexpr const wchar_t* DelayedUpdateBandwidthLimit = L"DelayedUpdateBandwidthLimit";
constexpr const wchar_t* DelayedUpdateBigUpdate = L"DelayedUpdateBigUpdate";
constexpr const wchar_t* DelayedUpdateVerySmallUpdate = L"DelayedUpdateVerySmallUpdate";
constexpr const wchar_t* CM_PartnerAccountID = L"CM_PartnerAccountID";
constexpr const wchar_t* CM_PartnerGroupName = L"CM_PartnerGroupName";
constexpr const wchar_t* CM_PartnerInstantSupportGroupName = L"CM_PartnerInstantSupportGroupName";
// Differs from the next key by the ending alone; the two are separate settings and neither is
// derived from the other here.
constexpr const wchar_t* CM_PartnerToken = L"CM_PartnerToken";
constexpr const wchar_t* CM_PartnerTokenId = L"CM_PartnerTokenId";
constexpr const wchar_t* COV_LastInstantSupportSessionId = L"COV_LastInstantSupportSessionId";
constexpr const wchar_t* CM_LastConfigurationId = L"CM_LastConfigurationId";
constexpr const wchar_t* CM_SupportcaseLastDeleted = L"CM_SupportcaseLastDeleted";
constexpr const wchar_t* COV_ChatInitAllowed = L"COV_ChatInitAllowed";
constexpr const wchar_t* COV_DisplayName = L"COV_DisplayName";
constexpr const wchar_t* Tile_Size = L"Tile_Size";
constexpr const wchar_t* Use_Interlacing = L"Use_Interlacing";
constexpr const wchar_t* Server_Frames_Ahead = L"Server_Frames_Ahead";
// Written by "RandomPasswordAfterSession" as true for choice 1 and false for the other three.
constexpr const wchar_t* ChangeDynamicPassword = L"ChangeDynamicPassword";
// True for choice 3 of the same policy and false for choices 0 to 2. As the policy writes both
// keys each time, it never leaves the two true together.
constexpr const wchar_t* DeactivatedDynamicPassword = L"DeactivatedDynamicPassword";
constexpr const wchar_t* PresentationRunning = L"PresentationRunning";
// No backslash in this text, although the keys for meeting access and interaction contain Meeting_
// behind one. A search by section does not cover it.
constexpr const wchar_t* Meeting_UserName = L"Meeting_UserName";
constexpr const wchar_t* ParticipantNominatedAsPresenter = L"ParticipantNominatedAsPresenter";
constexpr const wchar_t* ParticipantStartedDirectionChange = L"ParticipantStartedDirectionChange";
constexpr const wchar_t* CGSIDLabelContent = L"CGSIDLabelContent";
constexpr const wchar_t* CGSBuddyOnlineState = L"CGSBuddyOnlineState";
constexpr const wchar_t* CGSTrayState = L"CGSTrayState";
constexpr const wchar_t* CGSHideRemoteControlConnectionButton = L"CGSHideRemoteControlConnectionButton";
constexpr const wchar_t* CGSHideMeetingConnectionButton = L"CGSHideMeetingConnectionButton";
constexpr const wchar_t* CGSComplexStatus = L"CGSComplexStatus";
constexpr const wchar_t* CGSIsConnecting = L"CGSIsConnecting";
constexpr const wchar_t* CGSSpontMeetingButtonShown = L"CGSSpontMeetingButtonShown";
constexpr const wchar_t* CGSSpontMeetingButtonEnabled = L"CGSSpontMeetingButtonEnabled";
constexpr const wchar_t* VP8_Threads = L"VP8_Threads";
constexpr const wchar_t* VP8_MaxBitRate = L"VP8_MaxBitRate";
constexpr const wchar_t* VP8_MinBitRate = L"VP8_MinBitRate";
constexpr const wchar_t* ConsoleUrlPrefix = L"ConsoleUrlPrefix";
constexpr const wchar_t* LockRemoteComputer = L"LockRemoteComputer";
constexpr const wchar_t* PolicyDisableLockWorkstation = L"PolicyDisableLockWorkstation";
constexpr const wchar_t* MaxCacheSize = L"MaxCacheSize";
constexpr const wchar_t* CloudStorageTestWebservice = L"CloudStorageTestWebservice";
constexpr const wchar_t* UseLocalCursor = L"UseLocalCursor";
constexpr const wchar_t* ForceMailTo = L"ForceMailTo";

// All 256 names defined above, in the same order, for code that has to go through the keys. The
// length comes from kCount: more entries than that do not compile, but fewer leave null pointers
// at the end without an error, so kCount and the list have to grow together. A name entered twice
// is not noticed either. constinit demands compile-time initialisation, which works because the
// names are constexpr; a pointer that is merely const could not be read here. In return the table
// can be used from the initialisers of static objects in other source files.
constinit const std::array<const wchar_t*, kCount> All = {
    SessionPasswordData,
    SessionPasswordText,
    LastSelectedTab,
    PreferredMode,
    MRU,
    MRU_Complete,
    MRU_Meeting,
    HostInfoDialog,
    KeyboardSendKeyCombinations,
    KeyboardSendSystemKeyCombinations,
    ScreenSaverActive,
    Wallpapers,
    WallpapersReplaced,
    Username,
    PreventRemovingAccountAssignment,
    Remote_QualityMode,
    Remote_Colors,
    Remote_Compression,
    Remote_RemoveWallpaper,
    Remote_DisableGuiAnimations,
    Remote_RemoteCursor,
    ClipboardSync,
    ClipboardSyncExtended,
    ClipboardSyncPrefill,
    Remote_UseHooks,
    Remote_UseAeroGlass,
    Remote_BlackScreen,
    Remote_PopOutMonitors,
    AutorecordRemoteControl,
    ConfirmRecordingRemoteControl,
    Remote_UseVideoCodec,
    SendWindowsKeys,
    ClientTabs,
    ClientWindow_Mode,
    ClientScaling_Mode,
    ClientScaling_Percent,
    ClientDpiScaling_Mode,
    StartRCWithMobileDeviceDirectly,
    Pres_PresentNewApps,
    Pres_PointerTimeout,
    Pres_QualityMode,
    Pres_Colors,
    Pres_Compression,
    Pres_RemoveWallpaper,
    Pres_DisableGuiAnimations,
    Pres_UseHooks,
    Pres_Monitor,
    Pres_UseAeroGlass,
    PresentationPassword,
    VideoConfOnly,
    AutorecordPresentation,
    ConfirmRecordingMeeting,
    Pres_UseVideoCodec,
    MeetingMode,
    VC_ShareVideo,
    Buddy_ShowPartnerListOnStartup,
    Buddy_OnlyPartnersSeeMeAndSendMessages,
    Buddy_HideOnlineStateOfRD,
    BuddyNotificationTimeout,
    BuddyNotificationThreshold,
    BuddyCommentSessionEmbedded,
    Buddy_QuickPresGrantAccess,
    Buddy_QuickPresEnabled,
    Buddy_QuickPresExclusions,
    Buddy_QuickPresExclusions_Version,
    Buddy_QuickPresPosition,
    CustomInvitationSubject,
    CustomInvitationSubjectP,
    CustomInvitationText,
    CustomInvitationTextP,
    CachePasswords,
    SessionRecorderDirectory,
    InactiveTime,
    BuddyLoginFlags,
    BuddyLoginName,
    BuddyLoginPWAES,
    BuddyLoginTokenAES,
    BuddyLoginTokenSecretAES,
    BuddyLoginTokenID,
    BuddyDisplayName,
    BuddyGrantQuickAccessByDefault,
    BuddyTimeUntilIdle,
    BuddyLoginState,
    AudioConference_MainMode,
    ConferenceSelection,
    CustomConferenceText,
    AccessControl_AC_Client_AccessControlType,
    AccessControl_AC_Client_Custom_FileTransferAccess,
    AccessControl_AC_Client_Custom_RemoteControlAccess,
    AccessControl_AC_Client_Custom_DisableRemoteImput,
    AccessControl_AC_Client_Custom_DisableRemoteInputAtStart,
    AccessControl_AC_Client_Custom_ControlRemoteRD,
    AccessControl_AC_Client_Custom_AllowVPN,
    AccessControl_AC_Client_Custom_AllowPartnerViewDesktop,
    AccessControl_AC_AllowOutgoingConnections,
    AccessControl_AC_Client_Custom_ShareMyFiles,
    AccessControl_AC_Client_Custom_ShareFilesWithMe,
    AccessControl_AC_Client_Custom_AllowToPrintOnMyPrinters,
    AccessControl_AC_Client_Custom_AllowToPrintOnRemotePrinters,
    AccessControl_AC_Pres_ChangeDir,
    AccessControl_AC_Pres_Autostart,
    AccessControl_Meeting_AC_AccessControlType,
    AccessControl_Meeting_AC_Custom_HostAMeetingAccess,
    AccessControl_Meeting_AC_Custom_JoinAMeetingAccess,
    AccessControl_Meeting_AC_Custom_ControlRemoteComputersAccess,
    AccessControl_Meeting_AC_Custom_ControlThisComputersAccess,
    AccessControl_Meeting_AC_Custom_RecordMeetingAccess,
    AccessControl_Meeting_AC_Custom_ShareMyFilesAccess,
    AccessControl_Meeting_AC_Custom_ShareFilesWithMeAccess,
    InteractionDefaults_Meeting_ID_InteractionDefaultsType,
    InteractionDefaults_Meeting_ID_Custom_ChatAccess,
    InteractionDefaults_Meeting_ID_Custom_VideoAccess,
    InteractionDefaults_Meeting_ID_Custom_AudioAccess,
    InteractionDefaults_Meeting_ID_Custom_WhiteboardAccess,
    InteractionDefaults_Meeting_ID_Custom_MarkerAccess,
    InteractionDefaults_Meeting_ID_Custom_SeeAllParticipantsAccess,
    InteractionDefaults_Meeting_ID_Custom_ShareFilesAccess,
    FT_Start_Directories,
    FB_Download_Directory,
    FileShare_LastAlwaysDoSelection,
    Permissions_Partner_Deny_Video,
    Permissions_Partner_Deny_Audio,
    Permissions_Partner_Deny_Chat,
    Permissions_Partner_Deny_Conference,
    Permissions_Partner_Deny_Arrow,
    ShowInfo,
    MsgBoxDontShow_BuddyAddSystem,
    MsgBoxDontShow_BuddyAddRemotebuddy,
    MsgBoxDontShow_BuddyAddToBlacklist,
    MsgBoxDontShow_BuddyRegisterAccount,
    MsgBoxDontShow_PasswordOnSessionEnd,
    MsgBoxDontShow_WantToReconnect,
    MsgBoxDontShow_CloseClientControl,
    MsgBoxDontShow_KeyInfoDialog,
    MsgBoxDontShow_MonitorSwitch,
    Is_Not_First_Run_Without_Connection,
    Is_Not_Running_Test_Connection,
    Last_Account_Connections,
    Last_Tel_Conf_Country,
    ClientControlDontShowAgainButton,
    MultiMedia_AudioCodec,
    MultiMedia_AudioPlaybackBuffers,
    MultiMedia_AudioJitterBufferPackets,
    MultiMedia_AudioJitterBufferMaxBuffering,
    MultiMedia_AudioSpxBitrate,
    MultiMedia_AudioSpxVbr,
    MultiMedia_AudioSpxCmplx,
    MultiMedia_AudioSpxQual,
    MultiMedia_AudioSpxVad,
    MultiMedia_AudioSpxDtx,
    MultiMedia_AudioSpxFpp,
    MultiMedia_AudioSpxAECTailLength,
    MultiMedia_AudioAEC,
    MultiMedia_AudioNS,
    MultiMedia_AudioAGC,
    MultiMedia_AudioAGCTarget,
    MultiMedia_AudioAGCMaxGain,
    MultiMedia_AudioAGCMicOffset,
    MultiMedia_AudioAESIterations,
    MultiMedia_AudioGainBounder,
    MultiMedia_AudioDisableDMO,
    MultiMedia_AudioOpusPacketSize,
    MultiMedia_AudioCodecMaxBitrate,
    MultiMedia_AudioAutoNoisegate,
    MultiMedia_AudioNoisegateActive,
    MultiMedia_AudioNoisegateLogging,
    MultiMedia_AudioJitterLoggingMode,
    MultiMedia_AudioJBBehaviourLogging,
    MultiMedia_AudioJBModeFewDrops,
    MultiMedia_AudioJitterTraceMaxMB,
    MultiMedia_AudioGainObserverEnabled,
    MultiMedia_AudioVoiceReceiverEnabled,
    MultiMedia_AudioVoiceSenderEnabled,
    MultiMedia_AudioPlaybackSenderAudio,
    MultiMedia_AudioCaptureReceiverAudio,
    MultiMedia_VideoCodec,
    MultiMedia_VideoFramesAhead,
    MultiMedia_VideoTheoraQuality,
    MultiMedia_VideoSrc_Mac,
    MultiMedia_RemoteVideoQuality,
    MultiMedia_VideoEncodeCPU_MAX,
    MultiMedia_VideoEncodeCPU_MIN,
    MultiMedia_LQVideoEncodeFPS_MAX,
    MultiMedia_RecordingDeviceMac,
    MultiMedia_PlayDeviceMac,
    MultiMedia_RecordingDeviceGUID,
    MultiMedia_PlayDeviceGUID,
    MultiMedia_RecordingVolumeV3,
    MultiMedia_PlaybackVolumeV3,
    MultiMedia_NoiseGateThresholdV3,
    MultiMedia_MinNoiseGateThreshold,
    MultiMedia_RemoteAudioSilenceThreshold,
    MultiMedia_RemoteAudioSendEnabled,
    MultiMedia_RemoteAudioReceiveEnabled,
    MultiMedia_RemoteAudioMuteSystemSound,
    MultiMedia_RemoteAudioAutoThreshold,
    MultiMedia_RemoteAudioBypassGate,
    MultiMedia_RemoteAudioCloseThreshold,
    MultiMedia_RemoteAudioOpenThreshold,
    MultiMedia_RemoteAudioAttack,
    MultiMedia_RemoteAudioHoldTime,
    MultiMedia_RemoteAudioReleaseTime,
    MultiMedia_RemoteAudioGateSeDistance,
    MultiMedia_RemoteAudioAttenuation,
    Current_Monitor,
    GrabExcludeWindowNrList,
    ApplicationSelectionPID,
    ApplicationSelectionOriginX,
    ApplicationSelectionOriginY,
    Custom_UseHooks,
    Custom_UseAeroGlass,
    Custom_DisableGuiAnimations,
    Current_Session_State,
    SessionStateChangedOnPresenterChange,
    LimitSendAheadByBandwidth,
    DelayedUpdateBandwidthLimit,
    DelayedUpdateBigUpdate,
    DelayedUpdateVerySmallUpdate,
    CM_PartnerAccountID,
    CM_PartnerGroupName,
    CM_PartnerInstantSupportGroupName,
    CM_PartnerToken,
    CM_PartnerTokenId,
    COV_LastInstantSupportSessionId,
    CM_LastConfigurationId,
    CM_SupportcaseLastDeleted,
    COV_ChatInitAllowed,
    COV_DisplayName,
    Tile_Size,
    Use_Interlacing,
    Server_Frames_Ahead,
    ChangeDynamicPassword,
    DeactivatedDynamicPassword,
    PresentationRunning,
    Meeting_UserName,
    ParticipantNominatedAsPresenter,
    ParticipantStartedDirectionChange,
    CGSIDLabelContent,
    CGSBuddyOnlineState,
    CGSTrayState,
    CGSHideRemoteControlConnectionButton,
    CGSHideMeetingConnectionButton,
    CGSComplexStatus,
    CGSIsConnecting,
    CGSSpontMeetingButtonShown,
    CGSSpontMeetingButtonEnabled,
    VP8_Threads,
    VP8_MaxBitRate,
    VP8_MinBitRate,
    ConsoleUrlPrefix,
    LockRemoteComputer,
    PolicyDisableLockWorkstation,
    MaxCacheSize,
    CloudStorageTestWebservice,
    UseLocalCursor,
    ForceMailTo,
};

} // namespace UserSettingsKeys

// The place where the process's user settings object is published for code that has no reference
// to it. It starts without one, which is why GetUILanguage and GetDynamicPassword define an answer
// for that case, and other users need one too. With constinit the slot is ready before any dynamic
// initialisation runs, so its state does not depend on the order in which source files are
// initialised.
constinit rdhelper::SharedInstance<UserSettings> UserSettingsInstance;

} // namespace rdshared
