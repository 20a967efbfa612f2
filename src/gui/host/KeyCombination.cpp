// Ordering and descriptions of key combinations.
#include "gui/host/KeyCombination.h"

#include "gui/host/KeyboardDefinitions.h"

#include <boost/format.hpp>

namespace rdgui {

namespace {

int CompareNumbers(uint32_t a, uint32_t b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

} // namespace

int CompareKeyCodes(std::optional<uint16_t> a, std::optional<uint16_t> b)
{
    constexpr uint16_t kIsoKey = 10;
    if (!a)
        return b ? -1 : 0;
    if (!b)
        return 1;
    if (*a == kIsoKey)
        return 1;
    if (*b == kIsoKey)
        return -1;
    return CompareNumbers(*a, *b);
}

int KeyCombination::compare(const KeyCombination& other) const
{
    if (int order = CompareNumbers(m_deadKeyModifierFlags, other.m_deadKeyModifierFlags))
        return order;
    if (int order = CompareKeyCodes(m_deadKeyCode, other.m_deadKeyCode))
        return order;
    if (int order = CompareNumbers(m_modifierFlags, other.m_modifierFlags))
        return order;
    return CompareKeyCodes(m_keyCode, other.m_keyCode);
}

std::string KeyCombination::stringForKeyCode(std::optional<uint16_t> keyCode)
{
    if (!keyCode)
        return "(null)";
    const auto& names = KeyboardDefinitions::virtualKeyCodeNameMap();
    const auto name = names.find(*keyCode);
    return (boost::format("%#04x (%s)") % *keyCode % (name == names.end() ? std::string("(null)") : name->second)).str();
}

std::string KeyCombination::stringForModifiers(uint32_t carbonFlags)
{
    const auto mark = [carbonFlags](uint32_t bit, const char* letter) { return (carbonFlags & bit) ? letter : "-"; };
    return std::string(mark(CarbonModifier::Shift, "S")) + "|" + mark(CarbonModifier::Control, "C") + "|" +
           mark(CarbonModifier::Option, "O") + "|" + mark(CarbonModifier::Command, "C") + "|" +
           mark(CarbonModifier::CapsLock, "L");
}

std::string KeyCombination::description() const
{
    return (boost::format("<KeyCombination: %p> keyCode:'%s' deadKeyCode:'%s' modifiers:'%s' deadKeyModifiers:'%s'") %
            static_cast<const void*>(this) % keyCodeString() % deadKeyCodeString() % modifierFlagsString() %
            deadKeyModifierFlagsString())
        .str();
}

} // namespace rdgui
