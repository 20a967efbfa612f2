#include "gui/host/UnicodeKeyMap.h"

#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "gui/host/KeyboardDefinitions.h"
#include "gui/host/KeyboardLayout.h"
#include "platform/XKeyboardLayout.h"

#include <boost/format.hpp>
#include <boost/signals2/signal.hpp>

#include <algorithm>

namespace rdgui {

namespace {

boost::signals2::signal<void()>& FinishedSignal()
{
    static auto* const signal = new boost::signals2::signal<void()>();
    return *signal;
}

// A layout without data fails every one of its hundreds of translations.
rdhelper::LogRepeatLimiter& TranslationLimiter()
{
    static auto* const limiter = new rdhelper::LogRepeatLimiter([] { return std::wstring(L"UnicodeKeyMap"); });
    return *limiter;
}

uint32_t LayoutModifiers(uint32_t carbonFlags)
{
    using rdplatform::XKeyboardLayout;
    uint32_t modifiers = 0;
    if (carbonFlags & CarbonModifier::Shift)
        modifiers |= XKeyboardLayout::Shift;
    if (carbonFlags & CarbonModifier::Control)
        modifiers |= XKeyboardLayout::Control;
    if (carbonFlags & CarbonModifier::Option)
        modifiers |= XKeyboardLayout::LevelThree;
    return modifiers;
}

void LogTranslationFailure(uint16_t keyCode, uint32_t deadKeyState)
{
    RD_LOG_LIMITED(TranslationLimiter(), L"UCKeyTranslate failed", rdhelper::LogLevel::Error,
                   boost::wformat(L"UCKeyTranslate failed for keyCode %1% and deadKeyState %2%") % keyCode %
                       deadKeyState);
}

std::string CombinationText(const KeyCombination& combination)
{
    std::string text = "key " + std::to_string(combination.keyCode()) + " flags " +
                       std::to_string(combination.modifierFlags());
    if (combination.deadKeyCode())
        text += " after dead key " + std::to_string(*combination.deadKeyCode()) + " flags " +
                std::to_string(combination.deadKeyModifierFlags());
    return text;
}

std::string Utf8Of(uint16_t unit)
{
    std::string text;
    if (unit < 0x80) {
        text += char(unit);
    } else if (unit < 0x800) {
        text += char(0xC0 | (unit >> 6));
        text += char(0x80 | (unit & 0x3F));
    } else if (unit < 0xD800 || unit > 0xDFFF) {
        text += char(0xE0 | (unit >> 12));
        text += char(0x80 | ((unit >> 6) & 0x3F));
        text += char(0x80 | (unit & 0x3F));
    }
    return text;
}

} // namespace

std::optional<KeyCombination> UnicodeKeyMapEntry::firstCombination() const
{
    if (m_keyCombinations.empty())
        return std::nullopt;
    return *std::min_element(m_keyCombinations.begin(), m_keyCombinations.end(),
                             [](const KeyCombination& a, const KeyCombination& b) { return a.compare(b) < 0; });
}

void UnicodeKeyMapEntry::addKeyCombination(const KeyCombination& n)
{
    for (const KeyCombination& e : m_keyCombinations) {
        const bool sameKey = CompareKeyCodes(n.keyCode(), e.keyCode()) == 0;
        if (!sameKey)
            continue;
        const bool sameDeadKey = CompareKeyCodes(n.deadKeyCode(), e.deadKeyCode()) == 0;
        const bool sameFlags = n.modifierFlags() == e.modifierFlags();
        const bool bothDead = n.deadKeyCode() && e.deadKeyCode();
        if (sameDeadKey && n.deadKeyModifierFlags() == e.deadKeyModifierFlags() && !sameFlags)
            return;
        if (sameFlags && sameDeadKey &&
            !(bothDead && (e.deadKeyModifierFlags() & n.deadKeyModifierFlags()) == e.deadKeyModifierFlags()))
            return;
        if (sameFlags && !sameDeadKey && !bothDead)
            return;
    }
    m_keyCombinations.push_back(n);
}

std::string UnicodeKeyMapEntry::description() const
{
    std::vector<KeyCombination> sorted = m_keyCombinations;
    std::sort(sorted.begin(), sorted.end(),
              [](const KeyCombination& a, const KeyCombination& b) { return a.compare(b) < 0; });
    std::string text = "UnicodeKeyMapEntry[" + std::to_string(m_unicode) + "/" + Utf8Of(m_unicode) + "]\t->\t(";
    for (std::size_t i = 0; i < sorted.size(); ++i)
        text += (i ? ", " : "") + CombinationText(sorted[i]);
    return text + ")";
}

UnicodeKeyMap::UnicodeKeyMap(const std::string& displayName) : m_displayName(displayName)
{
    RD_LOG(rdhelper::LogLevel::Info, L"UnicodeKeyMap: instance created.");
    m_defaultKeyboardLayout = KeyboardLayout::copyKeyboardLayoutDataForInputSourceID(KeyboardLayout::kDefaultLayoutID);
    m_defaultMappings = std::make_shared<const UnicodeKeyMappings>(copyMappings(*m_defaultKeyboardLayout));
    // The layout is the X server's: no other process is asked for it.
    WatchLayoutChanges();
    keyboardLayoutChanged();
}

UnicodeKeyMap::UnicodeKeyMap(NamedLayout, const std::string& identifier)
{
    RD_LOG(rdhelper::LogLevel::Info, L"UnicodeKeyMap: instance created.");
    m_defaultKeyboardLayout = KeyboardLayout::copyKeyboardLayoutDataForInputSourceID(KeyboardLayout::kDefaultLayoutID);
    m_defaultMappings = std::make_shared<const UnicodeKeyMappings>(copyMappings(*m_defaultKeyboardLayout));
    m_keyboardLayout = KeyboardLayout::copyKeyboardLayoutDataForInputSourceID(identifier);
    m_mappings = std::make_shared<const UnicodeKeyMappings>(copyMappings(*m_keyboardLayout));
}

std::unique_ptr<UnicodeKeyMap> UnicodeKeyMap::initWithKeyboardLayoutID(const std::string& identifier)
{
    return std::unique_ptr<UnicodeKeyMap>(new UnicodeKeyMap(NamedLayout{}, identifier));
}

struct UnicodeKeyMap::Watcher {
    std::unique_ptr<rdplatform::XKeyboardLayoutWatcher> watcher;
};

UnicodeKeyMap::~UnicodeKeyMap()
{
    m_watcher.reset(); // joins the watcher's thread: no change starts a build after this
    std::lock_guard<std::mutex> guard(m_buildLock);
    if (m_builder.joinable())
        m_builder.join();
}

void UnicodeKeyMap::WatchLayoutChanges()
{
    m_watcher = std::make_unique<Watcher>();
    m_watcher->watcher = rdplatform::XKeyboardLayoutWatcher::Watch(m_displayName, [this] { keyboardLayoutChanged(); });
}

std::optional<UnicodeKeyMapEntry> UnicodeKeyMap::mappingForUnicode(uint16_t unicode) const
{
    const std::shared_ptr<const UnicodeKeyMappings> current = mappings();
    if (!current)
        return std::nullopt;
    const auto found = current->find(unicode);
    if (found == current->end())
        return std::nullopt;
    return found->second;
}

std::optional<UnicodeKeyMapEntry> UnicodeKeyMap::mappingForString(std::u16string_view text) const
{
    if (text.size() != 1 || !m_defaultMappings)
        return std::nullopt;
    const auto found = m_defaultMappings->find(uint16_t(text[0]));
    if (found == m_defaultMappings->end())
        return std::nullopt;
    return found->second;
}

bool UnicodeKeyMap::isDeadKey(uint16_t keyCode, uint32_t modifierFlags, const KeyboardLayoutContainer& layout,
                              uint32_t* deadKeyState)
{
    const auto data = layout.keyboardLayoutData();
    const std::optional<uint32_t> xKeyCode = KeyboardDefinitions::xKeyCodeForKeyCode(keyCode);
    if (!data || !xKeyCode) {
        LogTranslationFailure(keyCode, deadKeyState ? *deadKeyState : 0);
        return false;
    }
    const uint32_t deadKeysym = data->DeadKeysym(*xKeyCode, LayoutModifiers(modifierFlags));
    if (deadKeysym == 0 || !deadKeyState)
        return false;
    *deadKeyState = deadKeysym;
    return true;
}

uint16_t UnicodeKeyMap::unicodeForKeyCode(uint16_t keyCode, uint32_t modifierFlags,
                                          const KeyboardLayoutContainer& layout, uint32_t deadKeyState)
{
    const auto data = layout.keyboardLayoutData();
    const std::optional<uint32_t> xKeyCode = KeyboardDefinitions::xKeyCodeForKeyCode(keyCode);
    if (!data || !xKeyCode) {
        LogTranslationFailure(keyCode, deadKeyState);
        return 0;
    }
    const uint32_t character = data->Character(*xKeyCode, LayoutModifiers(modifierFlags), deadKeyState);
    // Only single UTF-16 units count.
    return character > 0xFFFF || (character >= 0xD800 && character <= 0xDFFF) ? 0 : uint16_t(character);
}

bool UnicodeKeyMap::isDeadKey(uint16_t keyCode, uint32_t modifierFlags, uint32_t* deadKeyState) const
{
    const auto layout = keyboardLayout();
    return layout && isDeadKey(keyCode, modifierFlags, *layout, deadKeyState);
}

uint16_t UnicodeKeyMap::unicodeForKeyCode(uint16_t keyCode, uint32_t modifierFlags, uint32_t deadKeyState) const
{
    const auto layout = keyboardLayout();
    return layout ? unicodeForKeyCode(keyCode, modifierFlags, *layout, deadKeyState) : 0;
}

UnicodeKeyMappings UnicodeKeyMap::copyMappings(const KeyboardLayoutContainer& layout)
{
    UnicodeKeyMappings newMappings;
    const auto* concrete = dynamic_cast<const KeyboardLayout*>(&layout);
    std::vector<uint16_t> keys =
        KeyboardDefinitions::unicodeVirtualKeys(concrete ? concrete->keyboardType() : PhysicalKeyboardType::ANSI);
    std::sort(keys.begin(), keys.end());
    const auto& modifierSets = KeyboardDefinitions::scannedModifierSets();
    for (uint32_t m1 : modifierSets) {
        for (uint16_t k1 : keys) {
            uint32_t deadKeyState = 0;
            if (isDeadKey(k1, m1, layout, &deadKeyState)) {
                for (uint32_t m2 : modifierSets)
                    for (uint16_t k2 : keys)
                        registerUnicode(unicodeForKeyCode(k2, m2, layout, deadKeyState), k2, m2, k1, m1, newMappings);
            } else {
                registerUnicode(unicodeForKeyCode(k1, m1, layout, 0), k1, m1, std::nullopt, 0, newMappings);
            }
        }
    }
    return newMappings;
}

void UnicodeKeyMap::registerUnicode(uint16_t unicode, uint16_t keyCode, uint32_t modifierFlags,
                                    std::optional<uint16_t> deadKeyCode, uint32_t deadKeyModifierFlags,
                                    UnicodeKeyMappings& newMappings)
{
    if (unicode < 0x20)
        return;
    auto entry = newMappings.try_emplace(unicode, unicode).first;
    entry->second.addKeyCombination(KeyCombination(keyCode, deadKeyCode, modifierFlags, deadKeyModifierFlags));
}

void UnicodeKeyMap::keyboardLayoutChanged()
{
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"UnicodeKeyMap: keyboardLayoutChanged %1%") % rdhelper::Utf82WString(m_displayName));
    reloadKeyboardLayout();
    createMappingsInBackground();
}

