#include "gui/host/KeyEventSource.h"

#include "gui/host/KeyboardDefinitions.h"
#include "platform/XTestKeyInjection.h"

#include <map>
#include <mutex>
#include <set>
#include <vector>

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

// The one connection of the factory's sources, the X keys each session holds through it, and
// the session that typed through each spare key code last.
struct SharedInjection {
    std::mutex lock;
    std::unique_ptr<XTestKeyInjection> injection;
    std::map<const void*, std::set<uint32_t>> held;
    std::map<uint32_t, const void*> spareUsers;

    bool HeldByAnotherThan(const void* session, uint32_t xKeyCode) const
    {
        for (const auto& [holder, keys] : held)
            if (holder != session && keys.count(xKeyCode))
                return true;
        return false;
    }
};

class XTestKeyEventSource final : public KeyEventSource {
public:
    XTestKeyEventSource(std::shared_ptr<SharedInjection> shared, const void* session)
        : m_shared(std::move(shared)), m_session(session)
    {
    }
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
        if (!event.isKeyDown) {
            Forget(*xKeyCode);
            // A key another session holds as well (a reset's modifier key-ups) stays down for it.
            if (m_shared->HeldByAnotherThan(m_session, *xKeyCode))
                return true;
        }
        if (!m_shared->injection || !m_shared->injection->PostKey(*xKeyCode, event.isKeyDown, XModifiers(event)))
            return false;
        if (event.isKeyDown)
            m_shared->held[m_session].insert(*xKeyCode);
        return true;
    }

    bool postUnicodeEvent(uint16_t unicode) override
    {
        std::lock_guard<std::mutex> guard(m_shared->lock);
        if (!m_shared->injection || !m_shared->injection->TypeCharacter(unicode))
            return false;
        if (const uint32_t spare = m_shared->injection->LastSpareKeyCode())
            m_shared->spareUsers[spare] = m_session;
        return true;
    }

    void releaseAll() override
    {
        std::lock_guard<std::mutex> guard(m_shared->lock);
        const auto found = m_shared->held.find(m_session);
        std::set<uint32_t> keys;
        if (found != m_shared->held.end()) {
            keys = std::move(found->second);
            m_shared->held.erase(found);
        }
        if (!m_shared->injection)
            return;
        // A key another session holds too stays down for it.
        for (const uint32_t xKeyCode : keys)
            if (!m_shared->HeldByAnotherThan(m_session, xKeyCode))
                m_shared->injection->PostKey(xKeyCode, false, 0);
        m_shared->injection->Flush();
    }

    void giveBackSpareKeys() override
    {
        std::lock_guard<std::mutex> guard(m_shared->lock);
        std::vector<uint32_t> own;
        for (auto it = m_shared->spareUsers.begin(); it != m_shared->spareUsers.end();) {
            if (it->second == m_session) {
                own.push_back(it->first);
                it = m_shared->spareUsers.erase(it);
            } else {
                ++it;
            }
        }
        if (m_shared->injection && !own.empty())
            m_shared->injection->RestoreSpareKeyCodes(own);
    }

private:
    void Forget(uint32_t xKeyCode)
    {
        const auto found = m_shared->held.find(m_session);
        if (found == m_shared->held.end())
            return;
        found->second.erase(xKeyCode);
        if (found->second.empty())
            m_shared->held.erase(found);
    }

    std::shared_ptr<SharedInjection> m_shared;
    const void* const m_session;
};

class XTestKeyEventSourceFactory final : public KeyEventSourceFactory {
public:
    explicit XTestKeyEventSourceFactory(std::string displayName)
        : m_displayName(std::move(displayName)), m_shared(std::make_shared<SharedInjection>())
    {
    }

    std::shared_ptr<KeyEventSource> createEventSource(const void* session) override
    {
        std::lock_guard<std::mutex> guard(m_shared->lock);
        if (!m_shared->injection) {
            // A new connection holds nothing. The injector reports the failure, through its limiter.
            m_shared->held.clear();
            m_shared->spareUsers.clear();
            m_shared->injection = XTestKeyInjection::Open(m_displayName);
            if (!m_shared->injection)
                return nullptr;
        }
        return std::make_shared<XTestKeyEventSource>(m_shared, session);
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
