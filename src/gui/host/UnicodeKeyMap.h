// Which keys of a keyboard layout type each character: for every character the layout can give,
// the key combinations (a key with modifiers, a dead key before it where needed) that produce it.
// The keyboard types received text through real key events with it, and looks up the US keys of
// local key equivalents. A map holds the US layout's entries from its creation and builds the
// current layout's on a background thread; each finished build of the layout read last replaces
// the current entries in one step and is announced, with the map, to every observer of
// InitializationFinished.
#pragma once

#include "gui/host/KeyCombination.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace rdhelper {
class LogRepeatLimiter;
}

namespace rdgui {

class KeyboardLayoutContainer;

class UnicodeKeyMapEntry {
public:
    explicit UnicodeKeyMapEntry(uint16_t unicode) : m_unicode(unicode) {}

    uint16_t unicode() const { return m_unicode; }
    const std::vector<KeyCombination>& keyCombinations() const { return m_keyCombinations; }
    // The smallest combination under KeyCombination::compare; none for an empty entry.
    std::optional<KeyCombination> firstCombination() const;
    // Adds the combination unless one already there types the character the same way.
    void addKeyCombination(const KeyCombination& combination);
    std::string description() const;

    // Entries are one per character: equal when their characters are.
    friend bool operator==(const UnicodeKeyMapEntry& a, const UnicodeKeyMapEntry& b) { return a.m_unicode == b.m_unicode; }

private:
    uint16_t m_unicode;
    std::vector<KeyCombination> m_keyCombinations;
};

using UnicodeKeyMappings = std::unordered_map<uint16_t, UnicodeKeyMapEntry>;

// What the keyboard asks of a key map; tests give the keyboard fakes of it.
class UnicodeKeyMapping {
public:
    virtual ~UnicodeKeyMapping() = default;
    // The entry of the character in the current layout's entries; none before they are built.
    virtual std::optional<UnicodeKeyMapEntry> mappingForUnicode(uint16_t unicode) const = 0;
    // The US layout's entry for a text of exactly one UTF-16 unit; none for any other length.
    virtual std::optional<UnicodeKeyMapEntry> mappingForString(std::u16string_view text) const = 0;
};

class UnicodeKeyMap : public UnicodeKeyMapping {
public:
    using FinishedSlot = std::function<void(const UnicodeKeyMap& map)>;

    // The US entries at once, the current layout of the X display (empty: $DISPLAY) in the
    // background; a layout change of the display builds them again.
    explicit UnicodeKeyMap(const std::string& displayName = {});
    // The US entries and those of the named layout, both at once; watches nothing, announces nothing.
    static std::unique_ptr<UnicodeKeyMap> initWithKeyboardLayoutID(const std::string& identifier);
    // Waits for a build that is running.
    ~UnicodeKeyMap() override;
    UnicodeKeyMap(const UnicodeKeyMap&) = delete;
    UnicodeKeyMap& operator=(const UnicodeKeyMap&) = delete;

    std::optional<UnicodeKeyMapEntry> mappingForUnicode(uint16_t unicode) const override;
    std::optional<UnicodeKeyMapEntry> mappingForString(std::u16string_view text) const override;

    // The translations of one key of a layout (key code, Carbon flags). The dead-key state is the
    // keysym of the dead key pressed before (0 none); isDeadKey sets it when the key starts one.
    static bool isDeadKey(uint16_t keyCode, uint32_t modifierFlags, const KeyboardLayoutContainer& layout,
                          uint32_t* deadKeyState);
    static uint16_t unicodeForKeyCode(uint16_t keyCode, uint32_t modifierFlags, const KeyboardLayoutContainer& layout,
                                      uint32_t deadKeyState);
    bool isDeadKey(uint16_t keyCode, uint32_t modifierFlags, uint32_t* deadKeyState) const;
    uint16_t unicodeForKeyCode(uint16_t keyCode, uint32_t modifierFlags, uint32_t deadKeyState) const;

    // Every character the layout types, with its combinations.
    static UnicodeKeyMappings copyMappings(const KeyboardLayoutContainer& layout);
    static void registerUnicode(uint16_t unicode, uint16_t keyCode, uint32_t modifierFlags,
                                std::optional<uint16_t> deadKeyCode, uint32_t deadKeyModifierFlags,
                                UnicodeKeyMappings& newMappings);

    // The current layout is read again and its entries built in the background; until they are
    // there, no character has an entry (the old layout's keys would type others).
    void keyboardLayoutChanged();
    // Whether the current layout's entries have been built at least once.
    bool hasCurrentMappings() const;

    // Called on the building thread after every finished build of any map, with that map: an
    // observer acts only on the map it uses.
    static boost::signals2::connection ConnectInitializationFinished(FinishedSlot slot);

    std::shared_ptr<const UnicodeKeyMappings> mappings() const;
    std::shared_ptr<const UnicodeKeyMappings> defaultMappings() const { return m_defaultMappings; }
    std::shared_ptr<const KeyboardLayoutContainer> keyboardLayout() const;

private:
    struct NamedLayout {};
    UnicodeKeyMap(NamedLayout, const std::string& identifier);
    // False when the layout gives the same keys as the current one, which stays.
    bool reloadKeyboardLayout();
    void createMappingsInBackground();
    void createMappings(const std::shared_ptr<const KeyboardLayoutContainer>& layout);
    void WatchLayoutChanges();

    const std::string m_displayName;
    // Every layout group switch the partner types rebuilds the map.
    const std::unique_ptr<rdhelper::LogRepeatLimiter> m_limiter;
    std::shared_ptr<const KeyboardLayoutContainer> m_defaultKeyboardLayout;
    std::shared_ptr<const UnicodeKeyMappings> m_defaultMappings;
    mutable std::mutex m_lock; // guards the current layout and its entries
    std::shared_ptr<const KeyboardLayoutContainer> m_keyboardLayout;
    std::shared_ptr<const UnicodeKeyMappings> m_mappings;
    std::mutex m_buildLock; // guards the builder thread
    std::thread m_builder;
    struct Watcher;
    std::unique_ptr<Watcher> m_watcher;
};

// Makes the keyboard's maps; tests set a maker of fakes.
class UnicodeKeyMapFactory {
public:
    using Maker = std::function<std::unique_ptr<UnicodeKeyMapping>()>;

    static UnicodeKeyMapFactory& sharedInstance();

    // A new map of the current layout (of the display set below), or what the maker makes.
    std::unique_ptr<UnicodeKeyMapping> newUnicodeKeyMap();
    // The X display whose layout new maps read (empty: $DISPLAY).
    void SetDisplayName(std::string displayName);
    // An empty maker restores the real maps.
    void SetMaker(Maker maker);

private:
    std::mutex m_lock;
    std::string m_displayName;
    Maker m_maker;
};

} // namespace rdgui
