// A start of the program by a user whose agent runs (the same home, XDG folders and
// XDG_RUNTIME_DIR): it says that an instance runs, asks the running one to come to the front, and
// hands the URL it was started with to the agent over the user's socket in the runtime folder; a
// connect URL is asked about on the agent's display, and another user's process is refused.
#include "app/AgentMachine.h"
#include "gui/shell/DistributedNotifications.h"
#include "support/DisplayTool.h"
#include "ui/kit/URLStarterBridge.h"
#include "support/ProgramProcess.h"
#include "support/ScratchFolder.h"
#include "support/ServiceProcess.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#if defined(RD_SERVICE_PATH)

namespace secondinstancetest {
namespace {

using rdtest::ProgramProcess;

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(SecondInstanceTest, ALaterStartHandsItsUrlToTheRunningAgent)
{
    const rdtest::XvfbServer display;
    if (!display.Available())
        GTEST_SKIP() << display.Problem();
    rdtest::ScratchFolder serviceHome(ProgramProcess::HomeParent());
    rdtest::ServiceProcess service(RD_SERVICE_PATH, serviceHome.Path());
    const uint16_t port = service.Port();
    ASSERT_NE(port, 0) << service.Process().Output();
    const rdtest::AgentMachine machine(port, display.Name());
    const auto agent = machine.StartAgent();
    ASSERT_TRUE(agent->WaitForLog("AppDelegate: finished launching")) << agent->Output();

    const auto plain = machine.Start({}, "plain-output");
    EXPECT_EQ(plain->WaitForExit(), 1) << plain->Output();
    EXPECT_TRUE(Has(plain->Output(), "A Rondelmark instance is already running.\n")) << plain->Output();
    EXPECT_TRUE(agent->WaitForLog("AppDelegate: another start asks this instance to come to the front"))
        << agent->Output();

    const std::string url = "rondelmark://control?device=123456789";
    const std::size_t before = agent->LogLines().size();
    const auto withUrl = machine.Start({url}, "url-output");
    EXPECT_EQ(withUrl->WaitForExit(), 1) << withUrl->Output();
    EXPECT_TRUE(Has(withUrl->Output(), "A Rondelmark instance is already running.\n")) << withUrl->Output();
    EXPECT_TRUE(agent->WaitForLog("ProtocolParser: no parser takes the URL rondelmark://control", before))
        << agent->Output();
    for (const std::string& line : agent->LogLines())
        EXPECT_FALSE(Has(line, "device=123456789")) << line;

    EXPECT_EQ(agent->Stop(), 0) << agent->Output();
    EXPECT_EQ(agent->SanitizerReport(), "");
    EXPECT_EQ(service.Process().Stop(), 0) << service.Process().Output();
}


// Connects to the socket at the path as this process's user and sends the message, without the
// sender's own check that the listener is of this user. True once connected: a listener that
// refuses the peer may close the connection before the message is sent.
bool SendAsThisUser(const std::filesystem::path& path, const std::string& message)
{
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    if (connected)
        (void)!::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    ::close(fd);
    return connected;
}

// The agent of a user (nobody) and a connect URL: from that user's later start it reaches the
// agent, which asks on its display before anything connects and connects on Yes; the same URL sent
// over the socket by a process of another user (root, who can reach the folder) is refused with a
// line.
TEST(SecondInstanceTest, AConnectURLIsAskedAboutAndOnlyThisUsersProcessesMayHandOne)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a process of another user needs root to be started";
    const rdtest::XvfbServer display;
    if (!display.Available())
        GTEST_SKIP() << display.Problem();
    rdtest::ScratchFolder serviceHome(ProgramProcess::HomeParent());
    rdtest::ServiceProcess service(RD_SERVICE_PATH, serviceHome.Path());
    const uint16_t port = service.Port();
    ASSERT_NE(port, 0) << service.Process().Output();
    const rdtest::AgentMachine machine(port, display.Name(), ProgramProcess::kNobody);
    const auto agent = machine.StartAgent();
    ASSERT_TRUE(agent->WaitForLog("AppDelegate: finished launching")) << agent->Output();

    const std::string url = "rondelmark://connect?id=123456789";
    std::size_t before = agent->LogLines().size();
    const auto withUrl = machine.Start({url}, "url-output");
    EXPECT_EQ(withUrl->WaitForExit(), 1) << withUrl->Output();
    ASSERT_TRUE(agent->WaitForLog("ConnectURLParser: a connect URL names the partner 123456789; asking the user", before))
        << agent->Output();
    // The question stands on the agent's display, and nothing connects while it is unanswered.
    EXPECT_EQ(rdtest::RunOnDisplay({"xdotool", "search", "--sync", "--onlyvisible", "--name", "Connect to a partner"},
                                   display.Name()),
              0);
    EXPECT_FALSE(agent->FindInLog("ConnectURLParser: connecting to")) << agent->Output();

    const std::optional<std::string> message = rdgui::DistributedNotifications::Encode(
        rdgui::URLStarterBridge::kNotificationName, {{rdgui::URLStarterBridge::kURLKey, url}});
    ASSERT_TRUE(message);
    const std::filesystem::path socket = machine.RuntimeFolderPath() / "rondelmark" / "instance.socket";
    before = agent->LogLines().size();
    EXPECT_TRUE(SendAsThisUser(socket, *message)) << socket;
    EXPECT_TRUE(agent->WaitForLog("DistributedNotifications: a process of another user was refused", before))
        << agent->Output();
    // Only the one question of the user's own start was asked.
    int asked = 0;
    for (const std::string& line : agent->LogLines())
        asked += Has(line, "; asking the user");
    EXPECT_EQ(asked, 1);
    // The person's Yes (the right-most button) lets the connection start.
    EXPECT_EQ(rdtest::ClickLastButtonOf("Connect to a partner", display.Name()), 0);
    EXPECT_TRUE(agent->WaitForLog("ConnectURLParser: connecting to 123456789")) << agent->Output();

    EXPECT_EQ(agent->Stop(), 0) << agent->Output();
    EXPECT_EQ(agent->SanitizerReport(), "");
    EXPECT_EQ(service.Process().Stop(), 0) << service.Process().Output();
}

} // namespace
} // namespace secondinstancetest

#endif
