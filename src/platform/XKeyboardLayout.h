// A keyboard layout as the X server (or the keyboard database, for a named layout) defines it,
// read through xkbcommon: which character a key gives with Shift, Control and the third level
// (AltGr), which keys are dead keys and what they compose with the next key. The session keyboard
// builds its character map from it; nothing here knows the program's own key codes.
//
// Keys are X key codes (evdev code + 8). The xkbcommon and xcb headers stay in the .cpp.
// An object is immutable once made and may be read from several threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace rdplatform {

class XKeyboardLayout {
public:
    // The modifiers a translation may hold; any combination of the three.
    enum Modifier : uint32_t { Shift = 1, Control = 2, LevelThree = 4 };
    static constexpr uint32_t kModifierCombinations = 8;

    // The keymap and the active layout group of the display's core keyboard; empty name: $DISPLAY.
    // Nothing, with the reason in `problem` when given, without a display or without XKB.
    static std::shared_ptr<const XKeyboardLayout> FromDisplay(const std::string& displayName,
                                                              std::string* problem = nullptr);
    // A layout of the keyboard database by its name and variant ("de", "nodeadkeys"), on the
    // standard rules and a pc105 keyboard; needs no X server.
    static std::shared_ptr<const XKeyboardLayout> FromNames(const std::string& layout, const std::string& variant = {},
                                                            std::string* problem = nullptr);

    virtual ~XKeyboardLayout() = default;

    // The layout group's name as the keymap gives it ("German"); the layout's code ("de") where
    // it is known (a named layout, or the server's rules property).
    virtual std::string Name() const = 0;
    virtual std::string LayoutCode() const = 0;
    // Whether the key between left Shift and the letters (ISO keyboards) gives a character.
    virtual bool HasIsoKey() const = 0;

    // The keysym of a dead key for the key with those modifiers when it starts a composition, 0
    // otherwise (an ordinary key, or a dead key that composes with nothing).
    virtual uint32_t DeadKeysym(uint32_t xKeyCode, uint32_t modifiers) const = 0;
    // The single character (UTF-32) that the key gives with those modifiers, after the dead key
    // `deadKeysym` when that is not 0; 0 when it gives none or a dead key does not compose with it.
    virtual uint32_t Character(uint32_t xKeyCode, uint32_t modifiers, uint32_t deadKeysym = 0) const = 0;
    // The bare keysym of the key with those modifiers (level lookup only), 0 for none.
    virtual uint32_t Keysym(uint32_t xKeyCode, uint32_t modifiers) const = 0;
    // The single character that the keysym composes to after the dead key, 0 for none.
    virtual uint32_t ComposedCharacter(uint32_t deadKeysym, uint32_t keysym) const = 0;
    // Whether the other layout gives every key what this one gives: the same keymap, group and
    // code. The X server announces a new keyboard whenever the keys' source switches (a local
    // key after a key of XTest, or the other way round) with the same keymap as before.
    virtual bool SameKeys(const XKeyboardLayout& other) const = 0;
};

// The keysym that types the UTF-32 character (Latin-1 keysyms for Latin-1, 0x01000000 + code
// otherwise, the function keysyms for BackSpace, Tab, Return, Escape and Delete); 0 for a
// character no keysym can carry (other control characters, surrogates, beyond Unicode).
uint32_t KeysymForCharacter(uint32_t character);

} // namespace rdplatform
