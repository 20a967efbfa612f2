#include "gui/host/UnicodeKeyMap.h"

#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "gui/host/KeyboardDefinitions.h"
#include "gui/host/KeyboardLayout.h"
#include "platform/XKeyboardLayout.h"
#include "platform/XKeyboardLayoutWatcher.h"

#include <boost/format.hpp>
#include <boost/signals2/signal.hpp>

#include <algorithm>
#include <array>

namespace rdgui {

namespace {

boost::signals2::signal<void(const UnicodeKeyMap&)>& FinishedSignal()
{
    static auto* const signal = new boost::signals2::signal<void(const UnicodeKeyMap&)>();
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

// Only characters of one UTF-16 unit count.
uint16_t SingleUnit(uint32_t character)
{
    return character > 0xFFFF || (character >= 0xD800 && character <= 0xDFFF) ? 0 : uint16_t(character);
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
    if (m_keyCombinations.empty())
        m_keyCombinations.reserve(4);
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

UnicodeKeyMap::UnicodeKeyMap(const std::string& displayName)
    : m_displayName(displayName),
      m_limiter(std::make_unique<rdhelper::LogRepeatLimiter>([] { return std::wstring(L"UnicodeKeyMap"); }))
{
    RD_LOG(rdhelper::LogLevel::Info, L"UnicodeKeyMap: instance created.");
    m_defaultKeyboardLayout = KeyboardLayout::copyKeyboardLayoutDataForInputSourceID(KeyboardLayout::kDefaultLayoutID);
    m_defaultMappings = std::make_shared<const UnicodeKeyMappings>(copyMappings(*m_defaultKeyboardLayout));
    // The layout is the X server's: no other process is asked for it.
    WatchLayoutChanges();
    keyboardLayoutChanged();
}

UnicodeKeyMap::UnicodeKeyMap(NamedLayout, const std::string& identifier)
    : m_limiter(std::make_unique<rdhelper::LogRepeatLimiter>([] { return std::wstring(L"UnicodeKeyMap"); }))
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
    return SingleUnit(data->Character(*xKeyCode, LayoutModifiers(modifierFlags), deadKeyState));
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

// The build asks the layout directly: the keys' X codes, the modifier sets' layout modifiers and
// every key's keysym are looked up once, and within the sweep of one dead key each keysym is
// composed once (the Control sets give the keysyms of the sets without it).
UnicodeKeyMappings UnicodeKeyMap::copyMappings(const KeyboardLayoutContainer& layout)
{
    UnicodeKeyMappings newMappings;
    std::vector<uint16_t> keys = KeyboardDefinitions::unicodeVirtualKeys(layout.keyboardType());
    std::sort(keys.begin(), keys.end());
    const auto& modifierSets = KeyboardDefinitions::scannedModifierSets();
    const std::shared_ptr<const rdplatform::XKeyboardLayout> data = layout.keyboardLayoutData();
    if (!data) {
        for (std::size_t i = 0; i < modifierSets.size() * keys.size(); ++i)
            LogTranslationFailure(keys[i % keys.size()], 0);
        return newMappings;
    }
    newMappings.reserve(256);
    std::vector<uint32_t> xKeys;
    for (uint16_t key : keys)
        xKeys.push_back(KeyboardDefinitions::xKeyCodeForKeyCode(key).value_or(0));
    std::array<uint32_t, 8> layoutModifiers{};
    for (std::size_t m = 0; m < modifierSets.size(); ++m)
        layoutModifiers[m] = LayoutModifiers(modifierSets[m]);
    std::vector<uint32_t> keysyms; // of every key and set, once a dead key needs them
    std::unordered_map<uint32_t, uint32_t> composed;
    for (std::size_t m1 = 0; m1 < modifierSets.size(); ++m1) {
        for (std::size_t k1 = 0; k1 < keys.size(); ++k1) {
            // A key that gives a character is no dead key: most keys need one question only.
            if (const uint32_t character = data->Character(xKeys[k1], layoutModifiers[m1], 0)) {
                registerUnicode(SingleUnit(character), keys[k1], modifierSets[m1], std::nullopt, 0, newMappings);
                continue;
            }
            const uint32_t deadKeysym = data->DeadKeysym(xKeys[k1], layoutModifiers[m1]);
            if (deadKeysym == 0)
                continue;
            if (keysyms.empty()) {
                keysyms.resize(modifierSets.size() * keys.size());
                for (std::size_t m = 0; m < modifierSets.size(); ++m)
                    for (std::size_t k = 0; k < keys.size(); ++k)
                        keysyms[m * keys.size() + k] = data->Keysym(xKeys[k], layoutModifiers[m]);
            }
            composed.clear();
            for (std::size_t m2 = 0; m2 < modifierSets.size(); ++m2) {
                for (std::size_t k2 = 0; k2 < keys.size(); ++k2) {
                    const uint32_t keysym = keysyms[m2 * keys.size() + k2];
                    auto [result, fresh] = composed.try_emplace(keysym, 0);
                    if (fresh)
                        result->second = SingleUnit(data->ComposedCharacter(deadKeysym, keysym));
                    registerUnicode(uint16_t(result->second), keys[k2], modifierSets[m2], keys[k1], modifierSets[m1],
                                    newMappings);
                }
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
    RD_LOG_LIMITED(*m_limiter, L"keyboardLayoutChanged", rdhelper::LogLevel::Info,
                   (boost::wformat(L"UnicodeKeyMap: keyboardLayoutChanged %1%") %
                    rdhelper::Utf82WString(m_displayName)).str());
    if (reloadKeyboardLayout())
        createMappingsInBackground();
}

bool UnicodeKeyMap::reloadKeyboardLayout()
{
    std::shared_ptr<const KeyboardLayoutContainer> layout = KeyboardLayout::copyCurrentKeyboardLayout(m_displayName);
    std::lock_guard<std::mutex> guard(m_lock);
    // A notice that changed no key (the server's switch to another source of keys) keeps the
    // entries: rebuilt, they would be missing for a moment and each character typed through a
    // spare key code meanwhile.
    const auto before = m_keyboardLayout ? m_keyboardLayout->keyboardLayoutData() : nullptr;
    const auto now = layout ? layout->keyboardLayoutData() : nullptr;
    if (before && now && before->SameKeys(*now))
        return false;
    m_keyboardLayout = std::move(layout);
    // The old layout's keys would type other characters on the new one: until its entries are
    // built, none are found and each character is typed as itself.
    if (m_mappings)
        m_mappings = std::make_shared<const UnicodeKeyMappings>();
    return true;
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
        // A layout read again while this one was built has its own build coming.
        if (layout != m_keyboardLayout)
            return;
        m_mappings = std::move(built);
    }
    FinishedSignal()(*this);
    RD_LOG_LIMITED(*m_limiter, L"mappings updated", rdhelper::LogLevel::Info,
                   std::wstring(L"UnicodeKeyMap: mappings updated."));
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
