// The session member that takes the meeting-authentication commands (class 8) arriving on the
// session's transport and hands each, by its type, to the member that handles it: the meeting
// members, the bandwidth figures and the console handler. The command receiver feeds it.
#pragma once

#include "network/BCommandClassHandler.h"

#include <cstdint>

namespace rdnetwork {

class MeetingAuthenticationReceiver : public BCommandClassHandler {
public:
    static constexpr uint8_t kTypeRequestAuthentication = 1;
    static constexpr uint8_t kTypeAuthenticationResult = 2;
    static constexpr uint8_t kTypeMeetingInfoUpdate = 3;
    static constexpr uint8_t kTypeRouterAuthentication = 4;
    static constexpr uint8_t kTypeConferenceInfo = 7;
    static constexpr uint8_t kTypeRouterBandwidthResults = 9;
    static constexpr uint8_t kTypeConsoleLogSessionResponse = 11;
    static constexpr uint8_t kTypePendingParticipant = 13;

    using BCommandClassHandler::BCommandClassHandler;

    // Types that only a router sends: the router's challenge, its bandwidth results and its answer
    // to the console request.
    static bool IsRouterOnlyType(uint8_t type);

protected:
    // Unknown types are logged and dropped. Router-only types are dropped on a session that no
    // router carries (a LAN session), where only the partner can have sent them.
    void HandleBCommandInternal(rdhelper::BCommand& command) override;

private:
    void LogDropped(const wchar_t* line, const wchar_t* text, uint8_t type) const;
};

} // namespace rdnetwork
