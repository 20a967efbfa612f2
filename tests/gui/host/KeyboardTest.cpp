// The session keyboard both ways: received virtual keys and text typed through the injector (with
// the key map's readiness), and local key events turned into key commands for Mac, Windows and
// Linux partners.
#include "gui/host/Keyboard.h"

#include "gui/host/KeyCombination.h"
#include "gui/host/KeySender.h"
#include "gui/host/UnicodeKeyMap.h"
#include "settings/RDUserDefaults.h"
#include "settings/RDUserDefaultsResolver.h"
#include "gui/shell/UserSettingsGUI.h"
#include "support/FakeKeyInjector.h"
#include "support/Eventually.h"
#include "support/FakeUnicodeKeyMap.h"

#include <boost/signals2/connection.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace keyboardtest {
namespace {

using rdgui::KeyCombination;
using rdgui::Keyboard;
using rdgui::KeyboardEvent;
using rdgui::KeyboardVirtualKeyCommand;
using rdtest::Dead;
using rdtest::Key;
namespace M = rdgui::CarbonModifier;
namespace E = rdgui::EventModifier;

// Records the sender's calls: "0x12 up", "0x41 tap" (press and release), "text 0x3c0".
class RecordingSender : public rdgui::KeySending {
public:
    void sendVirtualKey(uint32_t virtualKey, int64_t window, bool isExtended, bool isKeyDown) override
    {
        Record(virtualKey, window, isExtended, isKeyDown ? "down" : "up");
    }
    void sendVirtualKey(uint32_t virtualKey, int64_t window, bool isExtended) override
    {
        Record(virtualKey, window, isExtended, "tap");
    }
    void sendUnicode(uint16_t unit, int64_t window) override
    {
        char text[32];
        std::snprintf(text, sizeof text, "text %#x", unsigned(unit));
        sent.push_back(text);
        EXPECT_EQ(window, kWindow);
    }
    bool isRemoteMachineWindows() const override { return platform < 0x1000; }
    bool isRemoteMachineLinux() const override { return platform == 0x8000; }
    bool isInputAllowed() const override { return inputAllowed; }

    static constexpr int64_t kWindow = 41;
    int32_t platform = 4096;
    bool inputAllowed = true;
    std::vector<std::string> sent;

private:
    void Record(uint32_t virtualKey, int64_t window, bool extended, const char* what)
    {
        char text[48];
        std::snprintf(text, sizeof text, "%#x%s %s", unsigned(virtualKey), extended ? " ext" : "", what);
        sent.push_back(text);
        EXPECT_EQ(window, kWindow);
    }
};

class KeyboardTest : public ::testing::Test {
protected:
    KeyboardTest()
    {
        defaults->addSettingsResolver(rdhelper::RDUserDefaultsResolver::userDefaultsResolverWithSettings(settings));
        map->Add(map->current, u'a', Key(0));
        map->Add(map->current, u'A', Key(0, M::Shift));
        map->Add(map->current, 0xE9, Dead(14, 0, 14, M::Option));
        map->Add(map->us, u'z', Key(6));
        map->Add(map->us, u'c', Key(8));
        map->Add(map->us, u';', Key(41));
        map->Add(map->us, u'p', Key(35));
        keyboard = std::make_shared<Keyboard>(sender, injector, [this] {
            ++mapsMade;
            return map;
        });
    }
    ~KeyboardTest() override { rdhelper::RDUserDefaults::resetRDUserDefaults(); }

    static KeyboardEvent Event(KeyboardEvent::Type type, uint16_t keyCode, uint32_t flags, std::u16string chars = {})
    {
        return {type, keyCode, flags, RecordingSender::kWindow, std::move(chars)};
    }
    static KeyboardVirtualKeyCommand Virtual(uint32_t key, bool extended, bool down) { return {key, extended, down}; }