void UnicodeKeyMap::reloadKeyboardLayout()
{
    std::shared_ptr<const KeyboardLayoutContainer> layout = KeyboardLayout::copyCurrentKeyboardLayout(m_displayName);
    std::lock_guard<std::mutex> guard(m_lock);
    m_keyboardLayout = std::move(layout);
}

void UnicodeKeyMap::createMappingsInBackground()
{
    std::lock_guard<std::mutex> guard(m_buildLock);
    if (m_builder.joinable())
        m_builder.join();
    m_builder = std::thread([this, layout = keyboardLayout()] { createMappings(layout); });
}

void UnicodeKeyMap::createMappings(const std::shared_ptr<const KeyboardLayoutContainer>& layout)
{
    auto built = std::make_shared<const UnicodeKeyMappings>(layout ? copyMappings(*layout) : UnicodeKeyMappings());
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_mappings = std::move(built);
    }
    FinishedSignal()();
    RD_LOG(rdhelper::LogLevel::Info, L"UnicodeKeyMap: mappings updated.");
}

bool UnicodeKeyMap::hasCurrentMappings() const
{
    return mappings() != nullptr;
}

std::shared_ptr<const UnicodeKeyMappings> UnicodeKeyMap::mappings() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_mappings;
}

std::shared_ptr<const KeyboardLayoutContainer> UnicodeKeyMap::keyboardLayout() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_keyboardLayout;
}

boost::signals2::connection UnicodeKeyMap::ConnectInitializationFinished(FinishedSlot slot)
{
    return FinishedSignal().connect(std::move(slot));
}

UnicodeKeyMapFactory& UnicodeKeyMapFactory::sharedInstance()
{
    static auto* const factory = new UnicodeKeyMapFactory();
    return *factory;
}

std::unique_ptr<UnicodeKeyMapping> UnicodeKeyMapFactory::newUnicodeKeyMap()
{
    std::unique_lock<std::mutex> guard(m_lock);
    if (m_maker) {
        Maker maker = m_maker;
        guard.unlock();
        return maker();
    }
    const std::string displayName = m_displayName;
    guard.unlock();
    return std::make_unique<UnicodeKeyMap>(displayName);
}

void UnicodeKeyMapFactory::SetDisplayName(std::string displayName)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_displayName = std::move(displayName);
}

void UnicodeKeyMapFactory::SetMaker(Maker maker)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_maker = std::move(maker);
}

} // namespace rdgui
