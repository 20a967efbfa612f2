// The numbers of the events that back-end objects announce through the event hub; the bridge to
// the interface turns most of them into named notifications.
#pragma once

#include <cstdint>

namespace rdshared {

// Each number is written out because the sequence has gaps. An enumerator added without a value
// takes its predecessor's plus one: after EVENT_SERVER_INFO_RECEIVED that would be 1028, already
// taken by EVENT_AUDIO_VIDEO_SOURCE_ADDED, and the language accepts such duplicates silently. The
// enum is unscoped, so its values convert to int32_t without a cast.
enum eEventType : int32_t {
    EVENT_MEETING_NEW_PARTICIPANT = 1000,
    EVENT_MEETING_REMOVED_PARTICIPANT = 1001,
    EVENT_MEETING_RESTART_CACHED_STREAM = 1005,
    EVENT_MEETING_MODIFY_STREAM_RIGHT = 1006,
    EVENT_DISPLAY_CHANGE = 1009,
    EVENT_SESSION_TERMINATE = 1010,
    EVENT_BUDDYLIST_MEETING_SCHEDULER_CHANGE = 1012,
    EVENT_MEETING_PARTICIPANT_MANAGER_SYNCHRONIZED = 1013,
    EVENT_RD_SESSION_START = 1014,
    EVENT_RD_SESSION_END = 1015,
    EVENT_MEETING_SETTINGS_CHANGE = 1017,
    EVENT_MEETING_PROPERTY_CHANGE = 1018,
    EVENT_MEETING_RESET_CACHED_STREAM = 1019,
    EVENT_NEW_CLIENT_UP_AND_RUNNING = 1020,
    EVENT_MEETING_MODIFY_GENERAL_RIGHT = 1022,
    EVENT_RD_SESSION_MEETING_STARTED = 1023,
    EVENT_DATA_TRANSCEIVER_INFOS_RECEIVED = 1024,
    EVENT_PHONE_CONFERENCE_DATA_CHANGED = 1025,
    EVENT_WHITEBOARD_MODE_CHANGED = 1026,
    EVENT_SERVER_INFO_RECEIVED = 1027,
    EVENT_AUDIO_VIDEO_SOURCE_ADDED = 1028,
    // The numbering jumps from 1028 to 1040 here, so position in the list says nothing about the
    // value.
    EVENT_MINIMUM_CAPACITY_CHANGED = 1040,
    EVENT_STATEFUL_SESSION_STATE_CHANGED = 1041,
    EVENT_FILE_TRANSFER_WINDOW_CLOSED = 1043,
    EVENT_REMOTE_CONTROL_GUI_CLOSED = 1044,
    EVENT_REMOTE_SUPPORT_SETUP_COMPLETE = 1045,
    EVENT_SHOW_REMOTE_SUPPORT_WINDOW = 1046,
    EVENT_SESSION_RECONNECTING = 1047,
    EVENT_SESSION_RECONNECTED = 1048,
    EVENT_REFRESH_BUDDYLIST_VIEW = 1050,
    EVENT_BUDDYLIST_TWO_FACTOR_AUTH_CHALLENGE = 1051,
    EVENT_SESSION_RECORDER_STATE_CHANGED = 1052,
    EVENT_SHOW_REMOTE_CONTROL_WINDOW = 1053,
    EVENT_REFRESH_ALERT_LIST = 1054,
    EVENT_BUDDYLIST_LOADING_COMPLETED = 1055,
    EVENT_ACCOUNT_PICTURE_CHANGED = 1060,
    EVENT_VOICE_RECEIVER_STATE = 1061,
    EVENT_VOICE_SENDER_ACTIVITY_STATUS = 1062,
    EVENT_OUTGOING_SESSION_AUTHENTICATED = 1067,
    EVENT_CLIENT_INFO_RECEIVED = 1068,
    EVENT_UPDATE_REMOTE_CONTROL_WAITING_ROOM_TEXT = 1069,
};

// Keys of the values an event carries.
namespace EventParam {
// Keys are numbered separately from events and overlap them: 1000 is both SessionID and
// EVENT_MEETING_NEW_PARTICIPANT. Both convert to plain int32_t, so the compiler does not notice
// one passed in place of the other. Within this namespace each key needs its own number, or two
// values of one event could not be told apart.
constexpr int32_t SessionID = 1000;
constexpr int32_t ParticipantID = 1001;
constexpr int32_t ParticipantRole = 1002;
constexpr int32_t ParticipantVisible = 1003;
constexpr int32_t StreamID = 1004;
constexpr int32_t StreamType = 1005;
constexpr int32_t StreamRights = 1008;
constexpr int32_t LoginState = 1009;
constexpr int32_t DisplayState = 1012;
constexpr int32_t SessionMode = 1013;
constexpr int32_t SessionType = 1014;
constexpr int32_t EndReason = 1015;
// The setting and its value are two separate keys, as are GeneralRight and GeneralRightValue
// below.
constexpr int32_t MeetingSetting = 1016;
constexpr int32_t MeetingSettingValue = 1017;
constexpr int32_t MeetingRequestTimeoutGuid = 1018;
constexpr int32_t GeneralRight = 1019;
constexpr int32_t GeneralRightValue = 1020;
constexpr int32_t MeetingID = 1021;
constexpr int32_t MeetingPassword = 1022;
constexpr int32_t Capacity = 1026;
constexpr int32_t StatefulSessionState = 1028;
constexpr int32_t RemoteSupportSetupData = 1029;
constexpr int32_t RemoteSupportSetupText1 = 1030;
constexpr int32_t RemoteSupportSetupText2 = 1031;
constexpr int32_t SessionRecorderState = 1034;
constexpr int32_t TwoFactorStep = 1035;
constexpr int32_t BuddyID = 1036;
// The end of a session has several keys that are not adjacent: EndReason is 1015, EndCode 1039,
// and the two texts 1046 and 1047.
constexpr int32_t EndCode = 1039;
constexpr int32_t AccountID = 1042;
constexpr int32_t SessionStartFlag = 1045;
constexpr int32_t EndText1 = 1046;
constexpr int32_t EndText2 = 1047;
constexpr int32_t AnnouncedValue = 1048;
constexpr int32_t WaitingRoomText = 1049;
} // namespace EventParam

} // namespace rdshared
