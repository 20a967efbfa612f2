#include "gui/host/KeyboardDefinitions.h"
#include "gui/host/KeyboardLayout.h"
#include "gui/host/UnicodeKeyMap.h"
#include "platform/MonotonicClock.h"

#include "support/Eventually.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>

namespace rdgui {
namespace {

constexpr uint32_t kCarbonShift = CarbonModifier::Shift;
constexpr uint32_t kCarbonOption = CarbonModifier::Option;

KeyCombination Key(uint16_t keyCode, uint32_t flags = 0)
{
    return KeyCombination(keyCode, std::nullopt, flags, 0);
}

KeyCombination AfterDeadKey(uint16_t keyCode, uint32_t flags, uint16_t deadKeyCode, uint32_t deadKeyFlags)
{
    return KeyCombination(keyCode, deadKeyCode, flags, deadKeyFlags);
}

std::optional<KeyCombination> First(const UnicodeKeyMapping& map, char16_t character)
{
    const auto entry = map.mappingForUnicode(uint16_t(character));
    return entry ? entry->firstCombination() : std::nullopt;
}

class UnicodeKeyMapLayouts : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_us = UnicodeKeyMap::initWithKeyboardLayoutID("us").release();
        s_usMac = UnicodeKeyMap::initWithKeyboardLayoutID("us(mac)").release();
        s_de = UnicodeKeyMap::initWithKeyboardLayoutID("de").release();
    }
    static void TearDownTestSuite()
    {
        delete s_us;
        delete s_usMac;
        delete s_de;
    }
    static UnicodeKeyMap* s_us;
    static UnicodeKeyMap* s_usMac;
    static UnicodeKeyMap* s_de;
};
UnicodeKeyMap* UnicodeKeyMapLayouts::s_us = nullptr;
UnicodeKeyMap* UnicodeKeyMapLayouts::s_usMac = nullptr;
UnicodeKeyMap* UnicodeKeyMapLayouts::s_de = nullptr;

TEST_F(UnicodeKeyMapLayouts, TypesCharactersThroughTheirKeys)
{
    EXPECT_EQ(First(*s_us, u'a'), Key(0));
    EXPECT_EQ(First(*s_us, u'A'), Key(0, kCarbonShift));
    EXPECT_EQ(First(*s_us, u'@'), Key(19, kCarbonShift));
    EXPECT_EQ(First(*s_us, u' '), Key(49));
    // German: y and z swapped, @ on AltGr+Q, umlauts on their own keys, the euro on AltGr+E.
    EXPECT_EQ(First(*s_de, u'z'), Key(16));
    EXPECT_EQ(First(*s_de, u'y'), Key(6));
    EXPECT_EQ(First(*s_de, u'@'), Key(12, kCarbonOption));
    EXPECT_EQ(First(*s_de, u'ü'), Key(33));
    EXPECT_EQ(First(*s_de, u'€'), Key(14, kCarbonOption));
    EXPECT_EQ(First(*s_de, u'<'), Key(KeyCode::IsoSection));
    // Control characters and keys beyond one UTF-16 unit have no entry.
    EXPECT_FALSE(s_us->mappingForUnicode(0x01));
    EXPECT_FALSE(s_us->mappingForUnicode(0x0D));
}

// The US layout types printable ASCII; beyond it only DEL (Control+8) and the broken bar of the
// ISO key's third level (the X keymap's level-three key reaches it).
TEST_F(UnicodeKeyMapLayouts, UsLayoutTypesPrintableAscii)
{
    const UnicodeKeyMappings mappings = UnicodeKeyMap::copyMappings(*s_us->keyboardLayout());
    std::string others;
    for (const auto& [character, entry] : mappings)
        if (character >= 0x7F)
            others += entry.description() + "\n";
    EXPECT_EQ(mappings.size(), 97u) << others;
    for (uint16_t character = 0x20; character < 0x7F; ++character)
        EXPECT_TRUE(mappings.count(character)) << character;
    EXPECT_EQ(mappings.at(0xA6).firstCombination(), Key(KeyCode::IsoSection, kCarbonShift | kCarbonOption));
}

TEST_F(UnicodeKeyMapLayouts, DeadKeysComeBeforeTheirKey)
{
    // On the Macintosh US layout é is Option+E, then E.
    EXPECT_EQ(First(*s_usMac, u'é'), AfterDeadKey(14, 0, 14, kCarbonOption));
    // German: the acute accent key (the key of = on a US keyboard) is dead, and the circumflex.
    EXPECT_EQ(First(*s_de, u'é'), AfterDeadKey(14, 0, 24, 0));
    EXPECT_EQ(First(*s_de, u'É'), AfterDeadKey(14, kCarbonShift, 24, 0));
    EXPECT_EQ(First(*s_de, u'ê'), AfterDeadKey(14, 0, 50, 0));
    // The accent itself: the dead key, then the space bar.
    EXPECT_EQ(First(*s_de, u'^'), AfterDeadKey(49, 0, 50, 0));
    // A plain US layout has no dead keys.
    EXPECT_FALSE(s_us->mappingForUnicode(u'é'));
}

TEST_F(UnicodeKeyMapLayouts, KeyEquivalentsUseTheUsLayout)
{
    // Whatever the current layout, the key equivalent of z is the key of z on a US keyboard.
    ASSERT_TRUE(s_de->mappingForString(u"z"));
    EXPECT_EQ(s_de->mappingForString(u"z")->firstCombination(), Key(6));
    EXPECT_FALSE(s_de->mappingForString(u""));
    EXPECT_FALSE(s_de->mappingForString(u"zz"));
}

