// The partner's keyboard on this computer: the desktop process hands the key commands (class 4
// type 8) of a served session to the session's keyboard bridge, which types them into the X
// display with the local layout. Only the session's partner types, and only while the GUI lets it
// control this computer; every key it holds is released when control is taken away or the
// session goes. While the keyboard focus is on a window that the GUI keeps from remote input, the
// partner's key commands are dropped and what it holds is released.
//
// Used by the desktop session host: one per served session, fed on the session's thread; the GUI's
// word on control reaches it from the IPC thread.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "core/ParticipantIdentifier.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace rdhelper {
class BCommand;
}

namespace rdplatform {
class KeyboardFocus;
}

namespace rdshared {

class CKeyboard;

class DesktopKeyboardInjector {
public:
    // The session command of the controlling side's keyboard.
    static constexpr uint8_t kTypeKey = 8;

    // Control is not allowed until SetControlAllowed says so. Without a focus to ask, the keys go
    // nowhere while any window is kept from remote input: where they would go is not known.
    explicit DesktopKeyboardInjector(std::unique_ptr<CKeyboard> keyboard,
                                     std::unique_ptr<rdplatform::KeyboardFocus> focus = nullptr);
    // The host releases the keys when the session goes (ReleaseAll), once.
    ~DesktopKeyboardInjector();
    DesktopKeyboardInjector(const DesktopKeyboardInjector&) = delete;
    DesktopKeyboardInjector& operator=(const DesktopKeyboardInjector&) = delete;

    // Taking control away releases every key held.
    void SetControlAllowed(bool allowed);
    // The windows (X window IDs) that take no key of the partner while one of them has the focus.
    void SetBlockedWindows(std::vector<uint64_t> windows);
    // The participant whose key commands are typed; those of others are dropped.
    void SetPartner(const rdhelper::ParticipantIdentifier& partner);
    // True for the session's key commands (typed or dropped), false for every other command.
    bool Take(const rdhelper::BCommand& command);
    void ReleaseAll();

private:
    bool Allows(const rdhelper::BCommand& command) const;
    // Whether the keys typed now would reach a window kept from remote input.
    bool FocusIsKept();

    const std::unique_ptr<CKeyboard> m_keyboard;
    // Asked on the session's thread only.
    const std::unique_ptr<rdplatform::KeyboardFocus> m_focus;
    mutable std::mutex m_lock;
    bool m_controlAllowed = false;
    rdhelper::ParticipantIdentifier m_partner;
    std::vector<uint64_t> m_blockedWindows;
    rdhelper::LogRepeatLimiter m_log{[] { return std::wstring(L"DesktopKeyboardInjector"); }};
};

} // namespace rdshared
