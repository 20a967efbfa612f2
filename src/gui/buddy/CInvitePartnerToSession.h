// Partners asking to join a session that runs here (buddy command 72), and the answers of
// partners we invited. The question box and the answer belong to the session side; until it takes
// them over, a request is noted and dropped (the asker's own wait runs out), and since no
// invitation leaves yet, every answer names a request we do not know.
#pragma once

#include <cstdint>

namespace rdhelper {
class BCommand;
}

namespace rdgui {

class CInvitePartnerToSession {
public:
    static constexpr uint8_t kParamRequestId = 1;
    static constexpr uint8_t kParamAskerId = 6;

    static void ReceivedPelloquinParticipantRequest(const rdhelper::BCommand& command);
    // The answer embedded in a message to this client.
    static void ReceivedPelloquinAnswer(const rdhelper::BCommand& answer);
};

} // namespace rdgui
