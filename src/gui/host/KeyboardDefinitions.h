// The fixed facts of the session keyboard: the key codes whose characters the key map scans for
// each physical keyboard type, the modifier sets it scans, display names of keys, and the one
// table between X key codes and the key codes the keyboard code works in (the Carbon key-code
// space of the partner's protocol). Modifier bits inside the key maps are Carbon bits; injected
// events carry event flags. Both are named here once.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace rdgui {

// Modifier bits of the key maps and of key combinations.
namespace CarbonModifier {
constexpr uint32_t Command = 0x100;
constexpr uint32_t Shift = 0x200;
constexpr uint32_t CapsLock = 0x400;
constexpr uint32_t Option = 0x800;
constexpr uint32_t Control = 0x1000;
} // namespace CarbonModifier

// Modifier flags of injected key events and of local key events.
namespace EventModifier {
constexpr uint32_t CapsLock = 0x10000;
constexpr uint32_t Shift = 0x20000;
constexpr uint32_t Control = 0x40000;
constexpr uint32_t Option = 0x80000;
constexpr uint32_t Command = 0x100000;
} // namespace EventModifier

// Key codes the keyboard code names.
namespace KeyCode {
constexpr uint16_t A = 0;
constexpr uint16_t C = 8;
constexpr uint16_t IsoSection = 10;
constexpr uint16_t Return = 36;
constexpr uint16_t Tab = 48;
constexpr uint16_t Space = 49;
constexpr uint16_t Delete = 51;
constexpr uint16_t Escape = 53;
constexpr uint16_t RightCommand = 54;
constexpr uint16_t Command = 55;
constexpr uint16_t Shift = 56;
constexpr uint16_t CapsLock = 57;
constexpr uint16_t Option = 58;
constexpr uint16_t Control = 59;
constexpr uint16_t RightShift = 60;
constexpr uint16_t RightOption = 61;
constexpr uint16_t RightControl = 62;
constexpr uint16_t KeypadEnter = 76;
} // namespace KeyCode

// The event flag a modifier key holds (Caps Lock's included); nullopt for other keys.
std::optional<uint32_t> ModifierFlagOfKeyCode(uint16_t keyCode);

// An event's modifier flags (EventModifier) as Carbon bits; other bits are dropped.
uint32_t CarbonModifierFlags(uint32_t eventFlags);

enum class PhysicalKeyboardType { ANSI, ISO, JIS };

class KeyboardDefinitions {
public:
    // The key codes scanned on an ANSI keyboard (66), and on ISO and JIS keyboards (the same and
    // the ISO key, 67), in the order given; each built once.
    static const std::vector<uint16_t>& unicodeVirtualKeysANSI();
    static const std::vector<uint16_t>& unicodeVirtualKeysISO();
    static const std::vector<uint16_t>& unicodeVirtualKeysJIS();
    // The list for a keyboard of that type.
    static const std::vector<uint16_t>& unicodeVirtualKeys(PhysicalKeyboardType type);
    static const std::set<uint16_t>& virtualKeysToSend();
    // Key code to display name, for descriptions only.
    static const std::map<uint16_t, std::string>& virtualKeyCodeNameMap();
    // The Carbon modifier sets the key map scans, in scanning order.
    static const std::array<uint32_t, 8>& scannedModifierSets();

    // Between X key codes (evdev code + 8) and key codes. Super gives the Command keys, Control
    // the Control keys and Alt the Option keys; keys without a counterpart give nothing.
    static std::optional<uint16_t> keyCodeForXKeyCode(uint32_t xKeyCode);
    static std::optional<uint32_t> xKeyCodeForKeyCode(uint16_t keyCode);
};

} // namespace rdgui
