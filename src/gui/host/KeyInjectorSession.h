// Posts the partner's keys into this computer's display for one session keyboard. It tracks the
// modifier keys the partner holds, so that characters typed while the partner holds Command or
// Control arrive as key combinations, and makes an event source while a transaction is open.
// No lock of its own: the keyboard calls it under its lock.
#pragma once

#include "gui/host/KeyInjecting.h"

#include <cstdint>
#include <memory>
#include <string>

namespace rdhelper {
class LogRepeatLimiter;
}

namespace rdgui {

class KeyEventSource;
class KeyEventSourceFactory;

class KeyInjectorSession : public KeyInjecting {
public:
    // Events go to the sources of the factory; without one, to the process-wide XTest factory.
    explicit KeyInjectorSession(std::shared_ptr<KeyEventSourceFactory> factory = {});
    ~KeyInjectorSession() override;

    // The process-wide factory of injectors made without one (the desktop process sets its display).
    static void SetDefaultEventSourceFactory(std::shared_ptr<KeyEventSourceFactory> factory);
    static std::shared_ptr<KeyEventSourceFactory> DefaultEventSourceFactory();

    void beginTransaction() override;
    void endTransaction() override;
    void postKeyCode(uint16_t keyCode, bool isKeyDown) override;
    void postKeyCode(uint16_t keyCode, uint32_t modifierFlags, bool isKeyDown, bool isDeadKey) override;
    void postUnicode(uint16_t unicode) override;
    void releaseAllKeys() override;
    void giveBackSpareKeys() override;

    // Whether a key typed now takes the held modifiers along.
    bool treatAsKeyCombination(uint16_t keyCode) const;
    // "S|C|O|C" of event flags, "-" for each absent one.
    static std::string stringForModifiers2(uint32_t flags);
    // The event-flag bit of a modifier key's code; 0 for other keys.
    static uint32_t modifierBitForKeyCode(uint16_t keyCode);

    uint32_t eventSourceUseCount() const { return m_eventSourceUseCount; }
    uint32_t receivedModifiers() const { return m_receivedModifiers; }
    bool hasEventSource() const { return m_eventSource != nullptr; }

private:
    void SetEventSourceUseCount(uint32_t count);
    void EventSourceUseCountChanged();
    // One key event; layoutFlags are the flags a key combination of the layout asks for.
    void PostKey(uint16_t keyCode, uint32_t flags, bool isKeyDown, bool isDeadKey, uint32_t layoutFlags);

    std::shared_ptr<KeyEventSourceFactory> m_factory;
    uint32_t m_eventSourceUseCount = 0;
    uint32_t m_receivedModifiers = 0;
    std::shared_ptr<KeyEventSource> m_eventSource;
    std::unique_ptr<rdhelper::LogRepeatLimiter> m_limiter;
};

} // namespace rdgui
