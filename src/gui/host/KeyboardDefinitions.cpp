#include "gui/host/KeyboardDefinitions.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace rdgui {

namespace {

// X key code (evdev code + 8) of each key code's key on a PC keyboard. Right Option is the right
// Alt key (AltGr where the layout makes it the third level); Scroll Lock stands for F14, as the
// virtual-key table has it.
constexpr std::pair<uint16_t, uint16_t> kXKeyCodes[] = {
    {0, 38},    {1, 39},    {2, 40},    {3, 41},    {4, 43},    {5, 42},    {6, 52},    {7, 53},
    {8, 54},    {9, 55},    {10, 94},   {11, 56},   {12, 24},   {13, 25},   {14, 26},   {15, 27},
    {16, 29},   {17, 28},   {18, 10},   {19, 11},   {20, 12},   {21, 13},   {22, 15},   {23, 14},
    {24, 21},   {25, 18},   {26, 16},   {27, 20},   {28, 17},   {29, 19},   {30, 35},   {31, 32},
    {32, 30},   {33, 34},   {34, 31},   {35, 33},   {36, 36},   {37, 46},   {38, 44},   {39, 48},
    {40, 45},   {41, 47},   {42, 51},   {43, 59},   {44, 61},   {45, 57},   {46, 58},   {47, 60},
    {48, 23},   {49, 65},   {50, 49},   {51, 22},   {53, 9},    {54, 134},  {55, 133},  {56, 50},
    {57, 66},   {58, 64},   {59, 37},   {60, 62},   {61, 108},  {62, 105},  {64, 195},  {65, 91},
    {67, 63},   {69, 86},   {71, 77},   {72, 123},  {73, 122},  {74, 121},  {75, 106},  {76, 104},
    {78, 82},   {79, 196},  {80, 197},  {81, 125},  {82, 90},   {83, 87},   {84, 88},   {85, 89},
    {86, 83},   {87, 84},   {88, 85},   {89, 79},   {90, 198},  {91, 80},   {92, 81},   {93, 132},
    {94, 97},   {95, 103},  {96, 71},   {97, 72},   {98, 73},   {99, 69},   {100, 74},  {101, 75},
    {102, 102}, {103, 95},  {104, 100}, {105, 191}, {106, 194}, {107, 78},  {109, 76},  {110, 135},
    {111, 96},  {113, 193}, {114, 118}, {115, 110}, {116, 112}, {117, 119}, {118, 70},  {119, 115},
    {120, 68},  {121, 117}, {122, 67},  {123, 113}, {124, 114}, {125, 116}, {126, 111},
};

// X keys that give a key code without being its key above: F14 and Print (F13 on the same row).
constexpr std::pair<uint16_t, uint16_t> kExtraXKeyCodes[] = {{192, 107}, {107, 105}};

std::vector<uint16_t> ScannedAnsiKeys()
{
    std::vector<uint16_t> keys;
    for (uint16_t k = 0; k <= 9; ++k)
        keys.push_back(k);
    for (uint16_t k = 11; k <= 35; ++k)
        keys.push_back(k);
    for (uint16_t k = 37; k <= 47; ++k)
        keys.push_back(k);
    for (uint16_t k : {50, 65, 67, 69, 71, 75, 76, 78})
        keys.push_back(k);
    for (uint16_t k = 81; k <= 89; ++k)
        keys.push_back(k);
    for (uint16_t k : {91, 92, 49})
        keys.push_back(k);
    return keys;
}

} // namespace

uint32_t CarbonModifierFlags(uint32_t eventFlags)
{
    uint32_t flags = 0;
    if (eventFlags & EventModifier::Command)
        flags |= CarbonModifier::Command;
    if (eventFlags & EventModifier::Shift)
        flags |= CarbonModifier::Shift;
    if (eventFlags & EventModifier::CapsLock)
        flags |= CarbonModifier::CapsLock;
    if (eventFlags & EventModifier::Option)
        flags |= CarbonModifier::Option;
    if (eventFlags & EventModifier::Control)
        flags |= CarbonModifier::Control;
    return flags;
}

const std::vector<uint16_t>& KeyboardDefinitions::unicodeVirtualKeysANSI()
{
    static const std::vector<uint16_t> keys = ScannedAnsiKeys();
    return keys;
}

const std::vector<uint16_t>& KeyboardDefinitions::unicodeVirtualKeysISO()
{
    static const std::vector<uint16_t> keys = [] {
        std::vector<uint16_t> list = ScannedAnsiKeys();
        list.push_back(KeyCode::IsoSection);
        return list;
    }();
    return keys;
}

const std::vector<uint16_t>& KeyboardDefinitions::unicodeVirtualKeysJIS()
{
    static const std::vector<uint16_t> keys = unicodeVirtualKeysISO();
    return keys;
}

