#include "gui/host/KeyCodeMap.h"

#include <algorithm>

namespace rdgui {

namespace {

struct Row {
    constexpr Row(uint16_t virtualKey_, uint16_t keyCode_, bool extended_ = false)
        : virtualKey(virtualKey_), keyCode(keyCode_), extended(extended_)
    {
    }
    uint16_t virtualKey;
    uint16_t keyCode;
    bool extended;
};

constexpr bool E = true;

// clang-format off
constexpr Row kRows[] = {
    // Letters A to Z.
    {0x41, 0}, {0x42, 11}, {0x43, 8}, {0x44, 2}, {0x45, 14}, {0x46, 3}, {0x47, 5}, {0x48, 4}, {0x49, 34},
    {0x4A, 38}, {0x4B, 40}, {0x4C, 37}, {0x4D, 46}, {0x4E, 45}, {0x4F, 31}, {0x50, 35}, {0x51, 12},
    {0x52, 15}, {0x53, 1}, {0x54, 17}, {0x55, 32}, {0x56, 9}, {0x57, 13}, {0x58, 7}, {0x59, 16}, {0x5A, 6},
    // Digits.
    {0x30, 29}, {0x31, 18}, {0x32, 19}, {0x33, 20}, {0x34, 21}, {0x35, 23}, {0x36, 22}, {0x37, 26},
    {0x38, 28}, {0x39, 25},
    // Keypad.
    {0x60, 82}, {0x61, 83}, {0x62, 84}, {0x63, 85}, {0x64, 86}, {0x65, 87}, {0x66, 88}, {0x67, 89},
    {0x68, 91}, {0x69, 92}, {0x6A, 67}, {0x6B, 69}, {0x6D, 78}, {0x6E, 65}, {0x6F, 75, E}, {0x0D, 76, E},
    {0x90, 71, E},
    // Function keys.
    {0x70, 122}, {0x71, 120}, {0x72, 99}, {0x73, 118}, {0x74, 96}, {0x75, 97}, {0x76, 98}, {0x77, 100},
    {0x78, 101}, {0x79, 109}, {0x7A, 103}, {0x7B, 111}, {0x7C, 105}, {0x7E, 113}, {0x7F, 106}, {0x80, 64},
    {0x81, 79}, {0x82, 80}, {0x83, 90}, {0x91, 107},
    // Editing and navigation.
    {0x0D, 36}, {0x09, 48}, {0x1B, 53}, {0x14, 57}, {0x08, 51}, {0x2E, 117, E}, {0x2D, 114, E},
    {0x26, 126, E}, {0x28, 125, E}, {0x25, 123, E}, {0x27, 124, E}, {0x21, 116, E}, {0x22, 121, E},
    {0x24, 115, E}, {0x23, 119, E},
    // Modifiers.
    {0x10, 56}, {0xA0, 56}, {0xA1, 60}, {0x11, 59}, {0xA2, 59}, {0xA2, 62, E}, {0xA3, 62}, {0x12, 58},
    {0xA4, 58}, {0xA4, 61, E}, {0xA5, 61}, {0x5B, 55, E}, {0x5C, 54, E},
};
// clang-format on

template <class T>
T Smallest(const std::vector<T>& values)
{
    return values.empty() ? T{} : *std::min_element(values.begin(), values.end());
}

} // namespace

std::string KeyCodeMapping::description() const
{
    return "KeyCodeMapping\tkeyCode:" + std::to_string(keyCode) + "\tvirtualKey:" + std::to_string(virtualKey) +
           "\textended:" + (extendedFlag ? "1" : "0");
}

KeyCodeMap::KeyCodeMap()
{
    m_rows.reserve(kRowCount);
    for (const Row& row : kRows)
        m_rows.push_back(KeyCodeMapping{row.keyCode, row.virtualKey, row.extended});
}

std::vector<uint16_t> KeyCodeMap::keyCodesForVirtualKey(uint32_t virtualKey, bool extendedFlag) const
{
    std::vector<uint16_t> keyCodes;
    for (const KeyCodeMapping& row : m_rows)
        if (row.virtualKey == virtualKey && row.extendedFlag == extendedFlag)
            keyCodes.push_back(row.keyCode);
    return keyCodes;
}

uint16_t KeyCodeMap::keyCodeForVirtualKey(uint32_t virtualKey, bool extendedFlag) const
{
    return Smallest(keyCodesForVirtualKey(virtualKey, extendedFlag));
}

std::vector<uint32_t> KeyCodeMap::virtualKeysForKeyCode(uint16_t keyCode) const
{
    std::vector<uint32_t> virtualKeys;
    for (const KeyCodeMapping& row : m_rows)
        if (row.keyCode == keyCode)
            virtualKeys.push_back(row.virtualKey);
    return virtualKeys;
}

uint32_t KeyCodeMap::virtualKeyForKeyCode(uint16_t keyCode) const
{
    return Smallest(virtualKeysForKeyCode(keyCode));
}

std::vector<bool> KeyCodeMap::extendedFlagsForKeyCode(uint16_t keyCode) const
{
    std::vector<bool> flags;
    for (const KeyCodeMapping& row : m_rows)
        if (row.keyCode == keyCode && std::find(flags.begin(), flags.end(), row.extendedFlag) == flags.end())
            flags.push_back(row.extendedFlag);
    return flags;
}

bool KeyCodeMap::extendedFlagForKeyCode(uint16_t keyCode) const
{
    const std::vector<bool> flags = extendedFlagsForKeyCode(keyCode);
    return !flags.empty() && std::find(flags.begin(), flags.end(), false) == flags.end();
}

} // namespace rdgui
