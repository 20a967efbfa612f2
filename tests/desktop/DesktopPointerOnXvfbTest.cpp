// The partner's pointer and the capture's excluded windows on a real X server: the test X client's
// window fills the screen of a test's Xvfb and logs the input that reaches it.
#include "desktop/DesktopMouseInjector.h"

#include "core/BCommand.h"
#include "platform/ScreenCapture.h"
#include "platform/XTestInput.h"
#include "support/Eventually.h"
#include "support/XvfbServer.h"
#include "support/xclient/TestXClientProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace desktoppointeronxvfbtest {
namespace {

using rdhelper::BCommand;
using rdshared::DesktopMouseInjector;
using rdshared::PartnerMouseCommand;

constexpr int kWidth = 320, kHeight = 240;
constexpr uint32_t kBackground = 0x204060;
constexpr rdhelper::ParticipantIdentifier kPartner{0x6000, 1};

BCommand Mouse(uint32_t buttons, int32_t x, int32_t y, int32_t wheel = 0)
{
    BCommand command(PartnerMouseCommand::kTypeMouse, BCommand::ClassSession);
    command.SetParamU32(PartnerMouseCommand::kParamButtons, buttons);
    command.SetParamInt32(PartnerMouseCommand::kParamX, x);
    command.SetParamInt32(PartnerMouseCommand::kParamY, y);
    command.SetParamInt32(PartnerMouseCommand::kParamWheel, wheel);
    command.SetParticipantId(kPartner);
    return command;
}

class DesktopPointerOnXvfb : public testing::Test {
protected:
    void SetUp() override
    {
        if (!xvfb.Available())
            GTEST_SKIP() << "no X server for the test: " << xvfb.Problem();
        client = std::make_unique<rdtest::TestXClientProcess>(RD_TEST_XCLIENT_PATH, xvfb.Name(), kWidth, kHeight,
                                                              std::vector<uint32_t>(kWidth * kHeight, kBackground));
        ASSERT_TRUE(client->WaitReady());
        std::string problem;
        auto pointer = rdplatform::XTestInput::Open(xvfb.Name(), &problem);
        ASSERT_TRUE(pointer) << problem;
        EXPECT_EQ(pointer->Width(), uint32_t(kWidth));
        EXPECT_EQ(pointer->Height(), uint32_t(kHeight));
        injector = std::make_unique<DesktopMouseInjector>(std::move(pointer), 91);
        injector->SetPartner(kPartner);
        injector->SetControlAllowed(true);
        capture = rdplatform::ScreenCapture::Open(xvfb.Name(), &problem);
        ASSERT_TRUE(capture) << problem;
    }

    // The client's log has `line` (once its events arrived).
    bool Logged(const std::string& line)
    {
        return rdtest::Eventually([&] {
            const auto lines = client->Lines();
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        });
    }
    // The screen's pixels (0x00RRGGBB), row by row.
    std::vector<uint32_t> Screen()
    {
        std::vector<uint32_t> pixels(kWidth * kHeight);
        EXPECT_TRUE(capture->CaptureScreen(reinterpret_cast<uint8_t*>(pixels.data()), kWidth * 4));
        for (uint32_t& pixel : pixels)
            pixel &= 0xFFFFFF;
        return pixels;
    }

