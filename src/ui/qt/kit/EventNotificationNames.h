// The names of the notifications that the event bridge posts and the keys of their user info:
// one constant each, used by the bridge and by every observer.
#pragma once

namespace rdgui {

inline constexpr const char* kRDEventMeetingNewParticipantNotification = "RDEventMeetingNewParticipantNotification";
inline constexpr const char* kRDEventMeetingRemovedParticipantNotification =
    "RDEventMeetingRemovedParticipantNotification";
inline constexpr const char* kRDEventMeetingRestartCachedStreamNotification =
    "RDEventMeetingRestartCachedStreamNotification";
inline constexpr const char* kRDEventMeetingModifyStreamRightNotification =
    "RDEventMeetingModifyStreamRightNotification";
inline constexpr const char* kRDEventDisplayChangeNotification = "RDEventDisplayChangeNotification";
inline constexpr const char* kRDEventSessionTerminateNotification = "RDEventSessionTerminateNotification";
inline constexpr const char* kRDEventBuddyListMeetingSchedulerChangeNotification =
    "RDEventBuddyListMeetingSchedulerChangeNotification";
inline constexpr const char* kRDEventMeetingParticipantManagerSynchronizedNotification =
    "RDEventMeetingParticipantManagerSynchronizedNotification";
inline constexpr const char* kRDEventRDSessionStartNotification = "RDEventRDSessionStartNotification";
inline constexpr const char* kRDEventRDSessionEndNotification = "RDEventRDSessionEndNotification";
inline constexpr const char* kRDEventMeetingSettingsChangeNotification = "RDEventMeetingSettingsChangeNotification";
inline constexpr const char* kRDEventMeetingPropertyChangeNotification = "RDEventMeetingPropertyChangeNotification";
inline constexpr const char* kRDEventMeetingResetCachedStreamNotification =
    "RDEventMeetingResetCachedStreamNotification";
inline constexpr const char* kRDEventNewClientUpAndRunningNotification = "RDEventNewClientUpAndRunningNotification";
inline constexpr const char* kRDEventMeetingRequestTimeoutNotification = "RDEventMeetingRequestTimeoutNotification";
inline constexpr const char* kRDEventMeetingModifyGeneralRightNotification =
    "RDEventMeetingModifyGeneralRightNotification";
inline constexpr const char* kRDEventRDSessionMeetingStartedNotification = "RDEventRDSessionMeetingStartedNotification";
inline constexpr const char* kRDEventPhoneConferenceDataChangedNotification =
    "RDEventPhoneConferenceDataChangedNotification";
inline constexpr const char* kRDEventWhiteboardModeChangedNotification = "RDEventWhiteboardModeChangedNotification";
inline constexpr const char* kRDEventServerInfoReceivedNotification = "RDEventServerInfoReceivedNotification";
inline constexpr const char* kRDEventAudioVideoSourceAddedNotification = "RDEventAudioVideoSourceAddedNotification";
inline constexpr const char* kRDEventMinimumCapacityChangedNotification = "RDEventMinimumCapacityChangedNotification";
inline constexpr const char* kRDEventStatefulSessionStateChangedNotification =
    "RDEventStatefulSessionStateChangedNotification";
inline constexpr const char* kRDEventRemoteControlGUIClosedNotification = "RDEventRemoteControlGUIClosedNotification";
inline constexpr const char* kRDEventShowRemoteSupportWindowNotification = "RDEventShowRemoteSupportWindowNotification";
inline constexpr const char* kRDEventRefreshBuddyListViewNotification = "RDEventRefreshBuddyListViewNotification";
inline constexpr const char* kRDEventBuddyListTwoFactorAuthChallengeNotification =
    "RDEventBuddyListTwoFactorAuthChallengeNotification";
inline constexpr const char* kRDEventSessionRecorderStateChangedNotification =
    "RDEventSessionRecorderStateChangedNotification";
inline constexpr const char* kRDEventShowRemoteControlWindowNotification = "RDEventShowRemoteControlWindowNotification";
inline constexpr const char* kRDEventRefreshAlertList = "RDEventRefreshAlertList";
inline constexpr const char* kRDEventBuddyListLoadingCompletedNotification =
    "RDEventBuddyListLoadingCompletedNotification";
inline constexpr const char* kRDEventAccountPictureChangedNotification = "RDEventAccountPictureChangedNotification";
inline constexpr const char* kRDEventUpdateRemoteControlWaitingRoomTextNotification =
    "RDEventUpdateRemoteControlWaitingRoomTextNotification";

inline constexpr const char* kUserInfoRDSessionID = "RDSessionID";
inline constexpr const char* kUserInfoParticipantID = "ParticipantID";
inline constexpr const char* kUserInfoParticipantRole = "ParticipantRole";
inline constexpr const char* kUserInfoParticipantVisibility = "ParticipantVisibility";
inline constexpr const char* kUserInfoStreamID = "StreamID";
inline constexpr const char* kUserInfoStreamType = "StreamType";
inline constexpr const char* kUserInfoRightType = "RightType";
inline constexpr const char* kUserInfoLoginState = "LoginState";
inline constexpr const char* kUserInfoDisplayState = "DisplayState";
inline constexpr const char* kUserInfoRDSessionMode = "RDSessionMode";
inline constexpr const char* kUserInfoRDSessionType = "RDSessionType";
inline constexpr const char* kUserInfoRDSessionEndReason = "RDSessionEndReason";
inline constexpr const char* kUserInfoSettingType = "SettingType";
inline constexpr const char* kUserInfoSettingValue = "SettingValue";
inline constexpr const char* kUserInfoMeetingRequestTimeoutGUID = "MeetingRequestTimeoutGUID";
inline constexpr const char* kUserInfoGeneralRightType = "GeneralRightType";
inline constexpr const char* kUserInfoGeneralRightValue = "GeneralRightValue";
inline constexpr const char* kUserInfoMeetingID = "MeetingID";
inline constexpr const char* kUserInfoMeetingPassword = "MeetingPassword";
inline constexpr const char* kUserInfoCapacity = "Capacity";
inline constexpr const char* kUserInfoStatefulSessionState = "StatefulSessionState";
inline constexpr const char* kUserInfoSessionRecorderState = "SessionRecorderState";
inline constexpr const char* kUserInfoBuddyTfaChallengeStep = "BuddyTfaChallengeStep";
inline constexpr const char* kUserInfoBuddyID = "BuddyID";
inline constexpr const char* kUserInfoAccountID = "AccountID";
inline constexpr const char* kUserInfoWaitingRoomText = "WaitingRoomText";

} // namespace rdgui
