// What the session keyboard asks of a key injector: transactions around the events of one
// received command, key presses and releases that track the partner's modifiers, single key
// events with given flags (a character typed through the layout), and plain characters.
// Key codes are the keyboard's key codes, flags are event flags (EventModifier).
#pragma once

#include <cstdint>

namespace rdgui {

class KeyInjecting {
public:
    virtual ~KeyInjecting() = default;

    virtual void beginTransaction() = 0;
    virtual void endTransaction() = 0;
    // Presses or releases one key with the modifiers the partner holds, tracking them.
    virtual void postKeyCode(uint16_t keyCode, bool isKeyDown) = 0;
    // Posts one key event with the given flags (those of a key combination).
    virtual void postKeyCode(uint16_t keyCode, uint32_t modifierFlags, bool isKeyDown, bool isDeadKey) = 0;
    // Types a character that no key combination of the layout gives.
    virtual void postUnicode(uint16_t unicode) = 0;
    // Lets go of every key the injector holds on this computer (session reset and end).
    virtual void releaseAllKeys() = 0;
    // Gives back what typing characters borrowed from this computer's keymap, once control has
    // ended (blocked, the session gone). Not on a partner's reset: the partner sends one whenever
    // its view goes to the back, and a program may not have read the last character yet.
    virtual void giveBackSpareKeys() {}
};

} // namespace rdgui
