// The partner's pointer on this computer: the desktop process reads the mouse commands that the
// controlling side's remote-desktop panel sends (button mask, position, wheel step) and makes them
// local pointer input. Only the session's partner moves the pointer, and only while the GUI lets
// it control this computer; positions are kept on the screen, a burst of moves becomes the last
// position, and every button it pressed is released when control ends or the session goes. The
// windows that the GUI keeps from remote input take no press and no wheel step of the partner.
//
// Used by the desktop session host: one per served session, fed on the session's thread; the GUI's
// word on control reaches it from the IPC thread.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "core/ParticipantIdentifier.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace rdhelper {
class BCommand;
}

namespace rdplatform {
class PointerInput;
}

namespace rdshared {

// One mouse command of the partner, as it arrives.
struct PartnerMouseCommand {
    // Session commands (class 4) of the controlling side's mouse.
    static constexpr uint8_t kTypeMouse = 4;
    static constexpr uint8_t kTypeWindowSelectionClick = 14;
    static constexpr uint8_t kTypeViewOnlyClick = 15;
    // The mouse command's parameters.
    static constexpr uint8_t kParamButtons = 0;
    static constexpr uint8_t kParamX = 1;
    static constexpr uint8_t kParamY = 2;
    static constexpr uint8_t kParamWheel = 3;
    static constexpr uint8_t kParamHorizontalWheel = 4;
    // The clicks' parameters.
    static constexpr uint8_t kParamClickX = 0;
    static constexpr uint8_t kParamClickY = 1;
    // Bits of the button mask.
    static constexpr uint32_t kButtonLeft = 1;
    static constexpr uint32_t kButtonRight = 2;
    static constexpr uint32_t kButtonMiddle = 16;

    uint8_t type = kTypeMouse;
    uint32_t buttons = 0;
    int32_t x = 0;
    int32_t y = 0;
    // A signed 16-bit value; positive is up (or right, for a horizontal wheel).
    int16_t wheel = 0;
    bool horizontal = false;

    // The command read, or nothing when it is no mouse command of the partner or lacks a field;
    // a wheel value beyond 16 bits saturates.
    static std::optional<PartnerMouseCommand> Read(const rdhelper::BCommand& command);
    friend bool operator==(const PartnerMouseCommand&, const PartnerMouseCommand&) = default;
};

class DesktopMouseInjector {
public:
    // A wheel notch here per line of the controlling side's wheel: this side tells its partners
    // that it is a Mac, so they send the wheel in pixels, 10 a line (a notch of their wheel).
    static constexpr int32_t kWheelNotch = 10;
    // Notches made of one command at most.
    static constexpr int32_t kMaxNotchesPerCommand = 32;

    // Control is not allowed until SetControlAllowed says so.
    DesktopMouseInjector(std::unique_ptr<rdplatform::PointerInput> pointer, uint32_t sessionId);
    // Releases what it holds.
    ~DesktopMouseInjector();
    DesktopMouseInjector(const DesktopMouseInjector&) = delete;
    DesktopMouseInjector& operator=(const DesktopMouseInjector&) = delete;

    // Whether the GUI lets the partner control this computer; taking it away releases every
    // button held and drops the pending move.
    void SetControlAllowed(bool allowed);
    // The windows (X window IDs) that take no press or wheel step of the partner.
    void SetBlockedWindows(std::vector<uint64_t> windows);
    // The participant whose commands move the pointer; commands of others are refused.
    void SetPartner(const rdhelper::ParticipantIdentifier& partner);
    // Takes a command of the session: true for the partner's mouse commands (acted on or refused),
    // false for every other command.
    bool Take(const rdhelper::BCommand& command);
    // A plain move waits here until the session has no further command waiting.
    bool HasPendingMove() const;
    void ApplyPendingMove();
    // Releases every button it holds and drops the pending move.
    void ReleaseAll();

private:
    void ActLocked(const PartnerMouseCommand& mouse);
    void MoveLocked(int32_t x, int32_t y);
    void WheelLocked(int16_t delta, bool horizontal);
    void ReleaseAllLocked();
    void Refuse(const wchar_t* line, const wchar_t* why);

    mutable std::mutex m_lock;
    const std::unique_ptr<rdplatform::PointerInput> m_pointer;
    const uint32_t m_sessionId;
    bool m_controlAllowed = false;
    rdhelper::ParticipantIdentifier m_partner;
    std::vector<uint64_t> m_blockedWindows;
    // The partner's mask as this side pressed it.
    uint32_t m_held = 0;
    std::optional<std::pair<int32_t, int32_t>> m_pendingMove;
    // Wheel steps short of a notch, kept for the next step in the same direction.
    int32_t m_wheelRest = 0;
    bool m_wheelRestHorizontal = false;
    rdhelper::LogRepeatLimiter m_log;
};

} // namespace rdshared
