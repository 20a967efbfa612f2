// Received key commands as the bridge reads them: which form a command takes, what a missing or
// wrongly sized parameter does, and that nothing is typed for a sender without control.
#include "gui/host/CKeyboard.h"

#include "core/BCommand.h"
#include "gui/host/KeyEventSource.h"
#include "gui/host/KeyInjectorSession.h"
#include "gui/host/Keyboard.h"
#include "gui/host/UnicodeKeyMap.h"
#include "support/Eventually.h"
#include "support/FakeKeyInjector.h"
#include "support/FakeUnicodeKeyMap.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/XKeyReader.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace ckeyboardtest {
namespace {

using rdhelper::BCommand;
using rdshared::CKeyboard;

// A key command with the given parameters; a width of 0 leaves the parameter out.
struct Param {
    uint8_t id;
    uint32_t value;
    int width;
};

BCommand KeyCommand(const std::vector<Param>& params)
{
    BCommand command(8, BCommand::ClassSession);
    for (const Param& p : params)
        command.SetParam(p.id, &p.value, p.width);
    return command;
}

class CKeyboardTest : public ::testing::Test {
protected:
    CKeyboardTest()
    {
        map->built = true;
        keyboard.SetInjectionAllowed([this](const BCommand&) { return allowed; });
        keyboard.GetKeyboardObject().unicodeKeyMapDidInitialize();
    }
    std::vector<std::string> Typed(const std::vector<Param>& params)
    {
        injector->posted.clear();
        keyboard.ProcessKeyCommand(KeyCommand(params));
        return injector->posted;
    }

