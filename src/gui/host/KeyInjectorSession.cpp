#include "gui/host/KeyInjectorSession.h"

#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "gui/host/KeyEventSource.h"
#include "gui/host/KeyboardDefinitions.h"

#include <boost/format.hpp>

#include <mutex>

namespace rdgui {

namespace {

constexpr const wchar_t* kClassName = L"KeyInjectorSession";

std::mutex g_defaultFactoryLock;
std::shared_ptr<KeyEventSourceFactory> g_defaultFactory;

std::wstring MethodLine(const wchar_t* method, const wchar_t* text)
{
    return (boost::wformat(L"-[%1% %2%]: %3%") % kClassName % method % text).str();
}

} // namespace

KeyInjectorSession::KeyInjectorSession(std::shared_ptr<KeyEventSourceFactory> factory)
    : m_factory(factory ? std::move(factory) : DefaultEventSourceFactory()),
      m_limiter(std::make_unique<rdhelper::LogRepeatLimiter>([] { return std::wstring(kClassName); }))
{
}

KeyInjectorSession::~KeyInjectorSession() = default;

void KeyInjectorSession::SetDefaultEventSourceFactory(std::shared_ptr<KeyEventSourceFactory> factory)
{
    std::lock_guard<std::mutex> guard(g_defaultFactoryLock);
    g_defaultFactory = std::move(factory);
}

std::shared_ptr<KeyEventSourceFactory> KeyInjectorSession::DefaultEventSourceFactory()
{
    std::lock_guard<std::mutex> guard(g_defaultFactoryLock);
    if (!g_defaultFactory)
        g_defaultFactory = MakeXTestKeyEventSourceFactory();
    return g_defaultFactory;
}

void KeyInjectorSession::beginTransaction()
{
    SetEventSourceUseCount(m_eventSourceUseCount + 1);
}

void KeyInjectorSession::endTransaction()
{
    // One end too many leaves the count at 0 (and is reported), rather than wrapping it round.
    SetEventSourceUseCount(m_eventSourceUseCount > 0 ? m_eventSourceUseCount - 1 : 0);
}

void KeyInjectorSession::SetEventSourceUseCount(uint32_t count)
{
    m_eventSourceUseCount = count;
    EventSourceUseCountChanged();
}

void KeyInjectorSession::EventSourceUseCountChanged()
{
    static constexpr const wchar_t* kMethod = L"observeValueForKeyPath:ofObject:change:context:";
    if (m_eventSourceUseCount > 0 && !m_eventSource) {
        m_eventSource = m_factory ? m_factory->createEventSource(this) : nullptr;
        if (!m_eventSource)
            RD_LOG_LIMITED(*m_limiter, L"CGEventSourceCreate failed", rdhelper::LogLevel::Error,
                           MethodLine(kMethod, L"CGEventSourceCreate failed"));
    } else if (m_eventSourceUseCount == 0 && m_eventSource) {
        m_eventSource.reset();
    } else if (m_eventSourceUseCount == 0) {
        RD_LOG_LIMITED(*m_limiter, L"Imbalanced key injection transactions.", rdhelper::LogLevel::Error,
                       MethodLine(kMethod, L"Imbalanced key injection transactions."));
    }
}

uint32_t KeyInjectorSession::modifierBitForKeyCode(uint16_t keyCode)
{
    // Caps Lock is a toggle, never held around a key.
    return keyCode == KeyCode::CapsLock ? 0 : ModifierFlagOfKeyCode(keyCode).value_or(0);
}

void KeyInjectorSession::postKeyCode(uint16_t keyCode, bool isKeyDown)
{
    const uint32_t bit = modifierBitForKeyCode(keyCode);
    m_receivedModifiers = isKeyDown ? (m_receivedModifiers | bit) : (m_receivedModifiers & ~bit);
    PostKey(keyCode, m_receivedModifiers, isKeyDown, false, 0);
}

void KeyInjectorSession::postKeyCode(uint16_t keyCode, uint32_t modifierFlags, bool isKeyDown, bool isDeadKey)
{
    PostKey(keyCode, modifierFlags, isKeyDown, isDeadKey, modifierFlags);
}

void KeyInjectorSession::PostKey(uint16_t keyCode, uint32_t flags, bool isKeyDown, bool isDeadKey,
                                 uint32_t layoutFlags)
{
    static constexpr const wchar_t* kMethod = L"postKeyCode:modifierFlags:isKeyDown:isDeadKey:";
    if (!m_eventSource) {
        RD_LOG_LIMITED(*m_limiter, L"Not part of transaction", rdhelper::LogLevel::Error,
                       MethodLine(kMethod, L"Not part of transaction"));
        return;
    }
    InjectedKeyEvent event{keyCode, flags, layoutFlags, isKeyDown};
    if ((flags & m_receivedModifiers) == flags && !isDeadKey && treatAsKeyCombination(keyCode))
        event.modifierFlags = flags | m_receivedModifiers;
    if (!m_eventSource->postKeyEvent(event))
        RD_LOG_LIMITED(*m_limiter, L"CGEventCreateKeyboardEvent failed", rdhelper::LogLevel::Error,
                       MethodLine(kMethod, L"CGEventCreateKeyboardEvent failed"));
}

bool KeyInjectorSession::treatAsKeyCombination(uint16_t keyCode) const
{
    const bool command = m_receivedModifiers & EventModifier::Command;
    const bool control = m_receivedModifiers & EventModifier::Control;
    const bool option = m_receivedModifiers & EventModifier::Option;
    const bool shift = m_receivedModifiers & EventModifier::Shift;
    if ((command || control) && !(control && option))
        return true;
    return shift && (keyCode == KeyCode::Tab || keyCode == KeyCode::Space);
}

void KeyInjectorSession::postUnicode(uint16_t unicode)
{
    static constexpr const wchar_t* kMethod = L"postUnicode:";
    if (!m_eventSource) {
        RD_LOG_LIMITED(*m_limiter, L"Not part of transaction", rdhelper::LogLevel::Error,
                       MethodLine(kMethod, L"Not part of transaction"));
    } else if (!m_eventSource->postUnicodeEvent(unicode)) {
        // A unit no keysym carries (half a surrogate pair, a control character), or the display
        // refused the temporary key.
        RD_LOG_LIMITED(*m_limiter, L"no key types", rdhelper::LogLevel::Error,
                       (boost::wformat(L"-[%1% %2%]: no key types U+%3$04X") % kClassName % kMethod % unicode).str());
    }
    postKeyCode(KeyCode::A, false);
}

void KeyInjectorSession::releaseAllKeys()
{
    m_receivedModifiers = 0;
    std::shared_ptr<KeyEventSource> source = m_eventSource;
    if (!source && m_factory)
        source = m_factory->createEventSource(this);
    if (source)
        source->releaseAll();
}

void KeyInjectorSession::giveBackSpareKeys()
{
    std::shared_ptr<KeyEventSource> source = m_eventSource;
    if (!source && m_factory)
        source = m_factory->createEventSource(this);
    if (source)
        source->giveBackSpareKeys();
}

std::string KeyInjectorSession::stringForModifiers2(uint32_t flags)
{
    std::string text;
    text += (flags & EventModifier::Shift) ? "S" : "-";
    text += "|";
    text += (flags & EventModifier::Control) ? "C" : "-";
    text += "|";
    text += (flags & EventModifier::Option) ? "O" : "-";
    text += "|";
    text += (flags & EventModifier::Command) ? "C" : "-";
    return text;
}

} // namespace rdgui
