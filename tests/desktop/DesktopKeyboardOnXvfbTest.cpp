// The partner's keys on a real X server and windows kept from remote input: the test X client's
// window takes the focus of a test's Xvfb and logs the keys that reach it. While it is kept, the
// partner's key reaches no window; with the block lifted it arrives.
#include "desktop/DesktopKeyboardInjector.h"

#include "core/BCommand.h"
#include "gui/host/CKeyboard.h"
#include "gui/host/KeyEventSource.h"
#include "gui/host/KeyInjectorSession.h"
#include "gui/host/Keyboard.h"
#include "platform/XTestInput.h"
#include "support/Eventually.h"
#include "support/FakeUnicodeKeyMap.h"
#include "support/XvfbServer.h"
#include "support/xclient/TestXClientProcess.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace desktopkeyboardonxvfbtest {
namespace {

using rdhelper::BCommand;
using rdshared::DesktopKeyboardInjector;

constexpr int kWidth = 160, kHeight = 120;
constexpr rdhelper::ParticipantIdentifier kPartner{0x6000, 1};

// The key A (virtual key 0x41) pressed or released by the partner.
BCommand KeyA(bool pressed)
{
    BCommand command(DesktopKeyboardInjector::kTypeKey, BCommand::ClassSession);
    command.SetParamU32(0, 0x41);
    command.SetParamU8(2, pressed ? 0 : 1);
    command.SetParamU8(4, 0);
    command.SetParticipantId(kPartner);
    return command;
}

class DesktopKeyboardOnXvfb : public testing::Test {
protected:
    void SetUp() override
    {
        if (!xvfb.Available())
            GTEST_SKIP() << "no X server for the test: " << xvfb.Problem();
        client = std::make_unique<rdtest::TestXClientProcess>(RD_TEST_XCLIENT_PATH, xvfb.Name(), kWidth, kHeight,
                                                              std::vector<uint32_t>(kWidth * kHeight, 0x406020));
        ASSERT_TRUE(client->WaitReady());
        const auto map = std::make_shared<rdtest::FakeUnicodeKeyMap>();
        map->built = true;
        auto keyboard = std::make_unique<rdshared::CKeyboard>(
            std::weak_ptr<rdshared::CServerClientBase>(),
            std::make_shared<rdgui::KeyInjectorSession>(rdgui::MakeXTestKeyEventSourceFactory(xvfb.Name())),
            [map] { return map; });
        keyboard->GetKeyboardObject().unicodeKeyMapDidInitialize();
        std::string problem;
        auto focus = rdplatform::XTestInput::OpenFocus(xvfb.Name(), &problem);
        ASSERT_TRUE(focus) << problem;
        injector = std::make_unique<DesktopKeyboardInjector>(std::move(keyboard), std::move(focus));
        injector->SetPartner(kPartner);
        injector->SetControlAllowed(true);
    }
    void TearDown() override
    {
        if (injector)
            injector->ReleaseAll();
    }

    void Type()
    {
        ASSERT_TRUE(injector->Take(KeyA(true)));
        ASSERT_TRUE(injector->Take(KeyA(false)));
    }

    rdtest::XvfbServer xvfb{std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24"};
    std::unique_ptr<rdtest::TestXClientProcess> client;
    std::unique_ptr<DesktopKeyboardInjector> injector;
};

TEST_F(DesktopKeyboardOnXvfb, AKeyWithTheFocusOnAKeptWindowReachesNoWindowAndArrivesOnceTheBlockIsLifted)
{
    // Kept among others, and with another kept window only: the first key goes nowhere, the
    // second arrives.
    injector->SetBlockedWindows({0x7FFFFFF0, client->Window()});
    Type();
    injector->SetBlockedWindows({0x7FFFFFF0});
    Type();
    ASSERT_TRUE(rdtest::Eventually([&] { return client->Lines("key-release").size() == 1; }));
    EXPECT_EQ(client->Lines("key-press").size(), 1u) << "the key typed on the kept window arrived";

    injector->SetBlockedWindows({});
    Type();
    EXPECT_TRUE(rdtest::Eventually([&] { return client->Lines("key-press").size() == 2; }));
}

} // namespace
} // namespace desktopkeyboardonxvfbtest
