// How far a meeting session's connection has come, and the meeting and conference (telephone
// dial-in) information the router sends, told to the session's GUI process. The meeting
// authentication, the router authentication and the session creators report their results
// through it.
#pragma once

#include "network/SessionMembers.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace rdhelper {
class BCommand;
}

namespace rdnetwork {

class MeetingInfo : public RecordingMember {
public:
    // Class 2 type 18 to the GUI: the meeting state in 1, the meeting-information bytes in 2, the
    // password and the meeting number in 3 and 4.
    static constexpr uint8_t kTypeMeetingState = 18;
    static constexpr uint8_t kParamMeetingState = 1;
    static constexpr uint8_t kParamMeetingInformation = 2;
    static constexpr uint8_t kParamPassword = 3;
    static constexpr uint8_t kParamMeetingNumber = 4;

    // The states this member sends itself; the others come from their senders.
    static constexpr uint32_t kStateFailed = 0;
    static constexpr uint32_t kStateFirstInfo = 3;
    static constexpr uint32_t kStateFirstInfoWithDesktop = 4;
    static constexpr uint32_t kStateHandedOver = 5;
    static constexpr uint32_t kStateInfo = 6;
    static constexpr uint32_t kStateOrganizerPresent = 7;
    static constexpr uint32_t kStateInfoUpdate = 9;

    // Class 8 type 3 from the router: the bytes in 100, the update flag in 101.
    static constexpr uint8_t kParamInfoBytes = 100;
    static constexpr uint8_t kParamInfoUpdate = 101;

    // Class 8 type 7 from the router and class 2 type 21 to the GUI.
    static constexpr uint8_t kTypeConferenceInfo = 21;
    static constexpr uint8_t kParamConferenceMode = 100;
    static constexpr uint8_t kParamPhoneNumbers = 101;
    static constexpr uint8_t kParamConferenceText = 102;
    static constexpr uint8_t kParamConferenceText2 = 103;
    static constexpr uint8_t kParamInnerCommand = 105;
    static constexpr uint8_t kGuiParamMode = 1;
    static constexpr uint8_t kGuiParamPhoneNumbers = 2;
    static constexpr uint8_t kGuiParamText = 3;
    static constexpr uint8_t kGuiParamText2 = 4;
    static constexpr uint8_t kGuiParamNoInnerCommand = 5;
    // An inner command of this class and type names the mode itself, in its parameter 1.
    static constexpr uint8_t kInnerModeClass = 16;
    static constexpr uint8_t kInnerModeType = 2;
    static constexpr uint8_t kInnerParamMode = 1;
    static constexpr uint32_t kModeWithoutInnerCommand = 1;

    using RecordingMember::RecordingMember;

    // The password goes with state 5 and with state 7 only when the session's credentials-report
    // flag is set, and never into a log.
    void SendMeetingState(uint32_t state);
    // The first meeting information sends state 3, or 4 for a session its desktop process serves;
    // every one then sends 9 for an update, else 6.
    void Received_MeetingInfo(const rdhelper::BCommand& cmd);
    void Received_ConferenceInfo(const rdhelper::BCommand& cmd);

private:
    // The router's commands and the state senders run on different threads; this guards the
    // record's meeting-information bytes.
    std::mutex m_BytesLock;
    std::atomic<bool> firstInfoSeen{false};
};

} // namespace rdnetwork
