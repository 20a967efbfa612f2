// Types a key combination through a key injector: the dead key first when there is one, then the
// key, each pressed and released with its own modifiers. The caller opens the injector's
// transaction.
#pragma once

#include <cstdint>

namespace rdgui {

class KeyCombination;
class KeyInjecting;

// Carbon modifier bits to event flags; bits without a counterpart are dropped.
uint32_t carbonFlagsToCGFlags(uint32_t carbonFlags);

// One key pressed and then released with the same event flags.
void performKeyCode(uint16_t keyCode, uint32_t eventFlags, KeyInjecting& injector, bool isDeadKey);

void performKeyCombinationWithKeyInjector(const KeyCombination& combination, KeyInjecting& injector);

} // namespace rdgui