    rdtest::XvfbServer xvfb{std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24"};
    std::unique_ptr<rdtest::TestXClientProcess> client;
    std::unique_ptr<DesktopMouseInjector> injector;
    std::unique_ptr<rdplatform::ScreenCapture> capture;
};

TEST_F(DesktopPointerOnXvfb, ThePartnersClicksReachTheWindowUnderThePointerWhereTheyWereMade)
{
    ASSERT_TRUE(injector->Take(Mouse(PartnerMouseCommand::kButtonLeft, 10, 12)));
    ASSERT_TRUE(injector->Take(Mouse(0, 10, 12)));
    EXPECT_TRUE(Logged("press 1 10 12"));
    EXPECT_TRUE(Logged("release 1 10 12"));
    // The click shows on the screen: the client's marked square took the left button's colour.
    EXPECT_TRUE(rdtest::Eventually([&] {
        return Screen()[rdtest::xclient::kMarkY * kWidth + rdtest::xclient::kMarkX] ==
               rdtest::xclient::MarkColour(1);
    }));
    // A press beyond the screen lands on its edge.
    ASSERT_TRUE(injector->Take(Mouse(PartnerMouseCommand::kButtonRight, -50, 99999)));
    EXPECT_TRUE(Logged("press 3 0 " + std::to_string(kHeight - 1)));
    // Control taken away lets the held button go.
    injector->SetControlAllowed(false);
    EXPECT_TRUE(Logged("release 3 0 " + std::to_string(kHeight - 1)));
}

TEST_F(DesktopPointerOnXvfb, AWindowKeptFromRemoteInputGetsNoPress)
{
    injector->SetBlockedWindows({0x7FFFFFF0, client->Window()});
    ASSERT_TRUE(injector->Take(Mouse(PartnerMouseCommand::kButtonLeft, 20, 20)));
    ASSERT_TRUE(injector->Take(Mouse(0, 20, 20)));
    injector->SetBlockedWindows({});
    ASSERT_TRUE(injector->Take(Mouse(PartnerMouseCommand::kButtonRight, 21, 21)));
    EXPECT_TRUE(Logged("press 3 21 21"));
    EXPECT_EQ(client->Lines("press").size(), 1u) << "the press on the kept window arrived";
}

// A kept window that another window covers in part takes no press where it is covered: the press
// goes to the window on top, and only the kept window's own part stays closed.
TEST_F(DesktopPointerOnXvfb, AWindowOverAKeptOneGetsThePressesOnItsPart)
{
    constexpr int kSide = 64;
    rdtest::TestXClientProcess over(RD_TEST_XCLIENT_PATH, xvfb.Name(), kSide, kSide,
                                    std::vector<uint32_t>(kSide * kSide, 0x604020));
    ASSERT_TRUE(over.WaitReady());
    injector->SetBlockedWindows({client->Window()});
    ASSERT_TRUE(injector->Take(Mouse(PartnerMouseCommand::kButtonLeft, 100, 100)));
    ASSERT_TRUE(injector->Take(Mouse(0, 100, 100)));
    ASSERT_TRUE(injector->Take(Mouse(PartnerMouseCommand::kButtonLeft, 20, 20)));
    ASSERT_TRUE(injector->Take(Mouse(0, 20, 20)));
    EXPECT_TRUE(rdtest::Eventually([&] {
        const auto lines = over.Lines();
        return std::find(lines.begin(), lines.end(), "release 1 20 20") != lines.end();
    }));
    EXPECT_EQ(over.Lines("press").size(), 1u);
    EXPECT_EQ(client->Lines("press").size(), 0u) << "the press on the kept window's own part arrived";
}

TEST_F(DesktopPointerOnXvfb, AWheelNotchIsOneStepOfTheWheelButton)
{
    ASSERT_TRUE(injector->Take(Mouse(0, 30, 40, -DesktopMouseInjector::kWheelNotch)));
    EXPECT_TRUE(Logged("press 5 30 40"));
    EXPECT_TRUE(Logged("release 5 30 40"));
    // A plain move waits until it is applied.
    ASSERT_TRUE(injector->Take(Mouse(0, 50, 60)));
    injector->ApplyPendingMove();
    ASSERT_TRUE(injector->Take(Mouse(PartnerMouseCommand::kButtonMiddle, 50, 60)));
    EXPECT_TRUE(Logged("press 2 50 60"));
}

TEST_F(DesktopPointerOnXvfb, ExcludedWindowsAreBlackInTheCaptureWhileTheyAreThere)
{
    const uint64_t window = client->Window();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(rdtest::Eventually([&] { return Screen()[kWidth * 100 + 100] == kBackground; }));
    // A window that is gone, and one that was never there, are passed over.
    capture->SetExcludedWindows({0x7FFFFFF0, window});
    const std::vector<uint32_t> excluded = Screen();
    EXPECT_EQ(std::count(excluded.begin(), excluded.end(), 0u), kWidth * kHeight);
    // A part of the screen is black as well.
    std::vector<uint32_t> part(16 * 16, 1);
    ASSERT_TRUE(capture->Capture({100, 100, 16, 16}, reinterpret_cast<uint8_t*>(part.data()), 16 * 4));
    EXPECT_EQ(part[0] & 0xFFFFFF, 0u);
    capture->SetExcludedWindows({});
    const std::vector<uint32_t> shown = Screen();
    EXPECT_EQ(shown[kWidth * 100 + 100], kBackground);
}

} // namespace
} // namespace desktoppointeronxvfbtest
