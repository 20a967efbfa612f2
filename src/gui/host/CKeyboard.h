// The keyboard bridge of one remote-control session: owns the session's Keyboard and its
// KeySender, hands the Keyboard each key command received from the partner, and joins the
// sender to the panel that sends the local keys. The desktop process and the remote-desktop
// object each hold one per session.
#pragma once

#include "core/LogRepeatLimiter.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace rdhelper {
class BCommand;
}

namespace rdgui {
class KeyInjecting;
class KeySender;
class Keyboard;
class UnicodeKeyMapping;
} // namespace rdgui

namespace rdshared {

class CServerClientBase;

class CKeyboard {
public:
    // Whether this side granted the sender of a received key command control of the keyboard.
    using InjectionAllowed = std::function<bool(const rdhelper::BCommand& command)>;
    using UnicodeKeyMapCreator = std::function<std::shared_ptr<rdgui::UnicodeKeyMapping>()>;

    // Types into this computer's display through the XTest injector and the layout's key map.
    explicit CKeyboard(std::weak_ptr<CServerClientBase> serverClientBase);
    // The same with the injector and key map given (tests, fuzzing).
    CKeyboard(std::weak_ptr<CServerClientBase> serverClientBase, std::shared_ptr<rdgui::KeyInjecting> injector,
              UnicodeKeyMapCreator createUnicodeKeyMap);
    ~CKeyboard();
    CKeyboard(const CKeyboard&) = delete;
    CKeyboard& operator=(const CKeyboard&) = delete;

    // A key command from the partner: a reset, one UTF-16 unit of text, or a virtual key pressed
    // or released. Typed only while the predicate allows it; commands of all sessions are handled
    // one at a time.
    void ProcessKeyCommand(const rdhelper::BCommand& command);
    // Without one, no received key command is typed.
    void SetInjectionAllowed(InjectionAllowed allowed);
    // Lets go of every key the partner holds on this computer and gives back the keymap's spare
    // keys its characters used (control has ended); after a command being typed, never in the
    // middle of one.
    void ReleaseAllKeys();

    rdgui::Keyboard& GetKeyboardObject() const { return *m_keyboard; }
    std::shared_ptr<rdgui::Keyboard> GetKeyboard() const { return m_keyboard; }

    // The panel's send function and its input-allowed query.
    void ConnectKeyCommand(std::function<void(rdhelper::BCommand& command, int64_t windowNumber)> send);
    void ConnectInputAllowed(std::function<bool()> inputAllowed);

private:
    bool IsInjectionAllowed(const rdhelper::BCommand& command) const;

    const std::shared_ptr<rdgui::KeySender> m_keySender;
    const std::shared_ptr<rdgui::Keyboard> m_keyboard;
    InjectionAllowed m_injectionAllowed;
    rdhelper::LogRepeatLimiter m_log;
};

} // namespace rdshared