const std::vector<uint16_t>& KeyboardDefinitions::unicodeVirtualKeys(PhysicalKeyboardType type)
{
    switch (type) {
    case PhysicalKeyboardType::JIS:
        return unicodeVirtualKeysJIS();
    case PhysicalKeyboardType::ISO:
        return unicodeVirtualKeysISO();
    case PhysicalKeyboardType::ANSI:
        break;
    }
    return unicodeVirtualKeysANSI();
}

const std::set<uint16_t>& KeyboardDefinitions::virtualKeysToSend()
{
    static const std::set<uint16_t> keys = {51, 53, 36, 48, 76};
    return keys;
}

const std::map<uint16_t, std::string>& KeyboardDefinitions::virtualKeyCodeNameMap()
{
    static const std::map<uint16_t, std::string> names = [] {
        std::map<uint16_t, std::string> map = {
            {0, "A"},  {1, "S"},  {2, "D"},  {3, "F"},  {4, "H"},  {5, "G"},  {6, "Z"},  {7, "X"},
            {8, "C"},  {9, "V"},  {11, "B"}, {12, "Q"}, {13, "W"}, {14, "E"}, {15, "R"}, {16, "Y"},
            {17, "T"}, {18, "1"}, {19, "2"}, {20, "3"}, {21, "4"}, {22, "6"}, {23, "5"}, {24, "="},
            {25, "9"}, {26, "7"}, {27, "-"}, {28, "8"}, {29, "0"}, {30, "]"}, {31, "O"}, {32, "U"},
            {33, "["}, {34, "I"}, {35, "P"}, {37, "L"}, {38, "J"}, {39, "'"}, {40, "K"}, {41, ";"},
            {42, "\\"}, {43, ","}, {44, "/"}, {45, "n"}, {46, "m"}, {47, "."}, {50, "`"},
            {65, ".(KP)"}, {67, "*(KP)"}, {69, "+(KP)"}, {71, "Clear(KP)"}, {75, "/(KP)"},
            {76, "Enter(KP)"}, {78, "-(KP)"}, {81, "=(KP)"}, {91, "8(KP)"}, {92, "9(KP)"},
            {49, "Space"}, {10, "ISO Key"}, {56, "Shift (Left)"}, {60, "Shift (Right)"},
            {59, "Control (Left)"}, {62, "Control (Right)"}, {55, "Command (Left)"},
            {54, "Command (Right)"}, {58, "Option (Left)"}, {61, "Option (Right)"},
        };
        for (uint16_t k = 82; k <= 89; ++k)
            map[k] = std::to_string(k - 82) + "(KP)";
        return map;
    }();
    return names;
}

const std::array<uint32_t, 8>& KeyboardDefinitions::scannedModifierSets()
{
    using namespace CarbonModifier;
    static constexpr std::array<uint32_t, 8> sets = {
        0, Shift, Option, Control, Shift | Option, Option | Control, Shift | Control, Shift | Option | Control};
    return sets;
}

std::optional<uint16_t> KeyboardDefinitions::keyCodeForXKeyCode(uint32_t xKeyCode)
{
    static const std::unordered_map<uint32_t, uint16_t> byXKey = [] {
        std::unordered_map<uint32_t, uint16_t> map;
        for (const auto& [keyCode, xKey] : kXKeyCodes)
            map.emplace(xKey, keyCode);
        for (const auto& [xKey, keyCode] : kExtraXKeyCodes)
            map.emplace(xKey, keyCode);
        return map;
    }();
    const auto found = byXKey.find(xKeyCode);
    if (found == byXKey.end())
        return std::nullopt;
    return found->second;
}

std::optional<uint32_t> KeyboardDefinitions::xKeyCodeForKeyCode(uint16_t keyCode)
{
    const auto found = std::lower_bound(std::begin(kXKeyCodes), std::end(kXKeyCodes), keyCode,
                                        [](const auto& row, uint16_t key) { return row.first < key; });
    if (found == std::end(kXKeyCodes) || found->first != keyCode)
        return std::nullopt;
    return found->second;
}

std::optional<uint32_t> ModifierFlagOfKeyCode(uint16_t keyCode)
{
    switch (keyCode) {
    case KeyCode::Command:
    case KeyCode::RightCommand:
        return EventModifier::Command;
    case KeyCode::Shift:
    case KeyCode::RightShift:
        return EventModifier::Shift;
    case KeyCode::CapsLock:
        return EventModifier::CapsLock;
    case KeyCode::Option:
    case KeyCode::RightOption:
        return EventModifier::Option;
    case KeyCode::Control:
    case KeyCode::RightControl:
        return EventModifier::Control;
    default:
        return std::nullopt;
    }
}

} // namespace rdgui
