#include "gui/host/KeyEventSource.h"

#include "gui/host/KeyboardDefinitions.h"
#include "platform/XTestKeyInjection.h"

#include <mutex>

namespace rdgui {

namespace {

using rdplatform::XTestKeyInjection;

// The X modifiers of an event: Command is Super; the Option of the layout's own flags is the
// third level, any other Option the Alt key the partner holds.
uint32_t XModifiers(const InjectedKeyEvent& event)
{
    uint32_t modifiers = 0;
    if (event.modifierFlags & EventModifier::Shift)
        modifiers |= XTestKeyInjection::Shift;
    if (event.modifierFlags & EventModifier::Control)
        modifiers |= XTestKeyInjection::Control;
    if (event.modifierFlags & EventModifier::Command)
        modifiers |= XTestKeyInjection::Super;
    if (event.layoutFlags & EventModifier::Option)
        modifiers |= XTestKeyInjection::LevelThree;
    else if (event.modifierFlags & EventModifier::Option)
        modifiers |= XTestKeyInjection::Alt;
    return modifiers;
}

// The one connection of the factory's sources.
struct SharedInjection {
    std::mutex lock;
    std::unique_ptr<XTestKeyInjection> injection;
};

class XTestKeyEventSource final : public KeyEventSource {
public:
    explicit XTestKeyEventSource(std::shared_ptr<SharedInjection> shared) : m_shared(std::move(shared)) {}
    // A source lasts one transaction: its events go out together when it ends.
    ~XTestKeyEventSource() override
    {
        std::lock_guard<std::mutex> guard(m_shared->lock);
        if (m_shared->injection)
            m_shared->injection->Flush();
    }

    bool postKeyEvent(const InjectedKeyEvent& event) override
    {
        const std::optional<uint32_t> xKeyCode = KeyboardDefinitions::xKeyCodeForKeyCode(event.keyCode);
        if (!xKeyCode)
            return false;
        std::lock_guard<std::mutex> guard(m_shared->lock);
        return m_shared->injection && m_shared->injection->PostKey(*xKeyCode, event.isKeyDown, XModifiers(event));
    }

    bool postUnicodeEvent(uint16_t unicode) override
    {
        std::lock_guard<std::mutex> guard(m_shared->lock);
        return m_shared->injection && m_shared->injection->TypeCharacter(unicode);
    }

    void releaseAll() override
    {
        std::lock_guard<std::mutex> guard(m_shared->lock);
        if (m_shared->injection)
            m_shared->injection->ReleaseAll();
    }

private:
    std::shared_ptr<SharedInjection> m_shared;
};

class XTestKeyEventSourceFactory final : public KeyEventSourceFactory {
public:
    explicit XTestKeyEventSourceFactory(std::string displayName)
        : m_displayName(std::move(displayName)), m_shared(std::make_shared<SharedInjection>())
    {
    }

    std::shared_ptr<KeyEventSource> createEventSource() override
    {
        std::lock_guard<std::mutex> guard(m_shared->lock);
        if (!m_shared->injection) {
            // The injector reports the failure, through its limiter.
            m_shared->injection = XTestKeyInjection::Open(m_displayName);
            if (!m_shared->injection)
                return nullptr;
        }
        return std::make_shared<XTestKeyEventSource>(m_shared);
    }

private:
    const std::string m_displayName;
    const std::shared_ptr<SharedInjection> m_shared;
};

} // namespace

std::shared_ptr<KeyEventSourceFactory> MakeXTestKeyEventSourceFactory(const std::string& displayName)
{
    return std::make_shared<XTestKeyEventSourceFactory>(displayName);
}

} // namespace rdgui
