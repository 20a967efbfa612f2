// A participant's pointer position on this computer's shared screen (session command type 15):
// its reader, and the incoming session's handling, which shows the participant's name at that
// position through the participant's marker. In a meeting only a participant with the pointing
// right is shown; in a remote-control session only the partner.
#pragma once

#include <cstdint>
#include <optional>

namespace rdhelper {
class BCommand;
class LogRepeatLimiter;
}

namespace rdgui {

class CServerThreadInfo;

struct PointerPosition {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const PointerPosition&) const = default;
};

struct PointerPositionCommand {
    static constexpr uint8_t kType = 15;
    static constexpr uint8_t kParamX = 0;
    static constexpr uint8_t kParamY = 1;
    // The right kind and bit that let a meeting participant point.
    static constexpr uint32_t kPointingKind = 8;
    static constexpr uint32_t kPointingRight = 2;
    static constexpr int kDefaultTimeoutMilliseconds = 4000;
    static constexpr std::size_t kMaxNameLength = 60;

    // Both coordinates as 4-byte values; nothing without both.
    static std::optional<PointerPosition> Read(const rdhelper::BCommand& command);
};

// Shows the sender's marker at the position; a sender without the right is logged through the
// limiter and shown nothing.
void ShowPointerPosition(CServerThreadInfo& session, const rdhelper::BCommand& command,
                         rdhelper::LogRepeatLimiter& limiter);

} // namespace rdgui
