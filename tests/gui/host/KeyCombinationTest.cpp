// Ordering of key combinations, their descriptions, and how a combination is typed.
#include "gui/host/KeyCombination.h"
#include "gui/host/KeyCombinationEventCreation.h"
#include "gui/host/KeyboardDefinitions.h"

#include "support/FakeKeyInjector.h"
#include "support/FakeUnicodeKeyMap.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace keycombinationtest {
namespace {

using rdgui::CompareKeyCodes;
using rdgui::KeyCombination;
using rdtest::Dead;
using rdtest::Key;
namespace M = rdgui::CarbonModifier;

TEST(KeyCombinationTest, KeyCodeTenOrdersLastAndNeverEqual)
{
    struct Case {
        std::optional<uint16_t> a, b;
        int expected;
    };
    for (const Case c : {Case{std::nullopt, std::nullopt, 0}, Case{std::nullopt, 0, -1}, Case{0, std::nullopt, 1},
                         Case{3, 3, 0}, Case{2, 3, -1}, Case{50, 3, 1}, Case{10, 50, 1}, Case{50, 10, -1},
                         Case{10, 10, 1}, Case{10, std::nullopt, 1}}) {
        const int got = CompareKeyCodes(c.a, c.b);
        EXPECT_EQ((got > 0) - (got < 0), c.expected) << c.a.value_or(999) << " " << c.b.value_or(999);
    }
}

TEST(KeyCombinationTest, CompareTakesDeadKeyFlagsThenDeadKeyThenFlagsThenKeyCode)
{
    const auto before = [](const KeyCombination& a, const KeyCombination& b) { return a.compare(b) < 0; };
    // Fewer dead-key flags win over everything else.
    EXPECT_TRUE(before(KeyCombination(50, 14, M::Shift, 0), KeyCombination(0, std::nullopt, 0, M::Option)));
    // No dead key before a dead key.
    EXPECT_TRUE(before(KeyCombination(50, std::nullopt, M::Option, 0), KeyCombination(0, 14, 0, 0)));
    // Then the modifiers, then the key code with 10 last.
    EXPECT_TRUE(before(Key(50), Key(0, M::Shift)));
    EXPECT_TRUE(before(Key(50), Key(10)));
    EXPECT_NE(Key(10).compare(Key(10)), 0);
    EXPECT_EQ(Dead(14, 0, 14, M::Option).compare(Dead(14, 0, 14, M::Option)), 0);
}

TEST(KeyCombinationTest, Descriptions)
{
    EXPECT_EQ(KeyCombination::stringForModifiers(0), "-|-|-|-|-");
    EXPECT_EQ(KeyCombination::stringForModifiers(M::Shift | M::Option | M::CapsLock), "S|-|O|-|L");
    EXPECT_EQ(KeyCombination::stringForModifiers(M::Control | M::Command | 0x1), "-|C|-|C|-");
    EXPECT_EQ(KeyCombination::stringForKeyCode(std::nullopt), "(null)");
    EXPECT_EQ(KeyCombination::stringForKeyCode(8), "0x08 (C)");
    EXPECT_EQ(KeyCombination::stringForKeyCode(10), "0x0a (ISO Key)");
    const std::string text = Dead(14, 0, 14, M::Option).description();
    EXPECT_NE(text.find(" keyCode:'0x0e (E)' deadKeyCode:'0x0e (E)' modifiers:'-|-|-|-|-' deadKeyModifiers:'-|-|O|-|-'"),
              std::string::npos)
        << text;
}

TEST(KeyCombinationTest, CarbonFlagsBecomeEventFlags)
{
    EXPECT_EQ(rdgui::carbonFlagsToCGFlags(M::Shift), 0x20000u);
    EXPECT_EQ(rdgui::carbonFlagsToCGFlags(M::Option | M::Control), 0xC0000u);
    EXPECT_EQ(rdgui::carbonFlagsToCGFlags(M::Command | M::CapsLock | 0x1 | 0x2000), 0x110000u);
}

TEST(KeyCombinationTest, DeadKeyIsTypedFirstEachKeyPressedAndReleasedWithItsFlags)
{
    rdtest::FakeKeyInjector injector;
    injector.beginTransaction();
    rdgui::performKeyCombinationWithKeyInjector(Dead(14, M::Shift, 14, M::Option), injector);
    rdgui::performKeyCombinationWithKeyInjector(Key(0), injector);
    EXPECT_EQ(injector.posted, (std::vector<std::string>{"14 0x80000 down dead", "14 0x80000 up dead", "14 0x20000 down",
                                                         "14 0x20000 up", "0 0 down", "0 0 up"}));
}

} // namespace
} // namespace keycombinationtest
