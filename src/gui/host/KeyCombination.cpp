#include "gui/host/KeyCombination.h"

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

} // namespace rdgui
