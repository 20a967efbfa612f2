#include "gui/host/WindowsSessionStateManager.h"

#include "core/Logging.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace windowssessionstatemanagertest {
namespace {

using rdplatform::LoginSessionHint;
using rdshared::WindowsSessionStateManager;

constexpr const char* kEventLine = "WindowsSessionStateManager::setLocalWindowsSessionInfo(): WTS_SESSION_";
constexpr const char* kUnknownLine = "WindowsSessionStateManager::getWindowsSessionLocked(): locking state unknown.";

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class WindowsSessionStateManagerTest : public testing::Test {
protected:
    WindowsSessionStateManagerTest() { state.SetLoginSessionSource({}); }

    // (logon state, lock state) after the events, read without logind.
    std::pair<int, int> After(std::initializer_list<uint32_t> events)
    {
        for (const uint32_t event : events)
            state.setLocalWindowsSessionInfo(event);
        return {state.GetLogonState(), state.getWindowsSessionLocked()};
    }

    rdtest::LogCapture log{rdhelper::LogLevel::Verbose};
    WindowsSessionStateManager state;
};

TEST_F(WindowsSessionStateManagerTest, ServiceEventsSetTheirStateAndOthersNothing)
{
    EXPECT_EQ(After({1, 2, 3, 4, 9, 0xFFFFFFFF}), std::make_pair(0, 0));
    EXPECT_EQ(Count(log.Text(), kEventLine), 0u);

    EXPECT_EQ(After({5}), std::make_pair(1, 0));
    EXPECT_EQ(After({7}), std::make_pair(1, 1));
    EXPECT_EQ(After({6}), std::make_pair(2, 1)) << "a log-off leaves the screen locked";
    EXPECT_EQ(After({8}), std::make_pair(2, 2));
    const std::string text = log.Text();
    for (const char* name : {"LOGON", "LOGOFF", "LOCK", "UNLOCK"})
        EXPECT_EQ(Count(text, std::string(kEventLine) + name), 1u) << name;

    state.SetLogonState(WindowsSessionStateManager::LoggedOn);
    EXPECT_EQ(state.GetLogonState(), 1);
}

TEST_F(WindowsSessionStateManagerTest, AnUnknownLockStateIsLoggedOnEachRead)
{
    EXPECT_EQ(state.getWindowsSessionLocked(), 0);
    EXPECT_EQ(state.getWindowsSessionLocked(), 0);
    EXPECT_EQ(Count(log.Text(), kUnknownLine), 2u);
    state.setLocalWindowsSessionInfo(WindowsSessionStateManager::EventUnlock);
    EXPECT_EQ(state.getWindowsSessionLocked(), 2);
    EXPECT_EQ(Count(log.Text(), kUnknownLine), 2u);
}

TEST_F(WindowsSessionStateManagerTest, LogindsWordWinsOverTheEventsWhereItAnswers)
{
    std::optional<LoginSessionHint::State> login = LoginSessionHint::State{true, true};
    state.SetLoginSessionSource([&] { return login; });
    EXPECT_EQ(After({8, 6}), std::make_pair(1, 1));
    login = LoginSessionHint::State{false, false};
    EXPECT_EQ(After({}), std::make_pair(2, 2));
    EXPECT_EQ(Count(log.Text(), kUnknownLine), 0u);

    // Where logind stops answering, the events are what is known.
    login.reset();
    EXPECT_EQ(After({}), std::make_pair(2, 2));
    EXPECT_EQ(After({5, 7}), std::make_pair(1, 1));
}

TEST(WindowsSessionStateManagerInstance, IsOneForTheProcess)
{
    const auto instance = WindowsSessionStateManager::getInstance();
    EXPECT_EQ(instance, WindowsSessionStateManager::getInstance());
    EXPECT_EQ(rdshared::GetConsoleLogonState(), WindowsSessionStateManager::LoggedOn)
        << "the console user does not change between two reads here";
}

} // namespace
} // namespace windowssessionstatemanagertest
