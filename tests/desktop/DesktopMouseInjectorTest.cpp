/*
 * Feeds hand-built mouse commands to a DesktopMouseInjector and compares the pointer events it
 * makes, written as short strings, with the expected lists, so no X server is needed. The injector
 * owns the recording pointer, while the test and the pointer share the event list, which therefore
 * outlives the injector. A test must allow control before it can expect events. Held buttons and
 * wheel remainders carry over from one check to the next within a test, so the order of the checks
 * matters. Reading a command's parameters is tested separately, without an injector.
 */
#include "desktop/DesktopMouseInjector.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "platform/XTestInput.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace desktopmouseinjectortest {
namespace {

using rdhelper::BCommand;
using rdshared::DesktopMouseInjector;
using rdshared::PartnerMouseCommand;

// The two identifiers differ only in their second number, so a sender check that compared just the
// first would let kOther through and fail the tests.
constexpr rdhelper::ParticipantIdentifier kPartner{0x5000, 1};
constexpr rdhelper::ParticipantIdentifier kOther{0x5000, 2};

// Every event the injector makes, as "move X Y", "down B", "up B".
class RecordingPointer : public rdplatform::PointerInput {
public:
    explicit RecordingPointer(std::shared_ptr<std::vector<std::string>> events) : m_events(std::move(events)) {}
    // With 1920 by 1080, the last reachable point is 1919, 1079.
    uint32_t Width() override { return 1920; }
    uint32_t Height() override { return 1080; }
    void MoveTo(int32_t x, int32_t y) override { m_events->push_back("move " + std::to_string(x) + " " + std::to_string(y)); }
    void SetButton(unsigned button, bool pressed) override
    {
        m_events->push_back((pressed ? "down " : "up ") + std::to_string(button));
    }
    void Flush() override {}
    // Window 42 covers the screen's left 100 columns.
    bool IsOnWindow(int32_t x, int32_t, const std::vector<uint64_t>& windows) override
    {
        // Both conditions must hold: x = 200 is free even with 42 listed, and x = 10 is free when
        // the list holds only 7.
        return x < 100 && std::find(windows.begin(), windows.end(), 42u) != windows.end();
    }

private:
    std::shared_ptr<std::vector<std::string>> m_events;
};

// The wheel parameters are written even when zero, so a command that lacks them has to be built by
// hand.
BCommand Mouse(uint32_t buttons, int32_t x, int32_t y, int32_t wheel = 0, bool horizontal = false,
               rdhelper::ParticipantIdentifier sender = kPartner)
{
    BCommand command(PartnerMouseCommand::kTypeMouse, BCommand::ClassSession);
    command.SetParamU32(PartnerMouseCommand::kParamButtons, buttons);
    command.SetParamInt32(PartnerMouseCommand::kParamX, x);
    command.SetParamInt32(PartnerMouseCommand::kParamY, y);
    command.SetParamInt32(PartnerMouseCommand::kParamWheel, wheel);
    command.SetParamU8(PartnerMouseCommand::kParamHorizontalWheel, horizontal ? 1 : 0);
    command.SetParticipantId(sender);
    return command;
}

using Events = std::vector<std::string>;

class DesktopMouseInjectorTest : public testing::Test {
protected:
    // Control is deliberately left unset here: a test starts with commands refused until it calls
    // SetControlAllowed(true).
    DesktopMouseInjectorTest() { injector->SetPartner(kPartner); }

    // What taking the commands makes, the pending move applied after the last one.
    Events Take(const std::vector<BCommand>& commands)
    {
        // Only the list is emptied; the injector keeps its state from earlier calls.
        events->clear();
        // True means that the command is of a kind the injector handles, not that it made events:
        // refused commands pass this check too.
        for (const BCommand& command : commands)
            EXPECT_TRUE(injector->Take(command));
        // A plain move is held back until applied, so without this call a list of moves alone
        // would return nothing. After a press nothing is pending and no second move appears.
        injector->ApplyPendingMove();
        return *events;
    }

