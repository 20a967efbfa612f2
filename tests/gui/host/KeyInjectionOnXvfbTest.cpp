// The partner's keys typed into an X display with a German layout, read back by a window of
// the display: characters through their keys (AltGr and dead keys included), a character the
// layout lacks through a remapped key, and everything released on reset.
#include "gui/host/KeyEventSource.h"
#include "gui/host/KeyInjectorSession.h"
#include "gui/host/KeyboardDefinitions.h"
#include "gui/host/UnicodeKeyMap.h"

#include "support/Eventually.h"
#include "support/XvfbServer.h"

#include "support/XKeyReader.h"

#include <xkbcommon/xkbcommon-keysyms.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>


namespace rdgui {
namespace {

uint32_t EventFlagsOf(uint32_t carbonFlags)
{
    uint32_t flags = 0;
    if (carbonFlags & CarbonModifier::Shift)
        flags |= EventModifier::Shift;
    if (carbonFlags & CarbonModifier::Option)
        flags |= EventModifier::Option;
    if (carbonFlags & CarbonModifier::Control)
        flags |= EventModifier::Control;
    return flags;
}

class KeyInjectionOnXvfb : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!xvfb.Available())
            GTEST_SKIP() << xvfb.Problem();
        m_finished = UnicodeKeyMap::ConnectInitializationFinished([this] { ++builds; });
    }
    void TearDown() override { m_finished.disconnect(); }

    void SetLayout(const std::string& layout)
    {
        const std::string command = "setxkbmap -display " + xvfb.Name() + " " + layout;
        ASSERT_EQ(std::system(command.c_str()), 0) << command << " (is x11-xkb-utils installed?)";
    }

    // Types the character as the keyboard does: through its key combination, else as itself.
    void Type(KeyInjectorSession& injector, const UnicodeKeyMap& map, char16_t character)
    {
        injector.beginTransaction();
        if (const auto entry = map.mappingForUnicode(uint16_t(character))) {
            const KeyCombination combination = *entry->firstCombination();
            if (const auto dead = combination.deadKeyCode()) {
                injector.postKeyCode(*dead, EventFlagsOf(combination.deadKeyModifierFlags()), true, true);
                injector.postKeyCode(*dead, EventFlagsOf(combination.deadKeyModifierFlags()), false, true);
            }
            injector.postKeyCode(combination.keyCode(), EventFlagsOf(combination.modifierFlags()), true, false);
            injector.postKeyCode(combination.keyCode(), EventFlagsOf(combination.modifierFlags()), false, false);
        } else {
            injector.postUnicode(uint16_t(character));
        }
        injector.endTransaction();
    }

    rdtest::XvfbServer xvfb;
    std::atomic<int> builds{0};
    boost::signals2::scoped_connection m_finished;
};

TEST_F(KeyInjectionOnXvfb, MapFollowsTheLayoutAndTypesGermanText)
{
    UnicodeKeyMap map(xvfb.Name());
    ASSERT_TRUE(rdtest::Eventually([&] { return builds.load() >= 1; }));
    EXPECT_EQ(map.mappingForUnicode(u'z')->firstCombination(), KeyCombination(6, std::nullopt, 0, 0));

    SetLayout("de");
    ASSERT_TRUE(rdtest::Eventually([&] { return map.mappingForUnicode(u'ü').has_value(); }));
    EXPECT_EQ(map.mappingForUnicode(u'z')->firstCombination(), KeyCombination(16, std::nullopt, 0, 0));

    rdtest::XKeyReader reader(xvfb.Name());
    ASSERT_TRUE(reader.Open());
    KeyInjectorSession injector(MakeXTestKeyEventSourceFactory(xvfb.Name()));
    const std::u16string text = u"zy@é€üA\u0436\u03c0";
    for (char16_t character : text)
        Type(injector, map, character);
    const std::vector<uint32_t> expected = {XKB_KEY_z,        XKB_KEY_y, XKB_KEY_at,           XKB_KEY_dead_acute,
                                            XKB_KEY_e,        XKB_KEY_EuroSign, XKB_KEY_udiaeresis,
                                            XKB_KEY_A,        XKB_KEY_Cyrillic_zhe, XKB_KEY_Greek_pi};
    EXPECT_EQ(reader.Read(expected.size()), expected);
    EXPECT_EQ(reader.KeysDown(), 0);
}

TEST_F(KeyInjectionOnXvfb, ResetReleasesWhatThePartnerHolds)
{
    rdtest::XKeyReader reader(xvfb.Name());
    ASSERT_TRUE(reader.Open());
    KeyInjectorSession injector(MakeXTestKeyEventSourceFactory(xvfb.Name()));
    injector.beginTransaction();
    injector.postKeyCode(KeyCode::Shift, true);
    injector.postKeyCode(KeyCode::Control, true);
    injector.postKeyCode(0, true);
    injector.endTransaction();
    EXPECT_TRUE(rdtest::Eventually([&] { return reader.KeysDown() == 3; }));
    injector.releaseAllKeys();
    EXPECT_TRUE(rdtest::Eventually([&] { return reader.KeysDown() == 0; }));
    EXPECT_EQ(injector.receivedModifiers(), 0u);
}

} // namespace
} // namespace rdgui
