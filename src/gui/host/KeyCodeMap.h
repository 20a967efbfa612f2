// The fixed table between the partner's Windows virtual keys (with their extended flag) and this
// side's key codes: modifier, editing, navigation, function and keypad keys, letters and digits.
// The keyboard uses it both ways: received virtual keys become key codes to inject, local key
// codes become virtual keys to send. One shared instance, immutable.
#pragma once

#include "platform/RDSingleton.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rdgui {

struct KeyCodeMapping {
    uint16_t keyCode = 0;
    uint32_t virtualKey = 0;
    bool extendedFlag = false;

    std::string description() const;
    friend bool operator==(const KeyCodeMapping&, const KeyCodeMapping&) = default;
};

class KeyCodeMap : public rdplatform::RDSingleton<KeyCodeMap> {
public:
    static constexpr std::size_t kRowCount = 101;

    const std::vector<KeyCodeMapping>& keyCodeMapping() const { return m_rows; }

    // The key codes of the rows with that virtual key and flag; empty when there is none.
    std::vector<uint16_t> keyCodesForVirtualKey(uint32_t virtualKey, bool extendedFlag) const;
    // The smallest of them; 0 when there is no row.
    uint16_t keyCodeForVirtualKey(uint32_t virtualKey, bool extendedFlag) const;
    std::vector<uint32_t> virtualKeysForKeyCode(uint16_t keyCode) const;
    // The smallest; 0 when there is no row.
    uint32_t virtualKeyForKeyCode(uint16_t keyCode) const;
    // The distinct flags of the rows with that key code.
    std::vector<bool> extendedFlagsForKeyCode(uint16_t keyCode) const;
    // The smallest (false when any row is not extended, or when there is no row).
    bool extendedFlagForKeyCode(uint16_t keyCode) const;

private:
    friend class rdplatform::RDSingleton<KeyCodeMap>;
    KeyCodeMap();

    std::vector<KeyCodeMapping> m_rows;
};

} // namespace rdgui
