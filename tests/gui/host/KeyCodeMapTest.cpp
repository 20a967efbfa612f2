#include "gui/host/KeyCodeMap.h"
#include "gui/host/KeyboardDefinitions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>

namespace rdgui {
namespace {

const KeyCodeMap& Map()
{
    return KeyCodeMap::sharedInstance();
}

TEST(KeyCodeMap, HasEachVirtualKeyAndFlagOnce)
{
    const auto& rows = Map().keyCodeMapping();
    ASSERT_EQ(rows.size(), KeyCodeMap::kRowCount);
    std::set<std::pair<uint32_t, bool>> keys;
    for (const KeyCodeMapping& row : rows)
        EXPECT_TRUE(keys.insert({row.virtualKey, row.extendedFlag}).second) << row.description();
    for (uint16_t keyCode : {56, 58, 59, 61, 62})
        EXPECT_EQ(Map().virtualKeysForKeyCode(keyCode).size(), 2u) << keyCode;
}

TEST(KeyCodeMap, LooksUpVirtualKeys)
{
    EXPECT_EQ(Map().keyCodeForVirtualKey(0x41, false), 0);
    EXPECT_EQ(Map().keyCodeForVirtualKey(0x5A, false), 6);
    EXPECT_EQ(Map().keyCodeForVirtualKey(0x39, false), 25);
    EXPECT_EQ(Map().keyCodeForVirtualKey(0x0D, false), 36);
    EXPECT_EQ(Map().keyCodeForVirtualKey(0x0D, true), 76);
    EXPECT_EQ(Map().keyCodeForVirtualKey(0x2E, true), 117);
    EXPECT_EQ(Map().keyCodeForVirtualKey(0x91, false), 107);
    EXPECT_EQ(Map().keyCodeForVirtualKey(0xA4, true), 61);
    // No row: forward delete without the flag, F14, the space bar, punctuation.
    EXPECT_EQ(Map().keyCodeForVirtualKey(0x2E, false), 0);
    EXPECT_TRUE(Map().keyCodesForVirtualKey(0x2E, false).empty());
    EXPECT_TRUE(Map().keyCodesForVirtualKey(0x7D, false).empty());
    EXPECT_TRUE(Map().keyCodesForVirtualKey(0x20, false).empty());
    EXPECT_TRUE(Map().keyCodesForVirtualKey(0xBA, false).empty());
}

TEST(KeyCodeMap, KeyCodesWithTwoRowsGiveTheSmallestVirtualKey)
{
    struct Case {
        uint16_t keyCode;
        uint32_t virtualKey;
        bool extended;
    };
    const Case cases[] = {{56, 0x10, false},  {58, 0x12, false}, {59, 0x11, false}, {61, 0xA4, false},
                          {62, 0xA2, false},  {60, 0xA1, false}, {54, 0x5C, true},  {55, 0x5B, true},
                          {36, 0x0D, false},  {76, 0x0D, true},  {49, 0, false},    {10, 0, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(Map().virtualKeyForKeyCode(c.keyCode), c.virtualKey) << c.keyCode;
        EXPECT_EQ(Map().extendedFlagForKeyCode(c.keyCode), c.extended) << c.keyCode;
    }
    EXPECT_EQ(Map().extendedFlagsForKeyCode(61).size(), 2u);
}

TEST(KeyboardDefinitions, ScannedKeyLists)
{
    const auto& ansi = KeyboardDefinitions::unicodeVirtualKeysANSI();
    EXPECT_EQ(ansi.size(), 66u);
    EXPECT_EQ(ansi.back(), 49);
    for (uint16_t skipped : {10, 36, 48, 51, 53})
        EXPECT_EQ(std::count(ansi.begin(), ansi.end(), skipped), 0) << skipped;
    EXPECT_EQ(KeyboardDefinitions::unicodeVirtualKeysISO().size(), 67u);
    EXPECT_EQ(KeyboardDefinitions::unicodeVirtualKeysISO().back(), 10);
    EXPECT_EQ(KeyboardDefinitions::unicodeVirtualKeys(PhysicalKeyboardType::JIS),
              KeyboardDefinitions::unicodeVirtualKeysISO());
    EXPECT_EQ(KeyboardDefinitions::virtualKeyCodeNameMap().at(45), "n");
    EXPECT_EQ(KeyboardDefinitions::virtualKeyCodeNameMap().at(89), "7(KP)");
    EXPECT_EQ(KeyboardDefinitions::virtualKeyCodeNameMap().at(61), "Option (Right)");
}

// Every key code that the key maps scan or that a virtual key names has an X key, and the X key
// leads back to it.
TEST(KeyboardDefinitions, XKeyCodesGoBothWays)
{
    std::set<uint16_t> keyCodes(KeyboardDefinitions::unicodeVirtualKeysISO().begin(),
                                KeyboardDefinitions::unicodeVirtualKeysISO().end());
    for (const KeyCodeMapping& row : Map().keyCodeMapping())
        keyCodes.insert(row.keyCode);
    std::set<uint32_t> xKeyCodes;
    for (uint16_t keyCode : keyCodes) {
        const auto xKeyCode = KeyboardDefinitions::xKeyCodeForKeyCode(keyCode);
        ASSERT_TRUE(xKeyCode) << keyCode;
        EXPECT_TRUE(xKeyCodes.insert(*xKeyCode).second) << keyCode;
        EXPECT_EQ(KeyboardDefinitions::keyCodeForXKeyCode(*xKeyCode), keyCode);
    }
    // Super is Command, Control Control, Alt Option; left and right.
    EXPECT_EQ(KeyboardDefinitions::keyCodeForXKeyCode(133), KeyCode::Command);
    EXPECT_EQ(KeyboardDefinitions::keyCodeForXKeyCode(134), KeyCode::RightCommand);
    EXPECT_EQ(KeyboardDefinitions::keyCodeForXKeyCode(37), KeyCode::Control);
    EXPECT_EQ(KeyboardDefinitions::keyCodeForXKeyCode(105), KeyCode::RightControl);
    EXPECT_EQ(KeyboardDefinitions::keyCodeForXKeyCode(64), KeyCode::Option);
    EXPECT_EQ(KeyboardDefinitions::keyCodeForXKeyCode(108), KeyCode::RightOption);
    EXPECT_EQ(KeyboardDefinitions::keyCodeForXKeyCode(192), 107); // F14
    EXPECT_FALSE(KeyboardDefinitions::keyCodeForXKeyCode(127)); // Pause
    EXPECT_FALSE(KeyboardDefinitions::xKeyCodeForKeyCode(63));  // Function
}

} // namespace
} // namespace rdgui
