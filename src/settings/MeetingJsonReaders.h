// Readers of the meeting policies that arrive as JSON text: the interaction defaults and the
// access controls of meetings. Each fills a record and answers whether the text names an access
// type; a record that is custom after that takes the values the text gives. A text that is no
// complete JSON document, or whose top level is no object, changes nothing (the former is logged):
// a damaged policy never selects a preset.
#pragma once

#include <string>

class MeetingAccessControl;

namespace Json {
class Value;
}

namespace rdclientbase {
class CInteractionDefaults;
}

namespace rdshared {

// "AccessType" 0 or 2 selects that preset, any other integer preset 1; a custom record takes
// "Audio", "Video", "Pointing", "Drawing", "SeeOtherParticipants" (0, 1) and "Chat",
// "FileTransfer" (0, 1, 2). True whenever "AccessType" is present.
bool ReadMeetingInteractionDefaults(const std::wstring& json, rdclientbase::CInteractionDefaults& record);
// The same for a document parsed already.
bool ReadMeetingInteractionDefaults(const Json::Value& root, rdclientbase::CInteractionDefaults& record);

// "AccessType" 0 or 1 selects that preset, 2 makes the record custom with its values kept, any
// other integer selects preset 3; a custom record takes the seven members of its values (0
// allows, 1 refuses). True whenever "AccessType" is present.
bool ReadMeetingAccessControls(const std::wstring& json, MeetingAccessControl& record);
// The same for a document parsed already.
bool ReadMeetingAccessControls(const Json::Value& root, MeetingAccessControl& record);

} // namespace rdshared