TEST(UnicodeKeyMap, KeyboardTypeChoosesTheScannedKeys)
{
    EXPECT_EQ(KeyboardLayout::copyKeyboardLayoutDataForInputSourceID("jp")->keyboardType(), PhysicalKeyboardType::JIS);
    EXPECT_EQ(KeyboardLayout::copyKeyboardLayoutDataForInputSourceID("de")->keyboardType(), PhysicalKeyboardType::ISO);
    EXPECT_EQ(KeyboardLayout(nullptr).keyboardType(), PhysicalKeyboardType::ANSI);
}

TEST(UnicodeKeyMap, LayoutWithoutDataGivesNoEntriesAndFewLogLines)
{
    // The failure line passes a limiter that this process's other tests share: on a clock a day
    // away from theirs its window starts afresh.
    rdplatform::ScopedManualClock clock(rdplatform::MonotonicClock::SystemMilliseconds() + 24 * 3600 * 1000);
    rdtest::LogCapture log;
    EXPECT_TRUE(UnicodeKeyMap::copyMappings(KeyboardLayout(nullptr)).empty());
    const std::string text = log.Text();
    std::size_t lines = 0;
    for (std::size_t at = text.find("UCKeyTranslate failed for keyCode"); at != std::string::npos;
         at = text.find("UCKeyTranslate failed for keyCode", at + 1))
        ++lines;
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, 5u);
}

// Without a display the current layout has no keys: the build still finishes and is announced,
// and only the US entries of key equivalents are there.
TEST(UnicodeKeyMap, WithoutDisplayFinishesEmpty)
{
    rdtest::LogCapture log;
    std::atomic<int> finished{0};
    boost::signals2::scoped_connection connection = UnicodeKeyMap::ConnectInitializationFinished([&](const UnicodeKeyMap&) { ++finished; });
    UnicodeKeyMap map("/nonexistent/display:0");
    ASSERT_TRUE(rdtest::Eventually([&] { return finished.load() > 0; }));
    EXPECT_TRUE(map.hasCurrentMappings());
    EXPECT_FALSE(map.mappingForUnicode(u'a'));
    EXPECT_TRUE(map.mappingForString(u"a"));
}

TEST(UnicodeKeyMapEntry, KeepsOneWayPerKeyAndDeadKey)
{
    struct Case {
        const char* what;
        KeyCombination existing;
        KeyCombination added;
        bool kept;
    };
    const Case cases[] = {
        {"same key, other flags", Key(0), Key(0, kCarbonShift), false},
        {"same key and flags, one after a dead key", Key(0), AfterDeadKey(0, 0, 14, 0), false},
        {"the other way round", AfterDeadKey(0, 0, 14, 0), Key(0), false},
        {"two dead keys, new one's flags cover the old ones", AfterDeadKey(0, 0, 14, 0), AfterDeadKey(0, 0, 14, kCarbonShift), true},
        {"two dead keys, other dead key", AfterDeadKey(0, 0, 14, 0), AfterDeadKey(0, 0, 24, 0), true},
        {"other key", Key(0), Key(1), true},
        // The ISO key never counts as the same key.
        {"ISO key, other flags", Key(10), Key(10, kCarbonShift), true},
        {"ISO key, one after a dead key", Key(10), AfterDeadKey(10, 0, 14, 0), true},
    };
    for (const Case& c : cases) {
        UnicodeKeyMapEntry entry(u'x');
        entry.addKeyCombination(c.existing);
        entry.addKeyCombination(c.added);
        EXPECT_EQ(entry.keyCombinations().size(), c.kept ? 2u : 1u) << c.what;
    }
}

TEST(UnicodeKeyMapEntry, FirstCombinationPrefersFewModifiersAndNoDeadKey)
{
    EXPECT_FALSE(UnicodeKeyMapEntry(u'x').firstCombination());
    struct Case {
        KeyCombination a;
        KeyCombination b; // the smaller one
    };
    const Case cases[] = {
        {AfterDeadKey(0, 0, 14, kCarbonOption), AfterDeadKey(5, kCarbonShift, 14, 0)},
        {AfterDeadKey(0, 0, 14, 0), Key(5, kCarbonShift)},
        {Key(0, kCarbonOption), Key(5, kCarbonShift)},
        {Key(10), Key(50)},
        {Key(7), Key(6)},
    };
    for (const Case& c : cases) {
        UnicodeKeyMapEntry entry(u'x');
        entry.addKeyCombination(c.a);
        entry.addKeyCombination(c.b);
        ASSERT_EQ(entry.keyCombinations().size(), 2u);
        EXPECT_EQ(entry.firstCombination(), c.b);
    }
    EXPECT_NE(Key(10).compare(Key(10)), 0);
    EXPECT_EQ(Key(6).compare(Key(6)), 0);
}

TEST(UnicodeKeyMapFactory, MakesWhatTheMakerMakes)
{
    struct Fake : UnicodeKeyMapping {
        std::optional<UnicodeKeyMapEntry> mappingForUnicode(uint16_t) const override { return std::nullopt; }
        std::optional<UnicodeKeyMapEntry> mappingForString(std::u16string_view) const override { return std::nullopt; }
    };
    std::atomic<int> made{0};
    UnicodeKeyMapFactory::sharedInstance().SetMaker([&] {
        ++made;
        return std::make_unique<Fake>();
    });
    EXPECT_TRUE(dynamic_cast<Fake*>(UnicodeKeyMapFactory::sharedInstance().newUnicodeKeyMap().get()));
    UnicodeKeyMapFactory::sharedInstance().SetMaker({});
    EXPECT_EQ(made, 1);
}

} // namespace
} // namespace rdgui
