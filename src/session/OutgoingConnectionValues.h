// What an outgoing connection carries beside the fields both sides share: the values its connect
// request names and the connect answer fills in, and the kind of the connection the caller asked
// for. Kept in the connection parameters.
#pragma once

#include <cstdint>
#include <string>

namespace rdshared {

struct OutgoingConnectionValues {
    // The content of the saved connection file the connection was started from; empty otherwise.
    std::wstring ConnectionFileText;
    std::wstring MeetingPassword;
    // The session password that came with ready-made parameters; the login takes it over and
    // wipes it here.
    std::wstring Password;
    // Bit values of the support-session identifier: 2 parks the login, 4 opens the waiting room.
    int32_t IdentifierFlags = 0;
    static constexpr int32_t kIdentifierParked = 2;
    static constexpr int32_t kIdentifierWaitingRoom = 4;
    // How the login proves itself: 6 asks the network side for a token login (control code 91).
    uint32_t AuthenticationType = 0;
    // 1 when the connection restores a session that ended for the partner's reboot.
    uint8_t RestoreFlag = 0;
    // Connect-answer parameter 27; parameter 28 is the record's reply value.
    uint32_t AnswerValue27 = 0;
};

} // namespace rdshared
