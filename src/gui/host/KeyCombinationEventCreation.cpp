// Key combinations performed as key presses and releases.
#include "gui/host/KeyCombinationEventCreation.h"

#include "gui/host/KeyCombination.h"
#include "gui/host/KeyInjecting.h"
#include "gui/host/KeyboardDefinitions.h"

namespace rdgui {

uint32_t carbonFlagsToCGFlags(uint32_t carbonFlags)
{
    uint32_t flags = 0;
    if (carbonFlags & CarbonModifier::Shift)
        flags |= EventModifier::Shift;
    if (carbonFlags & CarbonModifier::Option)
        flags |= EventModifier::Option;
    if (carbonFlags & CarbonModifier::Control)
        flags |= EventModifier::Control;
    if (carbonFlags & CarbonModifier::Command)
        flags |= EventModifier::Command;
    if (carbonFlags & CarbonModifier::CapsLock)
        flags |= EventModifier::CapsLock;
    return flags;
}

void performKeyCode(uint16_t keyCode, uint32_t eventFlags, KeyInjecting& injector, bool isDeadKey)
{
    injector.postKeyCode(keyCode, eventFlags, true, isDeadKey);
    injector.postKeyCode(keyCode, eventFlags, false, isDeadKey);
}

void performKeyCombinationWithKeyInjector(const KeyCombination& combination, KeyInjecting& injector)
{
    if (const auto deadKey = combination.deadKeyCode())
        performKeyCode(*deadKey, carbonFlagsToCGFlags(combination.deadKeyModifierFlags()), injector, true);
    performKeyCode(combination.keyCode(), carbonFlagsToCGFlags(combination.modifierFlags()), injector, false);
}

} // namespace rdgui
