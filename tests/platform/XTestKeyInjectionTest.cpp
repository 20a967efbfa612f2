#include "platform/XKeyboardLayout.h"
#include "platform/XTestKeyInjection.h"

#include "support/XKeyReader.h"
#include "support/XvfbServer.h"

#include <xkbcommon/xkbcommon-keysyms.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace rdplatform {
namespace {

TEST(KeysymForCharacter, CarriesWhatAKeysymCan)
{
    struct Case {
        uint32_t character;
        uint32_t keysym;
    };
    const Case cases[] = {
        {'a', XKB_KEY_a},          {0xE9, XKB_KEY_eacute},       {0x20AC, XKB_KEY_EuroSign},
        {0x436, XKB_KEY_Cyrillic_zhe}, {0x1F600, 0x0101F600},    {0x0D, XKB_KEY_Return},
        {0x08, XKB_KEY_BackSpace}, {0x01, 0},                    {0x85, 0},
        {0xD800, 0},               {0xDFFF, 0},                  {0x110000, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeysymForCharacter(c.character), c.keysym) << std::hex << c.character;
}

class XTestKeyInjectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!xvfb.Available())
            GTEST_SKIP() << xvfb.Problem();
        std::string problem;
        injection = XTestKeyInjection::Open(xvfb.Name(), &problem, [this] { return now; });
        ASSERT_TRUE(injection) << problem;
    }

    // Whether some key of the display's keymap gives the keysym on its first level.
    bool KeymapHas(uint32_t keysym)
    {
        const auto layout = XKeyboardLayout::FromDisplay(xvfb.Name());
        for (uint32_t keyCode = 8; keyCode < 256; ++keyCode)
            if (layout && layout->Keysym(keyCode, 0) == keysym)
                return true;
        return false;
    }

    rdtest::XvfbServer xvfb;
    uint64_t now = 1000;
    std::unique_ptr<XTestKeyInjection> injection;
};

TEST_F(XTestKeyInjectionTest, RemapsSpareKeysAtALimitedRate)
{
    // Characters of the keymap need no remap; a remapped one is used again as it stands.
    EXPECT_TRUE(injection->TypeCharacter('a'));
    EXPECT_TRUE(injection->TypeCharacter(0x436));
    EXPECT_TRUE(injection->TypeCharacter(0x436));
    EXPECT_EQ(injection->RemapCount(), 1u);
    uint32_t typed = 0;
    for (uint32_t character = 0x4E00; character < 0x4E00 + 2 * XTestKeyInjection::kRemapBurst; ++character)
        typed += injection->TypeCharacter(character) ? 1 : 0;
    EXPECT_EQ(typed, XTestKeyInjection::kRemapBurst - 1);
    EXPECT_FALSE(injection->TypeCharacter(0x5000));
    now += 1000;
    EXPECT_TRUE(injection->TypeCharacter(0x5000));
    EXPECT_EQ(injection->RemapCount(), XTestKeyInjection::kRemapBurst + 1);
    EXPECT_FALSE(injection->TypeCharacter(0xD800));

    injection->Sync();
    EXPECT_TRUE(KeymapHas(0x01005000));
    injection.reset();
    EXPECT_FALSE(KeymapHas(0x01005000));
}

// Another layout replaces the whole keymap, and with it the remapped spare keys: a character
// remapped before is remapped again, not typed through a key code that now gives nothing.
TEST_F(XTestKeyInjectionTest, ACharacterRemappedBeforeALayoutChangeIsTypedAfterIt)
{
    rdtest::XKeyReader reader(xvfb.Name());
    ASSERT_TRUE(reader.Open());
    EXPECT_TRUE(injection->TypeCharacter(0x436));
    injection->Sync();
    EXPECT_EQ(reader.Read(1), std::vector<uint32_t>{XKB_KEY_Cyrillic_zhe});
    const std::string command = "setxkbmap -display " + xvfb.Name() + " de";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    ASSERT_FALSE(KeymapHas(XKB_KEY_Cyrillic_zhe));
    EXPECT_TRUE(injection->TypeCharacter(0x436));
    injection->Sync();
    EXPECT_EQ(reader.Read(1), std::vector<uint32_t>{XKB_KEY_Cyrillic_zhe});
    EXPECT_EQ(injection->RemapCount(), 2u);
    injection.reset();
    EXPECT_FALSE(KeymapHas(XKB_KEY_Cyrillic_zhe)) << "restored at the end";
}

TEST_F(XTestKeyInjectionTest, HoldsAndReleasesKeys)
{
    constexpr uint32_t kShiftL = 50, kA = 38, kB = 56;
    EXPECT_TRUE(injection->PostKey(kShiftL, true, XTestKeyInjection::Shift));
    EXPECT_TRUE(injection->PostKey(kA, true, XTestKeyInjection::Shift));
    EXPECT_EQ(injection->HeldKeyCount(), 2u);
    // A release of a key not held sends nothing; one outside the keymap's range fails.
    EXPECT_TRUE(injection->PostKey(kB, false, 0));
    EXPECT_FALSE(injection->PostKey(300, true, 0));
    EXPECT_TRUE(injection->PostKey(kA, false, 0));
    EXPECT_EQ(injection->HeldKeyCount(), 1u);
    injection->ReleaseAll();
    EXPECT_EQ(injection->HeldKeyCount(), 0u);
}

} // namespace
} // namespace rdplatform