    bool allowed = true;
    std::shared_ptr<rdtest::FakeKeyInjector> injector = std::make_shared<rdtest::FakeKeyInjector>();
    std::shared_ptr<rdtest::FakeUnicodeKeyMap> map = std::make_shared<rdtest::FakeUnicodeKeyMap>();
    CKeyboard keyboard{{}, injector, [this] { return map; }};
};

using Lines = std::vector<std::string>;

TEST_F(CKeyboardTest, CommandFormsAndTheirParameters)
{
    const Lines reset{"56 up", "58 up", "59 up", "55 up", "release all"};
    // Reset wins over text.
    EXPECT_EQ(Typed({{5, 1, 4}, {1, 'a', 4}}), reset);
    EXPECT_EQ(Typed({{5, 0, 4}}), reset);
    // Text: the low 16 bits; text wins over a virtual key.
    EXPECT_EQ(Typed({{1, 0x103C0, 4}}), Lines{"unicode 0x3c0"});
    EXPECT_EQ(Typed({{1, 0x3C0, 4}, {0, 0x41, 4}, {2, 0, 1}, {4, 0, 1}}), Lines{"unicode 0x3c0"});
    // A virtual key needs both flags; 2 = 0 presses; 8 goes before 0.
    EXPECT_EQ(Typed({{0, 0x41, 4}, {2, 0, 1}, {4, 0, 1}}), Lines{"0 down"});
    EXPECT_EQ(Typed({{0, 0x41, 4}, {2, 1, 1}, {4, 0, 1}}), Lines{"0 up"});
    EXPECT_EQ(Typed({{0, 0x10, 4}, {8, 0xA1, 4}, {2, 0, 1}, {4, 0, 1}}), Lines{"60 down"});
    EXPECT_EQ(Typed({{0, 0x2E, 4}, {2, 0, 1}, {4, 1, 1}}), Lines{"117 down"});
    EXPECT_EQ(Typed({{0, 0x41, 4}, {4, 0, 1}}), Lines{});
    EXPECT_EQ(Typed({{0, 0x41, 4}, {2, 0, 1}}), Lines{});
    // Only the side-specific key is enough.
    EXPECT_EQ(Typed({{8, 0xA2, 4}, {2, 0, 1}, {4, 1, 1}}), Lines{"62 down"});
    // Virtual key 0, or none at all, types nothing.
    EXPECT_EQ(Typed({{0, 0, 4}, {2, 0, 1}, {4, 0, 1}}), Lines{});
    EXPECT_EQ(Typed({{2, 0, 1}, {4, 0, 1}}), Lines{});
    EXPECT_EQ(Typed({}), Lines{});
}

TEST_F(CKeyboardTest, WronglySizedParametersCountAsAbsent)
{
    // A two-byte reset is no reset: the text goes.
    EXPECT_EQ(Typed({{5, 1, 2}, {1, 'a', 4}}), Lines{"unicode 0x61"});
    // A one-byte text is no text.
    EXPECT_EQ(Typed({{1, 'a', 1}}), Lines{});
    // Four-byte flags are absent flags.
    EXPECT_EQ(Typed({{0, 0x41, 4}, {2, 0, 4}, {4, 0, 1}}), Lines{});
    // A wrongly sized side-specific key leaves parameter 0.
    EXPECT_EQ(Typed({{0, 0x41, 4}, {8, 0xA1, 2}, {2, 0, 1}, {4, 0, 1}}), Lines{"0 down"});
}

TEST_F(CKeyboardTest, NothingIsTypedWithoutTheGrant)
{
    allowed = false;
    EXPECT_EQ(Typed({{5, 1, 4}}), Lines{});
    EXPECT_EQ(Typed({{1, 'a', 4}}), Lines{});
    CKeyboard ungranted({}, injector, [this] { return map; });
    ungranted.GetKeyboardObject().unicodeKeyMapDidInitialize();
    ungranted.ProcessKeyCommand(KeyCommand({{1, 'a', 4}}));
    EXPECT_EQ(injector->posted, Lines{});
}

TEST_F(CKeyboardTest, KeysWaitingForTheMapAreDroppedWhenAllIsReleased)
{
    // Control is taken away while the key map is still being built.
    CKeyboard waiting({}, injector, [this] { return map; });
    waiting.SetInjectionAllowed([this](const BCommand&) { return allowed; });
    waiting.ProcessKeyCommand(KeyCommand({{0, 0x41, 4}, {2, 0, 1}, {4, 0, 1}}));
    waiting.ProcessKeyCommand(KeyCommand({{1, 'a', 4}}));
    allowed = false;
    waiting.ReleaseAllKeys();
    // The end of control gives back the keymap's spare keys too; a partner's reset keeps them.
    EXPECT_EQ(injector->posted.back(), "give back spare keys") << ::testing::PrintToString(injector->posted);
    injector->posted.clear();
    waiting.GetKeyboardObject().unicodeKeyMapDidInitialize();
    EXPECT_EQ(injector->posted, Lines{});
}

// The partner's keys still waiting for the key map are typed before its reset, not after it: else
// Control would stay down on this computer.
TEST_F(CKeyboardTest, APartnersResetIsNotOvertakenByKeysWaitingForTheMap)
{
    CKeyboard waiting({}, injector, [this] { return map; });
    waiting.SetInjectionAllowed([this](const BCommand&) { return allowed; });
    // Control (virtual key 0x11) pressed, then the partner resets its keys.
    waiting.ProcessKeyCommand(KeyCommand({{0, 0x11, 4}, {2, 0, 1}, {4, 0, 1}}));
    waiting.ProcessKeyCommand(KeyCommand({{5, 1, 4}}));
    waiting.GetKeyboardObject().unicodeKeyMapDidInitialize();
    const auto down = std::find(injector->posted.begin(), injector->posted.end(), "59 down");
    const auto releaseAll = std::find(injector->posted.begin(), injector->posted.end(), "release all");
    // Nothing typed, or Control's press before the reset's releases; never Control left down.
    EXPECT_TRUE(down == injector->posted.end() || down < releaseAll)
        << ::testing::PrintToString(injector->posted);
}

TEST_F(CKeyboardTest, DroppedCommandsAreLoggedWithinTheLimit)
{
    rdtest::LogCapture log;
    for (int i = 0; i < 20; ++i)
        keyboard.ProcessKeyCommand(KeyCommand({{0, 0, 4}, {2, 0, 1}, {4, 0, 1}}));
    allowed = false;
    for (int i = 0; i < 20; ++i)
        keyboard.ProcessKeyCommand(KeyCommand({{1, 'a', 4}}));
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "without a usable key"), int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
    EXPECT_EQ(rdtest::CountContaining(lines, "has no control of this keyboard"),
              int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
}

TEST_F(CKeyboardTest, LocalKeysReachTheConnectedPanel)
{
    std::vector<std::pair<uint32_t, int64_t>> sent;
    keyboard.ConnectKeyCommand(
        [&](BCommand& command, int64_t window) { sent.emplace_back(command.GetParamU32(1).value, window); });
    bool inputAllowed = false;
    keyboard.ConnectInputAllowed([&] { return inputAllowed; });
    const rdgui::KeyboardEvent event{rdgui::KeyboardEvent::KeyDown, 0, 0, 9, u"x"};
    keyboard.GetKeyboardObject().processString(u"x", event);
    EXPECT_FALSE(keyboard.GetKeyboardObject().shouldContinueProcessing(event));
    inputAllowed = true;
    EXPECT_TRUE(keyboard.GetKeyboardObject().shouldContinueProcessing(event));
    EXPECT_EQ(sent, (std::vector<std::pair<uint32_t, int64_t>>{{'x', 9}}));
}

// The desktop process's path: partner key commands typed into an X display with a German layout
// by the XTest injector, with the display's own key map, and read back by a client of it.
TEST(CKeyboardDisplayTest, PartnerTextIsTypedWithTheDisplaysLayout)
{
    rdtest::XvfbServer xvfb;
    if (!xvfb.Available())
        GTEST_SKIP() << "no X server for the test: " << xvfb.Problem();
    const std::string layout = "setxkbmap -display " + xvfb.Name() + " de";
    ASSERT_EQ(std::system(layout.c_str()), 0);
    rdtest::XKeyReader reader(xvfb.Name());
    ASSERT_TRUE(reader.Open());

    rdgui::UnicodeKeyMapFactory::sharedInstance().SetDisplayName(xvfb.Name());
    auto injector = std::make_shared<rdgui::KeyInjectorSession>(rdgui::MakeXTestKeyEventSourceFactory(xvfb.Name()));
    CKeyboard keyboard({}, injector, []() -> std::shared_ptr<rdgui::UnicodeKeyMapping> {
        return rdgui::UnicodeKeyMapFactory::sharedInstance().newUnicodeKeyMap();
    });
    keyboard.SetInjectionAllowed([](const BCommand&) { return true; });
    // Sent at once: they wait for the layout's map and are typed in this order.
    for (const uint32_t unit : {uint32_t('z'), uint32_t(0xE9), uint32_t('@')})
        keyboard.ProcessKeyCommand(KeyCommand({{1, unit, 4}}));
    keyboard.ProcessKeyCommand(KeyCommand({{0, 0x0D, 4}, {2, 0, 1}, {4, 0, 1}}));
    keyboard.ProcessKeyCommand(KeyCommand({{0, 0x0D, 4}, {2, 1, 1}, {4, 0, 1}}));
    keyboard.ProcessKeyCommand(KeyCommand({{5, 1, 4}}));

    // z on the German key, é through the dead acute, @ on the third level of q, then Return; the
    // reset leaves nothing held.
    const std::vector<uint32_t> expected = {'z', 0xfe51, 'e', '@', 0xff0d};
    EXPECT_EQ(reader.Read(expected.size()), expected);
    // The reset's releases come on the injector's own connection: the server may take them after
    // the reader's question.
    EXPECT_TRUE(rdtest::Eventually([&] { return reader.KeysDown() == 0; })) << reader.KeysDown();
    rdgui::UnicodeKeyMapFactory::sharedInstance().SetDisplayName({});
}

} // namespace
} // namespace ckeyboardtest
