// The partner's keys typed into an X display with a German layout, read back by a window of
// the display: characters through their keys (AltGr and dead keys included), a character the
// layout lacks through a remapped key, and everything released on reset.
#include "gui/host/KeyCombinationEventCreation.h"
#include "gui/host/KeyEventSource.h"
#include "gui/host/KeyInjectorSession.h"
#include "gui/host/KeyboardDefinitions.h"
#include "gui/host/UnicodeKeyMap.h"
#include "platform/XKeyboardLayout.h"
#include "platform/XTestKeyInjection.h"

#include "support/Eventually.h"
#include "core/LogRepeatLimiter.h"
#include "support/LogLines.h"
#include "support/LogCapture.h"
#include "support/XvfbServer.h"

#include "support/XKeyReader.h"

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xcb/xcb.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace rdgui {
namespace {

constexpr uint32_t kShiftFlag = CarbonModifier::Shift;

class KeyInjectionOnXvfb : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!xvfb.Available())
            GTEST_SKIP() << xvfb.Problem();
        m_finished = UnicodeKeyMap::ConnectInitializationFinished([this](const UnicodeKeyMap&) { ++builds; });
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
                injector.postKeyCode(*dead, rdgui::carbonFlagsToCGFlags(combination.deadKeyModifierFlags()), true, true);
                injector.postKeyCode(*dead, rdgui::carbonFlagsToCGFlags(combination.deadKeyModifierFlags()), false, true);
            }
            injector.postKeyCode(combination.keyCode(), rdgui::carbonFlagsToCGFlags(combination.modifierFlags()), true, false);
            injector.postKeyCode(combination.keyCode(), rdgui::carbonFlagsToCGFlags(combination.modifierFlags()), false, false);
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
    // The build follows the watcher's report of the change: the wait is for the new entries.
    ASSERT_TRUE(rdtest::Eventually([&] { return builds.load() >= 2 && map.mappingForUnicode(u'ü').has_value(); }))
        << builds.load() << " builds, current entries " << map.hasCurrentMappings();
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
    // The last releases may reach the server after the reader's question.
    EXPECT_TRUE(rdtest::Eventually([&] { return reader.KeysDown() == 0; }));

    // The remapped spare keys changed no layout: the next build is the next layout's. The
    // changes are watched in order, so any build for the remaps would have come before it.
    const int before = builds.load();
    SetLayout("us");
    ASSERT_TRUE(rdtest::Eventually([&] { return builds.load() > before && !map.mappingForUnicode(u'ü').has_value(); }));
    EXPECT_EQ(builds.load(), before + 1);
}

// Between a layout change and the new layout's entries the old ones are not used: Shift+z of
// "us" would be Y on "de". A character without an entry is typed as itself, right on any layout.
TEST_F(KeyInjectionOnXvfb, NoOldLayoutsKeysWhileTheNewOnesAreBuilt)
{
    UnicodeKeyMap map(xvfb.Name());
    ASSERT_TRUE(rdtest::Eventually([&] { return builds.load() >= 1; }));
    const KeyCombination usShiftZ(6, std::nullopt, kShiftFlag, 0);
    ASSERT_EQ(map.mappingForUnicode(u'Z')->firstCombination(), usShiftZ);

    SetLayout("de");
    map.keyboardLayoutChanged();
    const auto during = map.mappingForUnicode(u'Z');
    EXPECT_FALSE(during && during->firstCombination() == usShiftZ);
    EXPECT_TRUE(map.hasCurrentMappings());

    rdtest::XKeyReader reader(xvfb.Name());
    ASSERT_TRUE(reader.Open());
    KeyInjectorSession injector(MakeXTestKeyEventSourceFactory(xvfb.Name()));
    Type(injector, map, u'Z');
    EXPECT_EQ(reader.Read(1), std::vector<uint32_t>{XKB_KEY_Z});
    ASSERT_TRUE(rdtest::Eventually([&] { return map.mappingForUnicode(u'ü').has_value(); }));
    EXPECT_EQ(map.mappingForUnicode(u'Z')->firstCombination(), KeyCombination(16, std::nullopt, kShiftFlag, 0));
}

