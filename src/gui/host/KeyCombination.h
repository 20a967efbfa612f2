// One way of typing a character on this computer's layout: a key with modifiers, optionally after
// a dead key with modifiers of its own (Carbon bits). The Unicode key map collects these per
// character and orders them; the keyboard types a character through the first one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace rdgui {

// Orders two optional key codes: absent first, key code 10 (the ISO key) after every other and
// never equal to any, else numerically. Negative, 0 or positive.
int CompareKeyCodes(std::optional<uint16_t> a, std::optional<uint16_t> b);

class KeyCombination {
public:
    KeyCombination(uint16_t keyCode, std::optional<uint16_t> deadKeyCode, uint32_t modifierFlags,
                   uint32_t deadKeyModifierFlags)
        : m_keyCode(keyCode), m_deadKeyCode(deadKeyCode), m_modifierFlags(modifierFlags),
          m_deadKeyModifierFlags(deadKeyModifierFlags)
    {
    }

    uint16_t keyCode() const { return m_keyCode; }
    std::optional<uint16_t> deadKeyCode() const { return m_deadKeyCode; }
    uint32_t modifierFlags() const { return m_modifierFlags; }
    uint32_t deadKeyModifierFlags() const { return m_deadKeyModifierFlags; }

    // By dead-key flags, dead key code, flags and key code, the first difference deciding.
    int compare(const KeyCombination& other) const;

    friend bool operator==(const KeyCombination&, const KeyCombination&) = default;

    // "(null)", or the key code and its name: "0x08 (C)".
    static std::string stringForKeyCode(std::optional<uint16_t> keyCode);
    // "S|-|O|-|-": Shift, Control, Option, Command, Caps Lock (Carbon bits), "-" for each absent.
    static std::string stringForModifiers(uint32_t carbonFlags);
    std::string keyCodeString() const { return stringForKeyCode(m_keyCode); }
    std::string deadKeyCodeString() const { return stringForKeyCode(m_deadKeyCode); }
    std::string modifierFlagsString() const { return stringForModifiers(m_modifierFlags); }
    std::string deadKeyModifierFlagsString() const { return stringForModifiers(m_deadKeyModifierFlags); }
    std::string description() const;

private:
    uint16_t m_keyCode;
    std::optional<uint16_t> m_deadKeyCode;
    uint32_t m_modifierFlags;
    uint32_t m_deadKeyModifierFlags;
};

} // namespace rdgui
