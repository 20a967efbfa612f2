// A Unicode key map of a few characters for the keyboard's tests: the current layout's entries
// (answered once `built` is set, as a real map answers only after its background build) and the
// US entries that key equivalents look up.
#pragma once

#include "gui/host/KeyCombination.h"
#include "gui/host/UnicodeKeyMap.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

namespace rdtest {

// A key with modifiers, and one after a dead key (Carbon flags).
inline rdgui::KeyCombination Key(uint16_t keyCode, uint32_t flags = 0)
{
    return rdgui::KeyCombination(keyCode, std::nullopt, flags, 0);
}
inline rdgui::KeyCombination Dead(uint16_t keyCode, uint32_t flags, uint16_t deadKeyCode, uint32_t deadKeyFlags)
{
    return rdgui::KeyCombination(keyCode, deadKeyCode, flags, deadKeyFlags);
}

class FakeUnicodeKeyMap : public rdgui::UnicodeKeyMapping {
public:
    using Entries = std::map<uint16_t, rdgui::UnicodeKeyMapEntry>;

    static void Add(Entries& into, uint16_t unicode, const rdgui::KeyCombination& combination)
    {
        rdgui::UnicodeKeyMapEntry entry(unicode);
        entry.addKeyCombination(combination);
        into.insert_or_assign(unicode, entry);
    }
    std::optional<rdgui::UnicodeKeyMapEntry> mappingForUnicode(uint16_t unicode) const override
    {
        const auto found = current.find(unicode);
        return !built || found == current.end() ? std::nullopt : std::optional(found->second);
    }
    std::optional<rdgui::UnicodeKeyMapEntry> mappingForString(std::u16string_view text) const override
    {
        if (text.size() != 1)
            return std::nullopt;
        const auto found = us.find(uint16_t(text[0]));
        return found == us.end() ? std::nullopt : std::optional(found->second);
    }

    Entries current, us;
    // The current layout's entries exist once its background build has finished.
    bool built = false;
};

} // namespace rdtest
