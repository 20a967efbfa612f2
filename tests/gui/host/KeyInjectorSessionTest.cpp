#include "gui/host/KeyInjectorSession.h"
#include "gui/host/KeyboardDefinitions.h"

#include "support/LogCapture.h"
#include "support/RecordingKeyEventSource.h"

#include <gtest/gtest.h>

namespace rdgui {
namespace {

constexpr uint32_t kShift = EventModifier::Shift;
constexpr uint32_t kControl = EventModifier::Control;
constexpr uint32_t kOption = EventModifier::Option;
constexpr uint32_t kCommand = EventModifier::Command;

InjectedKeyEvent Down(uint16_t keyCode, uint32_t flags, uint32_t layoutFlags = 0)
{
    return InjectedKeyEvent{keyCode, flags, layoutFlags, true};
}
InjectedKeyEvent Up(uint16_t keyCode, uint32_t flags, uint32_t layoutFlags = 0)
{
    return InjectedKeyEvent{keyCode, flags, layoutFlags, false};
}

std::size_t CountOfText(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

class KeyInjectorSessionTest : public ::testing::Test {
protected:
    // A combination's key pressed and released, as a key combination performs it.
    void Type(uint16_t keyCode, uint32_t flags)
    {
        injector.postKeyCode(keyCode, flags, true, false);
        injector.postKeyCode(keyCode, flags, false, false);
    }

    std::shared_ptr<rdtest::RecordingKeyEventSourceFactory> factory =
        std::make_shared<rdtest::RecordingKeyEventSourceFactory>();
    KeyInjectorSession injector{factory};
    rdtest::RecordedKeyEvents& record = factory->Record();
};

TEST_F(KeyInjectorSessionTest, CharactersTypedWhileCommandIsHeldBecomeCombinations)
{
    injector.beginTransaction();
    injector.postKeyCode(KeyCode::Command, true);
    Type(KeyCode::C, 0);
    injector.endTransaction();
    EXPECT_EQ(record.Keys(), (std::vector<InjectedKeyEvent>{Down(KeyCode::Command, kCommand),
                                                           Down(KeyCode::C, kCommand), Up(KeyCode::C, kCommand)}));
}

TEST_F(KeyInjectorSessionTest, HeldModifiersJoinOnlyCombinationsTheyMake)
{
    injector.beginTransaction();
    // Control and Option held: a character that needs Option gets only its own flags.
    injector.postKeyCode(KeyCode::Control, true);
    injector.postKeyCode(KeyCode::Option, true);
    Type(12, kOption);
    injector.postKeyCode(KeyCode::Control, false);
    injector.postKeyCode(KeyCode::Option, false);
    // Shift held: Tab takes it along, a letter that needs Shift keeps it, one without loses it.
    injector.postKeyCode(KeyCode::Shift, true);
    Type(KeyCode::Tab, 0);
    Type(0, kShift);
    Type(1, 0);
    injector.endTransaction();
    const std::vector<InjectedKeyEvent> keys = record.Keys();
    ASSERT_EQ(keys.size(), 13u);
    EXPECT_EQ(keys[2], Down(12, kOption, kOption));
    EXPECT_EQ(keys[7], Down(KeyCode::Tab, kShift));
    EXPECT_EQ(keys[9], Down(0, kShift, kShift));
    EXPECT_EQ(keys[11], Down(1, 0));
    EXPECT_EQ(injector.receivedModifiers(), kShift);
}

TEST_F(KeyInjectorSessionTest, TreatsAsCombination)
{
    struct Case {
        uint32_t held;
        uint16_t keyCode;
        bool combination;
    };
    const Case cases[] = {
        {kCommand, 0, true},           {kControl, 0, true},          {kControl | kOption, 0, false},
        {kCommand | kControl | kOption, 0, false}, {kOption, 0, false}, {kShift, 0, false},
        {kShift, KeyCode::Tab, true},  {kShift, KeyCode::Space, true}, {0, KeyCode::Tab, false},
    };
    for (const Case& c : cases) {
        KeyInjectorSession session{factory};
        session.beginTransaction();
        for (uint16_t key : {KeyCode::Command, KeyCode::Control, KeyCode::Option, KeyCode::Shift})
            if (c.held & KeyInjectorSession::modifierBitForKeyCode(key))
                session.postKeyCode(key, true);
        EXPECT_EQ(session.treatAsKeyCombination(c.keyCode), c.combination)
            << KeyInjectorSession::stringForModifiers2(c.held) << " " << c.keyCode;
        session.endTransaction();
    }
}

TEST_F(KeyInjectorSessionTest, NestedTransactionsShareOneSource)
{
    injector.beginTransaction();
    injector.beginTransaction();
    EXPECT_TRUE(injector.hasEventSource());
    injector.endTransaction();
    EXPECT_TRUE(injector.hasEventSource());
    injector.endTransaction();
    EXPECT_FALSE(injector.hasEventSource());
    EXPECT_EQ(record.sourcesMade, 1);
    injector.beginTransaction();
    injector.endTransaction();
    EXPECT_EQ(record.sourcesMade, 2);
}

TEST_F(KeyInjectorSessionTest, ReportsMisuseAndFailuresWithoutPosting)
{
    rdtest::LogCapture log;
    // Outside a transaction a character logs twice: for itself and for the release of key 0.
    injector.postUnicode(0x416);
    EXPECT_EQ(CountOfText(log.Text(), "Not part of transaction"), 2u);
    injector.endTransaction();
    EXPECT_EQ(injector.eventSourceUseCount(), 0u);
    EXPECT_EQ(CountOfText(log.Text(), "Imbalanced key injection transactions."), 1u);
    record.refuseSources = true;
    injector.beginTransaction();
    EXPECT_EQ(CountOfText(log.Text(), "CGEventSourceCreate failed"), 1u);
    injector.endTransaction();
    record.refuseSources = false;
    record.failPosts = true;
    injector.beginTransaction();
    injector.postKeyCode(0, true);
    injector.postUnicode(0xD800);
    injector.endTransaction();
    EXPECT_EQ(CountOfText(log.Text(), "CGEventCreateKeyboardEvent failed"), 2u);
    EXPECT_EQ(CountOfText(log.Text(), "no key types U+D800"), 1u);
    EXPECT_TRUE(record.events.empty());
}

TEST_F(KeyInjectorSessionTest, RepeatedFailuresAreLimited)
{
    rdtest::LogCapture log;
    for (int i = 0; i < 100; ++i)
        injector.postKeyCode(0, true);
    EXPECT_LE(CountOfText(log.Text(), "Not part of transaction"), 5u);
}

TEST_F(KeyInjectorSessionTest, UnicodeIsTypedThenKeyZeroReleased)
{
    injector.beginTransaction();
    injector.postKeyCode(KeyCode::Shift, true);
    injector.postUnicode(0x416);
    injector.endTransaction();
    ASSERT_EQ(record.events.size(), 3u);
    EXPECT_EQ(record.events[1], rdtest::RecordedKeyEvents::Event(uint16_t(0x416)));
    // The release carries the held modifiers.
    EXPECT_EQ(record.events[2], rdtest::RecordedKeyEvents::Event(Up(0, kShift)));
}

TEST_F(KeyInjectorSessionTest, ReleaseAllForgetsHeldModifiers)
{
    injector.beginTransaction();
    injector.postKeyCode(KeyCode::Command, true);
    injector.endTransaction();
    injector.releaseAllKeys();
    EXPECT_EQ(injector.receivedModifiers(), 0u);
    EXPECT_EQ(record.events.back(), rdtest::RecordedKeyEvents::Event(rdtest::RecordedKeyEvents::ReleaseAll{}));
}

} // namespace
} // namespace rdgui
