// Where the key injector's events go: one source per open transaction, made by a factory. The
// desktop process's source types into its X display through XTest; tests record the events.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace rdgui {

struct InjectedKeyEvent {
    uint16_t keyCode = 0;
    // Event flags (EventModifier) the key goes in with.
    uint32_t modifierFlags = 0;
    // The part of modifierFlags that the layout needs for the character (a key combination's own
    // flags); its Option is the third level, the other Option bits are the Option (Alt) key.
    uint32_t layoutFlags = 0;
    bool isKeyDown = false;

    friend bool operator==(const InjectedKeyEvent&, const InjectedKeyEvent&) = default;
};

class KeyEventSource {
public:
    virtual ~KeyEventSource() = default;
    // False when the event could not be made (it is then lost).
    virtual bool postKeyEvent(const InjectedKeyEvent& event) = 0;
    // A key press and release that types the UTF-16 unit; false when none can.
    virtual bool postUnicodeEvent(uint16_t unicode) = 0;
    // Lets go of every key the source's session holds (those of other sessions stay down).
    virtual void releaseAll() = 0;
    // Gives back the spare key codes remapped for the session's characters, but those another
    // session has typed through since. Nothing for a source that remaps none.
    virtual void giveBackSpareKeys() {}
};

class KeyEventSourceFactory {
public:
    virtual ~KeyEventSourceFactory() = default;
    // Null when no source can be made (no display). The session is the injector the source
    // posts for: each session's held keys are its own.
    virtual std::shared_ptr<KeyEventSource> createEventSource(const void* session) = 0;
};

// The XTest source of an X display (empty: $DISPLAY). Its sources share one connection, opened on
// first use and opened again after it failed.
std::shared_ptr<KeyEventSourceFactory> MakeXTestKeyEventSourceFactory(const std::string& displayName = {});

} // namespace rdgui
