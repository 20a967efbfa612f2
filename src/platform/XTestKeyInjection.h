// Types keys into an X display through XTest on behalf of a remote partner. X events carry no
// modifier flags of their own: each key goes in with exactly the modifiers it asks for, the
// modifier keys that are missing pressed around it and those that are held but unwanted released
// around it. A character that no key of the keymap gives is typed through a spare key code that
// is remapped to its keysym for the moment; remaps are limited in rate, since every one makes each
// client of the display reload its keyboard mapping. Everything pressed is tracked and can be
// released at once.
//
// The X headers stay in the .cpp. One object is one connection; not safe to share between threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rdplatform {

class XTestKeyInjection {
public:
    // The modifiers an injected key can need, each realised by one key of the keymap.
    enum Modifier : uint32_t { Shift = 1, Control = 2, Alt = 4, LevelThree = 8, Super = 16 };
    // Spare key codes used for characters at most, in turn, so that a client still reading the
    // events of one remap seldom sees the key code mapped anew.
    static constexpr uint32_t kMaxSpareKeyCodes = 8;
    // Remaps of spare keys: a burst, then so many per second.
    static constexpr uint32_t kRemapBurst = 32;
    static constexpr uint32_t kRemapsPerSecond = 64;

    // Milliseconds of a monotonic clock, for the rate of remaps.
    using Clock = std::function<uint64_t()>;

    // Nothing, with the reason in `problem` when given, when the display cannot be opened or has
    // no XTest. An empty name is $DISPLAY; an empty clock is the monotonic clock.
    static std::unique_ptr<XTestKeyInjection> Open(const std::string& displayName, std::string* problem = nullptr,
                                                   Clock clock = {});

    // Restores the spare key codes and releases what is held.
    virtual ~XTestKeyInjection() = default;

    // Presses or releases the key. A modifier key (by its keysym) is tracked as held or let go;
    // any other key goes in with exactly `modifiers` held. A release of a key this object does not
    // hold is not sent. False when the key code is outside the keymap's range. Queued until Flush.
    virtual bool PostKey(uint32_t xKeyCode, bool isKeyDown, uint32_t modifiers) = 0;
    // Presses and releases a key that gives the character, without modifiers: a key of the keymap
    // whose first level is its keysym, else a spare key code mapped to it. False for a character
    // no keysym carries, with no spare key code, or when the remap rate is used up.
    virtual bool TypeCharacter(uint32_t character) = 0;
    // Releases every key this object holds, modifiers included.
    virtual void ReleaseAll() = 0;
    // Gives the spare key codes remapped for characters their empty mapping back, so that no
    // character typed for a partner stays in the display's keymap. A key code a local program has
    // mapped since is left alone.
    virtual void RestoreSpareKeyCodes() = 0;
    // As RestoreSpareKeyCodes, for the given key codes only (those not remapped are passed over).
    virtual void RestoreSpareKeyCodes(const std::vector<uint32_t>& keyCodes) = 0;
    // The spare key code the last character typed went through; 0 when it went on a key of the
    // keymap or was not typed.
    virtual uint32_t LastSpareKeyCode() const = 0;
    // The number of keys held now, for tests.
    virtual uint32_t HeldKeyCount() const = 0;
    // The number of keyboard-mapping changes made so far.
    virtual uint64_t RemapCount() const = 0;
    // Keys go out when flushed (the end of a batch of events) or synced.
    virtual void Flush() = 0;
    // Sends what is queued and waits until the server has handled it.
    virtual void Sync() = 0;
};

} // namespace rdplatform