    std::shared_ptr<rdgui::UserSettingsGUI> settings = std::make_shared<rdgui::UserSettingsGUI>();
    std::shared_ptr<rdhelper::RDUserDefaults> defaults = rdhelper::RDUserDefaults::rdUserDefaults();
    std::shared_ptr<RecordingSender> sender = std::make_shared<RecordingSender>();
    std::shared_ptr<rdtest::FakeKeyInjector> injector = std::make_shared<rdtest::FakeKeyInjector>();
    std::shared_ptr<rdtest::FakeUnicodeKeyMap> map = std::make_shared<rdtest::FakeUnicodeKeyMap>();
    int mapsMade = 0;
    std::shared_ptr<Keyboard> keyboard;
};

TEST_F(KeyboardTest, CommandsBeforeTheMapIsReadyAreTypedAfterItInArrivalOrder)
{
    keyboard->receivedUnicode(u'A');
    keyboard->receivedVirtualKeyCommand(Virtual(0x10, false, true));
    keyboard->receivedUnicode(0x3C0);
    keyboard->receivedVirtualKeyCommand(Virtual(0x10, false, false));
    EXPECT_EQ(mapsMade, 1);
    EXPECT_TRUE(injector->posted.empty());
    map->built = true;
    keyboard->unicodeKeyMapDidInitialize();
    EXPECT_EQ(injector->posted, (std::vector<std::string>{"0 0x20000 down", "0 0x20000 up", "56 down",
                                                          "unicode 0x3c0", "56 up"}));
    EXPECT_EQ(injector->depth, 0);
    EXPECT_EQ(keyboard->bufferedCount(), 0u);
}

// The map answers once built, a moment before its announcement arrives: what comes in between
// waits behind what came before it.
TEST_F(KeyboardTest, ACharacterTheBuiltMapKnowsBeforeItsAnnouncementWaitsItsTurn)
{
    keyboard->receivedUnicode(0x3C0);
    keyboard->receivedVirtualKeyCommand(Virtual(0x10, false, true));
    map->built = true;
    keyboard->receivedUnicode(u'a');
    EXPECT_TRUE(injector->posted.empty());
    keyboard->unicodeKeyMapDidInitialize();
    EXPECT_EQ(injector->posted, (std::vector<std::string>{"unicode 0x3c0", "56 down", "0 0 down", "0 0 up"}));
    EXPECT_EQ(keyboard->bufferedCount(), 0u);
}

// Every map's finished build is announced process-wide: another session's map must not ready this
// keyboard, which would type through temporary keysyms before its own layout is known.
TEST_F(KeyboardTest, OnlyItsOwnMapsBuildReadiesTheKeyboard)
{
    keyboard->receivedUnicode(u'a');
    ASSERT_EQ(mapsMade, 1);
    {
        rdgui::UnicodeKeyMap other("/nonexistent/display:0");
        ASSERT_TRUE(rdtest::Eventually([&] { return other.hasCurrentMappings(); }));
    } // waits for the announcement, made on the build's thread
    EXPECT_FALSE(keyboard->isUnicodeKeyMapInitialized());
    EXPECT_TRUE(injector->posted.empty());

    // A keyboard whose own map builds is readied by it and types what waited.
    auto injector2 = std::make_shared<rdtest::FakeKeyInjector>();
    Keyboard own(sender, injector2, [] { return std::make_unique<rdgui::UnicodeKeyMap>("/nonexistent/display:0"); });
    own.receivedUnicode(0x3C0);
    ASSERT_TRUE(rdtest::Eventually([&] { return own.isUnicodeKeyMapInitialized(); }));
    EXPECT_EQ(injector2->posted, std::vector<std::string>{"unicode 0x3c0"});
    EXPECT_FALSE(keyboard->isUnicodeKeyMapInitialized());
}

TEST_F(KeyboardTest, ReadyMapTypesThroughTheLayoutElseAsUnicode)
{
    map->built = true;
    keyboard->unicodeKeyMapDidInitialize();
    keyboard->receivedUnicode(0xE9);
    keyboard->receivedUnicode(0x3C0);
    keyboard->receivedVirtualKeyCommand(Virtual(0x2E, true, true));
    // No row: forward delete is extended only, the space bar has none.
    keyboard->receivedVirtualKeyCommand(Virtual(0x2E, false, true));
    keyboard->receivedVirtualKeyCommand(Virtual(0x20, false, true));
    EXPECT_EQ(injector->posted, (std::vector<std::string>{"14 0x80000 down dead", "14 0x80000 up dead", "14 0 down",
                                                          "14 0 up", "unicode 0x3c0", "117 down"}));
    EXPECT_EQ(injector->depth, 0);
}

TEST_F(KeyboardTest, WaitingCommandsAreBoundedTheOldestGo)
{
    for (uint32_t i = 0; i < Keyboard::kMaxBufferedItems + 3; ++i)
        keyboard->receivedVirtualKeyCommand(Virtual(0x41 + i % 26, false, i % 2 == 0));
    EXPECT_EQ(keyboard->bufferedCount(), Keyboard::kMaxBufferedItems);
    keyboard->unicodeKeyMapDidInitialize();
    ASSERT_EQ(injector->posted.size(), Keyboard::kMaxBufferedItems);
    // The first three (A down, B up, C down) were dropped: D up (key code 2) comes first.
    EXPECT_EQ(injector->posted.front(), "2 up");
}

TEST_F(KeyboardTest, ResetReleasesTheFourModifiersEvenWhenNothingIsHeld)
{
    keyboard->resetKeyboard();
    EXPECT_EQ(injector->posted, (std::vector<std::string>{"56 up", "58 up", "59 up", "55 up", "release all"}));
    EXPECT_EQ(injector->transactions, 1);
}

TEST_F(KeyboardTest, ModifierChangesGoAsVirtualKeysButNotCapsLockNorShiftUnderOptionToWindows)
{
    sender->platform = 2;
    keyboard->processKeyEvent(Event(KeyboardEvent::FlagsChanged, 56, E::Shift));
    keyboard->processKeyEvent(Event(KeyboardEvent::FlagsChanged, 56, 0));
    keyboard->processKeyEvent(Event(KeyboardEvent::FlagsChanged, 57, E::CapsLock));
    keyboard->processKeyEvent(Event(KeyboardEvent::FlagsChanged, 61, E::Option));
    keyboard->processKeyEvent(Event(KeyboardEvent::FlagsChanged, 60, E::Option | E::Shift));
    keyboard->processKeyEvent(Event(KeyboardEvent::FlagsChanged, 62, E::Control));
    EXPECT_EQ(sender->sent, (std::vector<std::string>{"0x10 down", "0x10 up", "0xa4 down", "0xa2 down"}));
}

TEST_F(KeyboardTest, OptionTextForAPCIsWrappedInAlt)
{
    sender->platform = 2;
    keyboard->processString(u"\u03C0", Event(KeyboardEvent::KeyDown, 35, E::Option));
    EXPECT_EQ(sender->sent, (std::vector<std::string>{"0x12 up", "0x12 tap", "text 0x3c0", "0x12 tap", "0x12 down"}));
    sender->sent.clear();
    keyboard->processDeadKeyEvent(Event(KeyboardEvent::KeyDown, 14, E::Option));
    EXPECT_EQ(sender->sent, (std::vector<std::string>{"0x12 up", "0x12 tap"}));
    // A Mac partner gets the text alone.
    sender->platform = 4096;
    sender->sent.clear();
    keyboard->processString(u"\u03C0", Event(KeyboardEvent::KeyDown, 35, E::Option));
    keyboard->processDeadKeyEvent(Event(KeyboardEvent::KeyDown, 14, E::Option));
    EXPECT_EQ(sender->sent, (std::vector<std::string>{"text 0x3c0"}));
}

TEST_F(KeyboardTest, KeyEquivalentsUseTheUSKeyOfTheCharacter)
{
    defaults->setBool(true, Keyboard::kSendKeyCombinationsDefault);
    sender->platform = 2;
    // Cmd+Z on a German keyboard (its Z on key code 16): the key that gives z on a US keyboard.
    EXPECT_TRUE(keyboard->processKeyEquivalent(Event(KeyboardEvent::KeyDown, 16, E::Command, u"Z")));
    // Punctuation has no virtual key: nothing is sent.
    EXPECT_FALSE(keyboard->processKeyEquivalent(Event(KeyboardEvent::KeyDown, 41, E::Command, u";")));
    // A key without a character keeps its own key code (F5).
    EXPECT_TRUE(keyboard->processKeyEquivalent(Event(KeyboardEvent::KeyDown, 96, 0)));
    EXPECT_FALSE(keyboard->processKeyEquivalent(Event(KeyboardEvent::KeyUp, 96, 0)));
    EXPECT_EQ(sender->sent, (std::vector<std::string>{"0x5a tap", "0x74 tap"}));
    // A Mac partner gets the character.
    sender->platform = 4096;
    sender->sent.clear();
    EXPECT_TRUE(keyboard->processKeyEquivalent(Event(KeyboardEvent::KeyDown, 8, E::Command, u"c")));
    EXPECT_EQ(sender->sent, (std::vector<std::string>{"text 0x63"}));
}

TEST_F(KeyboardTest, CommandCombinationsForAPCWaitForTheDefaultAndAskOnce)
{
    sender->platform = 0x8000;
    int asked = 0;
    const auto connection = keyboard->ConnectShouldSendKeyCombinations([&](Keyboard&) { ++asked; });
    keyboard->processKeyEvent(Event(KeyboardEvent::FlagsChanged, 55, E::Command));
    EXPECT_FALSE(keyboard->processKeyEquivalent(Event(KeyboardEvent::KeyDown, 8, E::Command, u"c")));
    EXPECT_FALSE(keyboard->processKeyEquivalent(Event(KeyboardEvent::KeyDown, 8, E::Command, u"c")));
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(sender->sent.empty());
    defaults->setBool(true, Keyboard::kSendKeyCombinationsDefault);
    keyboard->processKeyEvent(Event(KeyboardEvent::FlagsChanged, 55, E::Command));
    EXPECT_TRUE(keyboard->processKeyEquivalent(Event(KeyboardEvent::KeyDown, 8, E::Command, u"c")));
    EXPECT_EQ(sender->sent, (std::vector<std::string>{"0x5b ext down", "0x43 tap"}));
    // Without input allowed nothing goes.
    sender->inputAllowed = false;
    EXPECT_FALSE(keyboard->processKeyEquivalent(Event(KeyboardEvent::KeyDown, 8, 0, u"c")));
}

TEST_F(KeyboardTest, TextSystemCommandsSendTheirKey)
{
    keyboard->insertNewline(Event(KeyboardEvent::KeyDown, 76, 0));
    keyboard->insertNewlineIgnoringFieldEditor(Event(KeyboardEvent::KeyDown, 36, 0));
    keyboard->insertBacktab(Event(KeyboardEvent::KeyDown, 48, E::Shift));
    keyboard->deleteBackward(Event(KeyboardEvent::KeyDown, 51, 0));
    keyboard->cancelOperation(Event(KeyboardEvent::KeyDown, 53, 0));
    EXPECT_EQ(sender->sent, (std::vector<std::string>{"0xd ext tap", "0xd tap", "0x9 tap", "0x8 tap", "0x1b tap"}));
}

TEST_F(KeyboardTest, XKeyEventsMapSuperToCommandAltToOptionAndLeaveAltGrToTheText)
{
    defaults->setBool(true, Keyboard::kSendKeyCombinationsDefault);
    sender->platform = 2;
    struct Step {
        bool press;
        uint32_t xKeyCode, keysym, state;
        std::u16string text;
        std::vector<std::string> sent;
    };
    const std::vector<Step> steps = {
        {true, 133, 0xffeb, 0, u"", {"0x5b ext down"}},     // Super_L: the Command key
        {true, 54, 'c', 0x40, u"c", {"0x43 tap"}},          // Super+c: a key equivalent
        {false, 54, 'c', 0x40, u"c", {}},
        {false, 133, 0xffeb, 0x40, u"", {"0x5b ext up"}},
        {true, 64, 0xffe9, 0, u"", {"0x12 down"}},          // Alt_L: Option
        {true, 33, 'p', 0x08, u"p", {"0x50 tap"}},         // Alt+p: a shortcut
        {false, 64, 0xffe9, 0x08, u"", {"0x12 up"}},
        {true, 108, 0xfe03, 0, u"", {}},                    // AltGr is never sent
        {true, 24, '@', 0x80, u"@", {"text 0x40"}},         // nor wraps its text
        {true, 36, 0xff0d, 0, u"\r", {"0xd tap"}},
        {true, 66, 0xffe5, 0, u"", {}},                     // Caps Lock
        {true, 71, 0xffc2, 0, u"", {"0x74 tap"}},           // F5
        {true, 21, 0xfe51, 0, u"", {}},                     // a dead key without Option
        {true, 37, 0xffe3, 0, u"", {"0x11 down"}},          // Control_L
        {true, 54, 'c', 0x04, u"\x03", {"0x43 tap"}},
        // The character after a dead key is the one they compose to, Shift between them kept; a
        // toolkit's own composition goes once, and a pair that composes to nothing as the key.
        {true, 48, 0xfe51, 0, u"", {}},                     // dead_acute
        {true, 26, 'e', 0, u"e", {"text 0xe9"}},
        {true, 26, 'e', 0, u"e", {"text 0x65"}},
        {true, 48, 0xfe51, 0, u"", {}},
        {true, 50, 0xffe1, 0, u"", {"0x10 down"}},          // Shift_L
        {true, 26, 'E', 0x01, u"E", {"text 0xc9"}},
        {false, 50, 0xffe1, 0x01, u"", {"0x10 up"}},
        {true, 48, 0xfe51, 0, u"", {}},
        {true, 26, 'e', 0, u"\u00e9", {"text 0xe9"}},
        {true, 48, 0xfe51, 0, u"", {}},
        {true, 24, 'q', 0, u"q", {"text 0x71"}},
        {true, 48, 0xfe51, 0, u"", {}},
        {true, 36, 0xff0d, 0, u"\r", {"0xd tap"}},         // another key ends the sequence
        {true, 26, 'e', 0, u"e", {"text 0x65"}},
        // A key code outside the table (xdotool's spare key for a character the layout lacks)
        // sends its text alone; with a shortcut's modifier, or released, nothing.
        {true, 253, 0x1000436, 0, u"\u0436", {"text 0x436"}},
        {false, 253, 0x1000436, 0, u"\u0436", {}},
        {true, 253, 0x1000436, 0x04, u"\u0436", {}},
        {true, 253, 0, 0, u"", {}},
    };
    for (const Step& step : steps) {
        sender->sent.clear();
        keyboard->processXKeyInput({step.press, step.xKeyCode, step.keysym, step.state, step.text, RecordingSender::kWindow});
        EXPECT_EQ(sender->sent, step.sent) << step.xKeyCode << " " << step.press;
    }
}

} // namespace
} // namespace keyboardtest