// The server announces a new keyboard at the first key that XTest types, the keys' source having
// switched, with the same keys: the entries stay, and no build follows until a layout comes.
TEST_F(KeyInjectionOnXvfb, TheNoticeOfTheFirstInjectedKeyKeepsTheEntries)
{
    UnicodeKeyMap map(xvfb.Name());
    ASSERT_TRUE(rdtest::Eventually([&] { return builds.load() >= 1; }));
    const int before = builds.load();
    const auto built = map.mappings();
    rdtest::LogCapture log;
    rdtest::XKeyReader reader(xvfb.Name());
    ASSERT_TRUE(reader.Open());
    KeyInjectorSession injector(MakeXTestKeyEventSourceFactory(xvfb.Name()));
    Type(injector, map, u'a');
    EXPECT_EQ(reader.Read(1), std::vector<uint32_t>{XKB_KEY_a});
    ASSERT_TRUE(rdtest::Eventually([&] { return rdtest::CountContaining(log.Lines(), "UnicodeKeyMap: English (US)") >= 1; }));
    EXPECT_TRUE(map.mappings() == built) << "the entries were replaced";

    // A build for the notice would have come before the next layout's.
    SetLayout("de");
    ASSERT_TRUE(rdtest::Eventually([&] { return builds.load() > before && map.mappingForUnicode(u'ü').has_value(); }));
    EXPECT_EQ(builds.load(), before + 1);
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

// Two sessions type into one display through one connection. A session's release lets go of its
// own keys only; at the end of its control it gives the spare key codes it remapped back.
TEST_F(KeyInjectionOnXvfb, ASessionsReleaseLeavesTheOtherSessionsKeysAndRestoresTheSpareKeys)
{
    rdtest::XKeyReader reader(xvfb.Name());
    ASSERT_TRUE(reader.Open());
    const auto factory = MakeXTestKeyEventSourceFactory(xvfb.Name());
    KeyInjectorSession first(factory);
    KeyInjectorSession second(factory);
    const auto keymapHas = [&](uint32_t keysym) {
        const auto layout = rdplatform::XKeyboardLayout::FromDisplay(xvfb.Name());
        for (uint32_t keyCode = 8; keyCode < 256; ++keyCode)
            if (layout && layout->Keysym(keyCode, 0) == keysym)
                return true;
        return false;
    };

    second.beginTransaction();
    second.postKeyCode(KeyCode::Control, true);
    second.endTransaction();
    first.beginTransaction();
    first.postKeyCode(KeyCode::Shift, true);
    first.postKeyCode(KeyCode::Control, true);
    first.postUnicode(0x436);
    first.endTransaction();
    ASSERT_TRUE(rdtest::Eventually([&] { return reader.KeysDown() == 2; }));
    EXPECT_EQ(reader.Read(1), std::vector<uint32_t>{XKB_KEY_Cyrillic_zhe});
    ASSERT_TRUE(keymapHas(XKB_KEY_Cyrillic_zhe));

    // A reset's modifier key-ups of the first session leave the second one's Control down.
    first.beginTransaction();
    first.postKeyCode(KeyCode::Control, false);
    first.endTransaction();
    first.releaseAllKeys();
    EXPECT_TRUE(rdtest::Eventually([&] { return reader.KeysDown() == 1; }));
    first.giveBackSpareKeys();
    EXPECT_TRUE(rdtest::Eventually([&] { return !keymapHas(XKB_KEY_Cyrillic_zhe); }));
    second.releaseAllKeys();
    EXPECT_TRUE(rdtest::Eventually([&] { return reader.KeysDown() == 0; }));
}

// One session's end of control gives back only the spare key codes no other session has typed
// through since: an application that reads the other session's key after that still finds its
// character on it.
TEST_F(KeyInjectionOnXvfb, AnotherSessionsReleaseKeepsTheSpareKeyOfACharacterJustTyped)
{
    rdtest::XKeyReader reader(xvfb.Name());
    ASSERT_TRUE(reader.Open());
    const auto factory = MakeXTestKeyEventSourceFactory(xvfb.Name());
    KeyInjectorSession first(factory);
    KeyInjectorSession second(factory);
    const auto keymapHas = [&](uint32_t keysym) {
        const auto layout = rdplatform::XKeyboardLayout::FromDisplay(xvfb.Name());
        for (uint32_t keyCode = 8; keyCode < 256; ++keyCode)
            if (layout && layout->Keysym(keyCode, 0) == keysym)
                return true;
        return false;
    };

    first.beginTransaction();
    first.postUnicode(0x436);
    first.endTransaction();
    second.beginTransaction();
    second.postUnicode(0x3c0);
    second.endTransaction();
    ASSERT_TRUE(rdtest::Eventually([&] { return keymapHas(XKB_KEY_Cyrillic_zhe) && keymapHas(XKB_KEY_Greek_pi); }));
    // The second session's partner resets its keys and loses control before the application has
    // read the first's character.
    second.releaseAllKeys();
    second.giveBackSpareKeys();
    ASSERT_TRUE(rdtest::Eventually([&] { return !keymapHas(XKB_KEY_Greek_pi); }));
    EXPECT_TRUE(keymapHas(XKB_KEY_Cyrillic_zhe));
    EXPECT_EQ(reader.Read(1), std::vector<uint32_t>{XKB_KEY_Cyrillic_zhe});
    // A partner's reset keeps them; the end of control gives them back.
    first.releaseAllKeys();
    first.giveBackSpareKeys();
    EXPECT_TRUE(rdtest::Eventually([&] { return !keymapHas(XKB_KEY_Cyrillic_zhe); }));
}

// With a layout that switches its group on Alt+Shift (two layouts, a common set-up), each switch
// the partner types rebuilds every session's key map: its lines must not let the partner make this
// computer log as often as it likes.
TEST_F(KeyInjectionOnXvfb, GroupSwitchesThePartnerTypesLogWithinALimit)
{
    SetLayout("-layout us,de -option grp:alt_shift_toggle");
    UnicodeKeyMap map(xvfb.Name());
    ASSERT_TRUE(rdtest::Eventually([&] { return builds.load() >= 1; }));
    rdtest::LogCapture log;
    KeyInjectorSession injector(MakeXTestKeyEventSourceFactory(xvfb.Name()));
    constexpr int kSwitches = 12;
    for (int i = 0; i < kSwitches; ++i) {
        const int before = builds.load();
        injector.beginTransaction();
        injector.postKeyCode(KeyCode::Option, true);
        injector.postKeyCode(KeyCode::Shift, true);
        injector.postKeyCode(KeyCode::Shift, false);
        injector.postKeyCode(KeyCode::Option, false);
        injector.endTransaction();
        // Each switch is reported once its quiet moment has passed.
        ASSERT_TRUE(rdtest::Eventually([&] { return builds.load() > before; })) << "switch " << i;
    }
    const auto lines = log.Lines();
    EXPECT_LE(rdtest::CountContaining(lines, "keyboardLayoutChanged"), int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
    EXPECT_LE(rdtest::CountContaining(lines, "mappings updated"), int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
}

// A key that a local program mapped since a spare key code was remapped (a key tool, a keymap
// loaded by the user) keeps its symbol when the spare key codes are given back.
TEST_F(KeyInjectionOnXvfb, GivingSpareKeysBackLeavesAKeyALocalProgramMappedSince)
{
    const auto factory = MakeXTestKeyEventSourceFactory(xvfb.Name());
    KeyInjectorSession session(factory);
    const auto keyCodeOf = [&](uint32_t keysym) -> uint32_t {
        const auto layout = rdplatform::XKeyboardLayout::FromDisplay(xvfb.Name());
        for (uint32_t keyCode = 8; keyCode < 256; ++keyCode)
            if (layout && layout->Keysym(keyCode, 0) == keysym)
                return keyCode;
        return 0;
    };
    // Pi takes the first spare key code, the highest: it is given back after zhe's.
    session.beginTransaction();
    session.postUnicode(0x3c0);
    session.postUnicode(0x436);
    session.endTransaction();
    ASSERT_TRUE(rdtest::Eventually([&] { return keyCodeOf(XKB_KEY_Cyrillic_zhe) != 0 && keyCodeOf(XKB_KEY_Greek_pi) != 0; }));
    const uint32_t spare = keyCodeOf(XKB_KEY_Cyrillic_zhe);
    ASSERT_LT(spare, keyCodeOf(XKB_KEY_Greek_pi));

    // A local program maps zhe's key code to F13 for itself.
    xcb_connection_t* local = xcb_connect(xvfb.Name().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(local));
    const xcb_keysym_t f13[2] = {XKB_KEY_F13, XKB_KEY_F13};
    xcb_change_keyboard_mapping(local, 1, xcb_keycode_t(spare), 2, f13);
    std::free(xcb_get_input_focus_reply(local, xcb_get_input_focus(local), nullptr));
    xcb_disconnect(local);
    ASSERT_EQ(keyCodeOf(XKB_KEY_F13), spare);

    session.giveBackSpareKeys();
    // Pi's key is given back last: once it is blank, the server has handled the whole release.
    ASSERT_TRUE(rdtest::Eventually([&] { return keyCodeOf(XKB_KEY_Greek_pi) == 0; }));
    EXPECT_EQ(keyCodeOf(XKB_KEY_F13), spare) << "the local program's key was blanked";
}

// A character typed as itself right after a group switch (here the partner's own Alt+Shift) goes
// on the key that gives it in the new group, not on the old group's key, where it would arrive as
// the new group's character. The injector's clock stands still: no time passing lets an old group
// be read again.
TEST_F(KeyInjectionOnXvfb, ACharacterTypedAsItselfRightAfterAGroupSwitchArrivesAsItself)
{
    SetLayout("-layout us,ru -option grp:alt_shift_toggle");
    UnicodeKeyMap map(xvfb.Name());
    ASSERT_TRUE(rdtest::Eventually([&] { return builds.load() >= 1; }));
    rdtest::XKeyReader reader(xvfb.Name());
    ASSERT_TRUE(reader.Open());
    std::string problem;
    const auto injection = rdplatform::XTestKeyInjection::Open(xvfb.Name(), &problem, [] { return uint64_t(0); });
    ASSERT_TRUE(injection) << problem;
    ASSERT_TRUE(injection->TypeCharacter(u'a'));
    injection->Flush();
    ASSERT_EQ(reader.Read(1), std::vector<uint32_t>{XKB_KEY_a});

    const uint32_t alt = *KeyboardDefinitions::xKeyCodeForKeyCode(KeyCode::Option);
    const uint32_t shift = *KeyboardDefinitions::xKeyCodeForKeyCode(KeyCode::Shift);
    const int before = builds.load();
    for (const auto& [key, down] : {std::pair{alt, true}, {shift, true}, {shift, false}, {alt, false}})
        injection->PostKey(key, down, 0);
    injection->Sync();
    // The switch has reached the server once the map has been built for it.
    ASSERT_TRUE(rdtest::Eventually([&] { return builds.load() > before; }));
    ASSERT_TRUE(injection->TypeCharacter(u'a'));
    injection->Flush();
    EXPECT_EQ(reader.Read(1), std::vector<uint32_t>{XKB_KEY_a});
}

} // namespace
} // namespace rdgui