    // Must stay declared before the injector, whose initialiser passes this list on; members are
    // initialised in declaration order.
    std::shared_ptr<Events> events = std::make_shared<Events>();
    std::unique_ptr<DesktopMouseInjector> injector =
        std::make_unique<DesktopMouseInjector>(std::make_unique<RecordingPointer>(events), 77);
};

TEST(PartnerMouseCommand, ReadsTheThreeCommandsAndRefusesIncompleteOnes)
{
    const auto read = [](const BCommand& command) { return PartnerMouseCommand::Read(command); };
    EXPECT_EQ(read(Mouse(16, -3, 40, -120, true)), (PartnerMouseCommand{4, 16, -3, 40, -120, true}));
    // A wheel beyond 16 bits saturates instead of wrapping round.
    EXPECT_EQ(read(Mouse(0, 1, 2, 70000))->wheel, 32767);
    // The lower bound is -32767, not the -32768 that 16 bits could hold, so the range is
    // symmetric.
    EXPECT_EQ(read(Mouse(0, 1, 2, -70000))->wheel, -32767);
    // Buttons, x and y are required, while a missing wheel reads as 0 and not horizontal. Writing
    // the parameters as plain 0, 1 and 2 also pins their numbers.
    BCommand noWheel(PartnerMouseCommand::kTypeMouse, BCommand::ClassSession);
    noWheel.SetParamU32(0, 1);
    noWheel.SetParamInt32(1, 5);
    noWheel.SetParamInt32(2, 6);
    EXPECT_EQ(read(noWheel), (PartnerMouseCommand{4, 1, 5, 6, 0, false}));
    noWheel.SetParamU16(2, 6);
    EXPECT_EQ(read(noWheel), std::nullopt) << "y of the wrong width";
    // These clicks carry no buttons, so x is parameter 0 and y is 1, one lower than in a mouse
    // command.
    for (const uint8_t type : {PartnerMouseCommand::kTypeWindowSelectionClick, PartnerMouseCommand::kTypeViewOnlyClick}) {
        BCommand click(type, BCommand::ClassSession);
        click.SetParamInt32(0, 10);
        EXPECT_EQ(read(click), std::nullopt) << "no y";
        click.SetParamInt32(1, 20);
        EXPECT_EQ(read(click), (PartnerMouseCommand{type, 0, 10, 20, 0, false}));
    }
    // The parameters are complete, so the class alone causes the refusal.
    BCommand otherClass(PartnerMouseCommand::kTypeMouse, BCommand::ClassIpcControl);
    otherClass.SetParamU32(0, 1);
    otherClass.SetParamInt32(1, 5);
    otherClass.SetParamInt32(2, 6);
    EXPECT_EQ(read(otherClass), std::nullopt);
}

TEST_F(DesktopMouseInjectorTest, NothingMovesUntilTheGuiAllowsControlAndNothingOfAnotherParticipant)
{
    EXPECT_EQ(Take({Mouse(1, 10, 10)}), Events{}) << "before the GUI has said";
    injector->SetControlAllowed(true);
    EXPECT_EQ(Take({Mouse(1, 10, 10, 0, false, kOther)}), Events{});
    EXPECT_EQ(Take({Mouse(1, 10, 10, 0, false, rdhelper::ParticipantIdentifier())}), Events{});
    // The press refused earlier must not count as held, or this one would give only the move.
    EXPECT_EQ(Take({Mouse(1, 10, 10)}), (Events{"move 10 10", "down 1"}));
    // A view-only or window-selection click is no input of this screen.
    BCommand click(PartnerMouseCommand::kTypeViewOnlyClick, BCommand::ClassSession);
    click.SetParamInt32(0, 1);
    click.SetParamInt32(1, 1);
    click.SetParticipantId(kPartner);
    EXPECT_EQ(Take({click}), Events{});
    // Other commands are not the injector's.
    BCommand info(7, BCommand::ClassSession);
    EXPECT_FALSE(injector->Take(info));
}

TEST_F(DesktopMouseInjectorTest, ButtonsPressAndReleaseByTheirBitsAtTheCommandsPoint)
{
    injector->SetControlAllowed(true);
    EXPECT_EQ(Take({Mouse(16, 5, 6)}), (Events{"move 5 6", "down 2"}));
    // A second press of a held button is only a move.
    EXPECT_EQ(Take({Mouse(16, 7, 8)}), (Events{"move 7 8"}));
    // The buttons value is the whole state, not an event: a release is a bit that was set before
    // and is now gone.
    EXPECT_EQ(Take({Mouse(0, 7, 8)}), (Events{"move 7 8", "up 2"}));
    EXPECT_EQ(Take({Mouse(3, 1, 1)}), (Events{"move 1 1", "down 1", "down 3"}));
    // Button 3 stays held, so bit 2 in the next check is no new press.
    EXPECT_EQ(Take({Mouse(2, 1, 1)}), (Events{"move 1 1", "up 1"}));
    // Bits of no button the partner has are passed over.
    EXPECT_EQ(Take({Mouse(2 | 4 | 0x100, 2, 2)}), (Events{"move 2 2"}));
}

TEST_F(DesktopMouseInjectorTest, PositionsAreKeptOnTheScreen)
{
    injector->SetControlAllowed(true);
    EXPECT_EQ(Take({Mouse(0, -5, 99999)}), (Events{"move 0 1079"}));
    // The extreme values also catch a clamp whose arithmetic would overflow.
    EXPECT_EQ(Take({Mouse(1, INT32_MAX, INT32_MIN)}), (Events{"move 1919 0", "down 1"}));
}

TEST_F(DesktopMouseInjectorTest, AFloodOfMovesLeavesOnlyTheLastOnePending)
{
    injector->SetControlAllowed(true);
    events->clear();
    for (int i = 0; i < 10000; ++i)
        ASSERT_TRUE(injector->Take(Mouse(0, i % 1920, i % 1080)));
    EXPECT_TRUE(events->empty());
    EXPECT_TRUE(injector->HasPendingMove());
    injector->ApplyPendingMove();
    // The last i is 9999: 9999 - 5 * 1920 = 399 and 9999 - 9 * 1080 = 279.
    EXPECT_EQ(*events, (Events{"move 399 279"}));
    EXPECT_FALSE(injector->HasPendingMove());
    // A press takes the place of the moves before it.
    EXPECT_EQ(Take({Mouse(0, 1, 1), Mouse(0, 2, 2), Mouse(1, 3, 3)}), (Events{"move 3 3", "down 1"}));
}

TEST_F(DesktopMouseInjectorTest, WheelStepsBecomeNotchesOfTheirDirection)
{
    injector->SetControlAllowed(true);
    // A line of the partner's pixel wheel (10 pixels) is one notch, each way.
    EXPECT_EQ(Take({Mouse(0, 4, 4, 10)}), (Events{"move 4 4", "down 4", "up 4"}));
    EXPECT_EQ(Take({Mouse(0, 4, 4, -20)}), (Events{"move 4 4", "down 5", "up 5", "down 5", "up 5"}));
    EXPECT_EQ(Take({Mouse(0, 4, 4, 10, true)}), (Events{"move 4 4", "down 7", "up 7"}));
    EXPECT_EQ(Take({Mouse(0, 4, 4, -10, true)}), (Events{"move 4 4", "down 6", "up 6"}));
    // Small steps add up while they go one way; a turn starts afresh.
    EXPECT_EQ(Take({Mouse(0, 4, 4, 6)}), (Events{"move 4 4"}));
    // 6 + 6 = 12 passes the 10 of one notch once.
    EXPECT_EQ(Take({Mouse(0, 4, 4, 6)}), (Events{"move 4 4", "down 4", "up 4"}));
    // Even with 2 left from the 12 above, 7 makes only 9. Two moves are expected because a command
    // with a wheel step is not held back and merged as a plain move is, even when it yields no
    // notch.
    EXPECT_EQ(Take({Mouse(0, 4, 4, 7), Mouse(0, 4, 4, -7)}), (Events{"move 4 4", "move 4 4"}));
    // One command makes a bounded number of notches.
    Events expected{"move 4 4"};
    // Unbounded, 32767 / 10 would give 3276 notches.
    for (int i = 0; i < DesktopMouseInjector::kMaxNotchesPerCommand; ++i)
        expected.insert(expected.end(), {"down 4", "up 4"});
    EXPECT_EQ(Take({Mouse(0, 4, 4, 32767)}), expected);
}

TEST_F(DesktopMouseInjectorTest, HeldButtonsAreReleasedWhenControlIsTakenAwayOrTheSessionGoes)
{
    injector->SetControlAllowed(true);
    Take({Mouse(1 | 16, 9, 9), Mouse(1 | 16, 10, 10)});
    events->clear();
    injector->SetControlAllowed(false);
    // The releases come without a move, at the point where the pointer already is.
    EXPECT_EQ(*events, (Events{"up 1", "up 2"}));
    EXPECT_FALSE(injector->HasPendingMove()) << "the pending move goes too";
    EXPECT_EQ(Take({Mouse(0, 10, 10)}), Events{});

    injector->SetControlAllowed(true);
    Take({Mouse(2, 9, 9)});
    events->clear();
    // Destroying the injector must release the button by itself; the shared list can still be read
    // afterwards.
    injector.reset();
    EXPECT_EQ(*events, (Events{"up 3"}));
}

TEST_F(DesktopMouseInjectorTest, WindowsKeptFromRemoteInputTakeNoPressButLetAHeldButtonGo)
{
    injector->SetControlAllowed(true);
    injector->SetBlockedWindows({7, 42});
    EXPECT_EQ(Take({Mouse(1, 10, 10)}), (Events{"move 10 10"}));
    // Wheel notches are button presses too and are withheld here. No "up 1" appears either, since
    // the blocked press was not recorded as held.
    EXPECT_EQ(Take({Mouse(0, 10, 10, 120)}), (Events{"move 10 10"}));
    EXPECT_EQ(Take({Mouse(1, 200, 10)}), (Events{"move 200 10", "down 1"}));
    // Dragged onto the window, the held button is let go there; a new press is not made.
    EXPECT_EQ(Take({Mouse(1 | 2, 50, 10)}), (Events{"move 50 10"}));
    // Only button 1 goes up: the press of bit 2 on the window was refused and left nothing to
    // release.
    EXPECT_EQ(Take({Mouse(0, 50, 10)}), (Events{"move 50 10", "up 1"}));
    injector->SetBlockedWindows({7});
    EXPECT_EQ(Take({Mouse(1, 10, 10)}), (Events{"move 10 10", "down 1"}));
}

TEST_F(DesktopMouseInjectorTest, RefusedCommandsCostAtMostTheLimitersLines)
{
    const rdtest::LogCapture log;
    for (int i = 0; i < 200; ++i) {
        injector->Take(Mouse(1, 1, 1));
        // Control is not allowed for this command either, so its own log line shows that the
        // sender is checked first.
        injector->Take(Mouse(1, 1, 1, 0, false, kOther));
    }
    injector.reset();
    const auto lines = log.Lines();
    // Each reason has its own allowance: if both drew on one, the two counts could not both reach
    // the full number.
    EXPECT_EQ(rdtest::CountContaining(lines, "while remote control is not allowed"),
              int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
    EXPECT_EQ(rdtest::CountContaining(lines, "is not of the session's partner"),
              int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
}

} // namespace
} // namespace desktopmouseinjectortest
