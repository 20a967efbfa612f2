// A start of the program by a user whose agent runs (the same home, XDG folders and
// XDG_RUNTIME_DIR): it says that an instance runs, asks the running one to come to the front, and
// hands the URL it was started with to the agent over the user's socket in the runtime folder.
#include "app/AgentMachine.h"
#include "support/ProgramProcess.h"
#include "support/ScratchFolder.h"
#include "support/ServiceProcess.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

} // namespace
} // namespace secondinstancetest

#endif
